#include "tform1.h"
#include "tform5.h"
#include "tloader.h"

#include "common/cyrillic.h"
#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QElapsedTimer>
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
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace bl2 {

namespace {
const QString AlteraInstruction = QStringLiteral(
    "Для выполнения подготовки укажите файл конфигурации Альтеры и повторите загрузку нажав кнопку сброса на плате.");
}

// ---------------------------------------------------------------- file name field

FilenameEdit::FilenameEdit(const QString &filter, QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)), m_filter(filter)
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(m_edit);
    l->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    connect(m_edit, &QLineEdit::textChanged, this, &FilenameEdit::textChanged);
    connect(m_button, &QToolButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QString(), QFileInfo(unquotedPath(text())).path(), m_filter);
        if (!f.isEmpty())
            setText(f);
    });
}

QString FilenameEdit::text() const { return m_edit->text(); }
void FilenameEdit::setText(const QString &t) { m_edit->setText(t); }

// ---------------------------------------------------------------- auxiliary data plan

AuxPlan planAuxData(qint64 fileSize, int startBlock, const QString &startText)
{
    AuxPlan plan;
    const qint64 blocks = (fileSize + BlockSize - 1) / BlockSize;
    if (startBlock < 1 || startBlock > 21) {
        plan.error = QStringLiteral("Неверно указан начальный блок памяти. Начальный блок памяти должен быть в пределах 1..21");
        return plan;
    }
    if (startBlock + blocks - 1 > 21) {
        plan.error = QStringLiteral("Неверно указан начальный блок памяти. Данный файл не может быть записан начиная с ")
                   + startText + QStringLiteral(" блока. ");
        return plan;
    }
    plan.firstBlock = startBlock;
    plan.lastBlock = int(startBlock + blocks - 1);
    qint64 off = 0;
    while (off < fileSize) {
        const qint64 remainingBlocks = (fileSize - off + BlockSize - 1) / BlockSize;
        AuxChunk c;
        c.offset = off;
        c.last = remainingBlocks <= 3;
        c.size = c.last ? fileSize - off : ChunkSize;
        c.firstBlock = int(startBlock + off / BlockSize);
        c.lastBlock = int(c.firstBlock + (c.size + BlockSize - 1) / BlockSize - 1);
        plan.chunks.append(c);
        off += c.size;
    }
    return plan;
}

// ---------------------------------------------------------------- window

