/*
 * Keeps the program's entry password in a 16-byte masked file and provides two dialogs around it.
 * The psw functions locate, read, check, encode and replace that file. TLoader reads the file once
 * when it is built, showing any failure then, and on each Button1 click compares the typed text,
 * accepting only on a match. TForm3 reads the same file once when built and walks Button1 clicks
 * through steps: old password, new password, its repetition and the write; a further click then
 * closes the window. Hiding TForm3 returns it to step 1 with the prompt reset and the entry
 * cleared.
 */
#include "tloader.h"

#include "common/cyrillic.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

namespace bl2 {

namespace psw {

QString path()
{
    return common::programFile(QStringLiteral("loader.psw"));
}

Status readFile(const QString &p, QByteArray *bytes)
{
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly))
        return Status::CannotOpen;
    // One byte more than the record is asked for, so a longer file reads as 17 bytes and is
    // refused with BadSize, just as a shorter one is.
    const QByteArray all = f.read(FileSize + 1);
    if (all.size() != FileSize)
        return Status::BadSize;
    *bytes = all;
    return Status::Ok;
}

QString shownPath()
{
    return QDir::toNativeSeparators(path());
}

bool load(QByteArray *bytes)
{
    // Ok falls to the default branch. Each failure shows its own box here, so callers only test
    // the result.
    switch (readFile(path(), bytes)) {
    case Status::CannotOpen:
        common::msg::show(QStringLiteral("Не могу открыть файл ") + shownPath(), QStringLiteral("Ошибка"),
                          common::msg::Icon::Error, common::msg::Buttons::Ok);
        return false;
    case Status::BadSize:
        common::msg::error(QStringLiteral("Файл ") + shownPath() + QStringLiteral(" определён неверно."),
                           QStringLiteral("Ошибка"));
        return false;
    default:
        return true;
    }
}

bool matches(const QByteArray &file, const QString &entry)
{
    if (file.size() != FileSize)
        return false;
    // The first byte holds the length, so a file whose first byte is 0x5C stores a length of 0, an
    // empty password.
    const int stored = uchar(file.at(0)) ^ Mask;
    const QByteArray e = common::toCp1251(entry);
    // An empty entry matches only a stored length of 0; any non-empty entry is compared byte by
    // byte below.
    if (e.isEmpty())
        return stored == 0;
    // Checking against MaxLength keeps the loop inside the 16 bytes: a stored 20 with a 20-byte
    // entry is refused rather than read past the record.
    if (e.size() != stored || stored > MaxLength)
        return false;
    for (int i = 0; i < stored; ++i)
        if ((uchar(file.at(1 + i)) ^ Mask) != uchar(e.at(i)))
            return false;
    return true;
}

bool writeFile(const QString &p, const QByteArray &bytes)
{
    // Only a whole, well-formed record is written, and only over an existing file.
    if (bytes.size() != FileSize || !QFileInfo::exists(p))
        return false;
    // The new record goes to a temporary file that replaces the old one, so that a failed
    // write keeps the old password. Where no file can be created beside it, the file is
    // written in place.
    QSaveFile f(p);
    f.setDirectWriteFallback(true);
    // Each step must succeed in turn, so nothing is committed after a failed open or a short
    // write.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == FileSize && f.commit();
}

QByteArray encode(const QString &password)
{
    const QByteArray p = common::toCp1251(password);
    // A longer password gives an empty array, which writeFile refuses because its size is not 16.
    if (p.size() > MaxLength)
        return QByteArray();
    QByteArray out(FileSize, 0);
    out[0] = char(uchar(p.size()) ^ Mask);
    for (int i = 0; i < MaxLength; ++i) {
        // Positions past the password get random filler from 0..254. matches reads only the first
        // length bytes, so the filler never affects a check.
        const uchar plain = i < p.size() ? uchar(p.at(i)) : uchar(QRandomGenerator::global()->bounded(255));
        out[1 + i] = char(plain ^ Mask);
    }
    return out;
}

}   // namespace psw

// ---------------------------------------------------------------- login

