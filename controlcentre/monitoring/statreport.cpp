/*
 * Builds the statistics workbook from an .xlsx template and a database query. readTemplate opens
 * the template as a zip and finds its first sheet through the workbook and its relationships. From
 * that sheet it takes the one row of "Main.<field>" placeholders, an optional "Title" cell and the
 * fixed cells above. writeReport places the period and crate lines under the title and opens a
 * constant-memory workbook through Writer. pipeRows then streams query rows into it on a second
 * thread, starting continuation sheets at the row limit. The file is written under a temporary
 * name and renamed onto the target only when everything succeeded.
 */
#include "monitoring/statreport.h"
#include "monitoring/xlsxdeflate.h"

#include "common/programfolder.h"
#include "database/ziparchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace statreport {

namespace {

// The namespace of the r:id attribute that links a sheet element in workbook.xml to its
// relationship.
const QLatin1String kRelNs("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// ------------------------------------------------------------ template reading

// A member of the template; false when missing, unreadable or larger than 256 MiB.
bool readMember(const vdb::ZipReader &z, const QString &name, QByteArray *out)
{
    // readAll reports success with an empty error text. The size limit is passed to it.
    return z.readAll(name, out, 256 * 1024 * 1024).isEmpty();
}

// "AB12" -> row 11, column 27.
bool parseCellRef(QStringView ref, int *row, int *col)
{
    // Letters are read as base 26 without a zero digit. "AB" is 1 * 26 + 2 = 28, and "12" is row
    // 12; both are made 0-based below. Columns past 16384 and rows past 1048576, the sheet limits
    // of the format, are refused.
    int c = 0, i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        const char16_t ch = ref[i].toUpper().unicode();
        if (ch < u'A' || ch > u'Z')
            return false;
        c = c * 26 + (ch - u'A' + 1);
        ++i;
        if (c > 16384)
            return false;
    }
    // A reference with no letters, or with nothing after them, is refused.
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > 1048576)
        return false;
    *row = r - 1;
    *col = c - 1;
    return true;
}

// Text of every <t> under the current element, up to its end.
QString collectText(QXmlStreamReader &x)
{
    QString s;
    // depth counts the elements open below the caller's start element. readElementText and
    // skipCurrentElement consume their own end tag, hence the decrements. For example,
    // <si><r><t>a</t></r><t>b</t></si> yields "ab".
    int depth = 1;
    while (depth > 0 && !x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            ++depth;
            if (x.name() == QLatin1String("t")) {
                s += x.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;
            } else if (x.name() == QLatin1String("rPh")) {
                x.skipCurrentElement();   // phonetic hints are not cell text
                --depth;
            }
        } else if (x.isEndElement()) {
            --depth;
        }
    }
    return s;
}

QString xmlError(const QString &member, const QXmlStreamReader &x)
{
    return QStringLiteral("Шаблон поврежден: %1, строка %2: %3").arg(member).arg(x.lineNumber()).arg(x.errorString());
}

}   // namespace

// Search order: the program folder's Templates first. Then either the folder named by
// VELTRAS_TEMPLATES alone, or the folder beside the executable followed by the installed share
// folder. If nothing is found, the program-folder path is returned anyway, so that readTemplate's
// "not found" message names it.
QString templatePath()
{
    const QString name = QStringLiteral("Statistic-.xlsx");
    const QString own = common::programFile(QStringLiteral("Templates/") + name);
    if (QFileInfo(own).isFile())
        return own;
    QStringList shipped;
    if (qEnvironmentVariableIsSet("VELTRAS_TEMPLATES")) {
        shipped << qEnvironmentVariable("VELTRAS_TEMPLATES");
    } else {
        shipped << QCoreApplication::applicationDirPath() + QStringLiteral("/Templates");
        if (const QString share = common::installedShareFolder(); !share.isEmpty())
            shipped << share + QStringLiteral("/Templates");
    }
    for (const QString &folder : shipped) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return own;
}

QString reportTitle(const std::optional<QDate> &from, const std::optional<QDate> &to)
{
    QString t = QStringLiteral("Статистика работы");
    if (from)
        t += QStringLiteral(" c ") + from->toString(QStringLiteral("yyyy-MM-dd"));
    if (to)
        t += QStringLiteral(" по ") + to->toString(QStringLiteral("yyyy-MM-dd"));
    return t;
}

