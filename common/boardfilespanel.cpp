/*
 * Builds and serves a set of Qt controls for writing a factory number and three kinds of firmware
 * file to a crate. build must run first: it creates each control as a child of the given form and
 * fills the pointer members the other non-static methods use. addToStorage registers the file
 * names and data sizes with a FormStorage, and the confirmation methods ask the user through the
 * message helpers. prepareWrite joins the file confirmation to readImage, which reads the files
 * within size limits and returns either the bytes to send or an error text. The two static checks
 * need no controls.
 */
#include "boardfilespanel.h"

#include "filenameedit.h"
#include "firmwarefile.h"
#include "formstorage.h"
#include "messages.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

namespace common {

namespace {

// Sets the object name and hands the widget back, so creation and naming fit in one expression.
template <class T>
T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

FilenameEdit *fileEdit(QWidget *parent, const char *name, const QString &filter)
{
    // The edit is read-only, so a file name comes only through the picker button. The filter is
    // kept in pipe form and converted when the dialog opens.
    auto *e = named(new FilenameEdit(parent), name);
    e->setFilter(filter);
    e->setPickerOnly(true);
    e->setMinimumWidth(300);
    return e;
}

QSpinBox *dataSize(QWidget *parent, const char *name)
{
    auto *s = named(new QSpinBox(parent), name);
    // The data size is limited to 1 or 2 and starts at 1; readImage passes it on with each debug
    // automaton file.
    s->setRange(1, 2);
    s->setValue(1);
    return s;
}

}   // namespace

void BoardFilesPanel::build(QWidget *form, QBoxLayout *layout)
{
    auto *serialRow = new QHBoxLayout;
    Label1 = named(new QLabel(QStringLiteral("Зав. №"), form), "Label1");
    Edit1 = named(new QLineEdit(form), "Edit1");
    Edit1->setMaximumWidth(90);
    Button1 = named(new QPushButton(QStringLiteral("Записать заводской номер в локальный крейт"), form), "Button1");
    serialRow->addWidget(Label1);
    serialRow->addWidget(Edit1);
    serialRow->addWidget(Button1, 1);
    layout->addLayout(serialRow);

    auto *rule = named(new QFrame(form), "Bevel1");
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);

    // Kept as a member: Edit2 and Edit3 take columns 0..3, and the stretch on column 6 leaves
    // columns 4 and 5 for fields a window adds while pushing spare width to the right.
    addressRow = new QGridLayout;
    Label2 = named(new QLabel(QStringLiteral("Запись файлов в крейт №"), form), "Label2");
    Edit2 = named(new QLineEdit(form), "Edit2");
    Edit2->setMaximumWidth(90);
    Label3 = named(new QLabel(QStringLiteral("IP адрес"), form), "Label3");
    Edit3 = named(new QLineEdit(form), "Edit3");
    Edit3->setMaximumWidth(130);
    addressRow->addWidget(Label2, 0, 0);
    addressRow->addWidget(Edit2, 0, 1);
    addressRow->addWidget(Label3, 0, 2);
    addressRow->addWidget(Edit3, 0, 3);
    addressRow->setColumnStretch(6, 1);
    layout->addLayout(addressRow);

    auto *main = named(new QGroupBox(QStringLiteral("Основные автоматы"), form), "GroupBox1");
    auto *mainRow = new QHBoxLayout(main);
    FilenameEdit1 =
        fileEdit(main, "FilenameEdit1", QStringLiteral("Файлы основных автоматов|*.bin|Все файлы (*.*)|*.*"));
    Button2 = named(new QPushButton(QStringLiteral("Записать"), main), "Button2");
    mainRow->addWidget(FilenameEdit1, 1);
    mainRow->addWidget(Button2);
    layout->addWidget(main);