TForm1::TForm1(const QStringList &arguments, QWidget *parent) : QWidget(parent)
{
    buildUi();
    link = std::make_unique<BoardLink>(&memo);
    memo.attach(Memo1);
    link->setProgressBars(ProgressBar3, ProgressBar2, ProgressBar4, ProgressBar1);

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("TForm1"), LinkSettings::iniPath());
    m_storage->addProperty(ComboBox1, "currentText", QStringLiteral("Text"));
    m_storage->addProperty(FilenameEdit5, "text", QStringLiteral("Text"));
    m_storage->addProperty(CheckBox3, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(CheckBox4, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton1, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton2, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(FilenameEdit1, "text", QStringLiteral("Text"));
    m_storage->addProperty(Edit1, "text", QStringLiteral("Text"));
    m_storage->addProperty(FilenameEdit4, "text", QStringLiteral("Text"));
    m_storage->restoreValues();
    if (ComboBox1->findText(ComboBox1->currentText()) < 0)
        ComboBox1->setCurrentText(QStringLiteral("Ethernet"));

    // The mode is chosen anew at every start.
    setAuxEnabled(false);
    RadioButton1->setChecked(true);
    dataMode = arguments.size() == 1 && arguments.first() == QLatin1String("-m");
    const QList<QWidget *> aux {Label2, FilenameEdit1, Label3, Edit1, Button7, ProgressBar4, ProgressBar1};
    for (QWidget *w : aux)
        w->setVisible(dataMode);
    if (dataMode)
        RadioButton2->setChecked(true);

    Form5 = new TForm5(this);
    Form3 = new TForm3(this);
}

TForm1::~TForm1()
{
    if (m_storage)
        m_storage->saveValues();
    Timer1->stop();
}

void TForm1::buildUi()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Загрузчик платы управления (Версия 2) "));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto named = [](QWidget *w, const char *name) { w->setObjectName(QLatin1String(name)); return w; };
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
    FilenameEdit4 = new FilenameEdit(QStringLiteral("*.mem (*.mem)"), this);
    named(FilenameEdit4, "FilenameEdit4");
    CheckBox3 = new QCheckBox(QStringLiteral("Управляющая программа"), this);
    named(CheckBox3, "CheckBox3");
    CheckBox3->setChecked(true);
    ProgressBar3 = new QProgressBar(this);
    named(ProgressBar3, "ProgressBar3");
    FilenameEdit5 = new FilenameEdit(QStringLiteral("*.rbf (*.rbf)"), this);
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
    FilenameEdit1 = new FilenameEdit(QStringLiteral("Все файлы (*)"), this);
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
    for (QProgressBar *b : {ProgressBar1, ProgressBar2, ProgressBar3, ProgressBar4}) {
        b->setValue(0);
        b->setTextVisible(false);
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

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
    aux->addWidget(ProgressBar4, 1, 1, 1, 4);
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

    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Button4->setEnabled(false);

    const qreal scale = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0 : 1.0;
    setFixedSize(QSize(int(560 * scale), int(640 * scale)));

    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(FilenameEdit4, &FilenameEdit::textChanged, this, &TForm1::FilenameEdit4Change);
    connect(FilenameEdit5, &FilenameEdit::textChanged, this, &TForm1::FilenameEdit5Change);
}

bool TForm1::isEthernet() const
{
    return ComboBox1->currentText() == QLatin1String("Ethernet");
}

void TForm1::setAuxEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(FilenameEdit1), static_cast<QWidget *>(Edit1),
                       static_cast<QWidget *>(ProgressBar4), static_cast<QWidget *>(Button7)})
        w->setEnabled(on);
}

void TForm1::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        if (QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
        OnShow();
    }
}

void TForm1::OnShow()
{
    memo.clear();
    memo.refresh();
    const QString iface = ComboBox1->currentText();
    if (iface != QLatin1String("Ethernet")) {
        if (!link->OpenSerial(iface))
            common::msg::error(QStringLiteral("Не могу открыть ") + iface, QStringLiteral("Ошибка"), this);
    } else {
        link->OpenCommandSocket(true);
        link->OpenSecuritySocket();
        BoardLink::pause(1500);
    }
    ethBoard = serBoard = false;
    reportFlag = announceFlag = true;
    connFlag = false;
    link->suppressConsole = true;
    prepared = alteraNeeded = false;
    keepAlive = 10;
    foreignCount = beaconCount = 0;
    foreignReported = false;
    for (int i = 0; i < 5; ++i) {
        link->ReceiveUdp(0);
        BoardLink::pause(60);
    }
    Timer1->start();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    // A load or preparation in progress still uses the sockets: the window closes after it.
    if (m_inTick || m_auxBusy) {
        e->ignore();
        return;
    }
    Timer1->stop();
    link->CloseCommandSocket();
    link->CloseFileChannel();
    link->CloseSecuritySocket();
    if (m_storage)
        m_storage->saveValues();
    QWidget::closeEvent(e);
}

// ---------------------------------------------------------------- file check

int TForm1::FileCheck()
{
    auto check = [this](FilenameEdit *edit, const QString &ext, bool *wrong) -> qint64 {
        const QString t = edit->text();
        const QString low = t.toLower();
        *wrong = true;
        if (!(low.endsWith(ext) || low.endsWith(ext + QLatin1Char('"'))))
            return 0;
        QString path = t;
        if (!QFileInfo(path).isFile()) {
            path = t.size() >= 2 ? t.mid(1, t.size() - 2) : QString();
            if (path.isEmpty() || !QFileInfo(path).isFile())
                return 0;
        }
        *wrong = false;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            common::msg::error(QStringLiteral("Не могу открыть файл."), QStringLiteral("Ошибка"), this);
            return 0;
        }
        return f.size();
    };
    bool wrongProgram = false, wrongAltera = false;
    qint64 programSize = 0, alteraSize = 0;
    if (CheckBox3->isChecked())
        programSize = check(FilenameEdit4, QStringLiteral(".mem"), &wrongProgram);
    if (CheckBox4->isChecked())
        alteraSize = check(FilenameEdit5, QStringLiteral(".rbf"), &wrongAltera);
    if (!CheckBox3->isChecked() && !CheckBox4->isChecked())
        return 4;
    if (programSize > 228000)
        return 5;
    if (alteraSize > 228000)
        return 6;
    if (wrongProgram && wrongAltera)
        return 3;
    if (wrongProgram)
        return 1;
    if (wrongAltera)
        return 2;
    return 0;
}

