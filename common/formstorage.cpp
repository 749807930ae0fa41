#include "formstorage.h"
#include "inifile.h"
#include "programfolder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace common {

FormStorage::FormStorage(QWidget *form, const QString &section, const QString &iniPath)
    : m_form(form), m_section(section), m_path(iniPath)
{
}

FormStorage::~FormStorage()
{
    delete m_ini;
}

void FormStorage::setIniPath(const QString &path)
{
    m_path = path;
    delete m_ini;
    m_ini = nullptr;
}

QString FormStorage::iniPath() const
{
    return m_path.isEmpty() ? programFile(QStringLiteral("Shell.ini")) : m_path;
}

IniFile &FormStorage::ini() const
{
    if (!m_ini)
        m_ini = new IniFile(iniPath());
    return *m_ini;
}

void FormStorage::addProperty(QObject *control, const char *qtProperty, const QString &keyProperty)
{
    QPointer<QObject> c(control);
    const QByteArray prop(qtProperty);
    addValue(control->objectName() + QLatin1Char('_') + keyProperty,
             [c, prop]() -> QString {
                 if (!c)
                     return QString();
                 const QVariant v = c->property(prop.constData());
                 if (v.typeId() == QMetaType::Bool)
                     return IniFile::boolText(v.toBool());
                 return v.toString();
             },
             [c, prop](const QString &text) {
                 if (!c)
                     return;
                 const QVariant cur = c->property(prop.constData());
                 QVariant v;
                 switch (cur.typeId()) {
                 case QMetaType::Bool:
                     v = text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
                     break;
                 case QMetaType::Int: {
                     bool ok = false;
                     const int i = text.toInt(&ok);
                     if (!ok)
                         return;
                     v = i;
                     break;
                 }
                 case QMetaType::Double: {
                     bool ok = false;
                     const double d = text.toDouble(&ok);
                     if (!ok)
                         return;
                     v = d;
                     break;
                 }
                 default:
                     v = text;
                 }
                 c->setProperty(prop.constData(), v);
             });
}

void FormStorage::addValue(const QString &key, std::function<QString()> get, std::function<void(const QString &)> set)
{
    m_items.push_back({key, std::move(get), std::move(set)});
}

void FormStorage::restorePlacement(Placement p)
{
    if (!m_form || !ini().contains(m_section, QStringLiteral("Left")))
        return;
    bool okX = false, okY = false;
    const int x = ini().value(m_section, QStringLiteral("Left")).toInt(&okX);
    const int y = ini().value(m_section, QStringLiteral("Top")).toInt(&okY);
    if (!okX || !okY)
        return;
    QRect target(QPoint(x, y), m_form->size());
    if (p == PositionAndSize) {
        const int w = ini().value(m_section, QStringLiteral("Width")).toInt();
        const int h = ini().value(m_section, QStringLiteral("Height")).toInt();
        if (w > 0 && h > 0)
            target.setSize(QSize(w, h));
    }
    // A placement from a larger or another screen must not leave the window out of reach.
    bool visible = false;
    for (QScreen *s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(QRect(target.topLeft(), QSize(40, 40))))
            visible = true;
    if (!visible && !QGuiApplication::screens().isEmpty())
        return;
    if (p == PositionAndSize)
        m_form->resize(target.size());
    m_form->move(target.topLeft());
}

void FormStorage::savePlacement()
{
    if (!m_form)
        return;
    const QRect g = m_form->frameGeometry();
    ini().writeInteger(m_section, QStringLiteral("Left"), g.x());
    ini().writeInteger(m_section, QStringLiteral("Top"), g.y());
    ini().writeInteger(m_section, QStringLiteral("Width"), m_form->width());
    ini().writeInteger(m_section, QStringLiteral("Height"), m_form->height());
}

void FormStorage::restoreValues()
{
    for (const Item &it : m_items)
        if (ini().contains(m_section, it.key))
            it.set(ini().value(m_section, it.key));
}

void FormStorage::saveValues()
{
    for (const Item &it : m_items)
        ini().writeString(m_section, it.key, it.get());
}

QString FormStorage::read(const QString &key, const QString &def) const
{
    return ini().value(m_section, key, def);
}

void FormStorage::write(const QString &key, const QString &value)
{
    ini().writeString(m_section, key, value);
}

} // namespace common