TLoader::TLoader(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Loader"));
    setWindowTitle(QStringLiteral(" Загрузчик "));
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Введите пароль"), this));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    v->addWidget(Edit1);
    Button1 = new QPushButton(QStringLiteral("Ввод"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    v->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TLoader::Button1Click);
    // A missing or malformed file is reported here, once, when the dialog is built; exec then
    // refuses to show the dialog.
    m_usable = psw::load(&m_file);   // FormCreate
}

int TLoader::exec()
{
    // Each run starts as not passed, so a Rejected close or an unusable file leaves passed()
    // false.
    m_passed = false;   // FormShow
    if (!m_usable)
        return QDialog::Rejected;
    return QDialog::exec();
}

void TLoader::Button1Click()
{
    // A wrong password keeps the dialog open for another try.
    if (!psw::matches(m_file, Edit1->text())) {
        common::msg::show(QStringLiteral("Пароль введен неверно."), QStringLiteral("Ввод пароля"),
                          common::msg::Icon::Error, common::msg::Buttons::Ok, this);
        return;
    }
    m_passed = true;
    accept();
}

// ---------------------------------------------------------------- password change

TForm3::TForm3(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Изменение входного пароля"));
    auto *v = new QVBoxLayout(this);
    Edit1 = new QLineEdit(QStringLiteral("Введите старый пароль"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEnabled(false);
    v->addWidget(Edit1);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setEchoMode(QLineEdit::Password);
    v->addWidget(Edit2);
    Button1 = new QPushButton(QStringLiteral("Ввод"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    v->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    // No box is shown here. An unusable file shows up as a wrong old password at step 1.
    m_usable = psw::readFile(psw::path(), &m_file) == psw::Status::Ok;
}

void TForm3::Button1Click()
{
    const QString entry = Edit2->text();
    switch (m_step) {
    case 1:
        // The old password is checked only against the file read at construction.
        if (!m_usable || !psw::matches(m_file, entry)) {
            common::msg::show(QStringLiteral("Старый пароль введен неверно."), QStringLiteral("Ввод пароля"),
                              common::msg::Icon::Error, common::msg::Buttons::Ok, this);
            Edit1->setText(QStringLiteral("Введите старый пароль"));
            Edit2->clear();
            return;
        }
        Edit1->setText(QStringLiteral("Введите новый пароль"));
        Edit2->clear();
        m_step = 2;
        return;
    case 2:
        if (entry.isEmpty()) {
            // An empty password would let anyone in with a bare Enter.
            common::msg::show(QStringLiteral("Пустой пароль не допускается"), QStringLiteral("Подтверждение пароля"),
                              common::msg::Icon::Error, common::msg::Buttons::Ok, this);
            Edit1->setText(QStringLiteral("Введите новый пароль"));
        } else if (common::toCp1251(entry).size() <= psw::MaxLength) {
            m_new = entry;
            Edit2->clear();
            Edit1->setText(QStringLiteral("Повторите ввод"));
            m_step = 3;
        } else {
            common::msg::show(QStringLiteral("Длина пароля не более 15 знаков"), QStringLiteral("Подтверждение пароля"),
                              common::msg::Icon::Error, common::msg::Buttons::Ok, this);
            Edit1->setText(QStringLiteral("Введите новый пароль"));
        }
        return;
    case 3: {
        // A mismatch keeps m_new, so only the repetition is asked for again.
        if (entry != m_new) {
            common::msg::show(QStringLiteral("Ошибка ввода"), QStringLiteral("Подтверждение пароля"),
                              common::msg::Icon::Error, common::msg::Buttons::Ok, this);
            Edit2->clear();
            Edit1->setText(QStringLiteral("Повторите ввод"));
            return;
        }
        Edit2->clear();
        if (!psw::writeFile(psw::path(), psw::encode(m_new))) {
            // The step stays where it was, with the new password it confirms: typing it
            // again tries the write once more.
            common::msg::error(QStringLiteral("Не могу записать файл ") + psw::shownPath(), QStringLiteral("Ошибка"),
                               this);
            Edit1->setText(QStringLiteral("Повторите ввод"));
            return;
        }
        // The confirmed password is dropped once written. Step 4 makes the next click close the
        // window.
        m_new.clear();
        Edit1->setText(QStringLiteral("Пароль изменена."));
        m_step = 4;
        return;
    }
    default:
        // At step 4, or any other value, the click closes the window, and the hide then resets it
        // to step 1.
        close();
        return;
    }
}

void TForm3::hideEvent(QHideEvent *e)
{
    // The reset runs on every hide, whether from close() at step 4 or from the window frame, so
    // the next opening starts at the old password.
    FormClose();
    QDialog::hideEvent(e);
}

void TForm3::FormClose()
{
    m_step = 1;
    m_new.clear();
    Edit1->setText(QStringLiteral("Введите старый пароль"));
    Edit2->clear();
}

}   // namespace bl2