QString TForm1::fileCheckMessage(int result)
{
    switch (result) {
    case 1: return QStringLiteral("Неверно определен файл управляющей программы.");
    case 2: return QStringLiteral("Неверно определен файл конфигурации Альтеры.");
    case 3: return QStringLiteral("Неверно определены файлы управляющей программы и конфигурации Альтеры.");
    case 4: return QStringLiteral("Для загрузки не определено ни одного файла.");
    case 5: return QStringLiteral("Превышен максимальный размер файла управляющей программы 228000 байт.");
    case 6: return QStringLiteral("Превышен максимальный размер файла конфигурации Альтеры 228000 байт.");
    default: return QString();
    }
}

// ---------------------------------------------------------------- the tick

void TForm1::Timer1Timer()
{
    // One tick at a time: a load, a preparation or a message box inside a tick keeps
    // the following ticks out until it ends.
    if (m_inTick || m_auxBusy)
        return;
    QScopedValueRollback<bool> guard(m_inTick, true);
    const bool eth = isEthernet();

    if (eth) {
        if (link->ReceiveBeacon())
            foreignCount = 1;
        if (foreignCount != 0) {
            if (!foreignReported) {
                line(QStringLiteral("Обнаружен другой загрузчик с IP=[") + link->foreignAddress().toString() + QStringLiteral("]"));
                link->CloseCommandSocket();
                foreignReported = true;
            }
            if (++foreignCount >= 21)
                foreignCount = 0;
            ethBoard = serBoard = false;
            for (QWidget *w : {static_cast<QWidget *>(RadioButton1), static_cast<QWidget *>(RadioButton2),
                               static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2),
                               static_cast<QWidget *>(Button4)})
                w->setEnabled(false);
            return;
        }
        if (beaconCount == 0)
            link->SendBeacon();
        beaconCount = (beaconCount + 1) % 5;
    }

    if (foreignReported) {
        foreignReported = false;
        if (eth)
            link->OpenCommandSocket();
        memo.clear();
        memo.refresh();
        RadioButton1->setEnabled(true);
        RadioButton2->setEnabled(true);
        for (int i = 0; i < 1000 && !link->ReceiveUdp(0).isEmpty(); ++i) {
        }
    }

    QString token;
    if (eth) {
        serBoard = false;
        token = link->ReceiveUdp(0);
    } else if (link->serialOpen()) {
        ethBoard = false;
        token = link->ReceiveSerial();
    }
    bool &board = eth ? ethBoard : serBoard;
    if (token == QLatin1String("Loa_Me")) {
        reportFlag = true;
        link->suppressConsole = true;
        board = true;
    } else if (token == QLatin1String("LoadMe")) {
        reportFlag = true;
        link->suppressConsole = false;
        if (prepared)
            board = true;
        else
            PrepareBoard();
    } else if (token == QLatin1String("Ld_En_") || token == QLatin1String("Ld_End")) {
        board = false;
    }

    if (!ethBoard && !serBoard) {
        Button1->setEnabled(false);
        Button2->setEnabled(false);
        Button4->setEnabled(false);
        announceFlag = true;
        connFlag = false;
        RadioButton1->setEnabled(true);
        ComboBox1->setEnabled(true);
        setAuxEnabled(false);
        return;
    }

    if (eth && announceFlag) {
        line(QStringLiteral("Обнаружена плата [") + link->boardAddress().toString() + QStringLiteral("]"));
        announceFlag = false;
    }

    if (RadioButton1->isChecked()) {
        Button1->setEnabled(false);
        Button2->setEnabled(false);
        Button4->setEnabled(false);
        const int r = FileCheck();
        if (r != 0) {
            if (reportFlag) {
                line(fileCheckMessage(r));
                line(QStringLiteral("Загрузка не выполнена."));
                line(QString());
                reportFlag = false;
            }
            if (ethBoard)
                link->SendCommand(QStringLiteral("LEC"));
            if (serBoard)
                link->SendSerialCommand(QStringLiteral("LoadEnding"));
        } else {
            if (ethBoard) {
                EthernetLoad();
                link->SendCommand(QStringLiteral("LEC"));
            } else {
                SerialLoad();
                link->SendSerialCommand(QStringLiteral("LoadEnding"));
            }
            announceFlag = true;
        }
        ethBoard = serBoard = prepared = false;
        return;
    }

    Button1->setEnabled(true);
    Button2->setEnabled(true);
    Button4->setEnabled(true);
    RadioButton1->setEnabled(false);
    ComboBox1->setEnabled(false);
    if (link->suppressConsole && dataMode)
        setAuxEnabled(true);
    if (keepAlive == 10) {
        if (ethBoard)
            link->SendCommand(QStringLiteral("unknown"));
        else
            link->SendSerialCommand(QStringLiteral("unknown"));
        keepAlive = 0;
    } else {
        ++keepAlive;
    }
}