    auto *debug = named(new QGroupBox(QStringLiteral("Отладочный автомат"), form), "GroupBox2");
    auto *grid = new QGridLayout(debug);
    // Both debug automaton files sit in column 1 with their data sizes in column 3. Button3 spans
    // both rows because one write sends both files.
    FilenameEdit2 = fileEdit(debug, "FilenameEdit2", QStringLiteral("Файлы переходов|*aut|Все файлы (*.*)|*.*"));
    FilenameEdit3 =
        fileEdit(debug, "FilenameEdit3", QStringLiteral("Файлы конечных состояний|*.end|Все файлы (*.*)|*.*"));
    RxSpinEdit1 = dataSize(debug, "RxSpinEdit1");
    RxSpinEdit2 = dataSize(debug, "RxSpinEdit2");
    Button3 = named(new QPushButton(QStringLiteral("Записать"), debug), "Button3");
    grid->addWidget(new QLabel(QStringLiteral("Файл переходов"), debug), 0, 0);
    grid->addWidget(FilenameEdit2, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("размер данных"), debug), 0, 2);
    grid->addWidget(RxSpinEdit1, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Файл кон-х сост-й"), debug), 1, 0);
    grid->addWidget(FilenameEdit3, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("размер данных"), debug), 1, 2);
    grid->addWidget(RxSpinEdit2, 1, 3);
    grid->addWidget(Button3, 0, 4, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(debug);

    auto *program = named(new QGroupBox(QStringLiteral("Файл программы"), form), "GroupBox3");
    auto *programRow = new QHBoxLayout(program);
    FilenameEdit4 =
        fileEdit(program, "FilenameEdit4", QStringLiteral("Программные файлы (*.mem)|*.mem|Все файлы (*.*)|*.*"));
    Button4 = named(new QPushButton(QStringLiteral("Записать"), program), "Button4");
    programRow->addWidget(FilenameEdit4, 1);
    programRow->addWidget(Button4);
    layout->addWidget(program);

    // No write to a crate is a default button: Enter pressed in a field writes nothing.
    for (QPushButton *b : {Button1, Button2, Button3, Button4}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    ProgressBar1 = named(new QProgressBar(form), "ProgressBar1");
    ProgressBar1->setTextVisible(false);
    // The bar starts empty at 0 of 100 and shows no percentage text.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(ProgressBar1);
}

void BoardFilesPanel::addToStorage(FormStorage &storage) const
{
    // Only these six values are stored; the factory number, crate and IP fields are not.
    for (FilenameEdit *e : {FilenameEdit1, FilenameEdit2, FilenameEdit3, FilenameEdit4})
        storage.addProperty(e, "fileName", QStringLiteral("FileName"));
    storage.addProperty(RxSpinEdit1, "value", QStringLiteral("Value"));
    storage.addProperty(RxSpinEdit2, "value", QStringLiteral("Value"));
}

QString BoardFilesPanel::factoryNumberError(const QString &text)
{
    // Length is checked before the characters: "12345" gets the length message, "12345a" the
    // digits message, and "123456" an empty string.
    if (text.size() != 6)
        return QStringLiteral("Длина должна быть 6 цифр!");
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QStringLiteral("Доступны только цифры!");
    return QString();
}

bool BoardFilesPanel::confirmFactoryNumber(QWidget *parent) const
{
    // The question comes first and the number is checked only after Yes, so a wrong number is
    // reported after the confirmation.
    if (!msg::askNo(QStringLiteral("Записать заводской номер в локальный крейт?"), QStringLiteral("Запись зав.№"),
                    parent))
        return false;
    const QString err = factoryNumberError(Edit1->text());
    if (!err.isEmpty()) {
        msg::error(err, QStringLiteral("Ошибка"), parent);
        return false;
    }
    return true;
}

bool BoardFilesPanel::confirmFile(Kind kind, QWidget *parent) const
{
    // The crate number goes into the question as typed, unchecked.
    const QString crate = Edit2->text();
    switch (kind) {
    case KindMainAutomata:
        return msg::askNo(QStringLiteral("Записать основные автоматы в крейт №") + crate + QLatin1Char('?'),
                          QStringLiteral("Запись основных автоматов"), parent);
    case KindDebugAutomaton:
        return msg::askNo(QStringLiteral("Записать отладочный автомат в крейт №") + crate + QLatin1Char('?'),
                          QStringLiteral("Запись отладочного автомата"), parent);
    case KindProgram:
        return msg::askNo(QStringLiteral("Записать программу в крейт №") + crate + QLatin1Char('?'),
                          QStringLiteral("Запись программы"), parent);
    }
    // Reached only for a value outside the three kinds, which counts as a No.
    return false;
}

BoardFilesPanel::Image BoardFilesPanel::prepareWrite(Kind kind, const Limits &limits, QWidget *parent) const
{
    // A No returns an Image whose error is "cancelled". Its ok() is false, so the caller sends
    // nothing, yet no error box is shown.
    if (!confirmFile(kind, parent))
        return Image{QByteArray(), QStringLiteral("cancelled")};
    const Image img = readImage(kind, limits);
    if (!img.ok())
        msg::error(img.error, QStringLiteral("Ошибка"), parent);
    return img;
}

BoardFilesPanel::Image BoardFilesPanel::readImage(Kind kind, const Limits &limits) const
{
    Image img;
    if (kind == KindDebugAutomaton) {
        // Both debug files share the automatonFile limit, and the first one that fails supplies
        // the error; the second is then not read.
        const FirmwareFile a = readFirmwareFile(FilenameEdit2->fileName(), limits.automatonFile);
        if (!a.ok()) {
            img.error = a.error;
            return img;
        }
        const FirmwareFile e = readFirmwareFile(FilenameEdit3->fileName(), limits.automatonFile);
        if (!e.ok()) {
            img.error = e.error;
            return img;
        }
        // Each file goes with its own spin box value into debugAutomatonImage, which builds the
        // single image that is sent.
        img.bytes = debugAutomatonImage(a.data, RxSpinEdit1->value(), e.data, RxSpinEdit2->value());
        return img;
    }
    const bool program = kind == KindProgram;
    // The program file and the main automata file differ only in which edit and which limit are
    // used.
    const FirmwareFile f = readFirmwareFile(program ? FilenameEdit4->fileName() : FilenameEdit1->fileName(),
                                            program ? limits.program : limits.mainAutomata);
    if (f.ok())
        img.bytes = f.data;
    else
        img.error = f.error;
    return img;
}

bool BoardFilesPanel::validIPv4(const QString &text, bool trimFields)
{
    // Splitting at every point turns a trailing or doubled point into an extra or empty field.
    // "1.2.3.4." gives five parts and fails, and "1..3.4" has an empty one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (QString p : parts) {
        if (trimFields)
            p = p.trimmed();
        // At most three characters keeps toInt within range. Leading zeros pass, so "001" reads as
        // 1.
        if (p.isEmpty() || p.size() > 3)
            return false;
        // Only ASCII digits count, so signs, untrimmed blanks and other digits fail.
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

}   // namespace common
