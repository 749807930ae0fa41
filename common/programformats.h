#pragma once
#include <QChar>
#include <QDate>
#include <QString>
#include <QTime>

// Number and date formats of the whole control centre. SQL text and journal rows are
// built with them, so they are fixed at start: decimal separator ".", short date
// "yyyy-MM-dd", long time "hh:mm:ss". The statistics report switches the separator
// for the time it builds its workbook.
namespace common::formats {

void setProgramFormats();   // the start values above, and the C locale as default

QChar decimalSeparator();
void setDecimalSeparator(QChar c);
QString shortDateFormat();
void setShortDateFormat(const QString &qtFormat);
QString longTimeFormat();
void setLongTimeFormat(const QString &qtFormat);

QString dateToStr(const QDate &d);                  // short date format
QString timeToStr(const QTime &t);                  // long time format
QString floatToStr(double v, int precision = -1);   // with the decimal separator in force

}   // namespace common::formats
