#pragma once
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QProgressBar;
class QTableView;
class Tdm;
class TfKraitBoards;

namespace common {
class FormStorage;
}

// "Крейты сети ...": the crates of the networks window's current network in an editable
// grid, and the hub from which every per-crate window is opened. The grid's current row
// is the crate every other configuration window works on.
//
// Windows that come from elsewhere are handed in with the setters; a menu item whose
// window is not there stays disabled. Closing the window shows the networks window again
// (closed()); while it is shown the program's tray icon is hidden (trayIconWanted()).
class TfMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // Chooses a ".krt" file: save = true for the export's save dialog. Empty = cancelled.
    using FileChooser = std::function<QString(QWidget *parent, bool save)>;
    // Colour of a swatch: 0, 1, 2 = first, second, third colour of the preferences' set.
    using StateColor = std::function<QColor(int index)>;

    explicit TfMainForm(Tdm *dm, QWidget *parent = nullptr);
    ~TfMainForm() override;

    // Tests replace the file dialogs; an empty function restores them.
    static void setFileChooser(FileChooser chooser);

    void setStateColors(StateColor colors);
    QColor stateColor(int index) const;

    void setBoardsWindow(TfKraitBoards *w);
    void setCurrentStatesWindow(QWidget *w);   // "Контроль трактов" (modal)
    void setLoopbackWindow(QWidget *w);        // "Установка/снятие шлейфа"
    // Runs before the loopback window is shown (the program hands it the current crate).
    std::function<void()> beforeLoopback;
    void setEthernetWindow(QWidget *w);   // "Ethernet настройки устройства" (modal)
    // Whether the line to the crates is the serial one (the preferences' interface). The
    // Ethernet settings are written only over the serial line: changing a crate's address
    // or port over Ethernet cuts the line that carries the change. Unset: serial.
    std::function<bool()> serialInterface;
    void setReadConfigWindow(QWidget *w);   // "Считать конфигурацию из аппаратуры" (modal)
    void setReserveWindow(QWidget *w);      // "Контроль резервирования" (modal)

    // The work behind "Экспорт" and "Импорт" with a given file (no dialog).
    void exportTo(const QString &path);
    void importFrom(const QString &path);

    // The grid's columns: the two swatches, then the six fields.
    static QStringList gridColumns();

    QTableView *RxDBGrid1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QMenu *FileMenu = nullptr;         // "Файл"
    QAction *ImportItem = nullptr;     // "Импорт"
    QAction *ExportItem = nullptr;     // "Экспорт"
    QMenu *SettingsMenu = nullptr;     // "Настройки"
    QAction *ConfigItem = nullptr;     // "Конфигурация устройства"
    QAction *EthernetItem = nullptr;   // "Ethernet настройки устройства"
    QAction *ReadSeparator = nullptr;
    QAction *ReadConfigItem = nullptr;   // "Считать конфигурацию из аппаратуры"
    QMenu *UtilitiesMenu = nullptr;      // "Утилиты"
    QAction *LoopbackItem = nullptr;     // "Установка/снятие шлейфа"
    QAction *StatesItem = nullptr;       // "Контроль трактов"
    QAction *ReserveItem = nullptr;      // "Контроль резервирования"

public slots:
    void FormShow();
    void ImportClick();
    void ExportClick();
    void ConfigClick();
    void EthernetClick();
    void ReadConfigClick();
    void LoopbackClick();
    void StatesClick();
    void ReserveClick();
    void RxDBGrid1DblClick();
    void addKrait();      // Insert in the grid
    void deleteKrait();   // Ctrl+Delete in the grid
    void updateMenu();

signals:
    void trayIconWanted(bool visible);
    void closed();
    // Before the Ethernet settings window opens: the device link's target crate.
    void ethernetTarget(const QString &serNo, const QString &ip);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool postKrait();
    bool hasCrates() const;
    bool overSerialLine() const;
    void openModal(QWidget *w);
    void gridLostFocus();
    void saveColumns();
    void restoreColumns();

    Tdm *m_dm;
    std::unique_ptr<common::FormStorage> m_storage;
    StateColor m_colors;
    QPointer<TfKraitBoards> m_boards;
    QPointer<QWidget> m_states;
    QPointer<QWidget> m_loopback;
    QPointer<QWidget> m_ethernet;
    QPointer<QWidget> m_readConfig;
    QPointer<QWidget> m_reserve;
    bool m_typedSinceInsert = false;
    bool m_inFocusPost = false;
    friend class KraitGridModel;
};
