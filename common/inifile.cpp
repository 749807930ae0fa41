/*
 * Keeps an INI file as a list of text lines, which writes edit in place, plus a parsed index of
 * sections and keys that reads search. Each public read first calls reloadIfChanged(), which reads
 * the file again when its modification time or size differs from the last seen values. Writes edit
 * m_lines, and then flush() re-parses them, writes every line through QSaveFile and records the
 * new time and size. Text passes through fromCp1251/toCp1251 on the way in and out.
 */
#include "inifile.h"
#include "cyrillic.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace common {

IniFile::IniFile(const QString &path, bool readOnly) : m_path(path), m_readOnly(readOnly)
{
    reloadIfChanged();
}

void IniFile::reloadIfChanged() const
{
    QFileInfo fi(m_path);
    const QDateTime stamp = fi.exists() ? fi.lastModified() : QDateTime();
    const qint64 size = fi.exists() ? fi.size() : -1;
    // When the time and size are unchanged, the cached lines and index are kept; a file that never
    // existed stays empty without any attempt to open it.
    if (stamp == m_stamp && size == m_size && (m_size != -1 || !m_sections.isEmpty() || !fi.exists()))
        return;
    m_stamp = stamp;
    m_size = size;
    m_lines.clear();
    QFile f(m_path);
    if (f.open(QIODevice::ReadOnly)) {
        m_lines = fromCp1251(f.readAll()).split(QLatin1Char('\n'));
        // Splitting on LF and chopping a trailing CR accepts both CR LF and bare LF line ends.
        for (QString &line : m_lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        // Text ending in a line break splits into an extra empty element ("a", "b", ""); dropping
        // it keeps flush(), which ends every line with CR LF, from adding a blank line on each
        // write.
        if (!m_lines.isEmpty() && m_lines.constLast().isEmpty())
            m_lines.removeLast();   // the end of the last line
    }
    parse();
}

namespace {

// "[Name]" -> "Name"; an empty string for any other line.
QString sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return QString();
}

bool isComment(const QString &line)
{
    const QString t = line.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char(';'));
}

// The key of a "key=value" line, empty for any other line.
QString keyOf(const QString &line)
{
    if (isComment(line) || !sectionOf(line).isEmpty())
        return QString();
    const int eq = line.indexOf(QLatin1Char('='));
    // eq > 0 needs at least one character before '=', so "=x" has no key; a key made only of
    // blanks trims to empty and is ignored too.
    return eq > 0 ? line.left(eq).trimmed() : QString();
}

}   // namespace

// Repeated headers merge into the first section of that name, and a repeated key keeps its first
// position but takes the later value: "[A] k=1" then "[a] K=2" reads as section A with k=2.
void IniFile::parse() const
{
    m_sections.clear();
    Section *current = nullptr;
    for (const QString &line : std::as_const(m_lines)) {
        if (isComment(line))
            continue;
        const QString name = sectionOf(line);
        if (!name.isEmpty()) {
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
        const QString key = keyOf(line);
        if (key.isEmpty() || !current)
            continue;   // keys above the first section are kept in the file, not read
        // The value is everything after the first '=', so "k = a=b" reads as "a=b".
        const QString val = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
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

// Runs fn(index, sectionName) for every line of the file; sectionName is the section the
// line belongs to (a header belongs to its own section, lines above the first to none).
template <typename Fn>
static void eachLine(const QStringList &lines, Fn fn)
{
    QString current;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = sectionOf(lines.at(i));
        if (!name.isEmpty()) {
            current = name;
            inSection = true;
        }
        fn(i, inSection ? current : QString(), inSection);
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
    // A read-only object skips the write and reports success, so its edits stay in memory only.
    if (m_readOnly)
        return true;
    parse();
    QString text;
    for (const QString &line : std::as_const(m_lines))
        text += line + QLatin1String("\r\n");
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(toCp1251(text)) < 0 || !f.commit()) {
        m_error = f.errorString();
        return false;
    }
    QFileInfo fi(m_path);
    // Recording the written file's time and size stops the next reloadIfChanged() from reading
    // this object's own write back in; the parse above has already updated the index.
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
    // When the file exists and already holds this value, nothing is rewritten, so repeated saves
    // of unchanged values leave the file alone.
    if (m_size >= 0 && contains(section, key) && this->value(section, key) == value)
        return true;
    // Only the lines of that key change; comments, other keys and their spelling stay.
    bool found = false;
    int lastOfSection = -1;
    eachLine(m_lines, [&](int i, const QString &name, bool inSection) {
        if (!inSection || name.compare(section, Qt::CaseInsensitive) != 0)
            return;
        QString &line = m_lines[i];
        // The section's last non-blank, non-comment line (its header if the section is empty)
        // marks where a new key goes, ahead of any trailing blank lines and comments.
        if (!isComment(line))
            lastOfSection = i;
        const QString k = keyOf(line);
        if (k.isEmpty() || k.compare(key, Qt::CaseInsensitive) != 0)
            return;
        const int eq = line.indexOf(QLatin1Char('='));
        qsizetype blanks = 0;
        // The text up to '=' and the blanks after it are kept, so "Port = 10" written with 20
        // becomes "Port = 20"; every line of that key in the section is rewritten.
        while (eq + 1 + blanks < line.size() && line.at(eq + 1 + blanks).isSpace())
            ++blanks;
        line = line.left(eq + 1 + blanks) + value;
        found = true;
    });
    if (!found) {
        if (lastOfSection >= 0) {
            m_lines.insert(lastOfSection + 1, key + QLatin1Char('=') + value);
        } else {
            // A new section goes at the end, with a blank line before it unless one is already
            // there, and a blank line after it.
            if (!m_lines.isEmpty() && !m_lines.constLast().trimmed().isEmpty())
                m_lines << QString();
            m_lines << QLatin1Char('[') + section + QLatin1Char(']') << key + QLatin1Char('=') + value << QString();
        }
    }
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
    // A leading '$' means hexadecimal: "$1F" reads as 31, and write-back then stores "31"; text
    // that does not parse gives def.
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
    // Only True/False in any case and 1/0 are recognised; other text keeps def, and write-back
    // turns "1" into "True".
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        v = true;
    else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        v = false;
    if (writeBack)
        writeBool(section, key, v);
    return v;
}

// Removes the lines for which which(index, section, inSection) holds; false when none did.
template <typename Which>
static bool removeLines(QStringList &lines, Which which)
{
    QList<int> gone;
    eachLine(lines, [&](int i, const QString &name, bool inSection) {
        if (which(i, name, inSection))
            gone << i;
    });
    // Indices are removed from the back, so the ones still waiting keep pointing at the right
    // lines.
    for (auto it = gone.crbegin(); it != gone.crend(); ++it)
        lines.removeAt(*it);
    return !gone.isEmpty();
}

bool IniFile::eraseSection(const QString &section)
{
    reloadIfChanged();
    // Removes the header and every line up to the next header, comments and blanks included, in
    // each block with that name.
    const bool removed = removeLines(m_lines, [&](int, const QString &name, bool inSection) {
        return inSection && name.compare(section, Qt::CaseInsensitive) == 0;
    });
    // When nothing was removed there is nothing to write, and that counts as success.
    return !removed || flush();
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    reloadIfChanged();
    const bool removed = removeLines(m_lines, [&](int i, const QString &name, bool inSection) {
        const QString k = keyOf(m_lines.at(i));
        return inSection && name.compare(section, Qt::CaseInsensitive) == 0 && !k.isEmpty()
               && k.compare(key, Qt::CaseInsensitive) == 0;
    });
    return !removed || flush();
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

}   // namespace common