// ---------------------------------------------------------------- loads

// Asks the board, up to six times, whether the file connection may be opened.
bool TForm1::askLoadReady()
{
    for (int i = 0; i < 6; ++i) {
        link->SendCommand(QStringLiteral("LoadAsw"));
        if (link->ReceiveUdp(10) == QLatin1String("LoadRdy"))
            return true;
    }
    return false;
}

bool TForm1::EthernetLoad()
{
    bool outcome = true;
    if (!connFlag) {
        link->ReceiveUdp(0);
        if (askLoadReady() && link->ConnectFileChannel(3)) {
            connFlag = true;
            outcome = true;
            BoardLink::pause(200);
        } else {
            outcome = false;
        }
    }
    if (!connFlag) {
        link->OpenCommandSocket();
        return false;
    }
    auto waitWritten = [this](bool beacons) {
        for (int i = 0; i < 1001; ++i) {
            if (beacons && i % 50 == 0)
                link->SendBeacon();
            if (link->ReceiveUdp(0) == QLatin1String("WellWrite"))
                return true;
        }
        return false;
    };
    bool lost = false;
    if (CheckBox3->isChecked()) {
        const int r = link->SendFileTcp(FilenameEdit4->text(), QStringLiteral("AT91"));
        if (r == 1) {
            line(QStringLiteral("Неверный тип или расположение файла управляющей программы."));
            line(QStringLiteral("Загрузка управляющей программы отменена."));
        } else if (r == 2) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            link->CloseFileChannel();
            ethBoard = connFlag = false;
            line(CheckBox4->isChecked() ? QStringLiteral("Загрузка файлов управляющей программы и конфигурации Альтеры отменена")
                                        : QStringLiteral("Загрузка файла управляющей программы отменена"));
            line(QString());
            lost = true;
            outcome = false;
        } else {
            outcome = waitWritten(false);
            if (!outcome)
                line(QStringLiteral("Ошибка записи данных AT91"));
        }
    }
    if (CheckBox4->isChecked() && !lost) {
        const int r = link->SendFileTcp(FilenameEdit5->text(), QStringLiteral("Altera"));
        if (r == 1) {
            line(QStringLiteral("Неверный тип или расположение файла конфигурации Альтеры."));
            line(QStringLiteral("Загрузка конфигурации Альтеры отменена."));
        } else if (r == 2) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            link->CloseFileChannel();
            ethBoard = connFlag = false;
            line(QStringLiteral("Загрузка файла конфигурации Альтеры отменена."));
            line(QString());
            outcome = false;
        } else {
            outcome = waitWritten(true);
            if (!outcome)
                line(QStringLiteral("Ошибка записи данных конфигурации Альтеры."));
        }
    }
    return outcome;
}

