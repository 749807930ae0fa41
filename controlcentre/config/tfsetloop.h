#pragma once
#include "devicelink/windowlink.h"
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <array>

class QToolButton;
class TCOMThread;
namespace devicelink {
class DiagnosticsLink;
}

// "Установка заворотов": one test loopback of the current crate, on a kit of a board or
// on a time slot of a trunk, read (request 6) and set or removed (request 7).
class TfSetLoop : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    // What the window needs of the current crate.
    struct Crate
    {
        QString serial;                // SerNo
        std::array<int, 16> sheet{};   // Sheet1..16: 0 = empty slot
        std::array<bool, 5> used{};    // Used1..5
    };

    explicit TfSetLoop(QWidget *parent = nullptr);

    void attach(const devicelink::WindowLink &link) override;
    void setCrate(const Crate &crate);
    // The button of a position 0..287, or null (time slots 0 and 16).
    QToolButton *button(int position) const;
    int markedPosition() const { return m_marked; }   // -1: none
    int lastClicked() const { return m_last; }

    // Report of the device link: the crate's loopback position now.
    void LoopMark(int position);

signals:
    // The crate list hides while this window is shown and comes back when it closes.
    void crateListWanted(bool visible);

public slots:
    void ButtonClick(int position);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    std::array<QToolButton *, 288> m_buttons{};
    QPointer<TCOMThread> m_thread;
    Crate m_crate;
    int m_marked = -1;
    int m_last = 0;
    QIcon m_normal, m_loop;
};
