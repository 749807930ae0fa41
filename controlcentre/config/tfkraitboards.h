#pragma once
#include <QComboBox>
#include <QDialog>
#include <QList>
#include <array>

class QCheckBox;
class QLabel;
class QPushButton;
class Tdm;

namespace config {

// A board-type selector of one slot: its list offers the board types without the
// slot-extension markers, while the closed selector shows whatever the slot holds, a
// marker's name included. shortNames = true shows the short names.
class BoardTypeSelector : public QComboBox
{
    Q_OBJECT
public:
    BoardTypeSelector(Tdm *dm, int slot, bool shortNames, QWidget *parent = nullptr);

    int slot() const { return m_slot; }
    // Shows the type now in the slot (the list then holds only that entry).
    void showType(int type);
    // The types offered by the list while it is open.
    QList<int> offeredTypes() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    // Up and Down (and Home, End) pick the neighbouring type of the list while it is
    // closed, as the open list would.
    void keyPressEvent(QKeyEvent *e) override;

signals:
    void typePicked(int slot, int type);

private:
    QString nameOf(int type) const;
    QList<int> listTypes() const;

    Tdm *m_dm;
    int m_slot;
    bool m_short;
    int m_type = 0;
    bool m_open = false;
};

}   // namespace config

// "Состав устройства ...": the trunks in use and the board type of each of the sixteen
// slots of the current crate. Every change goes into the crate row of the configuration
// data module, whose rules ask, release matrix connections, reset kits and mark the slots
// a wide board takes.
//
// The crate settings editor and the channel matrix are reached through the signals
// preferencesRequested() and matrixRequested(); their buttons are enabled only while
// something receives the signal, and the window hides itself when it hands over.
class TfKraitBoards : public QDialog
{
    Q_OBJECT
public:
    explicit TfKraitBoards(Tdm *dm, QWidget *parent = nullptr);
    ~TfKraitBoards() override;

    std::array<QCheckBox *, 5> CheckBoxes{};                    // "первый" ... "пятый": Used1..Used5
    std::array<config::BoardTypeSelector *, 16> FullNames{};    // SheetName1..16
    std::array<config::BoardTypeSelector *, 16> ShortNames{};   // ShortName1..16
    QPushButton *Button1 = nullptr;                             // "Настройки режимов"
    QPushButton *Button2 = nullptr;                             // "Матрица каналов"

public slots:
    void FormShow();
    void CheckBoxClick(int trunk);
    void Button1Click();
    void Button2Click();
    void SheetPicked(int slot, int type);

signals:
    // The crate settings editor with one tab per slot holding a board (slot numbers).
    void preferencesRequested(int krait, const QList<int> &boardSlots);
    // The channel matrix of the crate.
    void matrixRequested(int krait);
    void trayIconWanted(bool visible);
    void closed();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void showValues();
    void postKrait();

    Tdm *m_dm;
    bool m_inPost = false;
};
