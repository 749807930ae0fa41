/*
 * Drives the board loader's protocol from a timer tick and the window's buttons. The tick watches
 * for other loaders over Ethernet, reads the board's tokens to move between the NoBoard,
 * ForeignLoader and held states, prepares a board that asks with "LoadMe", and then either loads
 * the chosen files at once or enables the buttons and keeps the board held with a periodic
 * command. manualLoad, release and loadAuxData act on the held board. LineClaim's busy flag lets
 * one step run at a time while the link waits. The window hears of controls, errors and busy state
 * only through the hooks.
 */
#include "sequencer.h"

#include "common/cyrillic.h"
#include "common/programfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopedValueRollback>

namespace bl2 {

namespace {
const QString AlteraInstruction = QStringLiteral(
    "Для выполнения подготовки укажите файл конфигурации Альтеры и повторите загрузку нажав кнопку сброса на плате.");
const QString NoLoadReady = QStringLiteral("Плата не ответила на запрос загрузки (нет LoadRdy).");
const QString NoConnection = QStringLiteral("Не удается установить соединение с платой для передачи файлов.");
// What a prepared board says when it starts, when it needs the ALTERA configuration, and
// when it is faulty.
const QString BoardStarted = QStringLiteral("Запуск управляющей программы.");
const QString BoardNeedsAltera = QStringLiteral("Загрузите файл конфигурации Альтеры. ");
const QString BoardBroken = QStringLiteral("Неисправность платы");

// The program folder as the messages name it.
QString programFolderShown()
{
    return QDir::toNativeSeparators(common::programFolder());
}
}   // namespace

// The link writes into this object's memo; the hooks are the only way out to the window.
Sequencer::Sequencer(bool dataMode, Hooks hooks, const LinkSettings &settings)
    : m_link(std::make_unique<BoardLink>(&memo, settings)), m_hooks(std::move(hooks)), m_dataMode(dataMode)
{}

Sequencer::~Sequencer() = default;

// loadAuxData writes each chunk here before sending it and removes the file when it ends.
QString Sequencer::tempPath()
{
    return common::programFile(QStringLiteral("Temp.dat"));
}

// The choices are read fresh at each call, so a step follows what the window shows at that moment.
Choices Sequencer::choices() const
{
    return m_hooks.choices ? m_hooks.choices() : Choices();
}

bool Sequencer::isEthernet() const
{
    return choices().iface == QLatin1String("Ethernet");
}

// Callers copy m_controls, change some flags and pass the copy back, so the flags they leave alone
// keep their last values.
void Sequencer::setControls(const Controls &c)
{
    m_controls = c;
    if (m_hooks.controls)
        m_hooks.controls(c);
}

void Sequencer::noBoardControls()
{
    Controls k = m_controls;
    k.button1 = k.button2 = k.button4 = false;
    k.radio1 = k.combo = true;
    k.setAux(false);
    setControls(k);
}

// A claim made while the line is already busy takes nothing and releases nothing, so a tick or
// button press that arrives during a step returns at once. The tick's claim passes false for tell,
// so ticks never reach the lineBusy hook.
Sequencer::LineClaim::LineClaim(Sequencer &s, bool tell) : m_s(s), m_taken(!s.m_busy), m_tell(tell)
{
    if (m_taken)
        m_s.setBusy(true, m_tell);
}

Sequencer::LineClaim::~LineClaim()
{
    if (m_taken)
        m_s.setBusy(false, m_tell);
}

void Sequencer::setBusy(bool busy, bool tell)
{
    m_busy = busy;
    if (tell && m_hooks.lineBusy)
        m_hooks.lineBusy(busy);
}

// The board restarted while it took a file: its loader is waiting again, so it is no
// longer the board that was held, and it gets no release ("LEC" or "LoadEnding" would send
// it out of its loader with half a file written).
void Sequencer::boardRestarted()
{
    line(QStringLiteral("Плата управления перезапустилась во время загрузки."));
    m_link->CloseFileChannel();
    connFlag = false;
    prepared = false;
    // announceFlag makes the next hold over Ethernet write the board's address line again.
    announceFlag = true;
    m_state = State::NoBoard;
}

void Sequencer::boxIfAny()
{
    const QString text = m_link->lastMessage();
    if (!text.isEmpty() && m_hooks.errorBox)
        m_hooks.errorBox(text);
}

int Sequencer::fileCheck()
{
    // A file that exists but cannot be opened still counts as right, so the box is shown and the
    // result may still be 0, letting the caller go on.
    bool unopenable = false;
    const int r = checkFiles(choices().files, &unopenable);
    if (unopenable && m_hooks.errorBox)
        m_hooks.errorBox(QStringLiteral("Не могу открыть файл."));
    return r;
}

// ---------------------------------------------------------------- start and end

void Sequencer::start()
{
    memo.clear();
    memo.refresh();
    const QString iface = choices().iface;
    // Any interface other than Ethernet is taken as a serial port name.
    if (iface != QLatin1String("Ethernet")) {
        if (!m_link->OpenSerial(iface) && m_hooks.errorBox)
            m_hooks.errorBox(QStringLiteral("Не могу открыть ") + iface);
    } else {
        m_link->OpenCommandSocket(true);
        m_link->OpenSecuritySocket();
        m_link->wait(1500);
    }
    m_state = State::NoBoard;
    // These two flags let the first failure report and the first board line be written.
    reportFlag = announceFlag = true;
    connFlag = false;
    m_link->suppressConsole = true;
    prepared = alteraNeeded = false;
    // keepAlive at 10 makes the first held tick send its keep-alive command at once.
    keepAlive = 10;
    foreignCount = beaconCount = 0;
    foreignReported = false;
    // Five reads, 60 ms apart, take and drop tokens queued before the start.
    for (int i = 0; i < 5; ++i) {
        m_link->ReceiveUdp(0);
        m_link->wait(60);
    }
}

void Sequencer::shutdown()
{
    m_link->CloseCommandSocket();
    m_link->CloseFileChannel();
    m_link->CloseSecuritySocket();
}

// ---------------------------------------------------------------- the tick

// Over Ethernet another loader's beacons keep this one off the board for twenty ticks:
// true while they do. Otherwise this loader sends its own beacon every fifth tick.
bool Sequencer::foreignLoaderHeard()
{
    // Any beacon heard restarts the count.
    if (m_link->ReceiveBeacon())
        foreignCount = 1;
    if (foreignCount != 0) {
        // Reported once per episode; the command socket stays closed until foreignLoaderGone
        // reopens it.
        if (!foreignReported) {
            line(QStringLiteral("Обнаружен другой загрузчик с IP=[") + m_link->foreignAddress().toString()
                 + QStringLiteral("]"));
            m_link->CloseCommandSocket();
            foreignReported = true;
        }
        // The count goes from 2 on the tick that heard the beacon up to 21, where it drops to 0.
        // That makes twenty ticks in all when no new beacon comes.
        if (++foreignCount >= 21)
            foreignCount = 0;
        m_state = State::ForeignLoader;
        Controls k = m_controls;
        // The interface radios and the board buttons stay off while the other loader has the line.
        k.radio1 = k.radio2 = k.button1 = k.button2 = k.button4 = false;
        setControls(k);
        return true;
    }
    if (beaconCount == 0)
        m_link->SendBeacon();
    // beaconCount cycles through 0..4 and a beacon goes out on 0, so one tick in five sends one.
    // The count stands still while another loader is heard.
    beaconCount = (beaconCount + 1) % 5;
    return false;
}

// The other loader went quiet: this one watches again, with what queued meanwhile dropped.
void Sequencer::foreignLoaderGone(bool eth)
{
    foreignReported = false;
    if (eth)
        m_link->OpenCommandSocket();
    memo.clear();
    memo.refresh();
    Controls k = m_controls;
    k.radio1 = k.radio2 = true;
    setControls(k);
    // Drains up to 1000 queued tokens, stopping at the first empty read.
    for (int i = 0; i < 1000 && !m_link->ReceiveUdp(0).isEmpty(); ++i) {
    }
}

// Reads what the board's loader says on the interface and follows it: an announcement
// holds the board (a board that asks for it is prepared first), a leave lets it go.
void Sequencer::readBoardToken(bool eth)
{
    QString token;
    if (eth) {
        // A hold on the other line ends once the interface changes.
        if (m_state == State::HeldSerial)
            m_state = State::NoBoard;
        token = m_link->ReceiveUdp(0);
    } else if (m_link->serialOpen()) {
        if (m_state == State::HeldEthernet)
            m_state = State::NoBoard;
        token = m_link->ReceiveSerial();
    }
    const State held = eth ? State::HeldEthernet : State::HeldSerial;
    // Loa_Me holds the board with console output suppressed. LoadMe shows the console and holds
    // the board only once it is prepared; otherwise the board is prepared now, inside this tick.
    if (token == QLatin1String("Loa_Me")) {
        reportFlag = true;
        m_link->suppressConsole = true;
        m_state = held;
    } else if (token == QLatin1String("LoadMe")) {
        reportFlag = true;
        m_link->suppressConsole = false;
        if (prepared)
            m_state = held;
        else
            PrepareBoard();
    } else if (token == QLatin1String("Ld_En_") || token == QLatin1String("Ld_End")) {
        // A leave releases only a board held on this same line.
        if (m_state == held)
            m_state = State::NoBoard;
    }
}

// "Автоматическая загрузка": the chosen files go to the held board at once, which is
// let go afterwards.
void Sequencer::automaticLoad()
{
    Controls k = m_controls;
    k.button1 = k.button2 = k.button4 = false;
    setControls(k);
    const int r = fileCheck();
    if (r != 0) {
        // reportFlag lets the failure be written once, until the board announces itself again.
        if (reportFlag) {
            line(fileCheckMessage(r));
            line(QStringLiteral("Загрузка не выполнена."));
            line(QString());
            reportFlag = false;
        }
        // A failed check still lets the board go: LEC when it is held over Ethernet, LoadEnding
        // otherwise.
        if (m_state == State::HeldEthernet)
            m_link->SendCommand(QStringLiteral("LEC"));
        else
            m_link->SendSerialCommand(QStringLiteral("LoadEnding"));
    } else {
        // A board that restarted during the load is in its loader again: no release.
        if (m_state == State::HeldEthernet) {
            EthernetLoad();
            if (!m_link->restarted())
                m_link->SendCommand(QStringLiteral("LEC"));
        } else {
            SerialLoad();
            if (!m_link->restarted())
                m_link->SendSerialCommand(QStringLiteral("LoadEnding"));
        }
        announceFlag = true;
    }
    // After an automatic load the board is never kept, and prepared is cleared, so its next LoadMe
    // prepares it again.
    m_state = State::NoBoard;
    prepared = false;
}

void Sequencer::tick()
{
    // One step at a time: a load, a preparation or a message box inside a step keeps
    // the following ticks out until it ends.
    LineClaim claim(*this, false);
    if (!claim.taken())
        return;
    const Choices c = choices();
    const bool eth = c.iface == QLatin1String("Ethernet");
    // While another loader is heard, the tick does nothing else.
    if (eth && foreignLoaderHeard())
        return;
    if (m_state == State::ForeignLoader)
        m_state = State::NoBoard;
    if (foreignReported)
        foreignLoaderGone(eth);

    readBoardToken(eth);
    // When no board is held, the buttons go back to the no-board state and the next hold is
    // announced anew.
    if (m_state != State::HeldEthernet && m_state != State::HeldSerial) {
        announceFlag = true;
        connFlag = false;
        noBoardControls();
        return;
    }
    if (eth && announceFlag) {
        line(QStringLiteral("Обнаружена плата [") + m_link->boardAddress().toString() + QStringLiteral("]"));
        announceFlag = false;
    }
    if (c.automatic) {
        automaticLoad();
        return;
    }

    Controls k = m_controls;
    k.button1 = k.button2 = k.button4 = true;
    k.radio1 = k.combo = false;
    // The auxiliary-data controls open only in data mode and while the console is suppressed.
    if (m_link->suppressConsole && m_dataMode)
        k.setAux(true);
    setControls(k);
    // Trace: at 10 the command is sent and the counter reset to 0, then ten ticks raise it back to
    // 10, so the command goes out on every eleventh held tick.
    if (keepAlive == 10) {
        if (m_state == State::HeldEthernet)
            m_link->SendCommand(QStringLiteral("unknown"));
        else
            m_link->SendSerialCommand(QStringLiteral("unknown"));
        keepAlive = 0;
    } else {
        ++keepAlive;
    }
}

// ---------------------------------------------------------------- loads

// Asks the board, up to six times, whether the file connection may be opened.
bool Sequencer::askLoadReady()
{
    // Each try waits on ReceiveUdp(10); any other token is dropped.
    for (int i = 0; i < 6; ++i) {
        m_link->SendCommand(QStringLiteral("LoadAsw"));
        if (m_link->ReceiveUdp(10) == QLatin1String("LoadRdy"))
            return true;
    }
    return false;
}

// Opens the file connection when it is not open; a failure leaves its line.
bool Sequencer::connectForLoad()
{
    if (connFlag)
        return true;
    // One pending token is read and dropped before the first ask.
    m_link->ReceiveUdp(0);
    if (!askLoadReady()) {
        line(NoLoadReady);
    } else if (m_link->ConnectFileChannel(3)) {
        connFlag = true;
        m_link->wait(200);
    } else {
        line(NoConnection);
    }
    return connFlag;
}

bool Sequencer::EthernetLoad()
{
    m_link->beginLoad();
    const Choices c = choices();
    if (!connectForLoad()) {
        line(QStringLiteral("Загрузка не выполнена."));
        line(QString());
        m_link->OpenCommandSocket();
        return false;
    }
    return sendChosenFiles(c, true);
}

bool Sequencer::SerialLoad()
{
    m_link->beginLoad();
    return sendChosenFiles(choices(), false);
}

bool Sequencer::sendChosenFiles(const Choices &c, bool overTcp)
{
    // One file over the chosen line; a link lost over TCP also drops the file channel.
    auto send = [&](const QString &path, const QString &kind) {
        // Over serial a lost link is only reported; over TCP the file channel closes as well and
        // the board is no longer held.
        const SendResult r = overTcp ? m_link->SendFileTcp(path, kind) : m_link->SendFileSerial(path, kind);
        boxIfAny();
        if (r == SendResult::LinkLost) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            if (overTcp) {
                m_link->CloseFileChannel();
                m_state = State::NoBoard;
                connFlag = false;
            }
        }
        return r;
    };
    // A restart ends the load: whatever the board took is lost with it.
    auto restarted = [&] {
        boardRestarted();
        line(QStringLiteral("Загрузка не выполнена."));
        line(QString());
        return false;
    };
    bool outcome = true;
    bool lost = false;
    if (c.files.program) {
        const SendResult r = send(c.files.programPath, QStringLiteral("AT91"));
        // A restart, or a TCP write with no WellWrite within 1001 polls, counts as a write error.
        // If the link says the board restarted, the load ends before the ALTERA file is sent.
        if (r == SendResult::Restarted || (r == SendResult::Ok && overTcp && !m_link->WaitWellWrite(1001))) {
            if (m_link->restarted())
                return restarted();
            outcome = false;
            line(QStringLiteral("Ошибка записи данных AT91"));
        } else if (r == SendResult::BadFile) {
            line(QStringLiteral("Неверный тип или расположение файла управляющей программы."));
            line(QStringLiteral("Загрузка управляющей программы отменена."));
        } else if (r == SendResult::LinkLost) {
            line(c.files.altera
                     ? QStringLiteral("Загрузка файлов управляющей программы и конфигурации Альтеры отменена")
                     : QStringLiteral("Загрузка файла управляющей программы отменена"));
            line(QString());
            // lost keeps the ALTERA file from being sent after a lost link.
            lost = true;
            outcome = false;
        } else if (overTcp) {
            outcome = true;   // "WellWrite" came
        }
    }
    if (c.files.altera && !lost) {
        const SendResult r = send(c.files.alteraPath, QStringLiteral("Altera"));
        if (r == SendResult::Restarted || (r == SendResult::Ok && overTcp && !m_link->WaitWellWrite(1001, 50))) {
            if (m_link->restarted())
                return restarted();
            outcome = false;
            line(QStringLiteral("Ошибка записи данных конфигурации Альтеры."));
        } else if (r == SendResult::BadFile) {
            line(QStringLiteral("Неверный тип или расположение файла конфигурации Альтеры."));
            line(QStringLiteral("Загрузка конфигурации Альтеры отменена."));
        } else if (r == SendResult::LinkLost) {
            line(QStringLiteral("Загрузка файла конфигурации Альтеры отменена."));
            if (overTcp)
                line(QString());
            outcome = false;
        } else if (overTcp) {
            outcome = true;   // "WellWrite" came
        }
    }
    return outcome;
}

