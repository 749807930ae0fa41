#pragma once
#include <QByteArray>
#include <QString>

class QWidget;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QProgressBar;
class QLabel;
class QBoxLayout;
class QGridLayout;

namespace common {

class FilenameEdit;
class FormStorage;

// The controls shared by the control centre's board file window and the standalone
// file loader: factory number, destination crate, the three kinds of file and the
// progress bar, with the confirmations, checks and file reading both windows do the
// same way.
class BoardFilesPanel
{
public:
    // The transfer kind a file goes to the crate with.
    enum Kind { KindProgram = 3, KindMainAutomata = 4, KindDebugAutomaton = 5 };

    struct Limits
    {
        qint64 mainAutomata = 200000;
        qint64 automatonFile = 200000;   // each of the two debug automaton files
        qint64 program = 250000;
    };

    // Creates the controls as children of form and lays them out in layout.
    void build(QWidget *form, QBoxLayout *layout);
    // Stores the file names and data sizes.
    void addToStorage(FormStorage &storage) const;

    // The factory number check: an empty text when six decimal digits.
    static QString factoryNumberError(const QString &text);
    // Confirmation of the factory number, then its checks with their error boxes;
    // true when the number is to be written. The questions before a write default to "Нет".
    bool confirmFactoryNumber(QWidget *parent) const;
    // Confirmation of a file write; true on Yes.
    bool confirmFile(Kind kind, QWidget *parent) const;

    struct Image
    {
        QByteArray bytes;
        QString error;   // the box to show when the files could not be read
        bool ok() const { return error.isEmpty(); }
    };
    // Reads the file(s) of a kind within the limits and builds what is sent.
    Image readImage(Kind kind, const Limits &limits) const;
    // What both windows do before a file write: the confirmation, then the file(s) read
    // within the limits, with the error box when they cannot be read. An Image with an
    // error means nothing is to be sent.
    Image prepareWrite(Kind kind, const Limits &limits, QWidget *parent) const;

    // Valid dotted quad: four fields split at points, each (blanks trimmed when
    // trimFields) a decimal number 0..255.
    static bool validIPv4(const QString &text, bool trimFields);

    QLabel *Label1 = nullptr;   // "Зав. №"
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QLabel *Label2 = nullptr;   // "Запись файлов в крейт №"
    QLineEdit *Edit2 = nullptr;
    QLabel *Label3 = nullptr;   // "IP адрес"
    QLineEdit *Edit3 = nullptr;
    QGridLayout *addressRow = nullptr;   // the row of Edit2 and Edit3; windows add their fields
    FilenameEdit *FilenameEdit1 = nullptr;
    FilenameEdit *FilenameEdit2 = nullptr;
    FilenameEdit *FilenameEdit3 = nullptr;
    FilenameEdit *FilenameEdit4 = nullptr;
    QSpinBox *RxSpinEdit1 = nullptr;
    QSpinBox *RxSpinEdit2 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
};

}   // namespace common