bool TForm1::SerialLoad()
{
    bool outcome = true;
    bool lost = false;
    if (CheckBox3->isChecked()) {
        const int r = link->SendFileSerial(FilenameEdit4->text(), QStringLiteral("AT91"));
        if (r == 1) {
            line(QStringLiteral("Неверный тип или расположение файла управляющей программы."));
            line(QStringLiteral("Загрузка управляющей программы отменена."));
        } else if (r == 2) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            line(CheckBox4->isChecked() ? QStringLiteral("Загрузка файлов управляющей программы и конфигурации Альтеры отменена")
                                        : QStringLiteral("Загрузка файла управляющей программы отменена"));
            line(QString());
            lost = true;
            outcome = false;
        }
    }
    if (CheckBox4->isChecked() && !lost) {
        const int r = link->SendFileSerial(FilenameEdit5->text(), QStringLiteral("Altera"));
        if (r == 1) {
            line(QStringLiteral("Неверный тип или расположение файла конфигурации Альтеры."));
            line(QStringLiteral("Загрузка конфигурации Альтеры отменена."));
        } else if (r == 2) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            line(QStringLiteral("Загрузка файла конфигурации Альтеры отменена."));
            outcome = false;
        }
    }
    return outcome;
}

void TForm1::PrepareBoard()
{
    const bool eth = isEthernet();
    link->suppressConsole = true;
    memo.appendText(QStringLiteral("Подготовка к загрузке платы управления... "));
    memo.refresh();
    int P = 0, A = 0;
    auto waitWritten = [this](int polls) {
        for (int i = 0; i < polls; ++i) {
            if (i % 50 == 0)
                link->SendBeacon();
            if (link->ReceiveUdp(0) == QLatin1String("WellWrite"))
                return true;
        }
        line(QStringLiteral("Неисправность Flash-памяти."));
        return false;
    };
    if (!eth) {
        P = link->SendPrepareFileSerial(QStringLiteral("patch.mem"), QStringLiteral("AT91"), FilenameEdit5->text());
        if (alteraNeeded && P == 0)
            A = link->SendPrepareFileSerial(QString(), QStringLiteral("Altera"), FilenameEdit5->text());
        link->SendSerialCommand(QStringLiteral("LoadEnding"));
    } else {
        if (!askLoadReady()) {
            P = 6;
        } else if (link->ConnectFileChannel(3)) {
            BoardLink::pause(200);
            P = link->SendPrepareFileTcp(QStringLiteral("patch.mem"), QStringLiteral("AT91"), FilenameEdit5->text());
            if (P == 0)
                waitWritten(401);
            if (alteraNeeded && P == 0) {
                A = link->SendPrepareFileTcp(QString(), QStringLiteral("Altera"), FilenameEdit5->text());
                if (A == 0)
                    waitWritten(1001);
            }
            link->SendCommand(QStringLiteral("LEC"));
        } else {
            P = 2;   // the board agreed but its file connection never opened
            link->SendCommand(QStringLiteral("LEC"));
        }
    }
    alteraNeeded = false;
    bool outcome = false;
    if (P + A != 0) {
        memo.appendText(QStringLiteral("не выполнена."));
        switch (P + A) {
        case 1:
            line(P == 1 ? QStringLiteral("Для подготовки платы к загрузке требуется файл patch.mem в текущей директории. "
                                         "Проверьте расположение файла patch.mem и повторите загрузку нажав кнопку сброса на плате.")
                        : AlteraInstruction);
            break;
        case 2:
            line(QStringLiteral("Связь с платой управления потеряна. Проверьте интерфейс и повторите загрузку нажав кнопку сброса на плате."));
            break;
        case 3:
            line(QStringLiteral("Не найден файл конфигурации Альтеры."));
            line(AlteraInstruction);
            break;
        default:
            break;
        }
        line(QString());
        line(QString());
        if (eth)
            link->SendCommand(QStringLiteral("LEC"));
        else
            link->SendSerialCommand(QStringLiteral("LoadEnding"));
    } else {
        const QString started = QStringLiteral("Запуск управляющей программы.");
        const QString needAltera = QStringLiteral("Загрузите файл конфигурации Альтеры. ");
        const QString broken = QStringLiteral("Неисправность платы");
        QByteArray collected;
        bool timedOut = true;
        if (!eth) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < SerialStartWaitMs) {
                if (link->serialWaiting() > 0) {
                    for (char c : link->readSerial(4096))
                        if (uchar(c) >= 32)
                            collected.append(c);
                    const QString text = common::fromCp1251(collected);
                    if (text.contains(started) || text.contains(needAltera) || text.contains(broken)) {
                        timedOut = false;
                        break;
                    }
                }
                BoardLink::pause(10);
            }
        } else {
            for (int i = 0; i < 1500; ++i) {
                QByteArray d;
                if (link->readRawDatagram(&d)) {
                    collected += d;
                    const QString text = common::fromCp1251(collected);
                    if (text.contains(started) || text.contains(needAltera) || text.contains(broken)) {
                        timedOut = false;
                        break;
                    }
                }
                BoardLink::pause(10);
            }
        }
        const QString text = common::fromCp1251(collected);
        if (timedOut) {
            memo.appendText(QStringLiteral("не выполнена."));
            line(QStringLiteral("Потеряна связь с платой во время подготовки к загрузке."));
            line(QString());
        } else if (text.contains(started)) {
            memo.appendText(QStringLiteral("выполнена."));
            if (eth)
                line(QString());
            outcome = true;
        } else {
            memo.appendText(QStringLiteral("не выполнена."));
            line(AlteraInstruction);
            line(QString());
            line(QString());
            alteraNeeded = true;
        }
    }
    prepared = outcome;
    link->suppressConsole = !outcome;
    link->CloseFileChannel();
    connFlag = false;
    if (eth)
        link->OpenCommandSocket();
    memo.refresh();
}