// Sends the preparation files: "patch.mem" and, when the board asked for it, the ALTERA
// configuration. *P and *A are the transfers' results (6: the board refused the load).
void Sequencer::sendPreparation(const Choices &c, bool eth, int *P, int *A)
{
    // A missing WellWrite writes the Flash fault line, unless the board restarted meanwhile.
    auto waitWritten = [this](int polls) {
        if (m_link->WaitWellWrite(polls, 50))
            return true;
        if (!m_link->restarted())
            line(QStringLiteral("Неисправность Flash-памяти."));
        return false;
    };
    // Over serial there is no LoadRdy handshake. patch.mem goes first, then the ALTERA
    // configuration, but only if the board asked for it and patch.mem went through; LoadEnding
    // follows unless the board restarted.
    if (!eth) {
        *P =
            int(m_link->SendPrepareFileSerial(QStringLiteral("patch.mem"), QStringLiteral("AT91"), c.files.alteraPath));
        boxIfAny();
        if (alteraNeeded && *P == 0) {
            *A = int(m_link->SendPrepareFileSerial(QString(), QStringLiteral("Altera"), c.files.alteraPath));
            boxIfAny();
        }
        if (!m_link->restarted())
            m_link->SendSerialCommand(QStringLiteral("LoadEnding"));
        return;
    }
    // Without LoadRdy, P is 6, which preparationFailed has no text for, so only the NoLoadReady
    // line stands.
    if (!askLoadReady()) {
        *P = 6;
        line(NoLoadReady);
    } else if (m_link->ConnectFileChannel(3)) {
        m_link->wait(200);
        *P = int(m_link->SendPrepareFileTcp(QStringLiteral("patch.mem"), QStringLiteral("AT91"), c.files.alteraPath));
        boxIfAny();
        // patch.mem gets 401 polls for its WellWrite and the ALTERA file gets 1001.
        if (*P == 0)
            waitWritten(401);
        if (alteraNeeded && *P == 0 && !m_link->restarted()) {
            *A = int(m_link->SendPrepareFileTcp(QString(), QStringLiteral("Altera"), c.files.alteraPath));
            boxIfAny();
            if (*A == 0)
                waitWritten(1001);
        }
        if (!m_link->restarted())
            m_link->SendCommand(QStringLiteral("LEC"));
    } else {
        *P = 2;   // the board agreed but its file connection never opened
        // preparationFailed reads P = 2 as a lost connection.
        m_link->SendCommand(QStringLiteral("LEC"));
    }
}

