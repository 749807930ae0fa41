/*
 * Builds the non-modal preferences dialog with two pages: the interface, port, autostart and
 * external program, and the three matrix-state colours. FormStorage keeps the widget properties in
 * section "Preferences"; they are reloaded at construction and on every non-spontaneous show, and
 * saved in done() and in the destructor. After each change, updateCache copies the interface flag
 * into an atomic and the port and program into members behind a mutex, so portName() and
 * externalProgram() read them without touching the widgets. Autostart is not a stored value alone:
 * the desktop's entry is written or removed to match the box.
 */
#include "tfpreferences.h"
#include "autostart.h"

#include "common/filenameedit.h"
#include "common/formstorage.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shared by every dialog; while it is empty, ShapeMouseUp falls back to QColorDialog.
TfPreferences::ColorChooser g_colorChooser;

}   // namespace

// ---------------------------------------------------------------------------------------

shell::ColorSwatch::ColorSwatch(const QColor &color, QWidget *parent) : QFrame(parent), m_color(color)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setFixedSize(41, 25);
    setCursor(Qt::PointingHandCursor);
}

void shell::ColorSwatch::setColor(const QColor &c)
{
    m_color = c;
    update();
}

void shell::ColorSwatch::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    // The fill is inset by 2 pixels so the raised or sunken bevel that QFrame draws afterwards
    // stays visible over it.
    p.fillRect(contentsRect().adjusted(2, 2, -2, -2), m_color);
    p.end();
    QFrame::paintEvent(e);
}

void shell::ColorSwatch::mousePressEvent(QMouseEvent *e)
{
    // Pressing sinks the frame like a button; other mouse buttons leave it as it is.
    if (e->button() == Qt::LeftButton)
        setFrameShadow(QFrame::Sunken);
}

void shell::ColorSwatch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    setFrameShadow(QFrame::Raised);
    // As with a push button, clicked is emitted only when the release falls inside the swatch; a
    // release outside just raises the frame again.
    if (rect().contains(e->position().toPoint()))
        emit clicked();
}

// ---------------------------------------------------------------------------------------

