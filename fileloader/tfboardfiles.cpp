/*
 * Runs the dialog that writes a crate's factory number and its three kinds of board files over
 * RS-232, or over UDP to a typed IPv4 address (that choice is built but hidden). The constructor
 * builds the widgets. FormCreate then restores the stored fields with the change handlers muted
 * and applies the line choice once. RadioButton1Click and ComboBox1Change point m_link at m_serial
 * or m_udp and enable or disable the write buttons to match. Each button handler blocks input and
 * runs one blocking exchange on the GUI thread, keeping the window alive through redraw;
 * outcomeMessage turns a file transfer's report into the box shown afterwards.
 */
#include "tfboardfiles.h"

#include "common/busyinput.h"
#include "common/filenameedit.h"
#include "common/formstorage.h"
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

using common::BoardFilesPanel;

// The panel numbers its files as the crate does.
static_assert(int(BoardFilesPanel::KindProgram) == int(crateproto::TransferKind::Program)
              && int(BoardFilesPanel::KindMainAutomata) == int(crateproto::TransferKind::MainAutomata)
              && int(BoardFilesPanel::KindDebugAutomaton) == int(crateproto::TransferKind::DebugAutomaton));

// Returns nullopt only for Aborted, because a stop request is meant to end silently. Every other
// outcome gets a text, a caption and an icon. An Exception with empty text gets a fixed fallback
// text and the caption "SendFile".
std::optional<common::msg::Box> TfBoardFiles::outcomeMessage(const crateproto::TransferReport &rep,
                                                             crateproto::TransferKind kind)
{
    using common::msg::Box;
    using common::msg::Icon;
    using crateproto::TransferOutcome;
    const QString error = QStringLiteral("Ошибка");
    switch (rep.outcome) {
    case TransferOutcome::Done: {
        QString text = QStringLiteral("Данные записаны.");
        // Only a program file gets the second line about the delay before the board loads it;
        // automata files get the plain success text.
        if (kind == crateproto::TransferKind::Program)
            text += QStringLiteral("\r\nПрограмма будет загружена через 10-20с.");
        return Box{text, QStringLiteral("Готово"), Icon::None};
    }
    case TransferOutcome::NoLink:
        return Box{QStringLiteral("Нет обмена по RS-232."), error, Icon::Error};
    case TransferOutcome::TooManyErrors:
        return Box{QStringLiteral("Много ошибок по RS-232. Данные не записаны."), error, Icon::Error};
    case TransferOutcome::BadFileChecksum:
        return Box{QStringLiteral("Неверная контрольная сумма файла."), error, Icon::Error};
    case TransferOutcome::RomWriteError:
        return Box{QStringLiteral("Ошибка записи файла в ПЗУ платы."), error, Icon::Error};
    case TransferOutcome::Exception:
        return Box{rep.exceptionText.isEmpty() ? QStringLiteral("Неизвестное сообщение") : rep.exceptionText,
                   QStringLiteral("SendFile"), Icon::None};
    // Aborted falls through to the nullopt return below; the switch names all seven outcomes, so
    // no other path reaches it.
    case TransferOutcome::Aborted:
        break;
    }
    return std::nullopt;
}