// What went wrong with the preparation files, and the board let go.
void Sequencer::preparationFailed(int P, int A, bool eth)
{
    // A is set only while P is 0, so P + A is the one nonzero result: 1 is a missing file, 2 a
    // lost link, 3 a missing ALTERA configuration. Any other sum writes only the blank lines and
    // the release.
    switch (P + A) {
    case 1:
        line(P == 1 ? QStringLiteral("Для подготовки платы к загрузке требуется файл patch.mem в папке программы ")
                          + programFolderShown()
                          + QStringLiteral(". Проверьте расположение файла patch.mem и повторите загрузку нажав "
                                           "кнопку сброса на плате.")
                    : AlteraInstruction);
        break;
    case 2:
        line(QStringLiteral("Связь с платой управления потеряна. Проверьте интерфейс и повторите загрузку нажав "
                            "кнопку сброса на плате."));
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
        m_link->SendCommand(QStringLiteral("LEC"));
    else
        m_link->SendSerialCommand(QStringLiteral("LoadEnding"));
}

// What the board says after its preparation: the text that holds its start message, its
// request for the ALTERA configuration or its fault; empty when none came in time.
QString Sequencer::awaitPreparedBoard(bool eth)
{
    // The whole collection is decoded again on each read, so a phrase split between reads is still
    // found.
    QByteArray collected;
    auto seen = [&] {
        const QString text = common::fromCp1251(collected);
        return text.contains(BoardStarted) || text.contains(BoardNeedsAltera) || text.contains(BoardBroken);
    };
    if (!eth) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < SerialStartWaitMs) {
            if (m_link->serialWaiting() > 0) {
                // Over serial, bytes below 32 are left out before matching; over Ethernet,
                // datagrams are kept whole.
                for (char ch : m_link->readSerial(4096))
                    if (uchar(ch) >= 32)
                        collected.append(ch);
                if (seen())
                    return common::fromCp1251(collected);
            }
            m_link->wait(10);
        }
        return QString();
    }
    // Up to 1500 reads, each followed by a 10 ms wait, so the wait lasts at least 15 seconds.
    for (int i = 0; i < 1500; ++i) {
        QByteArray d;
        if (m_link->readRawDatagram(&d)) {
            collected += d;
            if (seen())
                return common::fromCp1251(collected);
        }
        m_link->wait(10);
    }
    return QString();
}

