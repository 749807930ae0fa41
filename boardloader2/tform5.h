#pragma once
#include <QByteArray>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QLabel;
class QTimer;

namespace bl2 {

class TForm1;

// Dotted IPv4 text as the window accepts it: three points, none first or last, no two
// together, four decimal parts of 0..255, and not 255.255.255.255.
bool parseDotted(const QString &text, QByteArray *four);

// The control board's Ethernet parameters (address, gateway, mask), read and written
// while the main window holds the board in its manual mode.
class TForm5 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm5(TForm1 *main);
    QLineEdit *Edit5, *Edit7, *Edit8;
    QPushButton *Button1, *Button2, *Button3;
    QLabel *Label1;
    QTimer *Timer1;
    // The main window's load has the line (true) or has given it back.
    void lineBusy(bool busy);
public slots:
    void Timer1Timer();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void fill(const QByteArray &twelve);
    TForm1 *m_main;
    int m_tick = 0;
    bool m_busy = false;
};

}   // namespace bl2
