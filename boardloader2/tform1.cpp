/*
 * Builds the loader's main window and hands every board exchange to a Sequencer, which reads the
 * user's choices and sets the buttons through the hooks made here. The constructor makes the
 * Sequencer first (in data mode when the argument list is just "-m"), then builds the widgets,
 * routes the memo and progress bars to them, restores saved settings and fixes the window's size.
 * On first show the Sequencer starts, and a 100 ms timer calls its tick. Each click handler runs
 * one Sequencer step under an InputBlocker. A close asked for while the Sequencer has the line is
 * held in m_closeAsked and done by lineBusy or the timer once the line is free.
 */
#include "tform1.h"
#include "tform5.h"
#include "tloader.h"

#include "common/busyinput.h"
#include "common/filenameedit.h"
#include "common/formstorage.h"
#include "common/messages.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace bl2 {

// ---------------------------------------------------------------- window

Sequencer::Hooks TForm1::hooks()
{
    // Each hook is a lambda over this that touches widgets buildUi creates, so the hooks are
    // usable only once the constructor body has run; interfaceShown sets the combo's text without
    // firing its activated signal.
    Sequencer::Hooks h;
    h.choices = [this] { return choices(); };
    h.controls = [this](const Controls &c) { applyControls(c); };
    h.errorBox = [this](const QString &text) { common::msg::error(text, QStringLiteral("Ошибка"), this); };
    h.interfaceShown = [this](const QString &iface) { ComboBox1->setCurrentText(iface); };
    h.lineBusy = [this](bool busy) { lineBusy(busy); };
    return h;
}

