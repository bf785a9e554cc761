#pragma once

#include <QByteArray>
#include <QDateTime>

namespace net {

// A Retry-After field (RFC 9110): delta-seconds or an HTTP date (IMF-fixdate,
// and the obsolete RFC 850 and asctime forms). The wait is bounded: any
// value at or past MaxMs, however large, reads as MaxMs with `capped` set,
// so no arithmetic on it can overflow. A date in the past is a wait of 0.
struct RetryAfter
{
    enum Kind { Absent, Unreadable, Wait };
    static constexpr qint64 MaxMs = qint64(7) * 24 * 3600 * 1000;

    Kind kind = Absent;
    qint64 ms = 0; // Wait: 0 to MaxMs
    bool capped = false;

    static RetryAfter parse(const QByteArray &field, const QDateTime &now = QDateTime::currentDateTimeUtc());
};

} // namespace net
