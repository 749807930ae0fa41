/*
 * Opens the workbook zip once in the constructor and reads four kinds of members in a fixed order:
 * styles, shared strings, the workbook, then sheet1.xml, sheet2.xml and so on. The first two build
 * lookup tables that the sheet pass needs. A cell's style index selects an xf entry, that entry's
 * numFmtId selects a format code, and a shared-string index selects the text. Results land in
 * plain value structs that tests query after construction; a non-empty error marks a failed read.
 */
#pragma once
// Reads back what the tests need of an .xlsx workbook: sheet names, defined names and,
// per sheet, every cell with its type, value and number format, the pane and the filter.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <zip.h>

struct XlsxCell
{
    QString type;     // "n" number, "s"/"inlineStr"/"str" text
    QString text;     // resolved text, or the number as written
    QString format;   // number format code ("General" when none)
    double number() const { return text.toDouble(); }
};

struct XlsxSheet
{
    QString name;
    // QMap orders keys by row, then column, so iteration walks the sheet row by row.
    QMap<QPair<int, int>, XlsxCell> cells;   // (row, col), 0-based
    // Column index (0-based) to the width written on its col element.
    QMap<int, double> widths;
    QMap<QString, QString> pane;   // attributes of <pane/> (xSplit, ySplit, topLeftCell, state)
    QString autoFilter;            // ref of <autoFilter/>, empty when none
    // The pointer refers into cells and stays valid only while that map is not modified.
    const XlsxCell *cell(int row, int col) const
    {
        auto it = cells.find({row, col});
        return it == cells.end() ? nullptr : &it.value();
    }
    // Text of a cell, "<no cell>" when there is none (a failed comparison shows it).
    QString text(int row, int col) const
    {
        const XlsxCell *c = cell(row, col);
        return c ? c->text : QStringLiteral("<no cell>");
    }
    // Returns -1 for a sheet with no cells.
    int lastRow() const
    {
        int r = -1;
        for (auto it = cells.cbegin(); it != cells.cend(); ++it)
            r = qMax(r, it.key().first);
        return r;
    }
};

struct XlsxBook
{
    // Stays empty when every member opened and parsed; otherwise holds the last failure seen.
    QString error;
    QVector<XlsxSheet> sheets;
    // A sheet-local name is keyed by its sheet's name, "!" and the name; a global name is keyed by
    // the name alone.
    QMap<QString, QString> names;   // "Main" / "Sheet (2)!Main" -> formula

