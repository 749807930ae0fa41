#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

class QUdpSocket;
class QTcpSocket;
class QSerialPort;
class QProgressBar;
class QPlainTextEdit;

namespace bl2 {

// The output window's text. Text from the board and appended words go on at the end of
// the last line until a line break; a line added whole closes itself, so what follows
// starts a new line.
class OutputMemo
{
public:
    void attach(QPlainTextEdit *view) { m_view = view; }
    void clear();
    void newLine();                        // byte 13: a new, empty line
    void appendText(const QString &text);  // appended to the last line
    void addLine(const QString &line);     // a line of its own
    void consoleByte(unsigned char b);     // 9 clears, 13 new line, 32..255 a character
    QStringList lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    void refresh();

private:
    QStringList m_lines;
    QPlainTextEdit *m_view = nullptr;
    bool m_dirty = false;
    bool m_open = false;   // text goes on at the end of the last line
};

// Network settings of the loader: the INI file named like the program, overridden by
// environment variables (BOARDLOADER2_COMMAND_PORT, BOARDLOADER2_BEACON_PORT,
// BOARDLOADER2_BEACON_ADDRESS, BOARDLOADER2_COM1, BOARDLOADER2_COM2).
struct LinkSettings
{
    quint16 commandPort = 45678;
    quint16 beaconPort = 45679;
    QString beaconAddress = QStringLiteral("255.255.255.255");
    QString com1 = QStringLiteral("/dev/ttyS0");
    QString com2 = QStringLiteral("/dev/ttyS1");

    static QString iniPath();
    static LinkSettings load();
    QString devicePath(const QString &comName) const;
};

enum class Kind { AT91, Altera, Data, Unknown };
Kind kindFromName(const QString &name);
char kindByte(Kind k);

// One file packet of the file connection.
struct FilePacket
{
    quint32 offset = 0;
    QByteArray bytes;
    bool last = false;
};

quint32 byteSum(const char *data, qsizetype size);
inline quint32 byteSum(const QByteArray &a) { return byteSum(a.constData(), a.size()); }

constexpr int PacketSize = 2048;
constexpr int FullData = 2039;     // image bytes in a full packet
constexpr int MaxLastData = 2035;  // image bytes in a last packet at most
constexpr qsizetype MaxTcpImage = 300004;
constexpr qsizetype MaxSerialImage = 299996;

// Cuts an image into file packets. Full packets while more than 2039 bytes remain;
// a remainder of at most 2035 bytes is the last packet. A remainder of 2036 to 2039
// bytes is cut by starting its full packet early, so that it ends one byte before the
// image's end and overlaps the previous packet by one to four bytes (the same bytes
// written twice), and the last packet carries the final byte. An image of 2036 to 2039
// bytes in all has nothing to overlap and cannot be cut: the result is empty.
// A "Data" image shorter than 2035 bytes is sent twice, first with the plain kind byte.
QVector<FilePacket> cutImage(const QByteArray &image, Kind kind);
QByteArray serialStream(const QByteArray &image, Kind kind);

// Strips the quotes of a path written in double quotes.
QString unquotedPath(const QString &path);
// Whether the path (possibly in quotes) has the extension the kind needs.
bool extensionFits(const QString &path, Kind kind);

// The version 2 loader protocol: command socket, file connection, security socket and
// serial line, with the operations the windows build on. Every wait sleeps in short
// steps on the calling thread; the window's timer is kept from re-entering by its owner.
class BoardLink
{
public:
    explicit BoardLink(OutputMemo *memo, const LinkSettings &settings = LinkSettings::load());
    ~BoardLink();

    LinkSettings &settings() { return m_settings; }
    OutputMemo *memo() const { return m_memo; }

    bool suppressConsole = true;

    // Progress bars of the kinds and the overall bar of the data loading (may be null).
    void setProgressBars(QProgressBar *at91, QProgressBar *altera, QProgressBar *data, QProgressBar *overall);

    // Ethernet
    bool OpenCommandSocket(bool startup = false);
    void CloseCommandSocket();
    bool commandSocketOpen() const { return m_cmd != nullptr; }
    void SendCommand(const QString &command);
    void sendDatagram(const QByteArray &bytes);
    QString ReceiveUdp(int n);
    // One poll of the command socket for a raw datagram (used by the parameter window
    // and the preparation step); the source becomes the board address.
    bool readRawDatagram(QByteArray *data);
    bool hasBoardAddress() const { return m_boardPort != 0; }
    QHostAddress boardAddress() const { return m_boardAddr; }
    quint16 boardPort() const { return m_boardPort; }

    bool ConnectFileChannel(int limitSeconds);
    void CloseFileChannel();
    QString ReceiveTcp(int n);
    int SendFileTcp(const QString &path, const QString &kind, int blockByte = 1, bool last = true);
    int SendPrepareFileTcp(const QString &name, const QString &kind, const QString &alteraPath);

    bool OpenSecuritySocket();
    void CloseSecuritySocket();
    bool securitySocketOpen() const { return m_security != nullptr; }
    void SendBeacon();
    bool ReceiveBeacon();
    QHostAddress ownAddress() const { return m_ownAddr; }
    QHostAddress foreignAddress() const { return m_foreignAddr; }

    // Serial line
    bool OpenSerial(const QString &comName);
    void CloseSerial();
    bool serialOpen() const;
    void discardSerialInput();
    int serialWaiting();
    QByteArray readSerial(int n);
    void writeSerial(const QByteArray &bytes);
    void SendSerialCommand(const QString &command);
    QString ReceiveSerial();
    int SendFileSerial(const QString &path, const QString &kind, int blockByte = 1, bool last = true);
    int SendPrepareFileSerial(const QString &name, const QString &kind, const QString &alteraPath);

    // Sleep on the calling thread, keeping the window painted.
    static void pause(int ms);

    // Bound on the wait for the zero byte that ends a serial reply token.
    static constexpr int SerialTokenWaitMs = 500;
    // Wait for a '>' once 1500 stream bytes are unacknowledged (the line time of 1500 bytes).
    static constexpr int SerialAckWaitMs = 300;

private:
    struct Bars;
    QString walkBlock(const QByteArray &data, bool frames);
    QByteArray loadImage(const QString &path, Kind kind, int blockByte, bool *ok, bool serial);
    bool reconnectAfterRepeat();
    int sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare);
    void setBar(QProgressBar *bar, int min, int max, int pos);
    QProgressBar *barOf(Kind k) const;
    void resetBars(bool last);
    QString readSerialTokenText();

    OutputMemo *m_memo;
    LinkSettings m_settings;
    QUdpSocket *m_cmd = nullptr;
    QTcpSocket *m_file = nullptr;
    QUdpSocket *m_security = nullptr;
    QSerialPort *m_serial = nullptr;
    QHostAddress m_boardAddr;
    quint16 m_boardPort = 0;
    QHostAddress m_ownAddr;
    QHostAddress m_foreignAddr;
    QProgressBar *m_at91 = nullptr, *m_altera = nullptr, *m_data = nullptr, *m_overall = nullptr;
};

} // namespace bl2
