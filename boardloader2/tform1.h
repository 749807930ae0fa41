/*
 * Declares the main window: its widgets are public so TForm5 can read the interface choice, stop
 * and start Timer1 and reach the Sequencer, which this window owns and through which it reaches
 * the link and the output memo.
 */
#pragma once
#include "sequencer.h"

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

namespace common {
class FormStorage;
class FilenameEdit;
}   // namespace common

namespace bl2 {

class TForm5;
class TForm3;

// The loader's main window: the controls, the 100 ms timer and the boxes. The sequencing
// itself is the Sequencer's.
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
    common::FilenameEdit *FilenameEdit4, *FilenameEdit5, *FilenameEdit1;
    QLineEdit *Edit1;
    QLabel *Label2, *Label3, *Label4, *Label5;
    QProgressBar *ProgressBar1, *ProgressBar2, *ProgressBar3, *ProgressBar4;
    QPlainTextEdit *Memo1;
    QTimer *Timer1;

    // Declared before memo so it is constructed first; memo is bound to one of its members.
    std::unique_ptr<Sequencer> seq;
    // A reference into seq, valid exactly as long as seq is.
    OutputMemo &memo;
    BoardLink &link() { return seq->link(); }
    // Child windows created at the end of the constructor; null before that.
    TForm5 *Form5 = nullptr;
    TForm3 *Form3 = nullptr;

    Choices choices() const;
    int FileCheck() { return seq->fileCheck(); }
    bool isEthernet() const;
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
    void layOut();
    void connectHandlers();
    Sequencer::Hooks hooks();
    void applyControls(const Controls &c);
    void showBar(Bar b, const BarState &s);
    void lineBusy(bool busy);
    void closeIfAsked();

    // Saves the chosen widget values in the constructor's ini file on close and on destruction.
    std::unique_ptr<common::FormStorage> m_storage;
    // Set on the first show so later shows do not restart the Sequencer.
    bool m_shown = false;
    bool m_closeAsked = false;   // closed during a load: close when it ends
};

}   // namespace bl2