// Data mode needs the list to be exactly one "-m"; a second argument of any kind gives the normal
// mode. seq is declared before memo, so it exists when memo binds to its member.
TForm1::TForm1(const QStringList &arguments, QWidget *parent)
    : QWidget(parent),
      seq(std::make_unique<Sequencer>(arguments.size() == 1 && arguments.first() == QLatin1String("-m"), hooks())),
      memo(seq->memo)
{
    buildUi();
    const bool dataMode = seq->dataMode();
    // Each update replaces the whole text and scrolls to the bottom, so the newest line stays in
    // view.
    memo.setView([this](const QString &text) {
        Memo1->setPlainText(text);
        if (QScrollBar *sb = Memo1->verticalScrollBar())
            sb->setValue(sb->maximum());
    });
    link().setProgress([this](Bar b, const BarState &s) { showBar(b, s); });
    // Loads run on this thread: the link gives the window a turn before each of its waits,
    // so that it stays painted and its input goes (dropped while busy, see InputBlocker).
    link().setIdle([] { QCoreApplication::processEvents(); });

    // Saved values are read back by restoreValues and overwrite the defaults buildUi set, such as
    // CheckBox3 being checked.
    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("TForm1"), LinkSettings::iniPath());
    m_storage->addProperty(ComboBox1, "currentText", QStringLiteral("Text"));
    m_storage->addProperty(FilenameEdit5, "fileName", QStringLiteral("Text"));
    m_storage->addProperty(CheckBox3, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(CheckBox4, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton1, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton2, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(FilenameEdit1, "fileName", QStringLiteral("Text"));
    m_storage->addProperty(Edit1, "text", QStringLiteral("Text"));
    m_storage->addProperty(FilenameEdit4, "fileName", QStringLiteral("Text"));
    m_storage->restoreValues();
    // A saved interface that is none of the three items, e.g. a text left by an older setting,
    // falls back to Ethernet.
    if (ComboBox1->findText(ComboBox1->currentText()) < 0)
        ComboBox1->setCurrentText(QStringLiteral("Ethernet"));

    // The mode is chosen anew at every start.
    Controls start = seq->controls();
    // Data loading and its button start disabled whatever the Sequencer's first state says; the
    // Sequencer enables them later through the controls hook.
    start.aux = start.button7 = false;
    applyControls(start);
    // This overrides the restored radio choice; in data mode RadioButton2 then takes over, since
    // the two share a group box and are exclusive.
    RadioButton1->setChecked(true);
    // The data file, start block, its button and the two data bars exist in every mode but are
    // shown only in data mode.
    const QList<QWidget *> aux{Label2, FilenameEdit1, Label3, Edit1,       Button7,
                               Label4, ProgressBar4,  Label5, ProgressBar1};
    for (QWidget *w : aux)
        w->setVisible(dataMode);
    if (dataMode)
        RadioButton2->setChecked(true);

    // A fixed size, scaled from 96 dots per inch, but never smaller than the controls need:
    // no caption may be cut, whatever the font.
    const qreal scale =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0 : 1.0;
    // At 144 logical dots per inch the scale is 1.5, giving 840 by 960; expandedTo widens either
    // side if the layout's sizeHint needs more.
    setFixedSize(QSize(int(560 * scale), int(640 * scale)).expandedTo(sizeHint()));

    // Created last, so lineBusy's null check on Form5 covers any call made before this point.
    Form5 = new TForm5(this);
    Form3 = new TForm3(this);
}

TForm1::~TForm1()
{
    // closeEvent also saves; this covers a destruction that did not go through a close.
    if (m_storage)
        m_storage->saveValues();
    Timer1->stop();
}

// Widgets are made with this as parent and moved into their group boxes by layOut; Buttons 1, 2
// and 4 start disabled until the Sequencer's controls arrive.
void TForm1::buildUi()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Загрузчик платы управления (Версия 2) "));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);

    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    ComboBox1 = new QComboBox(this);
    named(ComboBox1, "ComboBox1");
    ComboBox1->addItems({QStringLiteral("Ethernet"), QStringLiteral("COM1"), QStringLiteral("COM2")});
    Button3 = new QPushButton(QStringLiteral("Изменить входной пароль"), this);
    named(Button3, "Button3");
    RadioButton1 = new QRadioButton(QStringLiteral("Автоматическая загрузка"), this);
    named(RadioButton1, "RadioButton1");
    RadioButton2 = new QRadioButton(QStringLiteral("Ручная загрузка"), this);
    named(RadioButton2, "RadioButton2");
    Button1 = new QPushButton(QStringLiteral("Изменить IP, шлюз и маску подсети"), this);
    named(Button1, "Button1");
    Button2 = new QPushButton(QStringLiteral("Загрузить выбранные файлы"), this);
    named(Button2, "Button2");
    Button4 = new QPushButton(QStringLiteral("Выход из ручного режима"), this);
    named(Button4, "Button4");
    // The filter is given as "description|pattern".
    auto fileEdit = [this](const QString &filter) {
        auto *e = new common::FilenameEdit(this);
        e->setFilter(filter);
        return e;
    };
    FilenameEdit4 = fileEdit(QStringLiteral("*.mem|*.mem"));
    named(FilenameEdit4, "FilenameEdit4");
    CheckBox3 = new QCheckBox(QStringLiteral("Управляющая программа"), this);
    named(CheckBox3, "CheckBox3");
    CheckBox3->setChecked(true);
    ProgressBar3 = new QProgressBar(this);
    named(ProgressBar3, "ProgressBar3");
    FilenameEdit5 = fileEdit(QStringLiteral("*.rbf|*.rbf"));
    named(FilenameEdit5, "FilenameEdit5");
    CheckBox4 = new QCheckBox(QStringLiteral("Конфигурация Альтеры"), this);
    named(CheckBox4, "CheckBox4");
    ProgressBar2 = new QProgressBar(this);
    named(ProgressBar2, "ProgressBar2");
    Memo1 = new QPlainTextEdit(this);
    named(Memo1, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button6 = new QPushButton(QStringLiteral("Очистить окно вывода"), this);
    named(Button6, "Button6");
    Button5 = new QPushButton(QStringLiteral("Выход"), this);
    named(Button5, "Button5");
    Label2 = new QLabel(QStringLiteral("Файл данных"), this);
    FilenameEdit1 = fileEdit(QStringLiteral("Все файлы|*.*"));
    named(FilenameEdit1, "FilenameEdit1");
    Label3 = new QLabel(QStringLiteral("Блок"), this);
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    named(Edit1, "Edit1");
    Edit1->setMaximumWidth(50);
    Button7 = new QPushButton(QStringLiteral("Загрузить"), this);
    named(Button7, "Button7");
    ProgressBar4 = new QProgressBar(this);
    named(ProgressBar4, "ProgressBar4");
    ProgressBar1 = new QProgressBar(this);
    named(ProgressBar1, "ProgressBar1");
    // The two bars of the data loading: the chunk being written and the whole file.
    Label4 = new QLabel(QStringLiteral("Текущие блоки"), this);
    named(Label4, "Label4");
    Label5 = new QLabel(QStringLiteral("Весь файл"), this);
    named(Label5, "Label5");
    // Every bar starts at zero with no percentage text; showBar sets its range later.
    for (QProgressBar *b : {ProgressBar1, ProgressBar2, ProgressBar3, ProgressBar4}) {
        b->setValue(0);
        b->setTextVisible(false);
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer is only configured here; OnShow starts it after the Sequencer has started.
    Timer1->setInterval(100);

    layOut();
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Button4->setEnabled(false);
    connectHandlers();
}

// Top to bottom: interface row, mode group, file group, the data-mode grid, the memo, which takes
// all spare height, and the bottom row.
void TForm1::layOut()
{
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Интерфейс"), this));
    top->addWidget(ComboBox1);
    top->addStretch();
    top->addWidget(Button3);

    auto *load = new QGroupBox(QStringLiteral("Загрузка"), this);
    auto *ll = new QGridLayout(load);
    ll->addWidget(RadioButton1, 0, 0);
    ll->addWidget(RadioButton2, 1, 0);
    ll->addWidget(Button1, 0, 1);
    ll->addWidget(Button2, 1, 1);
    ll->addWidget(Button4, 2, 1);

    auto *files = new QGroupBox(QStringLiteral("Загружаемые данные"), this);
    auto *fl = new QGridLayout(files);
    fl->addWidget(CheckBox3, 0, 0);
    fl->addWidget(FilenameEdit4, 0, 1);
    fl->addWidget(ProgressBar3, 1, 1);
    fl->addWidget(CheckBox4, 2, 0);
    fl->addWidget(FilenameEdit5, 2, 1);
    fl->addWidget(ProgressBar2, 3, 1);
    fl->setColumnStretch(1, 1);

    auto *aux = new QGridLayout;
    aux->addWidget(Label2, 0, 0);
    aux->addWidget(FilenameEdit1, 0, 1);
    aux->addWidget(Label3, 0, 2);
    aux->addWidget(Edit1, 0, 3);
    aux->addWidget(Button7, 0, 4);
    aux->addWidget(Label4, 1, 0);
    // Both data bars span columns 1 to 4, under the file name, block field and button.
    aux->addWidget(ProgressBar4, 1, 1, 1, 4);
    aux->addWidget(Label5, 2, 0);
    aux->addWidget(ProgressBar1, 2, 1, 1, 4);
    aux->setColumnStretch(1, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Button6);
    bottom->addStretch();
    bottom->addWidget(Button5);

    auto *v = new QVBoxLayout(this);
    v->addLayout(top);
    v->addWidget(load);
    v->addWidget(files);
    v->addLayout(aux);
    v->addWidget(Memo1, 1);
    v->addLayout(bottom);
}

void TForm1::connectHandlers()
{
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    // activated fires only on a user's choice, so setCurrentText from the restore or the
    // interfaceShown hook never calls changeInterface.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    // Any change of either file name sets reportFlag, which the Sequencer reads.
    connect(FilenameEdit4, &common::FilenameEdit::fileNameChanged, this, &TForm1::FilenameEdit4Change);
    connect(FilenameEdit5, &common::FilenameEdit::fileNameChanged, this, &TForm1::FilenameEdit5Change);
}

bool TForm1::isEthernet() const
{
    return ComboBox1->currentText() == QLatin1String("Ethernet");
}

// A snapshot of the widgets, taken each time the Sequencer asks through the choices hook.
Choices TForm1::choices() const
{
    Choices c;
    c.iface = ComboBox1->currentText();
    c.automatic = RadioButton1->isChecked();
    c.files.program = CheckBox3->isChecked();
    c.files.programPath = FilenameEdit4->fileName();
    c.files.altera = CheckBox4->isChecked();
    c.files.alteraPath = FilenameEdit5->fileName();
    c.dataPath = FilenameEdit1->fileName();
    c.startBlockText = Edit1->text();
    return c;
}

// Only the load buttons, radios, combo and data-mode widgets follow the Sequencer; Button3,
// Button5, the check boxes and file edits are never changed here.
void TForm1::applyControls(const Controls &c)
{
    Button1->setEnabled(c.button1);
    Button2->setEnabled(c.button2);
    Button4->setEnabled(c.button4);
    RadioButton1->setEnabled(c.radio1);
    RadioButton2->setEnabled(c.radio2);
    ComboBox1->setEnabled(c.combo);
    for (QWidget *w :
         {static_cast<QWidget *>(FilenameEdit1), static_cast<QWidget *>(Edit1), static_cast<QWidget *>(ProgressBar4)})
        w->setEnabled(c.aux);
    Button7->setEnabled(c.button7);
}

// A load, a release or a parameter exchange has the line: nothing else may start one
// meanwhile, and the parameter window keeps quiet. When the line is free again, the
// buttons are as the sequencing left them, and a close asked for meanwhile is done.
void TForm1::lineBusy(bool busy)
{
    if (Form5)
        Form5->lineBusy(busy);
    // Busy disables only the load buttons 2, 4 and 7; Button1 stays usable, and TForm5 itself
    // disables its own read and write.
    if (busy) {
        Button2->setEnabled(false);
        Button4->setEnabled(false);
        Button7->setEnabled(false);
        return;
    }
    // The free state is taken from the Sequencer rather than restored from before, so a step that
    // changed the mode is reflected.
    applyControls(seq->controls());
    closeIfAsked();
}

// The close is queued with a zero timer, so it runs from the event loop after the current step's
// call chain has returned; closeEvent checks busy again then.
void TForm1::closeIfAsked()
{
    if (m_closeAsked && !seq->busy())
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::showBar(Bar b, const BarState &s)
{
    // AT91 maps to ProgressBar3, Altera to ProgressBar2, Data to ProgressBar4, and any other bar
    // to ProgressBar1.
    QProgressBar *bar = b == Bar::AT91     ? ProgressBar3
                        : b == Bar::Altera ? ProgressBar2
                        : b == Bar::Data   ? ProgressBar4
                                           : ProgressBar1;
    bar->setRange(s.minimum, s.maximum);
    bar->setValue(s.value);
}

void TForm1::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Only the first show centres the window on the screen's free area and starts the Sequencer;
    // later shows, such as a restore from the task bar, do neither.
    if (!m_shown) {
        m_shown = true;
        if (QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
        OnShow();
    }
}

void TForm1::OnShow()
{
    // The timer is started only after start returns, so no tick runs during the start.
    common::InputBlocker block(this);
    seq->start();
    Timer1->start();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    // A load or preparation in progress still uses the line: the window closes when it
    // has ended, and says so.
    if (seq->busy()) {
        e->ignore();
        // The message is added once however many times a close is asked for during the same load.
        if (!m_closeAsked) {
            m_closeAsked = true;
            memo.addLine(QStringLiteral("Идёт загрузка: программа закроется, когда она закончится."));
        }
        return;
    }
    // Only a free line reaches here: the timer stops first so no tick runs during shutdown.
    Timer1->stop();
    seq->shutdown();
    if (m_storage)
        m_storage->saveValues();
    QWidget::closeEvent(e);
}

// Every step that waits on the line drops the input made meanwhile, as a disabled window
// would, instead of replaying it when the step ends.
void TForm1::Timer1Timer()
{
    // The link's idle hook runs processEvents during a load, so this timer can fire mid-step;
    // returning here keeps a tick from nesting inside it.
    if (seq->busy())
        return;
    common::InputBlocker block(this);
    seq->tick();
    closeIfAsked();
}

void TForm1::Button1Click()
{
    // Form5's own showEvent stops this window's timer while it is open.
    Form5->show();
}

void TForm1::Button2Click()
{
    common::InputBlocker block(this);
    seq->manualLoad();
}

void TForm1::Button3Click()
{
    Form3->show();
}

void TForm1::Button4Click()
{
    common::InputBlocker block(this);
    seq->release();
}

void TForm1::Button5Click()
{
    // close still passes through closeEvent, which defers it if the Sequencer is busy.
    seq->shutdown();
    close();
}

void TForm1::Button6Click()
{
    // refresh redraws the view through the memo's view callback after clearing.
    memo.clear();
    memo.refresh();
}

void TForm1::FilenameEdit4Change()
{
    seq->reportFlag = true;
}
void TForm1::FilenameEdit5Change()
{
    seq->reportFlag = true;
}

void TForm1::ComboBox1Change()
{
    common::InputBlocker block(this);
    seq->changeInterface(ComboBox1->currentText());
}

void TForm1::Button7Click()
{
    common::InputBlocker block(this);
    // The load runs on this thread, so the window is painted before and after it rather than only
    // when the event loop regains control.
    repaint();
    seq->loadAuxData();
    repaint();
}

}   // namespace bl2