void Sequencer::PrepareBoard()
{
    const Choices c = choices();
    const bool eth = c.iface == QLatin1String("Ethernet");
    m_link->beginLoad();
    // Console output stays suppressed during the preparation and is shown again only if the board
    // reports its start.
    m_link->suppressConsole = true;
    // The outcome goes on the end of this line, whatever is written meanwhile.
    const QString preparing = QStringLiteral("Подготовка к загрузке платы управления... ");
    // startLine does not refresh, so the explicit refresh shows the line before the files go out.
    const int mark = memo.startLine(preparing);
    memo.refresh();
    auto outcomeText = [&](const QString &text) { memo.finishLine(mark, preparing, text); };
    int P = 0, A = 0;
    sendPreparation(c, eth, &P, &A);
    if (m_link->restarted()) {
        // The board restarted while it took a file: it is waiting in its loader again.
        outcomeText(QStringLiteral("не выполнена."));
        boardRestarted();
        line(QString());
        line(QString());
        // The board stays unprepared and its console quiet until its loader announces itself
        // again.
        m_link->suppressConsole = true;
        if (eth)
            m_link->OpenCommandSocket();
        memo.refresh();
        return;
    }
    // alteraNeeded served the sends above and is set again only when the board asks for the
    // configuration.
    alteraNeeded = false;
    bool outcome = false;
    if (P + A != 0) {
        outcomeText(QStringLiteral("не выполнена."));
        preparationFailed(P, A, eth);
    } else {
        const QString text = awaitPreparedBoard(eth);
        if (text.isEmpty()) {
            outcomeText(QStringLiteral("не выполнена."));
            line(QStringLiteral("Потеряна связь с платой во время подготовки к загрузке."));
            line(QString());
        } else if (text.contains(BoardStarted)) {
            outcomeText(QStringLiteral("выполнена."));
            if (eth)
                line(QString());
            outcome = true;
        } else {
            outcomeText(QStringLiteral("не выполнена."));
            line(AlteraInstruction);
            line(QString());
            line(QString());
            alteraNeeded = true;
        }
    }
    prepared = outcome;
    m_link->suppressConsole = !outcome;
    // The file channel is closed after every preparation, so a load that follows connects anew.
    m_link->CloseFileChannel();
    connFlag = false;
    if (eth)
        m_link->OpenCommandSocket();
    memo.refresh();
}

