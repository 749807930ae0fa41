#pragma once
#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace common {
class FilenameEdit;
class FormStorage;
}   // namespace common

namespace shell {

// A colour swatch: a framed panel that looks pressed while the mouse button is down and
// opens the colour dialog on release.
class ColorSwatch : public QFrame
{
    Q_OBJECT
public:
    explicit ColorSwatch(const QColor &color, QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &c);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QColor m_color;
};

}   // namespace shell

// "Настройки программы": autostart, the interface to the crates (serial port or
// Ethernet) and its port, the external program's path, and the three colours that mark
// the state of a crate's channel matrix. Created hidden at start and kept to the end.
//
// serialInterface() and portName() may be read from any thread (the device link reads
// them for every frame).
class TfPreferences : public QDialog
{
    Q_OBJECT
public:
    using ColorChooser = std::function<QColor(QWidget *parent, const QColor &initial)>;

    explicit TfPreferences(QWidget *parent = nullptr);
    ~TfPreferences() override;

    // Interface choice: true = "COM-порт", false = Ethernet.
    bool serialInterface() const { return m_serial.load(); }
    // The text of the port list with blanks trimmed.
    QString portName() const;
    // Path of the external program started from the tray menu.
    QString externalProgram() const;

    // Colours of a crate's matrix state: 0 not created, 1 created but not written,
    // 2 created and written.
    QColor matrixColor(int state) const;

    // Replaces the port list, keeping the chosen port's name.
    void setPortList(const QStringList &ports);
    // The serial ports the system lists.
    static QStringList systemPorts();

    // Tests replace the colour dialog; an empty function restores it.
    static void setColorChooser(ColorChooser chooser);

    void restoreSettings();
    void saveSettings();

public slots:
    void CheckBox1Click();
    void RadioButton1Click();
    void Button1Click();
    void ShapeMouseUp(shell::ColorSwatch *swatch);

signals:
    void interfaceChanged(bool serial);   // either radio button clicked
    void shown();                         // the window was shown (the tray icon hides)
    void closed();                        // the window was closed (reopen the line, show the icon)

protected:
    void showEvent(QShowEvent *e) override;
    void done(int r) override;

private:
    void updateCache();
    void followAutostartBox();

    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QCheckBox *CheckBox1;
    QGroupBox *GroupBox1;
    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QComboBox *ComboBox1;
    QGroupBox *GroupBox2;
    common::FilenameEdit *FilenameEdit1;
    QPushButton *Button1;
    shell::ColorSwatch *Shape1;
    shell::ColorSwatch *Shape2;
    shell::ColorSwatch *Shape3;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;

    std::unique_ptr<common::FormStorage> m_storage;
    std::atomic<bool> m_serial{true};
    mutable QMutex m_lock;
    QString m_port;
    QString m_program;
};
