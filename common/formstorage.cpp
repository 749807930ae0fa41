/*
 * Saves and restores one window's position, size and registered control values in one INI section.
 * The IniFile is created on first use from iniPath() and dropped by setIniPath(), so the next
 * access opens the new file. addProperty() and addValue() collect getter/setter pairs, and
 * saveValues() and restoreValues() walk them in registration order. restorePlacement() passes the
 * stored frame through fitOnScreens() before moving the window.
 */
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
{}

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
    // The guarded pointer turns null if the control is destroyed, so both lambdas then do nothing
    // instead of touching a deleted object.
    QPointer<QObject> c(control);
    const QByteArray prop(qtProperty);
    // The key uses the object name at registration time, e.g. "CheckBox1_Checked"; renaming the
    // control later does not change it.
    addValue(
        control->objectName() + QLatin1Char('_') + keyProperty,
        [c, prop]() -> QString {
            if (!c)
                return QString();
            const QVariant v = c->property(prop.constData());
            // Booleans are written as IniFile's True/False rather than QVariant's lowercase text,
            // so the bool branch below and readBool() read them back.
            if (v.typeId() == QMetaType::Bool)
                return IniFile::boolText(v.toBool());
            return v.toString();
        },
        [c, prop](const QString &text) {
            if (!c)
                return;
            const QVariant cur = c->property(prop.constData());
            QVariant v;
            // The property's current type chooses the parsing; Int or Double text that does not
            // parse returns early and leaves the control as it was.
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

QRect FormStorage::fitOnScreens(const QRect &frame, const QList<QRect> &screens, const QSize &minimum)
{
    if (screens.isEmpty())
        return frame;
    for (const QRect &s : screens)
        if (s.contains(frame))
            return frame;
    // The screen that shows most of the frame, else the one whose area is nearest.
    auto distance = [&frame](const QRect &s) {
        // The gap on each axis is zero where the two rectangles overlap on that axis; the squared
        // distance is summed in 64 bits so large coordinates cannot overflow.
        const int dx = qMax(0, qMax(s.left() - frame.right(), frame.left() - s.right()));
        const int dy = qMax(0, qMax(s.top() - frame.bottom(), frame.top() - s.bottom()));
        return qint64(dx) * dx + qint64(dy) * dy;
    };
    auto shown = [&frame](const QRect &s) {
        const QRect i = s.intersected(frame);
        return i.isEmpty() ? 0 : qint64(i.width()) * i.height();
    };
    QRect best = screens.first();
    // Only a strictly larger visible area, or an equal one that is nearer, replaces best, so among
    // ties the first screen in the list wins.
    for (const QRect &s : screens)
        if (shown(s) > shown(best) || (shown(s) == shown(best) && distance(s) < distance(best)))
            best = s;
    QRect r = frame;
    // The minimum is applied after clamping to the screen, so it wins: a frame can stay larger
    // than the screen, and the moves below then pin its top-left corner to the screen's.
    r.setWidth(qMax(qMin(r.width(), best.width()), minimum.width()));
    r.setHeight(qMax(qMin(r.height(), best.height()), minimum.height()));
    // Example: a 400x300 frame at (1900,100) on one 1920x1080 screen shows 20x300 pixels; left
    // becomes max(0, min(1900, 1920-400)) = 1520, giving (1520,100).
    r.moveLeft(qMax(best.left(), qMin(r.left(), best.right() + 1 - r.width())));
    r.moveTop(qMax(best.top(), qMin(r.top(), best.bottom() + 1 - r.height())));
    return r;
}

void FormStorage::restorePlacement(Placement p)
{
    if (!m_form)
        return;
    QList<QRect> screens;
    for (QScreen *s : QGuiApplication::screens())
        screens << s->availableGeometry();
    // The frame's extra size around the client area, known once the window has been shown.
    const QSize extra = m_form->frameGeometry().size() - m_form->size();
    bool okX = false, okY = false;
    const int x = ini().value(m_section, QStringLiteral("Left")).toInt(&okX);
    const int y = ini().value(m_section, QStringLiteral("Top")).toInt(&okY);
    // A missing or non-numeric Left or Top counts as no stored placement at all.
    if (!okX || !okY) {
        // Nothing stored: the middle of the screen, not its corner.
        if (QScreen *s = m_form->screen()) {
            QRect frame(QPoint(), m_form->size() + extra);
            frame.moveCenter(s->availableGeometry().center());
            frame = fitOnScreens(frame, {s->availableGeometry()}, m_form->minimumSize() + extra);
            if (frame.size() != m_form->size() + extra)
                m_form->resize(frame.size() - extra);
            m_form->move(frame.topLeft());
        }
        return;
    }
    QSize size = m_form->size();
    if (p == PositionAndSize) {
        const int w = ini().value(m_section, QStringLiteral("Width")).toInt();
        const int h = ini().value(m_section, QStringLiteral("Height")).toInt();
        // Zero, negative or unreadable sizes keep the window's current size.
        if (w > 0 && h > 0)
            size = QSize(w, h);
    }
    // A placement from a larger or another screen, or another scale, must not leave the
    // window out of reach.
    const QRect frame = fitOnScreens(QRect(QPoint(x, y), size + extra), screens, m_form->minimumSize() + extra);
    // With PositionOnly the window is resized only when fitting changed the frame size.
    if (p == PositionAndSize || frame.size() != size + extra)
        m_form->resize(frame.size() - extra);
    m_form->move(frame.topLeft());
}

void FormStorage::savePlacement()
{
    if (!m_form)
        return;
    // The position is the frame's but the size is the client area's; restorePlacement() converts
    // between the two with the frame's extra size.
    const QRect g = m_form->frameGeometry();
    ini().writeInteger(m_section, QStringLiteral("Left"), g.x());
    ini().writeInteger(m_section, QStringLiteral("Top"), g.y());
    ini().writeInteger(m_section, QStringLiteral("Width"), m_form->width());
    ini().writeInteger(m_section, QStringLiteral("Height"), m_form->height());
}

void FormStorage::restoreValues()
{
    // Keys absent from the file are skipped, so their controls keep the values the form set up.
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

}   // namespace common