// ---------------------------------------------------------------- buttons

void Sequencer::manualLoad()
{
    LineClaim claim(*this);
    if (!claim.taken())
        return;
    Controls k = m_controls;
    // Only the load button goes off while the files are checked.
    k.button2 = false;
    setControls(k);
    // The load button comes back with the load's end while the board is held, also when
    // the ticks that would bring it back are stopped (the parameter window is open).
    auto loadButtonBack = [this] {
        Controls e = m_controls;
        e.button2 = m_state == State::HeldEthernet || m_state == State::HeldSerial;
        setControls(e);
    };
    const int r = fileCheck();
    if (r != 0) {
        line(fileCheckMessage(r));
        line(QStringLiteral("Загрузка не выполнена."));
        line(QString());
        reportFlag = false;
        loadButtonBack();
        return;
    }
    k.button1 = k.button4 = false;
    k.setAux(false);
    setControls(k);
    // The line is the chosen interface's, whatever became of the board meanwhile.
    if (!isEthernet()) {
        SerialLoad();
    } else if (!EthernetLoad() && !m_link->restarted()) {
        m_link->SendCommand(QStringLiteral("LEC"));
        if (m_state == State::HeldEthernet)
            m_state = State::NoBoard;
        prepared = false;
    }
    k.button1 = k.button4 = true;
    // The same condition as in the tick decides whether the auxiliary-data controls come back.
    if (m_link->suppressConsole && m_dataMode)
        k.setAux(true);
    setControls(k);
    loadButtonBack();
}