// m_link starts with no transport; the first call to RadioButton1Click from FormCreate chooses
// one.
TfBoardFiles::TfBoardFiles(QWidget *parent) : QDialog(parent), m_link(crateproto::LinkOptions::fileLoader())
{
    setObjectName(QStringLiteral("TfBoardFiles"));
    setWindowTitle(QStringLiteral("Загрузка файлов в платы управления \"Велтрас-8\""));
    auto *layout = new QVBoxLayout(this);

    auto *lineRow = new QHBoxLayout;
    RadioButton1 = new QRadioButton(QStringLiteral("RS-232"), this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The seven COM names always come first, so a stored currentIndex below 7 names the same port
    // on every machine; only the detected extra ports can shift between runs.
    for (int i = 1; i <= 7; ++i)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(i));
    // The ports this machine really has follow the seven names; any other device may be typed.
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        if (ComboBox1->findText(p.portName()) < 0)
            ComboBox1->addItem(p.portName());
    ComboBox1->setEditable(true);
    // Index 0 (COM1) is only the starting choice; the restore in FormCreate may replace both the
    // index and the typed text.
    ComboBox1->setCurrentIndex(0);
    // Wide enough for a device path such as /dev/ttyUSB0 or /dev/pts/12, not just COM1.
    ComboBox1->setMinimumContentsLength(14);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    RadioButton2 = new QRadioButton(QStringLiteral("Ethernet"), this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    // Both buttons share this parent, so they are auto-exclusive. With RadioButton2 checked and
    // hidden, UDP is in effect until the stored state checks RadioButton1.
    RadioButton2->setChecked(true);
    RadioButton2->hide();
    lineRow->addWidget(RadioButton1);
    lineRow->addWidget(ComboBox1);
    lineRow->addWidget(RadioButton2);
    lineRow->addStretch(1);
    layout->addLayout(lineRow);

    // build must run before the two addressRow lines below, since it creates panel.addressRow,
    // Edit3 and the buttons used later.
    panel.build(this, layout);
    Label4 = new QLabel(QStringLiteral("порт"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    RxSpinEdit4 = new QSpinBox(this);
    RxSpinEdit4->setObjectName(QStringLiteral("RxSpinEdit4"));
    RxSpinEdit4->setRange(0, 65535);
    // The same 45679 becomes the UDP destination port in FormCreate unless storage restores
    // another value.
    RxSpinEdit4->setValue(45679);
    panel.addressRow->addWidget(Label4, 0, 4);
    panel.addressRow->addWidget(RxSpinEdit4, 0, 5);
    // The Ethernet choice and its fields are kept but not shown.
    for (QWidget *w : {static_cast<QWidget *>(panel.Label3), static_cast<QWidget *>(panel.Edit3),
                       static_cast<QWidget *>(Label4), static_cast<QWidget *>(RxSpinEdit4)})
        w->hide();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    m_panel0 = new QLabel(StatusBar1);
    m_panel0->setObjectName(QStringLiteral("Panel0"));
    m_panel0->setFixedWidth(420);
    m_panel1 = new QLabel(StatusBar1);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setFixedWidth(50);
    m_panel1->setAlignment(Qt::AlignCenter);
    StatusBar1->addWidget(m_panel0);
    StatusBar1->addWidget(m_panel1);
    layout->addWidget(StatusBar1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Any change to the line choice, the address or the port re-runs RadioButton1Click; while
    // m_applying is set, these calls return at once.
    connect(RadioButton1, &QRadioButton::clicked, this, &TfBoardFiles::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TfBoardFiles::RadioButton1Click);
    connect(panel.Edit3, &QLineEdit::textChanged, this, &TfBoardFiles::RadioButton1Click);
    connect(RxSpinEdit4, &QSpinBox::valueChanged, this, &TfBoardFiles::RadioButton1Click);
    // activated fires only when the user picks an item, not when the index is set from code.
    connect(ComboBox1, &QComboBox::activated, this, &TfBoardFiles::ComboBox1Change);
    connect(ComboBox1->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // Leaving the field tries a name that was typed; the same failed name is not tried
        // again (with another error box) on every change of focus.
        if (ComboBox1->currentText() != m_triedPort)
            ComboBox1Change();
    });
    connect(panel.Button1, &QPushButton::clicked, this, &TfBoardFiles::Button1Click);
    connect(panel.Button2, &QPushButton::clicked, this, &TfBoardFiles::Button2Click);
    connect(panel.Button3, &QPushButton::clicked, this, &TfBoardFiles::Button3Click);
    connect(panel.Button4, &QPushButton::clicked, this, &TfBoardFiles::Button4Click);

    FormCreate();
}

TfBoardFiles::~TfBoardFiles()
{
    FormDestroy();
}

BoardFilesPanel::Limits TfBoardFiles::limits()
{
    // These three caps are handed to prepareWrite; each is below TransferBufferSize (500000), the
    // largest file a transfer carries.
    return BoardFilesPanel::Limits{220000, 200000, 250000};
}

QString TfBoardFiles::controlCentreIni()
{
    // Installed, the programs of the installation share one program folder (the user's
    // data folder, or the one --home or VELTRAS_HOME names for all of them): the control
    // centre's "program.ini" is that folder's own.
    if (!common::installedShareFolder().isEmpty())
        return common::programFile(QStringLiteral("program.ini"));
    // Copied by hand, the loader sits in a subfolder of the control centre's folder.
    return QDir::cleanPath(QDir(common::programFolder()).absoluteFilePath(QStringLiteral("../program.ini")));
}

QString TfBoardFiles::storageIni()
{
    return common::programFile(QStringLiteral("LoadFiles.ini"));
}

void TfBoardFiles::FormCreate()
{
    // The counter restarts at 0 for each dialog, so packet numbering does not carry over from an
    // earlier run.
    m_link.packetCounter().reset(0);
    m_settings = std::make_unique<common::IniFile>(controlCentreIni(), true);
    m_link.setSettings(m_settings.get());
    // The serial wait per reply byte is 500 ms instead of the transport's 1000 ms default. With
    // drain off, transmit returns once the bytes are handed to the port, without polling the
    // driver's output queue.
    m_serial.setByteTimeout(500);
    m_serial.setDrainAfterSend(false);
    m_udp.setDestination(QStringLiteral("127.0.0.1"), quint16(RxSpinEdit4->value()));

    m_storage = std::make_unique<common::FormStorage>(this, objectName(), storageIni());
    panel.addToStorage(*m_storage);
    m_storage->addProperty(ComboBox1, "currentIndex", QStringLiteral("ItemIndex"));
    // A device typed by hand (not one of the listed names) is kept as well.
    m_storage->addValue(
        QStringLiteral("ComboBox1_Text"), [this] { return ComboBox1->currentText(); },
        [this](const QString &t) {
            // An empty stored text is ignored, so a missing key leaves the port name chosen by the
            // stored index.
            if (!t.isEmpty())
                ComboBox1->setEditText(t);
        });
    m_storage->addProperty(panel.Edit1, "text", QStringLiteral("Text"));
    m_storage->addProperty(panel.Edit2, "text", QStringLiteral("Text"));
    m_storage->addProperty(RadioButton1, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(RadioButton2, "checked", QStringLiteral("Checked"));
    m_storage->addProperty(panel.Edit3, "text", QStringLiteral("Text"));
    m_storage->addProperty(RxSpinEdit4, "value", QStringLiteral("Value"));
    m_applying = true;   // restoring fires the change handlers; apply once afterwards
    m_storage->restore();
    m_applying = false;
    // Applies the restored state once: it either opens the restored serial port or selects UDP
    // with the restored address and port.
    RadioButton1Click();
}

void TfBoardFiles::FormDestroy()
{
    // Saves again even though closeEvent has already saved, so a dialog destroyed without a close
    // event still keeps its fields.
    if (m_storage)
        m_storage->save();
    if (m_serial.isOpen())
        m_serial.close();
    // Clears m_link's pointer to m_serial or m_udp as part of the dialog's teardown.
    m_link.setTransport(nullptr);
}

void TfBoardFiles::closeEvent(QCloseEvent *e)
{
    // m_storage is always set here, because the constructor's FormCreate creates it.
    m_storage->save();
    QDialog::closeEvent(e);
}

void TfBoardFiles::setButton1(const QString &text, bool warning)
{
    panel.Button1->setText(text);
    // While the flag is set, Button1 shows a warning instead of an action and Button1Click ignores
    // clicks.
    m_button1Warning = warning;
    panel.Button1->setStyleSheet(warning ? QStringLiteral("color: red;") : QString());
}

void TfBoardFiles::setWriteButtonsEnabled(bool on)
{
    panel.Button2->setEnabled(on);
    panel.Button3->setEnabled(on);
    panel.Button4->setEnabled(on);
}

void TfBoardFiles::showSerialState()
{
    const bool open = m_serial.isOpen();
    setWriteButtonsEnabled(open);
    if (open)
        setButton1(QStringLiteral("Записать заводской номер в локальный крейт"), false);
    else
        setButton1(QStringLiteral("Не открыт COM-порт!"), true);
}

void TfBoardFiles::RadioButton1Click()
{
    if (m_applying)
        return;
    if (RadioButton1->isChecked()) {
        ComboBox1->setEnabled(true);
        ComboBox1Change();
        return;
    }
    ComboBox1->setEnabled(false);
    const QString address = panel.Edit3->text().trimmed();
    // On an invalid address the buttons are disabled and host stays empty. UdpTransport::transmit
    // then sends nothing, and any exchange ends in a time-out.
    const bool valid = BoardFilesPanel::validIPv4(panel.Edit3->text(), true);
    setWriteButtonsEnabled(valid);
    if (valid)
        setButton1(QStringLiteral("Записать заводской номер в крейт с IP=") + address, false);
    else
        setButton1(QStringLiteral("Задайте правильный IP адрес!"), true);
    // Choosing UDP releases the serial port so that another program can open it.
    if (m_serial.isOpen())
        m_serial.close();
    QString host;
    if (valid) {
        QStringList fields = address.split(QLatin1Char('.'));
        for (QString &f : fields)
            f = QString::number(f.trimmed().toInt());
        host = fields.join(QLatin1Char('.'));
    }
    m_udp.setDestination(host, quint16(RxSpinEdit4->value()));
    m_link.setTransport(&m_udp);
}

void TfBoardFiles::ComboBox1Change()
{
    // The serial port opens only when RS-232 is chosen and no restore is running.
    if (m_applying || !RadioButton1->isChecked())
        return;
    if (m_serial.isOpen())
        m_serial.close();
    // The transport is switched even if the open below fails; the closed port then makes transmit
    // return false.
    m_link.setTransport(&m_serial);
    // The name is recorded before the attempt, so the editingFinished handler does not retry a
    // failed name and show its error box again.
    m_triedPort = ComboBox1->currentText();
    if (!m_serial.open(ComboBox1->currentText()))
        common::msg::error(QStringLiteral("Не удается открыть порт %1. %2")
                               .arg(ComboBox1->currentText(), m_serial.errorString()),
                           QStringLiteral("Ошибка"), this);
    // A failed open leaves the write buttons disabled and Button1 in its warning state.
    showSerialState();
}

QString TfBoardFiles::statusText(int panelIndex) const
{
    return panelIndex == 0 ? m_panel0->text() : m_panel1->text();
}

void TfBoardFiles::redraw()
{
    // Input goes now and is dropped by the busy window (see InputBlocker), rather than
    // being kept back and replayed when the exchange is over.
    QCoreApplication::processEvents();
}

void TfBoardFiles::showElapsed()
{
    // Whole seconds only, shown as mm:ss; 125000 ms gives s = 125 and "02:05". Past 99 minutes the
    // minute field just grows.
    const qint64 s = m_started.elapsed() / 1000;
    m_panel1->setText(
        QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0')));
}

void TfBoardFiles::Button1Click()
{
    if (m_button1Warning)
        return;
    if (!panel.confirmFactoryNumber(this))
        return;
    // The blocker lives until the end of the handler, so clicks made during the exchange are
    // dropped rather than queued.
    common::InputBlocker block(this);
    setEnabled(false);
    redraw();
    crateproto::Result r = crateproto::Result::Timeout;
    // SendPacket blocks until the exchange ends. Every exception, including a SilentAbort from a
    // stop request, is reported as a failure.
    try {
        r = m_link.SendPacket("000000", crateproto::Command::FactoryNumber, panel.Edit1->text().toLatin1());
    } catch (const std::exception &) {
        r = crateproto::Result::Timeout;
    }
    setEnabled(true);
    // A crate that refuses the number answers with an error reply on every pass; the last
    // one comes back as Result::Ok, but nothing was written.
    if (r == crateproto::Result::Ok && !m_link.reply().is(crateproto::Reply::Error))
        common::msg::show(QStringLiteral("Заводской номер записан."), QStringLiteral("Готово"), common::msg::Icon::None,
                          common::msg::Buttons::Ok, this);
    else
        common::msg::error(QStringLiteral("Не удалось прописать."), QStringLiteral("Ошибка"), this);
}

void TfBoardFiles::Button2Click()
{
    writeFile(BoardFilesPanel::KindMainAutomata);
}

void TfBoardFiles::Button3Click()
{
    writeFile(BoardFilesPanel::KindDebugAutomaton);
}

void TfBoardFiles::Button4Click()
{
    writeFile(BoardFilesPanel::KindProgram);
}

void TfBoardFiles::writeFile(BoardFilesPanel::Kind kind)
{
    // When the image is not ok, the handler returns before touching the status bar or blocking
    // input.
    const BoardFilesPanel::Image img = panel.prepareWrite(kind, limits(), this);
    if (!img.ok())
        return;
    switch (kind) {
    case BoardFilesPanel::KindMainAutomata:
        m_panel0->setText(QStringLiteral(" Запись файла основных автоматов..."));
        break;
    case BoardFilesPanel::KindDebugAutomaton:
        m_panel0->setText(QStringLiteral(" Запись файлов отладочного автомата..."));
        break;
    case BoardFilesPanel::KindProgram:
        m_panel0->setText(QStringLiteral(" Запись программного файла..."));
        break;
    }
    common::InputBlocker block(this);
    setEnabled(false);
    m_started.start();
    showElapsed();
    redraw();

    // One block gives a maximum of 0: the bar would run as a busy animation. It gets
    // one step instead, filled when the block goes.
    const auto progress = [this](const crateproto::Progress &p) {
        panel.ProgressBar1->setRange(0, qMax(1, p.maximum));
        panel.ProgressBar1->setValue(p.position);
        showElapsed();
        redraw();
    };
    // The static_assert at the top of the file keeps this cast matching the crate's numbering.
    const crateproto::TransferKind transferKind = crateproto::TransferKind(kind);
    // SendFile runs to its end on this thread, calling progress along the way; it returns a report
    // instead of throwing.
    const crateproto::TransferReport rep =
        m_link.SendFile(panel.Edit2->text().toLatin1(), transferKind, 0,
                        reinterpret_cast<const quint8 *>(img.bytes.constData()), int(img.bytes.size()), progress);
    setEnabled(true);
    // No box appears for a transfer stopped by request.
    if (const auto box = outcomeMessage(rep, transferKind))
        common::msg::show(box->text, box->caption, box->icon, common::msg::Buttons::Ok, this);
    // The status fields and the bar are cleared only after the message call returns, so they stay
    // visible while the box is up.
    m_panel0->clear();
    m_panel1->clear();
    panel.ProgressBar1->setValue(0);
}