QString reportFileName(const QDateTime &when)
{
    const QString folder = common::programFile(QStringLiteral("Reports"));
    QDir().mkpath(folder);
    const QString base = QStringLiteral("Statistic-") + when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    QString path = folder + QLatin1Char('/') + base + QStringLiteral(".xlsx");
    // If the name is taken, "-2", "-3" and so on are appended before ".xlsx" until a name is free.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + base + QStringLiteral("-%1.xlsx").arg(n);
    return path;
}

QString readTemplate(const QString &path, Template *out)
{
    *out = Template();
    if (!QFileInfo(path).isFile())
        return QStringLiteral("Не найден шаблон отчета %1").arg(QDir::toNativeSeparators(path));
    vdb::ZipReader z;
    if (const QString why = z.open(path, false); !why.isEmpty())
        return QStringLiteral("Шаблон отчета %1 не читается: %2").arg(QDir::toNativeSeparators(path), why);

    // The first sheet of the workbook and its part.
    QByteArray data;
    if (!readMember(z, QStringLiteral("xl/workbook.xml"), &data))
        return QStringLiteral("Шаблон отчета %1 не является книгой .xlsx").arg(QDir::toNativeSeparators(path));
    QString relId;
    {
        QXmlStreamReader x(data);
        // The loop ends once relId is set, so only the first sheet with an id is used.
        while (!x.atEnd() && relId.isEmpty()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("sheet")) {
                out->sheetName = x.attributes().value(QLatin1String("name")).toString();
                relId = x.attributes().value(kRelNs, QLatin1String("id")).toString();
            }
        }
        if (x.hasError())
            return xmlError(QStringLiteral("xl/workbook.xml"), x);
    }
    if (relId.isEmpty())
        return QStringLiteral("В шаблоне отчета нет листов");
    QString sheetPart;
    if (!readMember(z, QStringLiteral("xl/_rels/workbook.xml.rels"), &data))
        return QStringLiteral("Шаблон отчета поврежден: нет xl/_rels/workbook.xml.rels");
    {
        QXmlStreamReader x(data);
        while (!x.atEnd() && sheetPart.isEmpty()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("Relationship")
                && x.attributes().value(QLatin1String("Id")) == relId)
                sheetPart = x.attributes().value(QLatin1String("Target")).toString();
        }
        if (x.hasError())
            return xmlError(QStringLiteral("xl/_rels/workbook.xml.rels"), x);
    }
    if (sheetPart.isEmpty())
        return QStringLiteral("Шаблон отчета поврежден: не найден первый лист");
    // A Target is relative to xl/ unless it starts with '/'. For example, "worksheets/sheet1.xml"
    // becomes "xl/worksheets/sheet1.xml".
    sheetPart = sheetPart.startsWith(QLatin1Char('/')) ? sheetPart.mid(1) : QStringLiteral("xl/") + sheetPart;

    // Shared strings (a workbook without text has none).
    QStringList shared;
    // A missing shared-strings part is not an error. Only a part that is present and malformed
    // fails.
    if (readMember(z, QStringLiteral("xl/sharedStrings.xml"), &data)) {
        QXmlStreamReader x(data);
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("si"))
                shared << collectText(x);
        }
        if (x.hasError())
            return xmlError(QStringLiteral("xl/sharedStrings.xml"), x);
    }

    if (!readMember(z, sheetPart, &data))
        return QStringLiteral("Шаблон отчета поврежден: нет %1").arg(sheetPart);
    QVector<Cell> cells;
    {
        QXmlStreamReader x(data);
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            if (x.name() == QLatin1String("col")) {
                const QXmlStreamAttributes a = x.attributes();
                const int mn = a.value(QLatin1String("min")).toInt(), mx = a.value(QLatin1String("max")).toInt();
                bool ok = false;
                const double w = a.value(QLatin1String("width")).toDouble(&ok);
                // The file holds the width with the cell padding (5 pixels of 7-pixel
                // digits); the writer adds it again.
                const double chars = w * 7 >= 12 ? w - 5.0 / 7 : w * 7 / 12;
                // A width that cannot be read is ignored. One col element sets at most 256
                // columns.
                if (ok && w >= 0 && mn >= 1 && mx >= mn && mx <= 16384)
                    for (int c = mn; c <= mx && c <= mn + 255; ++c)
                        out->columnWidths.insert(c - 1, chars);
            } else if (x.name() == QLatin1String("c")) {
                const QXmlStreamAttributes a = x.attributes();
                Cell cell;
                if (!parseCellRef(a.value(QLatin1String("r")), &cell.row, &cell.col))
                    return QStringLiteral("Шаблон отчета поврежден: ячейка без адреса");
                const QString type = a.value(QLatin1String("t")).toString();
                QString v;
                QString inl;
                // The cell's children are read up to its own end tag. v is the stored value and is
                // elements are inline text.
                while (!x.atEnd()) {
                    x.readNext();
                    if (x.isEndElement() && x.name() == QLatin1String("c"))
                        break;
                    if (x.isStartElement() && x.name() == QLatin1String("v"))
                        v = x.readElementText();
                    else if (x.isStartElement() && x.name() == QLatin1String("is"))
                        inl = collectText(x);
                }
                // "s" holds an index into the shared strings, which is checked against their
                // count. "inlineStr" uses the inline text. Any other type keeps the raw v text.
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int i = v.toInt(&ok);
                    if (!ok || i < 0 || i >= shared.size())
                        return QStringLiteral("Шаблон отчета поврежден: неверная ссылка на строку");
                    cell.text = shared.at(i);
                } else if (type == QLatin1String("inlineStr")) {
                    cell.text = inl;
                } else {
                    cell.text = v;
                }
                // Cells with no text are left out of everything that follows.
                if (!cell.text.isEmpty())
                    cells.push_back(cell);
            }
        }
        if (x.hasError())
            return xmlError(sheetPart, x);
    }

    // Placeholders: one row of "Main.<field>".
    const QString prefix = QStringLiteral("Main.");
    int dataRow = -1;
    for (const Cell &c : std::as_const(cells)) {
        // Placeholders are matched after trimming, and the prefix is matched case-insensitively.
        // Each is stored under the canonical name from fieldNames, so that later lookups by name
        // find it.
        const QString t = c.text.trimmed();
        if (!t.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString field = t.mid(prefix.size());
        const int f = stats::fieldIndex(field);
        if (f < 0)
            return QStringLiteral("Неизвестное поле шаблона: %1").arg(t);
        if (dataRow >= 0 && c.row != dataRow)
            return QStringLiteral("Поля Main. шаблона должны стоять в одной строке");
        dataRow = c.row;
        out->fields.push_back({c.row, c.col, stats::fieldNames().at(f)});
    }
    if (dataRow < 0)
        return QStringLiteral("В шаблоне отчета нет полей Main.");
    // Sorted by column, so Writer lays out its columns left to right.
    std::sort(out->fields.begin(), out->fields.end(), [](const Cell &a, const Cell &b) { return a.col < b.col; });
    out->dataRow = dataRow;
    for (const Cell &c : std::as_const(cells)) {
        const QString t = c.text.trimmed();
        // The Title cell is optional, and a later Title cell replaces an earlier one. Other cells
        // at or below the data row are dropped.
        if (t == QLatin1String("Title")) {
            if (c.row >= dataRow)
                return QStringLiteral("Поле Title шаблона должно стоять выше полей Main.");
            out->title = c;
        } else if (c.row < dataRow) {
            out->fixed.push_back(c);
        }
    }
    // Row-then-column order gives the fixed cells in the order the constant-memory writer needs.
    std::sort(out->fixed.begin(), out->fixed.end(),
              [](const Cell &a, const Cell &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    return QString();
}

// ------------------------------------------------------------ workbook writing

namespace {

// Longest text a cell holds.
constexpr int kCellTextLimit = 32767;

// The lines under the heading: the period of the report and the crates it covers.
QStringList headingLines(const stats::Filter &filter, const QVector<stats::KraitItem> &crates)
{
    // The result is "Период: с A по B", either bound alone, or "весь журнал" when neither is set.
    const QString day = QStringLiteral("yyyy-MM-dd");
    QString period = QStringLiteral("Период:");
    if (filter.from)
        period += QStringLiteral(" с ") + filter.from->toString(day);
    if (filter.to)
        period += QStringLiteral(" по ") + filter.to->toString(day);
    if (!filter.from && !filter.to)
        period += QStringLiteral(" весь журнал");

    QString list = QStringLiteral("Пункты связи (%1): ").arg(crates.size());
    if (crates.isEmpty())
        list += QStringLiteral("не выбраны");
    // Each crate is listed by name, with its serial number in parentheses when it has one.
    // Building stops once the text passes the cell limit.
    for (int i = 0; i < crates.size(); ++i) {
        const stats::KraitItem &k = crates.at(i);
        if (i > 0)
            list += QStringLiteral(", ");
        list += k.serno.isEmpty() ? k.name : QStringLiteral("%1 (%2)").arg(k.name, k.serno);
        if (list.size() > kCellTextLimit)
            break;
    }
    if (list.size() > kCellTextLimit)
        list = list.left(kCellTextLimit - 1) + QChar(0x2026);
    return {period, list};
}

// Places the heading lines in the rows under the "Title" cell, in its column (at the top,
// over the first field, when the template has no heading). When the template keeps fewer
// empty rows there than there are lines, everything below the heading moves down, so
// that no cell of the template is covered or lost.
QVector<Cell> placeHeading(Template &t, const QStringList &lines)
{
    // With no Title cell, the lines start at row 0.
    const int first = t.title ? t.title->row + 1 : 0;
    const int col = t.title ? t.title->col : (t.fields.isEmpty() ? 0 : t.fields.constFirst().col);
    // occupied is the first fixed row at or below the first heading row, or the data row if none
    // is nearer.
    int occupied = t.dataRow;
    for (const Cell &c : std::as_const(t.fixed))
        if (c.row >= first)
            occupied = qMin(occupied, c.row);
    // For example, a title at row 0 gives first = 1. With two lines and the nearest fixed cell at
    // row 2, shift is 1 + 2 - 2 = 1, and every later cell moves down one row. With that cell at
    // row 3, nothing moves.
    const int shift = qMax(0, first + int(lines.size()) - occupied);
    // The template is changed in place. writeReport calls this before building Writer, so the
    // writer sees the shifted rows.
    if (shift > 0) {
        for (Cell &c : t.fixed)
            if (c.row >= first)
                c.row += shift;
        for (Cell &f : t.fields)
            f.row += shift;
        t.dataRow += shift;
    }
    QVector<Cell> out;
    for (int i = 0; i < lines.size(); ++i)
        out.push_back({first + i, col, lines.at(i)});
    return out;
}

enum class Kind { Number, Date, Text, Koeff };

// The kind is chosen by field name: "eventdate" is a date, "Koeff" a coefficient, names and serial
// numbers text, and everything else a number.
Kind kindOf(const QString &field)
{
    if (field == QLatin1String("eventdate"))
        return Kind::Date;
    if (field == QLatin1String("Koeff"))
        return Kind::Koeff;
    if (field == QLatin1String("name") || field == QLatin1String("serno") || field.endsWith(QLatin1String("name")))
        return Kind::Text;
    return Kind::Number;
}

class Writer
{
public:
    // Writer keeps references to the template, heading and options, so all three must outlive it.
    Writer(const Template &t, const QVector<Cell> &heading, const Options &o) : m_t(t), m_heading(heading), m_o(o)
    {
        // The captions: the lowest row of fixed cells above the data over the data's columns.
        for (const Cell &c : m_t.fixed)
            if (c.row < m_t.dataRow && !m_t.fields.isEmpty() && c.col >= m_t.fields.constFirst().col
                && c.col <= m_t.fields.constLast().col)
                m_captionRow = qMax(m_captionRow, c.row);
    }
    ~Writer()
    {
        // close() sets m_wb to null. It is still set here only if close() was never reached.
        if (m_wb)
            workbook_close(m_wb);   // only after a failure: the caller removes the file
    }

    QString open(const QString &file)
    {
        lxw_workbook_options opts{};
        // Constant memory requires each sheet's rows to be written in order. That is why newSheet
        // sorts its top cells and the data follows them row by row. Zip64 allows very large files.
        opts.constant_memory = LXW_TRUE;
        opts.use_zip64 = LXW_TRUE;
        m_file = file.toUtf8();
        m_wb = workbook_new_opt(m_file.constData(), &opts);
        if (!m_wb)
            return QStringLiteral("Не удалось начать книгу");
        m_bold = workbook_add_format(m_wb);
        format_set_bold(m_bold);
        m_titleFormat = workbook_add_format(m_wb);
        format_set_bold(m_titleFormat);
        format_set_font_size(m_titleFormat, 14);
        m_date = workbook_add_format(m_wb);
        format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
        m_koeff = workbook_add_format(m_wb);
        format_set_num_format(m_koeff, "0E+00");
        // These three vectors run in parallel, one entry per template field: target column, value
        // kind, and field index for Row::field.
        for (const Cell &f : m_t.fields) {
            m_columns.push_back(f.col);
            m_kinds.push_back(kindOf(f.text));
            m_fields.push_back(stats::fieldIndex(f.text));
        }
        return newSheet();
    }

    // Rows ready for the workbook: per cell a number, or an offset into the batch's text
    // (UTF-8, each text ended by a zero byte), or nothing. Filled on the reading thread,
    // so that the writing thread only writes.
    struct Batch
    {
        // Each Value is either a number (text is kNumber), an offset into the batch text, or
        // kAbsent, which leaves the cell empty. Valid offsets are never negative, so the two
        // markers cannot clash with them.
        struct Value
        {
            double number = 0;
            qint64 text = kNumber;
        };
        static constexpr qint64 kNumber = -1, kAbsent = -2;
        std::vector<Value> values;   // rows x columns
        std::string text;
        size_t rows = 0;
    };

    void prepare(const stats::Row &r, Batch &b) const
    {
        for (int i = 0; i < m_columns.size(); ++i) {
            Batch::Value v;
            switch (m_kinds.at(i)) {
            case Kind::Date:
                // The date is written as a number and appears as a date through m_date.
                v.number = r.eventDate;
                break;
            case Kind::Koeff:
                if (r.koeff)
                    v.number = *r.koeff;
                else
                    v.text = Batch::kAbsent;
                break;
            case Kind::Text: {
                const QString s = r.field(m_fields.at(i)).toString();
                if (s.isEmpty()) {
                    v.text = Batch::kAbsent;
                } else {
                    // An offset is stored instead of a pointer because later appends may move the
                    // string. The trailing zero lets add pass a C string straight into the text.
                    v.text = qint64(b.text.size());
                    const QByteArray u = s.toUtf8();
                    b.text.append(u.constData(), size_t(u.size()));
                    b.text.push_back('\0');
                }
                break;
            }
            case Kind::Number: {
                const QVariant f = r.field(m_fields.at(i));
                if (f.isNull())
                    v.text = Batch::kAbsent;
                else
                    v.number = f.toDouble();
                break;
            }
            }
            b.values.push_back(v);
        }
        ++b.rows;
    }

    QString add(const Batch &b, size_t index)
    {
        // At the row limit, the current sheet gets its name and filter, and a continuation sheet
        // begins at the data row. For example, with a limit of 100 and the data row at 3, each
        // sheet takes 97 rows.
        if (m_row >= m_o.sheetRowLimit) {
            finishSheet();
            const QString err = newSheet();
            if (!err.isEmpty())
                return err;
        }
        const lxw_row_t row = lxw_row_t(m_row);
        // Row index of the batch times the column count gives that row's first value.
        const Batch::Value *v = b.values.data() + index * size_t(m_columns.size());
        for (int i = 0; i < m_columns.size(); ++i, ++v) {
            if (v->text == Batch::kAbsent)
                continue;
            const lxw_col_t col = lxw_col_t(m_columns.at(i));
            lxw_error e = LXW_NO_ERROR;
            switch (m_kinds.at(i)) {
            case Kind::Date:
                e = worksheet_write_number(m_ws, row, col, v->number, m_date);
                break;
            case Kind::Koeff:
                e = worksheet_write_number(m_ws, row, col, v->number, m_koeff);
                break;
            case Kind::Text:
                e = worksheet_write_string(m_ws, row, col, b.text.data() + v->text, nullptr);
                break;
            case Kind::Number:
                e = worksheet_write_number(m_ws, row, col, v->number, nullptr);
                break;
            }
            if (e != LXW_NO_ERROR)
                return QString::fromUtf8(lxw_strerror(e));
        }
        ++m_row;
        ++m_sheetRows;
        return QString();
    }

    QString close()
    {
        // The last sheet is finished before the workbook is written out.
        finishSheet();
        const lxw_error e = workbook_close(m_wb);
        m_wb = nullptr;
        if (e != LXW_NO_ERROR)
            return QStringLiteral("Не удалось записать книгу: %1").arg(QString::fromUtf8(lxw_strerror(e)));
        return QString();
    }

private:
    QString sheetName() const
    {
        QString base = m_t.sheetName.isEmpty() ? QStringLiteral("Лист1") : m_t.sheetName;
        if (m_sheets == 0)
            return base;
        const QString suffix = QStringLiteral(" (%1)").arg(m_sheets + 1);
        // A sheet name holds at most 31 characters, so the base is shortened to fit the suffix. A
        // 30-character base with " (2)" keeps 27 characters.
        return base.left(31 - suffix.size()) + suffix;
    }

    QString newSheet()
    {
        // Checked for every sheet, because a template whose data row reaches the limit leaves no
        // room for rows.
        if (m_o.sheetRowLimit <= m_t.dataRow)
            return QStringLiteral("Под данные не остается строк листа");
        m_name = sheetName();
        m_ws = workbook_add_worksheet(m_wb, m_name.toUtf8().constData());
        if (!m_ws)
            return QStringLiteral("Недопустимое имя листа: %1").arg(m_name);
        // The rows of the sheet go to a temporary file until the workbook is closed; a
        // large buffer saves most of the system calls (nothing is written to it yet).
        if (m_ws->optimize_tmpfile)
            std::setvbuf(m_ws->optimize_tmpfile, nullptr, _IOFBF, 1 << 20);
        ++m_sheets;
        // The template's column widths are repeated on each sheet.
        for (auto it = m_t.columnWidths.cbegin(); it != m_t.columnWidths.cend(); ++it)
            worksheet_set_column(m_ws, lxw_col_t(it.key()), lxw_col_t(it.key()), it.value(), nullptr);
        // Fixed cells, the heading and its lines, row by row (constant memory writes rows
        // in order).
        struct Top
        {
            Cell cell;
            lxw_format *format;
        };
        QVector<Top> top;
        // Fixed cells are bold, the title takes options.title in 14-point bold, and heading lines
        // are plain.
        for (const Cell &c : m_t.fixed)
            top.push_back({c, m_bold});
        if (m_t.title)
            top.push_back({{m_t.title->row, m_t.title->col, m_o.title}, m_titleFormat});
        for (const Cell &c : m_heading)
            top.push_back({c, nullptr});
        std::sort(top.begin(), top.end(), [](const Top &a, const Top &b) {
            return a.cell.row != b.cell.row ? a.cell.row < b.cell.row : a.cell.col < b.cell.col;
        });
        for (const Top &t : std::as_const(top)) {
            const QByteArray text = t.cell.text.toUtf8();
            const lxw_error e =
                worksheet_write_string(m_ws, lxw_row_t(t.cell.row), lxw_col_t(t.cell.col), text.constData(), t.format);
            if (e != LXW_NO_ERROR)
                return QString::fromUtf8(lxw_strerror(e));
        }
        // Everything above the data stays in view while the rows scroll.
        if (m_t.dataRow > 0)
            worksheet_freeze_panes(m_ws, lxw_row_t(m_t.dataRow), 0);
        // Data rows of each sheet start at the template's data row.
        m_row = m_t.dataRow;
        m_sheetRows = 0;
        return QString();
    }

    // The sheet just finished: "Main" over its data, a workbook name for the first sheet, a
    // name of the sheet itself for the continuation sheets; the filter from the captions
    // down to its last row.
    void finishSheet()
    {
        if (!m_ws || m_columns.isEmpty())
            return;
        char range[64];
        // For example, a data row of 5 and 10 rows give last = 14. An empty sheet still gets a
        // one-row range.
        const qint64 last = m_t.dataRow + qMax<qint64>(m_sheetRows, 1) - 1;
        if (m_captionRow >= 0)
            worksheet_autofilter(m_ws, lxw_row_t(m_captionRow), lxw_col_t(m_columns.constFirst()), lxw_row_t(last),
                                 lxw_col_t(m_columns.constLast()));
        // The range is absolute, for example $A$6:$D$15 for columns 0 to 3.
        lxw_rowcol_to_range_abs(range, lxw_row_t(m_t.dataRow), lxw_col_t(m_columns.constFirst()), lxw_row_t(last),
                                lxw_col_t(m_columns.constLast()));
        QString quoted = m_name;
        // Apostrophes are doubled, as required inside a quoted sheet name in a formula.
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        const QByteArray formula = QStringLiteral("='%1'!%2").arg(quoted, QLatin1String(range)).toUtf8();
        // The first sheet defines a workbook-wide "Main". Each continuation sheet gets a "Main"
        // local to that sheet.
        const QByteArray name =
            m_sheets == 1 ? QByteArrayLiteral("Main") : (QStringLiteral("'%1'!Main").arg(quoted)).toUtf8();
        workbook_define_name(m_wb, name.constData(), formula.constData());
    }

    const Template &m_t;
    const QVector<Cell> &m_heading;
    const Options &m_o;
    int m_captionRow = -1;
    QByteArray m_file;
    lxw_workbook *m_wb = nullptr;
    lxw_worksheet *m_ws = nullptr;
    lxw_format *m_bold = nullptr, *m_titleFormat = nullptr, *m_date = nullptr, *m_koeff = nullptr;
    QVector<int> m_columns;
    QVector<Kind> m_kinds;
    QVector<int> m_fields;
    QString m_name;
    int m_sheets = 0;
    qint64 m_row = 0;
    qint64 m_sheetRows = 0;
};

// The query runs on the caller's thread (it owns the connection) while the rows go into
// the workbook on a second thread, in batches through a short queue: reading and
// formatting overlap. Progress is reported on the caller's thread only.
QString pipeRows(QSqlDatabase &db, const stats::Filter &filter, const Options &options, Writer &w, qint64 *written)
{
    using Batch = Writer::Batch;
    // At most 4 batches of 2048 rows wait in the queue, which bounds the memory the reader can run
    // ahead by.
    constexpr size_t kBatchRows = 2048;
    constexpr size_t kQueuedBatches = 4;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> queue;
    bool finished = false;   // no more batches (set by the reader)
    bool failed = false;     // a row could not be written (set by the writer)
    bool stopped = false;    // the writer has returned
    QString rowError;
    std::atomic<qint64> done{0};

    auto writeBatches = [&] {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex);
                // The writer returns only when the queue is empty and the reader has set finished.
                changed.wait(lock, [&] { return !queue.empty() || finished; });
                if (queue.empty())
                    return;
                batch = std::move(queue.front());
                queue.pop_front();
            }
            // Notified after the pop, so a reader waiting on a full queue can hand the next batch.
            changed.notify_all();
            for (size_t i = 0; i < batch.rows; ++i) {
                QString e = w.add(batch, i);
                if (!e.isEmpty()) {
                    std::lock_guard lock(mutex);
                    rowError = std::move(e);
                    failed = true;
                    // Clearing the queue and setting failed make the next hand return false, which
                    // ends the query callback.
                    queue.clear();
                    changed.notify_all();
                    return;
                }
                done.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    std::thread writer([&] {
        writeBatches();
        std::lock_guard lock(mutex);
        // stopped is set only after writeBatches returns. The progress loop below waits for it.
        stopped = true;
        changed.notify_all();
    });

    // Hands a batch to the writer, waiting while the queue is full; false once it failed.
    auto hand = [&](Batch &&b) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return queue.size() < kQueuedBatches || failed; });
        if (failed)
            return false;
        queue.push_back(std::move(b));
        changed.notify_all();
        return true;
    };

    qint64 total = 0, read = 0;
    bool totalKnown = false;
    Batch batch;
    const QString readError = stats::readReport(
        db, filter,
        [&](const stats::Row &r) {
            // Progress is reported once as 0 of total when the first row arrives.
            if (!totalKnown) {
                totalKnown = true;
                if (options.progress)
                    options.progress(0, total);
            }
            w.prepare(r, batch);
            if (batch.rows == kBatchRows) {
                if (!hand(std::move(batch)))
                    return false;
                // The moved-from batch is replaced with a fresh, empty one.
                batch = Batch();
            }
            // Every 4096 rows read, progress shows the number of rows already written, not the
            // number read.
            if (options.progress && ++read % 4096 == 0)
                options.progress(done.load(std::memory_order_relaxed), total);
            return true;
        },
        &total);
    // Only the remainder of a successful read is handed on. A failure of hand shows up through
    // failed below.
    if (readError.isEmpty() && batch.rows > 0)
        hand(std::move(batch));
    {
        std::lock_guard lock(mutex);
        finished = true;
        if (!readError.isEmpty())
            queue.clear();   // the report fails: the rest need not be written
    }
    changed.notify_all();
    // The writer's tail, with progress while it lasts.
    if (options.progress) {
        std::unique_lock lock(mutex);
        // The lock is released while progress runs, so the writer is never held up by the
        // callback.
        while (!changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopped; })) {
            lock.unlock();
            options.progress(done.load(std::memory_order_relaxed), total);
            lock.lock();
        }
    }
    writer.join();
    *written = done.load();
    // A read error is reported before a write error.
    if (!readError.isEmpty())
        return readError;
    if (failed)
        return rowError;
    if (options.progress)
        options.progress(*written, total);
    return QString();
}

}   // namespace