void Sequencer::release()
{
    LineClaim claim(*this);
    if (!claim.taken())
        return;
    // LEC goes out only when the board is held over Ethernet; in any other state, NoBoard
    // included, LoadEnding goes to the serial line.
    if (m_state == State::HeldEthernet)
        m_link->SendCommand(QStringLiteral("LEC"));
    else
        m_link->SendSerialCommand(QStringLiteral("LoadEnding"));
    m_state = State::NoBoard;
    connFlag = false;
    m_link->CloseFileChannel();
    Controls k = m_controls;
    k.radio1 = k.combo = true;
    k.setAux(false);
    // Four reads take and drop queued tokens.
    for (int i = 0; i < 4; ++i)
        m_link->ReceiveUdp(0);
    prepared = false;
    setControls(k);
}

bool Sequencer::changeInterface(const QString &name)
{
    bool ok = true;
    // Only COM1, COM2 and Ethernet are handled; any other name leaves everything as it is and
    // returns true.
    if (name == QLatin1String("COM1") || name == QLatin1String("COM2")) {
        m_link->CloseSerial();
        if (!m_link->OpenSerial(name)) {
            ok = false;
            if (m_hooks.errorBox)
                m_hooks.errorBox(QStringLiteral("Не могу открыть ") + name);
            // After a failed open, the window is told to show COM1.
            if (m_hooks.interfaceShown)
                m_hooks.interfaceShown(QStringLiteral("COM1"));
        }
        // The command socket is closed whether or not the port opened.
        m_link->CloseCommandSocket();
    } else if (name == QLatin1String("Ethernet")) {
        m_link->CloseSerial();
        // The state falls to NoBoard only when the command socket opens.
        if (m_link->OpenCommandSocket())
            m_state = State::NoBoard;
        if (!m_link->securitySocketOpen())   // started on a serial line: no beacons yet
            m_link->OpenSecuritySocket();
        m_link->wait(1500);
    }
    return ok;
}

