#pragma once
#include <QDialog>
#include <functional>

class QCheckBox;
class QDateEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class QTableView;
class Tdm;
namespace common {
class FormStorage;
}

// "Просмотр статистики": the networks, the crates of the chosen network with their
// "Вывод" marks, an optional period and the button that writes the statistics workbook
// into "Reports" and opens it.
class TfStatPreferences : public QDialog
{
    Q_OBJECT
public:
    explicit TfStatPreferences(Tdm *dm, QWidget *parent = nullptr);
    ~TfStatPreferences() override;

    // Opens a finished report; the default asks the desktop for its application. Tests
    // replace it. Returns false when nothing could open the file.
    static std::function<bool(const QString &path)> &opener();

    // Path of the last report written (empty after a failure).
    QString lastReport() const { return m_lastReport; }

    QTableView *RxDBGrid1 = nullptr;   // networks
    QTableView *RxDBGrid2 = nullptr;   // crates of the network
    QSplitter *Splitter1 = nullptr;
    QPushButton *Button1 = nullptr;   // "Выбрать все"
    QPushButton *Button2 = nullptr;   // "Снять все"
    QCheckBox *CheckBox1 = nullptr;   // "Начало периода"
    QDateEdit *DateEdit1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;   // "Конец периода"
    QDateEdit *DateEdit2 = nullptr;
    QPushButton *Button3 = nullptr;   // "Вывод"
    QProgressBar *ProgressBar1 = nullptr;

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox1Click();
    void CheckBox2Click();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void readNets();
    void readKraits();
    void selectAll(bool on);
    int currentNet() const;

    Tdm *m_dm;
    common::FormStorage *m_storage;
    QStandardItemModel *m_nets;
    QStandardItemModel *m_kraits;
    bool m_reading = false;
    QString m_lastReport;
};