QString writeReport(QSqlDatabase &db, const stats::Filter &filter, const Options &options, qint64 *rows)
{
    // The count is zeroed first, so every early return leaves 0.
    if (rows)
        *rows = 0;
    Template t;
    QString err = readTemplate(options.templatePath, &t);
    if (!err.isEmpty())
        return err;
    const QFileInfo target(options.outputPath);
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("Нет папки %1").arg(QDir::toNativeSeparators(folder));

    // The workbook is written under a temporary name beside the target and renamed when
    // complete, so a failure leaves no half-written file.
    QTemporaryFile part(folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    part.setAutoRemove(true);
    if (!part.open())
        return QStringLiteral("Нельзя записать в папку %1: %2")
            .arg(QDir::toNativeSeparators(folder), part.errorString());
    // Only the name is kept. The workbook library writes the file itself, and auto-removal deletes
    // it on every failed return.
    part.close();
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);

    const QVector<stats::KraitItem> crates = stats::kraitsOfKeys(db, filter.kraits, &err);
    if (!err.isEmpty())
        return err;
    // This may move the template's fields and data row down, so it must run before Writer is
    // built.
    const QVector<Cell> heading = placeHeading(t, headingLines(filter, crates));

    qint64 written = 0;
    {
        // The block ends Writer before the rename. On failure, its destructor closes the workbook
        // while the temporary still exists.
        Writer w(t, heading, options);
        err = w.open(part.fileName());
        if (err.isEmpty())
            err = pipeRows(db, filter, options, w, &written);
        if (err.isEmpty()) {
            fastDeflateMembers();   // keeps the deflate-level override linked in
            err = w.close();
        }
    }
    if (!err.isEmpty())
        return err;
    // QFile::rename does not overwrite, so an existing report of the same name is removed first.
    QFile::remove(options.outputPath);
    if (!QFile::rename(part.fileName(), options.outputPath))
        return QStringLiteral("Не удалось сохранить %1").arg(QDir::toNativeSeparators(options.outputPath));
    // The temporary now serves as the report, so it must not be removed when part goes out of
    // scope.
    part.setAutoRemove(false);
    if (rows)
        *rows = written;
    return QString();
}

}   // namespace statreport
