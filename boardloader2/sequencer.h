#pragma once
#include "boardlink.h"

#include <functional>
#include <memory>

namespace bl2 {

// What the main window's controls say; the sequencer asks for it before each step.
struct Choices
{
    QString iface = QStringLiteral("Ethernet");   // "Ethernet", "COM1" or "COM2"
    bool automatic = true;                        // "Автоматическая загрузка"
    FileChoice files;
    QString dataPath;                               // "Файл данных"
    QString startBlockText = QStringLiteral("1");   // "Блок"
};

// Which of the main window's controls are enabled.
struct Controls
{
    bool button1 = false;   // network parameters
    bool button2 = false;   // manual load
    bool button4 = false;   // leave the manual mode
    bool radio1 = true;
    bool radio2 = true;
    bool combo = true;
    bool aux = false;       // the auxiliary data controls but the button
    bool button7 = false;   // the auxiliary data button
    void setAux(bool on) { aux = button7 = on; }
    bool operator==(const Controls &) const = default;
};

// The sequencing of the version 2 loader's main window without the window: the board
// watch of every tick, the preparation step, automatic and manual loads, the release and
// the auxiliary data loading. The window feeds it the controls' values, shows the output
// memo, applies the enabled states it reports and shows the boxes it asks for.
class Sequencer
{
public:
    // The board as the sequencer sees it.
    enum class State {
        NoBoard,         // watching the interface for an announcement
        HeldEthernet,    // a board's loader is held on Ethernet
        HeldSerial,      // ... on the serial line
        ForeignLoader,   // another loader's beacons are heard: hands off
    };

    struct Hooks
    {
        std::function<Choices()> choices;
        std::function<void(const Controls &)> controls;
        std::function<void(const QString &text)> errorBox;          // titled "Ошибка"
        std::function<void(const QString &iface)> interfaceShown;   // the interface box is set back
        // A load, a release or the network parameter window takes (true) or gives back
        // (false) the line; the ticks' own short uses are not told.
        std::function<void(bool busy)> lineBusy;
    };

    // The line has one user at a time: a step of the sequencer or an exchange of the
    // network parameter window. A claim that finds the line in use gets nothing.
    class LineClaim
    {
    public:
        explicit LineClaim(Sequencer &s, bool tell = true);
        ~LineClaim();
        LineClaim(const LineClaim &) = delete;
        LineClaim &operator=(const LineClaim &) = delete;
        bool taken() const { return m_taken; }

    private:
        Sequencer &m_s;
        bool m_taken;
        bool m_tell;
    };

    Sequencer(bool dataMode, Hooks hooks, const LinkSettings &settings = LinkSettings::load());
    ~Sequencer();

    OutputMemo memo;
    BoardLink &link() { return *m_link; }

    State state() const { return m_state; }
    bool busy() const { return m_busy; }
    const Controls &controls() const { return m_controls; }
    bool dataMode() const { return m_dataMode; }
    bool ethBoard() const { return m_state == State::HeldEthernet; }
    bool serBoard() const { return m_state == State::HeldSerial; }

    // Flags of the sequencing.
    bool reportFlag = true;
    bool announceFlag = true;
    bool connFlag = false;
    bool prepared = false;
    bool alteraNeeded = false;
    int keepAlive = 10;
    int foreignCount = 0;
    int beaconCount = 0;
    bool foreignReported = false;

    // Bound on the serial wait for the board's start message after a preparation.
    static constexpr int SerialStartWaitMs = 20000;
    // Name of the temporary chunk file in the program folder.
    static QString tempPath();

    // The window was shown: open the interface and take the start values.
    void start();
    // One turn of the 100 ms timer. Returns at once while another step runs.
    void tick();
    // "Загрузить выбранные файлы", "Выход из ручного режима", "Загрузить" (data).
    void manualLoad();
    void release();
    void loadAuxData();
    // The interface box changed; false when a serial port could not be opened.
    bool changeInterface(const QString &name);
    // The window closes: every socket goes.
    void shutdown();
    int fileCheck();

private:
    bool isEthernet() const;
    Choices choices() const;
    void setControls(const Controls &c);
    void noBoardControls();
    bool askLoadReady();
    bool connectForLoad();
    bool EthernetLoad();
    bool SerialLoad();
    // Sends the chosen program and Altera files; false when one of them did not get through.
    bool sendChosenFiles(const Choices &c, bool overTcp);
    bool foreignLoaderHeard();
    void foreignLoaderGone(bool eth);
    void readBoardToken(bool eth);
    void automaticLoad();
    void PrepareBoard();
    bool sendAuxChunk(const QString &temp, int blockByte, bool last, bool eth);
    void sendPreparation(const Choices &c, bool eth, int *P, int *A);
    void preparationFailed(int P, int A, bool eth);
    QString awaitPreparedBoard(bool eth);
    void boxIfAny();
    void boardRestarted();
    void setBusy(bool busy, bool tell);
    void line(const QString &s) { memo.addLine(s); }

    std::unique_ptr<BoardLink> m_link;
    Hooks m_hooks;
    State m_state = State::NoBoard;
    Controls m_controls;
    bool m_dataMode = false;
    bool m_busy = false;
    int m_preparationLine = -1;
};

}   // namespace bl2
