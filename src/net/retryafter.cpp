/*
 * Parses a Retry-After field into a bounded wait in milliseconds. All-digit text is read as
 * delta-seconds. Anything else is tried as one of three HTTP date forms and measured against the
 * caller's now. The anonymous helper does the date parsing and returns an invalid QDateTime when
 * no form fits.
 */
#include "retryafter.h"

#include <QLocale>
#include <QTimeZone>

namespace net {

namespace {

QDateTime httpDate(const QString &text)
{
    // IMF-fixdate, RFC 850, asctime (day of month space-padded).
    static const char *const formats[] = {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                                          "ddd MMM d HH:mm:ss yyyy"};
    const QLocale c = QLocale::c();
    // simplified() collapses the asctime padding, so "Nov  6" becomes "Nov 6" and matches the
    // one-letter day.
    const QString simplified = text.simplified();
    for (const char *format : formats) {
        QDateTime t = c.toDateTime(simplified, QLatin1String(format));
        // A two-digit year read as 1925 is moved to 2025; one read as 1994 stays.
        if (t.isValid()) {
            // Two-digit years: RFC 9110 reads one more than 50 years ahead as past.
            if (t.date().year() < 1970)
                t = t.addYears(100);
            // The parsed fields are kept and only relabelled as UTC, since every form is written
            // in GMT.
            t.setTimeZone(QTimeZone::utc());
            return t;
        }
    }
    return QDateTime();
}

} // namespace

RetryAfter RetryAfter::parse(const QByteArray &field, const QDateTime &now)
{
    RetryAfter r;
    const QByteArray text = field.trimmed();
    if (text.isEmpty())
        return r;
    bool digits = true;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        r.kind = Wait;
        // Added digit by digit and stopped at the bound: never overflows.
        qint64 seconds = 0;
        for (char c : text) {
            seconds = seconds * 10 + (c - '0');
            // Exactly 604800 seconds already reaches MaxMs, so that value reads as capped too.
            if (seconds * 1000 >= MaxMs) {
                r.capped = true;
                break;
            }
        }
        r.ms = r.capped ? MaxMs : seconds * 1000;
        return r;
    }
    const QDateTime when = httpDate(QString::fromLatin1(text.left(64)));
    if (!when.isValid()) {
        r.kind = Unreadable;
        return r;
    }
    r.kind = Wait;
    const qint64 ms = now.msecsTo(when);
    r.capped = ms >= MaxMs;
    r.ms = qBound<qint64>(0, ms, MaxMs);
    return r;
}

} // namespace net
