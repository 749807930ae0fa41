#pragma once
#include <QDialog>
#include <functional>
#include <memory>

class QPushButton;
class QProgressBar;
class QSerialPort;

namespace common {
class FilenameEdit;
class FormStorage;
}   // namespace common

// The minimal serial loader: writes one configuration (.rbf) or control program (.mem)
// into a control board's loader as one byte stream, without waiting for an answer.
class TfMainForm : public QDialog
{
    Q_OBJECT
public:
    static constexpr int maxFileSize = 299996;   // the stream (file + 5 bytes) is built whole in memory
    static constexpr int byteTimeoutMs = 500;

    explicit TfMainForm(QWidget *parent = nullptr);
    ~TfMainForm() override;

    // The INI file named like the executable: settings and stored control values.
    static QString iniPath();
    // The serial device, "COM2" unless the INI file names another ([Port] Device=...).
    QString portName() const { return m_portName; }

    // The byte stream for a file: its bytes, the kind byte, the 32-bit sum of its bytes.
    static QByteArray buildStream(const QByteArray &file, const QString &fileName);

    // Bytes the serial driver still holds for the line (the output queue below Qt's own
    // buffer); the port is closed only when it is 0. Tests replace the probe.
    using DriverQueue = std::function<int(QSerialPort *port)>;
    void setDriverQueueProbe(DriverQueue probe) { m_driverQueue = std::move(probe); }
    static int driverQueued(QSerialPort *port);

    common::FilenameEdit *FilenameEdit1;
    QPushButton *Button1;
    QProgressBar *ProgressBar1;
    QSerialPort *XComm1;

public slots:
    void Button1Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void writeStream(const QByteArray &stream);
    void drain(qsizetype streamBytes);

    std::unique_ptr<common::FormStorage> m_storage;
    QString m_portName;
    DriverQueue m_driverQueue = &TfMainForm::driverQueued;
};