// ---------------------------------------------------------------- buttons

void TForm1::Button1Click()
{
    Form5->show();
}

void TForm1::Button2Click()
{
    QScopedValueRollback<bool> guard(m_inTick, true);
    Button2->setEnabled(false);
    const int r = FileCheck();
    if (r != 0) {
        line(fileCheckMessage(r));
        line(QStringLiteral("Загрузка не выполнена."));
        line(QString());
        reportFlag = false;
        return;
    }
    Button1->setEnabled(false);
    Button4->setEnabled(false);
    setAuxEnabled(false);
    if (!ethBoard) {
        SerialLoad();
    } else if (!EthernetLoad()) {
        link->SendCommand(QStringLiteral("LEC"));
        ethBoard = prepared = false;
    }
    Button1->setEnabled(true);
    Button4->setEnabled(true);
    if (link->suppressConsole && dataMode)
        setAuxEnabled(true);
}

void TForm1::Button3Click()
{
    Form3->show();
}

void TForm1::Button4Click()
{
    releaseBoard();
}

void TForm1::releaseBoard()
{
    if (ethBoard)
        link->SendCommand(QStringLiteral("LEC"));
    else
        link->SendSerialCommand(QStringLiteral("LoadEnding"));
    ethBoard = serBoard = connFlag = false;
    link->CloseFileChannel();
    RadioButton1->setEnabled(true);
    ComboBox1->setEnabled(true);
    for (int i = 0; i < 4; ++i)
        link->ReceiveUdp(0);
    prepared = false;
    setAuxEnabled(false);
}

void TForm1::Button5Click()
{
    link->CloseCommandSocket();
    link->CloseFileChannel();
    link->CloseSecuritySocket();
    close();
}

void TForm1::Button6Click()
{
    memo.clear();
    memo.refresh();
}

void TForm1::FilenameEdit4Change() { reportFlag = true; }
void TForm1::FilenameEdit5Change() { reportFlag = true; }

void TForm1::ComboBox1Change()
{
    const QString name = ComboBox1->currentText();
    if (name == QLatin1String("COM1") || name == QLatin1String("COM2")) {
        link->CloseSerial();
        if (!link->OpenSerial(name)) {
            common::msg::error(QStringLiteral("Не могу открыть ") + name, QStringLiteral("Ошибка"), this);
            ComboBox1->setCurrentText(QStringLiteral("COM1"));
        }
        link->CloseCommandSocket();
    } else if (name == QLatin1String("Ethernet")) {
        link->CloseSerial();
        if (link->OpenCommandSocket())
            ethBoard = serBoard = false;
        if (!link->securitySocketOpen())   // started on a serial line: no beacons yet
            link->OpenSecuritySocket();
        BoardLink::pause(1500);
    }
}

