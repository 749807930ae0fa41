#include "inifile.h"
#include "cyrillic.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace common {

IniFile::IniFile(const QString &path, bool readOnly)
    : m_path(path), m_readOnly(readOnly)
{
    reloadIfChanged();
}

void IniFile::reloadIfChanged() const
{
    QFileInfo fi(m_path);
    const QDateTime stamp = fi.exists() ? fi.lastModified() : QDateTime();
    const qint64 size = fi.exists() ? fi.size() : -1;
    if (stamp == m_stamp && size == m_size && (m_size != -1 || !m_sections.isEmpty() || !fi.exists()))
        return;
    m_stamp = stamp;
    m_size = size;
    m_sections.clear();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QString text = fromCp1251(f.readAll());
    Section *current = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
            continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            current = nullptr;
            for (auto &s : m_sections)
                if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current) {
                m_sections.push_back({name, {}});
                current = &m_sections.last();
            }
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || !current)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString val = line.mid(eq + 1).trimmed();
        bool replaced = false;
        for (auto &e : current->entries)
            if (e.first.compare(key, Qt::CaseInsensitive) == 0) {
                e.second = val;
                replaced = true;
            }
        if (!replaced)
            current->entries.push_back({key, val});
    }
}

const IniFile::Section *IniFile::findSection(const QString &name) const
{
    for (const auto &s : m_sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

IniFile::Section *IniFile::findSection(const QString &name, bool create)
{
    for (auto &s : m_sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    if (!create)
        return nullptr;
    m_sections.push_back({name, {}});
    return &m_sections.last();
}

bool IniFile::flush()
{
    if (m_readOnly)
        return true;
    QString text;
    for (const auto &s : m_sections) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const auto &e : s.entries)
            text += e.first + QLatin1Char('=') + e.second + QLatin1String("\r\n");
        text += QLatin1String("\r\n");
    }
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(toCp1251(text)) < 0 || !f.commit()) {
        m_error = f.errorString();
        return false;
    }
    QFileInfo fi(m_path);
    m_stamp = fi.lastModified();
    m_size = fi.size();
    return true;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    reloadIfChanged();
    if (const Section *s = findSection(section))
        for (const auto &e : s->entries)
            if (e.first.compare(key, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

QString IniFile::value(const QString &section, const QString &key, const QString &def) const
{
    reloadIfChanged();
    if (const Section *s = findSection(section))
        for (const auto &e : s->entries)
            if (e.first.compare(key, Qt::CaseInsensitive) == 0)
                return e.second;
    return def;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    reloadIfChanged();
    Section *s = findSection(section, true);
    bool found = false;
    for (auto &e : s->entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0) {
            if (e.second == value && m_size >= 0)
                return true;
            e.second = value;
            found = true;
        }
    if (!found)
        s->entries.push_back({key, value});
    return flush();
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, boolText(value));
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def, bool writeBack)
{
    const QString v = value(section, key, def);
    if (writeBack)
        writeString(section, key, v);
    return v;
}

int IniFile::readInteger(const QString &section, const QString &key, int def, bool writeBack)
{
    const QString text = value(section, key).trimmed();
    bool ok = false;
    int v = text.startsWith(QLatin1Char('$')) ? text.mid(1).toInt(&ok, 16) : text.toInt(&ok);
    if (!ok)
        v = def;
    if (writeBack)
        writeInteger(section, key, v);
    return v;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def, bool writeBack)
{
    const QString text = value(section, key).trimmed();
    bool v = def;
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        v = true;
    else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        v = false;
    if (writeBack)
        writeBool(section, key, v);
    return v;
}

bool IniFile::eraseSection(const QString &section)
{
    reloadIfChanged();
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections[i].name.compare(section, Qt::CaseInsensitive) == 0) {
            m_sections.removeAt(i);
            return flush();
        }
    return true;
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    reloadIfChanged();
    if (Section *s = findSection(section, false))
        for (int i = 0; i < s->entries.size(); ++i)
            if (s->entries[i].first.compare(key, Qt::CaseInsensitive) == 0) {
                s->entries.removeAt(i);
                return flush();
            }
    return true;
}

QStringList IniFile::sections() const
{
    reloadIfChanged();
    QStringList out;
    for (const auto &s : m_sections)
        out << s.name;
    return out;
}

QStringList IniFile::keys(const QString &section) const
{
    reloadIfChanged();
    QStringList out;
    if (const Section *s = findSection(section))
        for (const auto &e : s->entries)
            out << e.first;
    return out;
}

} // namespace common