// ---------------------------------------------------------------- auxiliary data

// Sends one chunk of the auxiliary data from the temporary file; false when the loading
// ends here (its lines are written).
bool Sequencer::sendAuxChunk(const QString &temp, int blockByte, bool last, bool eth)
{
    // Over Ethernet each chunk opens its own file connection and closes it after WizInit, so
    // connFlag is false again between chunks.
    if (eth) {
        if (!connectForLoad()) {
            line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
            line(QString());
            return false;
        }
        const SendResult r = m_link->SendFileTcp(temp, QStringLiteral("Data"), blockByte, last);
        boxIfAny();
        if (r == SendResult::BadFile) {
            line(QStringLiteral("Неверный тип или расположение файла вспомогательных данных."));
            line(QStringLiteral("Загрузка вспомогательных данных отменена."));
            // A wrong file writes its lines but returns true, so the loop goes on with the next
            // chunk.
            return true;
        }
        if (r == SendResult::LinkLost) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            m_link->CloseFileChannel();
            if (m_state == State::HeldEthernet)
                m_state = State::NoBoard;
            connFlag = false;
            line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
            line(QString());
            return false;
        }
        // WellWrite is awaited only after an Ok. The restart check comes first, so a restart is
        // reported as a restart and not as a write error.
        const bool written = r == SendResult::Ok && m_link->WaitWellWrite(1001);
        if (m_link->restarted()) {
            boardRestarted();
            line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
            line(QString());
            return false;
        }
        if (!written) {
            line(QStringLiteral("Ошибка записи вспомогательных данных."));
            return false;
        }
        m_link->SendCommand(QStringLiteral("WizInit"));
        m_link->CloseFileChannel();
        connFlag = false;
    } else {
        // Over serial, only a restart or a lost link ends the loading; other results go on to the
        // next chunk.
        const SendResult r = m_link->SendFileSerial(temp, QStringLiteral("Data"), blockByte, last);
        boxIfAny();
        if (r == SendResult::Restarted) {
            boardRestarted();
            line(QStringLiteral("Загрузка файла вспомогательных данных не выполнена."));
            line(QString());
            return false;
        }
        if (r == SendResult::LinkLost) {
            line(QStringLiteral("Связь с удаленной платой потеряна."));
            line(QStringLiteral("Загрузка файла вспомогательных данных не выполнена."));
            line(QString());
            return false;
        }
    }
    return true;
}