// ---------------------------------------------------------------- auxiliary data

void TForm1::Button7Click()
{
    QScopedValueRollback<bool> guard(m_auxBusy, true);
    const QList<QPushButton *> buttons {Button7, Button1, Button2, Button4};
    for (QPushButton *b : buttons)
        b->setEnabled(false);
    repaint();
    const QString tempPath = common::programFile(QStringLiteral("Temp.dat"));
    auto finish = [&] {
        QFile::remove(tempPath);
        for (QPushButton *b : buttons)
            b->setEnabled(true);
        ProgressBar1->setValue(0);
        memo.refresh();
        repaint();
    };

    QFile f(unquotedPath(FilenameEdit1->text()));
    if (!f.open(QIODevice::ReadOnly)) {
        common::msg::error(QStringLiteral("Не могу открыть файл."), QStringLiteral("Ошибка"), this);
        finish();
        return;
    }
    if (f.size() == 0) {
        finish();
        return;
    }
    bool isNumber = false;
    const int start = Edit1->text().trimmed().toInt(&isNumber);
    if (!isNumber) {
        finish();
        common::msg::error(QStringLiteral("\"%1\" не является целым числом.").arg(Edit1->text()), QStringLiteral("Ошибка"), this);
        return;
    }
    const AuxPlan plan = planAuxData(f.size(), start, Edit1->text());
    if (!plan.error.isEmpty()) {
        line(plan.error);
        line(QString());
        finish();
        return;
    }
    const QByteArray all = f.readAll();
    f.close();
    ProgressBar1->setRange(0, int(all.size()));
    ProgressBar1->setValue(0);
    if (plan.lastBlock - plan.firstBlock + 1 > 3)
        line(QStringLiteral("Для записи данных будут использованы блоки %1..%2").arg(plan.firstBlock).arg(plan.lastBlock));

    for (const AuxChunk &c : plan.chunks) {
        QFile temp(tempPath);
        if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || temp.write(all.constData() + c.offset, c.size) != c.size) {
            line(QStringLiteral("Не могу создать файл Temp.dat в рабочей директории."));
            line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
            line(QString());
            finish();
            return;
        }
        temp.close();
        if (c.firstBlock == c.lastBlock)
            line(QStringLiteral("Загрузка блока %1").arg(c.firstBlock));
        else
            line(QStringLiteral("Загрузка блоков %1..%2").arg(c.firstBlock).arg(c.lastBlock));
        const int blockByte = c.firstBlock % 256;
        if (ethBoard) {
            if (!connFlag) {
                link->ReceiveUdp(0);
                if (askLoadReady() && link->ConnectFileChannel(3)) {
                    connFlag = true;
                    BoardLink::pause(200);
                }
            }
            if (!connFlag) {
                finish();
                return;
            }
            const int r = link->SendFileTcp(tempPath, QStringLiteral("Data"), blockByte, c.last);
            if (r == 1) {
                line(QStringLiteral("Неверный тип или расположение файла вспомогательных данных."));
                line(QStringLiteral("Загрузка вспомогательных данных отменена."));
                continue;
            }
            if (r == 2) {
                line(QStringLiteral("Связь с удаленной платой потеряна."));
                link->CloseFileChannel();
                ethBoard = connFlag = false;
                line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
                line(QString());
                finish();
                return;
            }
            bool written = false;
            for (int i = 0; i < 1001 && !written; ++i)
                written = link->ReceiveUdp(0) == QLatin1String("WellWrite");
            if (!written) {
                line(QStringLiteral("Ошибка записи вспомогательных данных."));
                finish();
                return;
            }
            link->SendCommand(QStringLiteral("WizInit"));
            link->CloseFileChannel();
            connFlag = false;
        } else {
            const int r = link->SendFileSerial(tempPath, QStringLiteral("Data"), blockByte, c.last);
            if (r == 2) {
                line(QStringLiteral("Связь с удаленной платой потеряна."));
                line(QStringLiteral("Загрузка файла вспомогательных данных не выполнена."));
                line(QString());
                finish();
                return;
            }
        }
    }
    finish();
}

} // namespace bl2