TfPreferences::TfPreferences(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fPreferences"));
    setWindowTitle(QStringLiteral("Настройки программы"));
    // Non-modal, so the other windows stay usable while it is open.
    setModal(false);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    // Page "Система"
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    CheckBox1 = new QCheckBox(QStringLiteral("Запускать при старте системы"), TabSheet1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));

    GroupBox1 = new QGroupBox(QStringLiteral("Интерфейс"), TabSheet1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    RadioButton1 = new QRadioButton(QStringLiteral("COM-порт"), GroupBox1);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Ethernet"), GroupBox1);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Editable, as the port list of the system may lack the port wanted (a pseudo-terminal,
    // an adapter plugged in later): the name typed or chosen is the port opened.
    ComboBox1->setEditable(true);
    // Typed names are used as they are but never added to the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // Placeholders until setPortList puts the system's ports in their place.
    ComboBox1->addItems({QStringLiteral("COM1"), QStringLiteral("COM2")});
    ComboBox1->setCurrentText(QStringLiteral("COM1"));
    ComboBox1->setMinimumWidth(130);
    auto *g1 = new QGridLayout(GroupBox1);
    g1->addWidget(RadioButton1, 0, 0);
    g1->addWidget(ComboBox1, 0, 1);
    g1->addWidget(RadioButton2, 1, 0);
    g1->setColumnStretch(2, 1);

    GroupBox2 = new QGroupBox(QStringLiteral("Расположение программы ВЕРСАН"), TabSheet1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    FilenameEdit1 = new common::FilenameEdit(GroupBox2);
    FilenameEdit1->setObjectName(QStringLiteral("FilenameEdit1"));
#ifdef Q_OS_WIN
    FilenameEdit1->setFilter(QStringLiteral("Файлы программ|*.exe|Все файлы (*.*)|*.*"));
#else
    // Programs here carry no name ending: the picker lists the files that may be run.
    FilenameEdit1->setFilter(QStringLiteral("Файлы программ|*"));
    FilenameEdit1->setExecutablesOnly(true);
#endif
    FilenameEdit1->setPickerOnly(true);   // the path comes from the file dialog only
    auto *g2 = new QVBoxLayout(GroupBox2);
    g2->addWidget(FilenameEdit1);

    auto *p1 = new QVBoxLayout(TabSheet1);
    p1->addWidget(CheckBox1);
    p1->addWidget(GroupBox1);
    p1->addWidget(GroupBox2);
    p1->addStretch();

    // Page "Цвета"
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    Shape1 = new shell::ColorSwatch(QColor(255, 0, 255), TabSheet2);   // fuchsia
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape2 = new shell::ColorSwatch(QColor(0, 255, 0), TabSheet2);   // lime
    Shape2->setObjectName(QStringLiteral("Shape2"));
    Shape3 = new shell::ColorSwatch(QColor(0, 255, 255), TabSheet2);   // aqua
    Shape3->setObjectName(QStringLiteral("Shape3"));
    Label1 = new QLabel(QStringLiteral("- матрица не создана; тракты не назначены"), TabSheet2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("- матрица создана, но не прописана; тракты назначены"), TabSheet2);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3 = new QLabel(QStringLiteral("- матрица создана и прописана"), TabSheet2);
    Label3->setObjectName(QStringLiteral("Label3"));
    auto *p2 = new QGridLayout(TabSheet2);
    int row = 0;
    // Each swatch is paired with its legend and gets its own row; the lambda captures the swatch
    // pointer so one slot serves all three.
    for (auto [shape, label] : {std::pair{Shape1, Label1}, std::pair{Shape2, Label2}, std::pair{Shape3, Label3}}) {
        p2->addWidget(shape, row, 0);
        label->setWordWrap(true);   // the window keeps its width; long legends take two lines
        p2->addWidget(label, row, 1);
        connect(shape, &shell::ColorSwatch::clicked, this, [this, s = shape] { ShapeMouseUp(s); });
        ++row;
    }
    p2->setColumnStretch(1, 1);
    p2->setRowStretch(row, 1);

    PageControl1->addTab(TabSheet1, QStringLiteral("Система"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Цвета"));
    // The dialog opens on the colours page.
    PageControl1->setCurrentWidget(TabSheet2);

    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button1->setAutoDefault(true);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);
    // At least 354×226, larger when the layout needs more room.
    setFixedSize(QSize(354, 226).expandedTo(sizeHint()));

    // clicked, not toggled: only a click by the user writes or removes the autostart entry, never
    // a programmatic setChecked.
    connect(CheckBox1, &QCheckBox::clicked, this, &TfPreferences::CheckBox1Click);
    connect(RadioButton1, &QRadioButton::clicked, this, &TfPreferences::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TfPreferences::RadioButton1Click);
    // toggled also fires on programmatic changes (restoreValues), so the port box's enabled state
    // and the cache follow every change, while interfaceChanged below comes only from clicks.
    connect(RadioButton1, &QRadioButton::toggled, this, [this] {
        ComboBox1->setEnabled(RadioButton1->isChecked());
        updateCache();
    });
    connect(ComboBox1, &QComboBox::currentTextChanged, this, [this] { updateCache(); });
    connect(FilenameEdit1, &common::FilenameEdit::fileNameChanged, this, [this] { updateCache(); });
    connect(Button1, &QPushButton::clicked, this, &TfPreferences::Button1Click);

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("Preferences"));
    m_storage->addProperty(RadioButton1, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton2, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(ComboBox1, "currentIndex", QStringLiteral("ItemIndex"));
    m_storage->addProperty(ComboBox1, "currentText", QStringLiteral("Text"));
    m_storage->addProperty(CheckBox1, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(FilenameEdit1, "fileName", QStringLiteral("FileName"));

    // The box first shows the desktop's actual entry; restoreValues may then put the stored choice
    // over it, and followAutostartBox applies the difference.
    CheckBox1->setChecked(shell::autostart::exists());
    restoreSettings();
    updateCache();
}

TfPreferences::~TfPreferences()
{
    // Saving here too keeps values changed while the dialog was never closed.
    saveSettings();
}

void TfPreferences::restoreSettings()
{
    // Values come from Shell.ini, so edits left unsaved in the widgets are replaced.
    m_storage->restoreValues();
    // A stored autostart choice that differs from the desktop's entry is applied.
    followAutostartBox();
    ComboBox1->setEnabled(RadioButton1->isChecked());
    updateCache();
}

void TfPreferences::saveSettings()
{
    m_storage->saveValues();
}

void TfPreferences::followAutostartBox()
{
    // CheckBox1Click writes or removes the entry to match the box; if that fails, the box falls
    // back to what the desktop has.
    if (CheckBox1->isChecked() != shell::autostart::exists())
        CheckBox1Click();
}

void TfPreferences::updateCache()
{
    // The atomic is stored outside the lock; the two strings change together under it.
    m_serial.store(RadioButton1->isChecked());
    QMutexLocker l(&m_lock);
    // Trimmed, so " ttyS0 " is stored as "ttyS0".
    m_port = ComboBox1->currentText().trimmed();
    m_program = FilenameEdit1->fileName();
}

QString TfPreferences::portName() const
{
    QMutexLocker l(&m_lock);
    return m_port;
}

QString TfPreferences::externalProgram() const
{
    QMutexLocker l(&m_lock);
    return m_program;
}

// State 0 gives Shape1, 1 gives Shape2, and any other value, negative included, gives Shape3.
QColor TfPreferences::matrixColor(int state) const
{
    switch (state) {
    case 0:
        return Shape1->color();
    case 1:
        return Shape2->color();
    default:
        return Shape3->color();
    }
}

// Port names as QSerialPortInfo reports them, not device paths.
QStringList TfPreferences::systemPorts()
{
    QStringList out;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        out << p.portName();
    return out;
}

void TfPreferences::setPortList(const QStringList &ports)
{
    // The text shown now, normally the stored one, is kept across the refill.
    QString chosen = ComboBox1->currentText();
    // A fresh installation (no port stored yet) starts on the first port the system lists.
    if (!ports.isEmpty()
        && !common::IniFile(common::programFile(QStringLiteral("Shell.ini")), true)
                .contains(QStringLiteral("Preferences"), QStringLiteral("ComboBox1_Text")))
        chosen = ports.constFirst();
    // Clearing and refilling would emit currentTextChanged with passing values; with signals
    // blocked, the cache is updated once at the end.
    const QSignalBlocker b(ComboBox1);
    ComboBox1->clear();
    ComboBox1->addItems(ports);
    // With ports {ttyS0, ttyUSB0} and a stored "COM1", COM1 is not found and stays as edit text;
    // on a fresh installation chosen is ttyS0 and is selected at index 0.
    const int i = ComboBox1->findText(chosen);
    if (i >= 0)
        ComboBox1->setCurrentIndex(i);
    else
        ComboBox1->setEditText(chosen);
    updateCache();
}

void TfPreferences::setColorChooser(ColorChooser chooser)
{
    // Affects every dialog, since the chooser is one shared object.
    g_colorChooser = std::move(chooser);
}

void TfPreferences::CheckBox1Click()
{
    // Receives the reason when the autostart change fails.
    QString err;
    // The box already shows its new state when clicked fires, so checked means write the entry and
    // unchecked means remove it.
    const bool ok = CheckBox1->isChecked() ? shell::autostart::write(QCoreApplication::applicationFilePath(),
                                                                     shell::autostart::programArguments(), &err)
                                           : shell::autostart::remove(&err);
    if (!ok) {
        // Signals are blocked so resetting the box to the desktop's actual entry is not seen as a
        // change of its own.
        const QSignalBlocker b(CheckBox1);
        CheckBox1->setChecked(shell::autostart::exists());
        common::msg::error(QStringLiteral("Не удалось изменить автозапуск:\r\n") + err, QStringLiteral("Ошибка"), this);
    }
}

// Both radio buttons land here; the state is read from RadioButton1, so a click on Ethernet
// reports false.
void TfPreferences::RadioButton1Click()
{
    ComboBox1->setEnabled(RadioButton1->isChecked());
    updateCache();
    emit interfaceChanged(RadioButton1->isChecked());
}

void TfPreferences::Button1Click()
{
    // close() ends in done() through the dialog's reject, so saving and closed happen there.
    close();
}

void TfPreferences::ShapeMouseUp(shell::ColorSwatch *swatch)
{
    QColor c;
    // An invalid colour, which QColorDialog returns on cancel, leaves the swatch unchanged.
    if (g_colorChooser)
        c = g_colorChooser(this, swatch->color());
    else
        c = QColorDialog::getColor(swatch->color(), this);
    if (c.isValid())
        swatch->setColor(c);
}

void TfPreferences::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // A spontaneous show, such as the window system restoring the window, keeps what the dialog
    // holds now.
    if (e->spontaneous())
        return;
    restoreSettings();
    // shown is emitted after the reload, so its receivers see the restored values and cache.
    emit shown();
}

void TfPreferences::done(int r)
{
    // Every way of closing (button, title bar, Escape) ends here.
    QDialog::done(r);
    // Saving comes after the base class has closed the dialog, and closed after saving, so
    // receivers of closed find the values in Shell.ini and in the cache.
    saveSettings();
    emit closed();
}
