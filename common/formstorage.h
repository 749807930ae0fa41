#pragma once
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVector>
#include <functional>

class QWidget;
class QObject;

namespace common {

class IniFile;

// Window placement and stored control values of one window, kept in one section of an
// INI file (normally "Shell.ini" in the program folder). A stored value's key is the
// control's object name, "_" and the property name the system knows it by
// ("RadioButton1_Checked", "ComboBox1_ItemIndex", "FilenameEdit1_FileName").
class FormStorage
{
public:
    enum Placement { PositionOnly, PositionAndSize };

    FormStorage(QWidget *form, const QString &section, const QString &iniPath = QString());
    ~FormStorage();

    void setIniPath(const QString &path);
    QString iniPath() const;
    QString section() const { return m_section; }

    // Stores a Qt property of a control under "<objectName>_<keyProperty>".
    void addProperty(QObject *control, const char *qtProperty, const QString &keyProperty);
    // Stores a value the window reads and applies itself.
    void addValue(const QString &key, std::function<QString()> get, std::function<void(const QString &)> set);

    // A stored placement is fitted onto today's screens (fitOnScreens); a window with none
    // stored opens in the middle of the screen it is on.
    void restorePlacement(Placement p = PositionOnly);
    void savePlacement();
    void restoreValues();
    void saveValues();
    void restore(Placement p = PositionOnly)
    {
        restorePlacement(p);
        restoreValues();
    }
    void save()
    {
        savePlacement();
        saveValues();
    }

    // A window's frame placed onto the nearest of the screens' available areas: shrunk to
    // the area (not below the minimum size) and moved until it lies inside it. A frame
    // that fits is returned as it is; with no screens, too.
    static QRect fitOnScreens(const QRect &frame, const QList<QRect> &screens, const QSize &minimum = QSize());

    // Direct access for windows that keep extra values (splitter positions, column widths).
    QString read(const QString &key, const QString &def = QString()) const;
    void write(const QString &key, const QString &value);

private:
    struct Item
    {
        QString key;
        std::function<QString()> get;
        std::function<void(const QString &)> set;
    };
    IniFile &ini() const;

    QPointer<QWidget> m_form;
    QString m_section;
    QString m_path;
    mutable IniFile *m_ini = nullptr;
    QVector<Item> m_items;
};

}   // namespace common
