#pragma once
#include <QString>
#include <functional>

class QWidget;

// Message boxes of all four programs, behind one seam that tests answer.
//
// Modal boxes (ask, error, info, warning, show) run on the user-interface thread and
// return the button pressed. Posted boxes (post) may be called from any thread: they are
// queued to the user-interface thread and shown non-modally in front of the other windows,
// and the caller never waits. At most 50 are open at once; beyond that a message identical
// to an open box counts on that box ("Повторений: N") and any other one is listed, with
// its count, in one further box. No message is dropped.
//
// Tests install a Responder: it sees every box, modal or posted, and returns the button
// to press for modal ones; nothing is shown on screen while a responder is installed.
namespace common::msg {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

struct Box
{
    QString text;
    QString caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool posted = false;      // came through post()
    bool defaultNo = false;   // a Yes/No question whose default button (Enter) is No
};

using Responder = std::function<Answer(const Box &)>;

// The answer the Enter key gives on a box: its default button (No where defaultNo, else
// Yes on a question, Ok otherwise).
Answer enterAnswer(const Box &b);

// Installs a responder (an empty function removes it); returns the previous one.
Responder setResponder(Responder r);

Answer show(const QString &text, const QString &caption, Icon icon, Buttons buttons, QWidget *parent = nullptr);

// Yes/No question; true on Yes.
bool ask(const QString &text, const QString &caption, QWidget *parent = nullptr);
// Yes/No question before a write that cannot be taken back: "Нет" is the default
// button, so that Enter pressed out of habit answers No. True on Yes.
bool askNo(const QString &text, const QString &caption, QWidget *parent = nullptr);
void error(const QString &text, const QString &caption = QStringLiteral("Ошибка"), QWidget *parent = nullptr);
void info(const QString &text, const QString &caption, QWidget *parent = nullptr);
void warning(const QString &text, const QString &caption, QWidget *parent = nullptr);

// Non-blocking box from any thread (the message pool).
void post(const QString &text, const QString &caption, Icon icon = Icon::Information);

// Number of posted boxes now open on screen (the further box not counted).
int openPostedCount();
constexpr int maxPosted = 50;

}   // namespace common::msg
