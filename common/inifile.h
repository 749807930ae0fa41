#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <QPair>
#include <QDateTime>

namespace common {

// An INI file in the system's way: sections and keys keep their order, keys compare
// without regard to case, the text is single-byte Cyrillic with CR LF lines. Every
// write goes to disk at once (atomically, through a temporary file), and a read sees
// changes another IniFile object made to the same file. A write changes only the lines
// of its key (or adds one): the operator's comments, blank lines, lines above the first
// section and the other keys stay as they were.
//
// The read* functions with write-back (the default) store the value in force, so a
// missing or malformed key ends up in the file with the value the program used.
// Booleans are written "True"/"False"; "1"/"0" are also read.
class IniFile
{
public:
    explicit IniFile(const QString &path, bool readOnly = false);

    QString fileName() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }

    QString readString(const QString &section, const QString &key, const QString &def, bool writeBack = true);
    int readInteger(const QString &section, const QString &key, int def, bool writeBack = true);
    bool readBool(const QString &section, const QString &key, bool def, bool writeBack = true);

    // Plain reads that never write (the value or the default).
    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &def = QString()) const;

    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);

    bool eraseSection(const QString &section);
    bool deleteKey(const QString &section, const QString &key);
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    // Text of the last failed write, empty when all writes succeeded.
    QString lastError() const { return m_error; }

    static QString boolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

private:
    struct Section
    {
        QString name;
        QVector<QPair<QString, QString>> entries;
    };
    void reloadIfChanged() const;
    void parse() const;
    bool flush();
    Section *findSection(const QString &name, bool create);
    const Section *findSection(const QString &name) const;

    QString m_path;
    bool m_readOnly;
    mutable QStringList m_lines;   // the file as read and edited, without line ends
    mutable QVector<Section> m_sections;
    mutable QDateTime m_stamp;
    mutable qint64 m_size = -1;
    QString m_error;
};

}   // namespace common