void Sequencer::loadAuxData()
{
    LineClaim claim(*this);
    if (!claim.taken())
        return;
    m_link->beginLoad();
    const Choices c = choices();
    Controls k = m_controls;
    k.button7 = k.button1 = k.button2 = k.button4 = false;
    setControls(k);
    const QString temp = tempPath();
    // Every exit, success or failure, goes through finish: the temp file is removed, the four
    // buttons come back and the overall bar returns to 0.
    auto finish = [&] {
        QFile::remove(temp);
        Controls e = m_controls;
        e.button7 = e.button1 = e.button2 = e.button4 = true;
        setControls(e);
        m_link->setProgressValue(Bar::Overall, 0);
        memo.refresh();
    };

    QFile f(unquotedPath(c.dataPath));
    if (!f.open(QIODevice::ReadOnly)) {
        if (m_hooks.errorBox)
            m_hooks.errorBox(QStringLiteral("Не могу открыть файл."));
        finish();
        return;
    }
    // An empty file ends the step without any message.
    if (f.size() == 0) {
        finish();
        return;
    }
    bool isNumber = false;
    // The start block text is trimmed before parsing, while the untrimmed text goes into the
    // messages.
    const int startBlock = c.startBlockText.trimmed().toInt(&isNumber);
    if (!isNumber) {
        finish();
        if (m_hooks.errorBox)
            m_hooks.errorBox(QStringLiteral("\"%1\" не является целым числом.").arg(c.startBlockText));
        return;
    }
    const AuxPlan plan = planAuxData(f.size(), startBlock, c.startBlockText);
    if (!plan.error.isEmpty()) {
        line(plan.error);
        line(QString());
        finish();
        return;
    }
    const QByteArray all = f.readAll();
    f.close();
    // The overall bar counts bytes; the plan's limit of 21 blocks keeps the size within int.
    m_link->setProgressRange(Bar::Overall, 0, int(all.size()));
    // The block range is written only when it spans more than one chunk's three blocks.
    if (plan.lastBlock - plan.firstBlock + 1 > 3)
        line(QStringLiteral("Для записи данных будут использованы блоки %1..%2")
                 .arg(plan.firstBlock)
                 .arg(plan.lastBlock));

    const bool eth = c.iface == QLatin1String("Ethernet");
    for (const AuxChunk &chunk : plan.chunks) {
        // Temp.dat is truncated first and then rewritten with only this chunk's bytes.
        QFile tempFile(temp);
        if (!tempFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || tempFile.write(all.constData() + chunk.offset, chunk.size) != chunk.size) {
            line(QStringLiteral("Не могу создать файл Temp.dat в папке программы ") + programFolderShown()
                 + QLatin1Char('.'));
            line(QStringLiteral("Загрузка файла вспомогательных данных отменена"));
            line(QString());
            finish();
            return;
        }
        tempFile.close();
        if (chunk.firstBlock == chunk.lastBlock)
            line(QStringLiteral("Загрузка блока %1").arg(chunk.firstBlock));
        else
            line(QStringLiteral("Загрузка блоков %1..%2").arg(chunk.firstBlock).arg(chunk.lastBlock));
        // Blocks lie in 1..21, so firstBlock % 256 is the block number itself; chunk.last marks
        // the final chunk for the link.
        if (!sendAuxChunk(temp, chunk.firstBlock % 256, chunk.last, eth)) {
            finish();
            return;
        }
    }
    finish();
}

}   // namespace bl2
