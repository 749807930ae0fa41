/*
 * Holds the process-wide decimal separator, date format and time format behind one mutex, so any
 * thread may read or change them. dateToStr, timeToStr and floatToStr read the current value on
 * each call, so text built after a setter runs follows the new value. setProgramFormats restores
 * the start values and makes the C locale without group separators the default locale.
 */
#include "common/programformats.h"

#include <QLocale>
#include <QMutex>

namespace common::formats {
namespace {

QMutex g_lock;
QChar g_decimal = QLatin1Char('.');
QString g_date = QStringLiteral("yyyy-MM-dd");
QString g_time = QStringLiteral("hh:mm:ss");

}   // namespace

void setProgramFormats()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(c);
    QMutexLocker l(&g_lock);
    g_decimal = QLatin1Char('.');
    g_date = QStringLiteral("yyyy-MM-dd");
    g_time = QStringLiteral("hh:mm:ss");
}

QChar decimalSeparator()
{
    QMutexLocker l(&g_lock);
    return g_decimal;
}

void setDecimalSeparator(QChar c)
{
    QMutexLocker l(&g_lock);
    g_decimal = c;
}

QString shortDateFormat()
{
    QMutexLocker l(&g_lock);
    return g_date;
}

void setShortDateFormat(const QString &qtFormat)
{
    QMutexLocker l(&g_lock);
    g_date = qtFormat;
}

QString longTimeFormat()
{
    QMutexLocker l(&g_lock);
    return g_time;
}

void setLongTimeFormat(const QString &qtFormat)
{
    QMutexLocker l(&g_lock);
    g_time = qtFormat;
}

QString dateToStr(const QDate &d)
{
    return d.toString(shortDateFormat());
}

QString timeToStr(const QTime &t)
{
    return t.toString(longTimeFormat());
}

QString floatToStr(double v, int precision)
{
    // A negative precision gives up to 15 significant digits ("0.1" stays "0.1"); otherwise the
    // output is fixed-point, e.g. 2.5 with precision 2 gives "2.50", which becomes "2,50" under a
    // comma separator.
    QString s = precision < 0 ? QString::number(v, 'g', 15) : QString::number(v, 'f', precision);
    const QChar sep = decimalSeparator();
    if (sep != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), sep);
    return s;
}

}   // namespace common::formats