    // Sets ok only when the member exists, opens and is read in full; on any failure the bytes may
    // be empty or partial.
    static QByteArray member(zip_t *z, const QString &name, bool *ok)
    {
        *ok = false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(z, name.toUtf8().constData(), 0, &st) != 0)
            return {};
        zip_file_t *f = zip_fopen(z, name.toUtf8().constData(), 0);
        if (!f)
            return {};
        QByteArray b(qsizetype(st.size), 0);
        *ok = zip_fread(f, b.data(), st.size) == zip_int64_t(st.size);
        zip_fclose(f);
        return b;
    }

    // Letters are read as base 26 with A = 1, e.g. "AA3" gives c = 26 + 1 = 27, so col 26 and row
    // 2. Fails when there are no letters or no row digits.
    static bool ref(QStringView r, int *row, int *col)
    {
        int c = 0, i = 0;
        while (i < r.size() && r[i].isLetter())
            c = c * 26 + (r[i++].unicode() - 'A' + 1);
        bool ok = false;
        *row = r.mid(i).toInt(&ok) - 1;
        *col = c - 1;
        return ok && c > 0;
    }

    // Concatenates every t element up to the given end tag, so rich-text runs inside one string
    // come out joined.
    static QString textOf(QXmlStreamReader &x, const QString &endName)
    {
        QString s;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isEndElement() && x.name() == endName)
                break;
            if (x.isStartElement() && x.name() == QLatin1String("t"))
                s += x.readElementText();
        }
        return s;
    }

    explicit XlsxBook(const QString &path)
    {
        int zerr = 0;
        zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &zerr);
        if (!z) {
            error = QStringLiteral("cannot open %1 (%2)").arg(path).arg(zerr);
            return;
        }
        bool ok = false;
        // Number formats: built-in 0 and 22 plus the workbook's own.
        QHash<int, QString> fmts{{0, "General"}, {22, "m/d/yy h:mm"}};
        // Position is the cell style index (a cell's s attribute); value is that style's numFmtId.
        QVector<int> xfs;
        // A missing styles member leaves only the two built-in formats and no xf entries.
        QByteArray b = member(z, "xl/styles.xml", &ok);
        {
            QXmlStreamReader x(b);
            bool inXfs = false;
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("numFmt"))
                    fmts.insert(x.attributes().value("numFmtId").toInt(),
                                x.attributes().value("formatCode").toString());
                else if (x.isStartElement() && x.name() == QLatin1String("cellXfs"))
                    inXfs = true;
                else if (x.isEndElement() && x.name() == QLatin1String("cellXfs"))
                    inXfs = false;
                else if (inXfs && x.isStartElement() && x.name() == QLatin1String("xf"))
                    xfs << x.attributes().value("numFmtId").toInt();
            }
        }
        QStringList shared;
        b = member(z, "xl/sharedStrings.xml", &ok);
        if (ok) {
            QXmlStreamReader x(b);
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("si"))
                    shared << textOf(x, "si");
            }
        }
        b = member(z, "xl/workbook.xml", &ok);
        QStringList sheetNames;
        {
            QXmlStreamReader x(b);
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("sheet"))
                    sheetNames << x.attributes().value("name").toString();
                // Sheet elements precede definedNames in workbook.xml, so localSheetId can already
                // be resolved to a name here.
                if (x.isStartElement() && x.name() == QLatin1String("definedName")) {
                    const QString local = x.attributes().value("localSheetId").toString();
                    QString name = x.attributes().value("name").toString();
                    const QString formula = x.readElementText();
                    if (!local.isEmpty())
                        name = sheetNames.value(local.toInt()) + "!" + name;
                    names.insert(name, formula);
                }
            }
        }
        // Sheet files are taken by position: the nth sheet listed in the workbook is read from
        // sheet<n>.xml.
        for (int s = 0; s < sheetNames.size(); ++s) {
            XlsxSheet sheet;
            sheet.name = sheetNames.at(s);
            b = member(z, QStringLiteral("xl/worksheets/sheet%1.xml").arg(s + 1), &ok);
            if (!ok) {
                error = "missing sheet " + QString::number(s + 1);
                // Stops at the first missing file; sheets read before it are kept.
                break;
            }
            QXmlStreamReader x(b);
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("pane")) {
                    for (const QXmlStreamAttribute &a : x.attributes())
                        sheet.pane.insert(a.name().toString(), a.value().toString());
                } else if (x.isStartElement() && x.name() == QLatin1String("autoFilter")) {
                    sheet.autoFilter = x.attributes().value("ref").toString();
                } else if (x.isStartElement() && x.name() == QLatin1String("col")) {
                    // min and max are 1-based and inclusive, so min=2 max=3 stores widths for
                    // columns 1 and 2.
                    for (int c = x.attributes().value("min").toInt(); c <= x.attributes().value("max").toInt(); ++c)
                        sheet.widths.insert(c - 1, x.attributes().value("width").toDouble());
                } else if (x.isStartElement() && x.name() == QLatin1String("c")) {
                    int row = 0, col = 0;
                    ref(x.attributes().value("r"), &row, &col);
                    XlsxCell cell;
                    cell.type = x.attributes().value("t").toString();
                    // Cells without a t attribute are numbers.
                    if (cell.type.isEmpty())
                        cell.type = "n";
                    const int st = x.attributes().value("s").toInt();
                    // A missing s attribute means style 0; a style index beyond xfs maps to
                    // numFmtId 0 ("General"), and an id with no known code gives "?".
                    cell.format = fmts.value(xfs.value(st), "?");
                    QString v, inl;
                    while (!x.atEnd()) {
                        x.readNext();
                        if (x.isEndElement() && x.name() == QLatin1String("c"))
                            break;
                        if (x.isStartElement() && x.name() == QLatin1String("v"))
                            v = x.readElementText();
                        else if (x.isStartElement() && x.name() == QLatin1String("is"))
                            inl = textOf(x, "is");
                    }
                    // For "s" the v element holds an index into the shared strings; an index out
                    // of range yields an empty string.
                    cell.text = cell.type == "s" ? shared.value(v.toInt()) : cell.type == "inlineStr" ? inl : v;
                    sheet.cells.insert({row, col}, cell);
                }
            }
            // A parse error in a later sheet overwrites one recorded for an earlier sheet.
            if (x.hasError())
                error = x.errorString();
            sheets << sheet;
        }
        // The archive was only read, so it is closed without writing anything back.
        zip_discard(z);
    }
};
