#pragma once
#include "boardlink.h"

#include <QWidget>
#include <memory>

class QComboBox;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPlainTextEdit;
class QTimer;
class QLabel;
class QToolButton;

namespace common { class FormStorage; }

namespace bl2 {

// A file name field with a button that opens a file dialog.
class FilenameEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    FilenameEdit(const QString &filter, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &t);
    QLineEdit *edit() const { return m_edit; }
signals:
    void textChanged(const QString &);
private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QString m_filter;
};

// Auxiliary data: how a file is cut into chunks of at most three 64 KiB blocks.
struct AuxChunk
{
    qint64 offset = 0;
    qint64 size = 0;
    int firstBlock = 0;
    int lastBlock = 0;
    bool last = false;
};
struct AuxPlan
{
    QString error;            // the refusal written into the output window, or empty
    int firstBlock = 0;
    int lastBlock = 0;
    QVector<AuxChunk> chunks;
};
constexpr qint64 BlockSize = 65536;
constexpr qint64 ChunkSize = 3 * BlockSize;
AuxPlan planAuxData(qint64 fileSize, int startBlock, const QString &startText);

class TForm5;
class TForm3;

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(const QStringList &arguments, QWidget *parent = nullptr);
    ~TForm1() override;

    // controls
    QComboBox *ComboBox1;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7;
    QRadioButton *RadioButton1, *RadioButton2;
    QCheckBox *CheckBox3, *CheckBox4;
    FilenameEdit *FilenameEdit4, *FilenameEdit5, *FilenameEdit1;
    QLineEdit *Edit1;
    QLabel *Label2, *Label3;
    QProgressBar *ProgressBar1, *ProgressBar2, *ProgressBar3, *ProgressBar4;
    QPlainTextEdit *Memo1;
    QTimer *Timer1;

    OutputMemo memo;
    std::unique_ptr<BoardLink> link;
    TForm5 *Form5 = nullptr;
    TForm3 *Form3 = nullptr;

    // state of the sequencing
    bool ethBoard = false;
    bool serBoard = false;
    bool reportFlag = true;
    bool announceFlag = true;
    bool connFlag = false;
    bool prepared = false;
    bool alteraNeeded = false;
    bool dataMode = false;
    int keepAlive = 10;
    int foreignCount = 0;
    int beaconCount = 0;
    bool foreignReported = false;

    // Bound on the serial wait for the board's start message after a preparation.
    static constexpr int SerialStartWaitMs = 20000;

    int FileCheck();
    static QString fileCheckMessage(int result);
    bool isEthernet() const;
    bool tickRunning() const { return m_inTick; }
    void OnShow();

public slots:
    void Timer1Timer();
    void ComboBox1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void FilenameEdit4Change();
    void FilenameEdit5Change();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildUi();
    bool askLoadReady();
    bool EthernetLoad();
    bool SerialLoad();
    void PrepareBoard();
    void setAuxEnabled(bool on);
    void releaseBoard();
    void line(const QString &s) { memo.addLine(s); }

    std::unique_ptr<common::FormStorage> m_storage;
    bool m_inTick = false;
    bool m_shown = false;
    bool m_auxBusy = false;
};

} // namespace bl2
