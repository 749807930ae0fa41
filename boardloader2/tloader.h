#pragma once
#include <QByteArray>
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace bl2 {

// "loader.psw": 16 bytes, the password's length and up to 15 characters (Windows-1251),
// then filler, every byte combined with one mask byte by exclusive or.
namespace psw {
constexpr unsigned char Mask = 0x5C;
constexpr int FileSize = 16;
constexpr int MaxLength = 15;
enum class Status { Ok, CannotOpen, BadSize };
QString path();
QString shownPath();   // the path as messages name it
Status readFile(const QString &path, QByteArray *bytes);
// Replaces the 16 bytes of an existing password file; false (the file unchanged, unless
// written in place) when it cannot be done.
bool writeFile(const QString &path, const QByteArray &bytes);
// Reads the file and shows the message of a failure; true when usable.
bool load(QByteArray *bytes);
bool matches(const QByteArray &file, const QString &entry);
QByteArray encode(const QString &password);   // empty when longer than 15 bytes
}   // namespace psw

// The login window shown before the main window.
class TLoader : public QDialog
{
    Q_OBJECT
public:
    explicit TLoader(QWidget *parent = nullptr);
    QLineEdit *Edit1;
    QPushButton *Button1;
    bool passed() const { return m_passed; }
    bool fileUsable() const { return m_usable; }
    int exec() override;
public slots:
    void Button1Click();

private:
    QByteArray m_file;
    bool m_usable = false;
    bool m_passed = false;
};

// The password change window.
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);
    QLineEdit *Edit1;   // the prompt
    QLineEdit *Edit2;   // the entry
    QPushButton *Button1;
    int step() const { return m_step; }
public slots:
    void Button1Click();

protected:
    void hideEvent(QHideEvent *e) override;

private:
    void FormClose();
    QByteArray m_file;
    bool m_usable = false;
    int m_step = 1;
    QString m_new;
};

}   // namespace bl2
