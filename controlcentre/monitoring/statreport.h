#pragma once
#include "database/statistics.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

// The statistics workbook: read the template "Templates/Statistic-.xlsx", write the report
// rows under its captions as an .xlsx file. No widgets: the window and velctl share it.
namespace statreport {

// The template's first sheet as the report needs it: the cell holding "Title", the fixed
// cells above the data (captions), the row of "Main.<field>" placeholders and the column
// widths.
struct Cell
{
    int row = 0, col = 0;   // 0-based
    QString text;
};
struct Template
{
    QString sheetName;
    std::optional<Cell> title;        // where the heading goes
    QVector<Cell> fixed;              // other cells above the data row
    int dataRow = 0;                  // row of the placeholders (first data row)
    QVector<Cell> fields;             // placeholders in column order; text = field name
    QMap<int, double> columnWidths;   // column -> width in characters (as the spreadsheet shows it)
};

// Reads a template; returns the error text (Russian, for the operator), empty on success.
// A placeholder naming no report field is an error.
QString readTemplate(const QString &path, Template *out);

// "Templates/Statistic-.xlsx": the program folder's when it has one, else the template
// built or installed with the programs ("Templates" beside the executable, then in the
// installation's share folder; the environment variable VELTRAS_TEMPLATES names another
// folder in their place). None there: the program folder's path, which the error names.
QString templatePath();
// The heading: "Статистика работы" with " c " + start date and " по " + end date when given
// (dates as yyyy-mm-dd).
QString reportTitle(const std::optional<QDate> &from, const std::optional<QDate> &to);
// A free name in the program folder's "Reports": "Статистика yyyy-MM-dd hh-mm-ss.xlsx"
// (the folder is created when missing).
QString reportFileName(const QDateTime &when);

struct Options
{
    QString templatePath;
    QString outputPath;
    QString title;
    // Rows of a sheet, captions included; past it the data goes on on a further sheet.
    qint64 sheetRowLimit = 1048576;
    // Called now and then with (rows written, rows in all).
    std::function<void(qint64 done, qint64 total)> progress;
};

// Reads the report rows and writes the workbook. The file appears only when it is
// complete; on failure nothing is left behind. Returns "" or the reason.
QString writeReport(QSqlDatabase &db, const stats::Filter &filter, const Options &options, qint64 *rows = nullptr);

// Prefix of every failure message of the report.
inline constexpr const char *failurePrefix = "Не удалось создать отчет.\r\n\r\n";

}   // namespace statreport
