#pragma once
#include <QString>

class QAbstractItemView;
class QApplication;
class QScrollArea;
class QWidget;

// What every window of the four programs gets from the application: keyboard reach (an
// accelerator letter on each menu title, menu item and button, F10 for the menu bar; the
// visible texts stay as they are written, only the underline is added) and file dialogs
// whose columns show their whole texts.
namespace common {

// The text as the operator reads it: mnemonic marks removed ("&Файл" -> "Файл",
// "&&" -> "&"). Code and tests that look a control up by its text compare this.
QString plainText(const QString &text);

// Gives every menu title, menu item and button of the window that has no accelerator yet
// the first free letter, word starts first. Letters are unique among the menu titles and
// buttons of the window and among the items of each menu. Safe to call again.
void assignAccelerators(QWidget *window);

// Application-wide: every window and popup menu gets its accelerators when it is shown,
// F10 in a window with a menu bar opens its first menu, and a file dialog's detail
// columns (size, type, date) size to their contents.
void installWindowAids(QApplication *app);

// A grid whose rows are re-read when an edited row is stored loses its cell editor
// with the keyboard in it: the keyboard comes back to the grid, so that the next key
// (Enter, an arrow) acts on the rows.
void keepKeyboardInView(QAbstractItemView *view);

// Content that scrolls only where the screen is smaller than it (a large scale factor):
// a frameless scroll area that asks for the content's whole size.
QScrollArea *scrollingContent(QWidget *content, QWidget *parent);

}   // namespace common
