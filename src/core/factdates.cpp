#include "core/factdates.h"

#include "core/factrecord.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <vector>

namespace facts {

namespace {

// A time after the date: "T10:00", " 10:00:00", "T10:00:00.250".
#define TF_TIME "(?:(?:T|\\s+|,\\s*)(?<H>\\d{1,2}):(?<Mi>\\d{2})(?::(?<S>\\d{2})(?:[.,]\\d+)?)?)?"
// A zone after the time or date: "Z", " UTC", "+09:00", "+0900", "+02", " (JST)", " (UTC+8)", " (GMT+0:00)".
#define TF_ZONE "(?:\\s*\\(?\\s*(?<Z>(?:UTC|GMT|UT)?\\s*[+-]\\s*\\d{1,2}(?::?\\d{2})?|[A-Za-z]{1,5})\\s*\\)?)?"
#define TF_MONTH "(?<mon>[A-Za-z]{3,9})\\.?"
#define TF_WEEKDAY "(?:(?<wd>[A-Za-z]{3,9})\\.?,?\\s+)?"

enum class Needs { Nothing, Order };

struct Form {
    const char *pattern;
    Needs needs;
};

// Every date form registries write, whole-value matches (a final dot allowed). Groups: y, m or
// mon, d; a and b for the two numbers whose order only the registry knows.
const Form forms[] = {
    // 2002-03-21, 2002-03-21T10:00:00Z, 2002-03-21 10:00:00 UTC, 2020-03-03T10:00:00+01:00, ….000Z
    {"(?<y>\\d{4})-(?<m>\\d{2})-(?<d>\\d{2})" TF_TIME TF_ZONE, Needs::Nothing},
    // 2002/03/21 (JPRS, with "(JST)"), 2002.03.21 13:00:00 (NASK), "2002. 03. 21." (KISA)
    {"(?<y>\\d{4})(?<sep>[/.])\\s?(?<m>\\d{1,2})\\k<sep>\\s?(?<d>\\d{1,2})\\.?" TF_TIME TF_ZONE, Needs::Nothing},
    // 20020321 (registro.br, nic.at, LACNIC), "20020321 10:00:00"
    {"(?<y>\\d{4})(?<m>\\d{2})(?<d>\\d{2})" TF_TIME TF_ZONE, Needs::Nothing},
    // 21-Mar-2002, 21-March-2002, 21 Mar 2002, "Thu, 21 Mar 2002 10:00:00 +0000"
    {TF_WEEKDAY "(?<d>\\d{1,2})[-\\s/.]" TF_MONTH "[-\\s/.,]+(?<y>\\d{4})" TF_TIME TF_ZONE, Needs::Nothing},
    // 2002-Mar-21 (TRABIS, with a final dot)
    {"(?<y>\\d{4})-" TF_MONTH "-(?<d>\\d{1,2})" TF_TIME TF_ZONE, Needs::Nothing},
    // "March 21 2002", "Mar 21, 2002", "Thu Mar 21 2002" (DNS Belgium)
    {TF_WEEKDAY TF_MONTH "\\s+(?<d>\\d{1,2})(?:st|nd|rd|th)?,?\\s+(?<y>\\d{4})" TF_TIME TF_ZONE, Needs::Nothing},
    // "Thu Mar 21 10:00:00 GMT 2002" (Java's Date.toString)
    {TF_WEEKDAY TF_MONTH "\\s+(?<d>\\d{1,2})\\s+(?<H>\\d{1,2}):(?<Mi>\\d{2})(?::(?<S>\\d{2}))?\\s+"
     "(?<Z>[A-Za-z]{1,5}(?:[+-]\\d{1,2}(?::?\\d{2})?)?)\\s+(?<y>\\d{4})",
     Needs::Nothing},
    // 21.03.2002 (FRED, Ficora, DENIC): dotted numbers are day first wherever written
    {"(?<d>\\d{1,2})\\.(?<m>\\d{1,2})\\.(?<y>\\d{4})" TF_TIME TF_ZONE, Needs::Nothing},
    // 21/03/2002, 21-03-2002 or 03/21/2002: the registry's order decides
    {"(?<a>\\d{1,2})(?<sep>[/-])(?<b>\\d{1,2})\\k<sep>(?<y>\\d{4})" TF_TIME TF_ZONE, Needs::Order},
};

// Zone names with one meaning. CST, IST, BST-like names used for several
// offsets are left out on purpose: a date in them is not read.
struct ZoneName {
    const char *name;
    int minutes;
};
const ZoneName zoneNames[] = {
    {"z", 0},        {"ut", 0},        {"utc", 0},       {"gmt", 0},       {"wet", 0},       {"west", 60},
    {"cet", 60},     {"cest", 120},    {"met", 60},      {"mest", 120},    {"eet", 120},     {"eest", 180},
    {"msk", 180},    {"trt", 180},     {"gst", 240},     {"pkt", 300},     {"ict", 420},     {"wib", 420},
    {"hkt", 480},    {"sgt", 480},     {"myt", 480},     {"awst", 480},    {"jst", 540},     {"kst", 540},
    {"acst", 570},   {"aest", 600},    {"aedt", 660},    {"nzst", 720},    {"nzdt", 780},    {"art", -180},
    {"brt", -180},   {"brst", -120},   {"clt", -240},    {"clst", -180},   {"est", -300},    {"edt", -240},
    {"pst", -480},   {"pdt", -420},    {"mst", -420},    {"mdt", -360},    {"akst", -540},   {"hst", -600},
};

const char *const monthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
const char *const weekdayNames[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// 1-based index of a full name or its three-letter (or "sept"/"tues"/"thur"/"thurs") abbreviation; 0 when none.
int nameIndex(QStringView text, const char *const *names, int count)
{
    const QString t = text.toString().toLower();
    if (t.size() < 3)
        return 0;
    for (int i = 0; i < count; ++i) {
        const QLatin1String full(names[i]);
        if (t == full || (full.startsWith(t) && (t.size() == 3 || t == QLatin1String("sept")
                                                 || t == QLatin1String("tues") || t == QLatin1String("thur")
                                                 || t == QLatin1String("thurs"))))
            return i + 1;
    }
    return 0;
}

// Offset in minutes east of UTC; false when the zone is not one meaning.
bool zoneOffset(QStringView zone, int *minutes)
{
    QString z = zone.toString().remove(QLatin1Char(' ')).toLower();
    for (const char *prefix : {"utc", "gmt", "ut"})
        if (z.size() > int(qstrlen(prefix)) && z.startsWith(QLatin1String(prefix))
            && (z.at(qstrlen(prefix)) == QLatin1Char('+') || z.at(qstrlen(prefix)) == QLatin1Char('-'))) {
            z = z.mid(qstrlen(prefix));
            break;
        }
    if (z.startsWith(QLatin1Char('+')) || z.startsWith(QLatin1Char('-'))) {
        const int sign = z.at(0) == QLatin1Char('-') ? -1 : 1;
        QString digits = z.mid(1).remove(QLatin1Char(':'));
        int hours = 0, mins = 0;
        bool ok = false;
        if (digits.size() <= 2) {
            hours = digits.toInt(&ok);
        } else if (digits.size() <= 4) {
            hours = digits.left(digits.size() - 2).toInt(&ok);
            if (ok)
                mins = digits.right(2).toInt(&ok);
        }
        if (!ok || hours > 14 || mins > 59)
            return false;
        *minutes = sign * (hours * 60 + mins);
        return true;
    }
    for (const ZoneName &n : zoneNames)
        if (z == QLatin1String(n.name)) {
            *minutes = n.minutes;
            return true;
        }
    return false;
}

struct CompiledForm {
    QRegularExpression re;
    Needs needs;
};

const std::vector<CompiledForm> &compiledForms()
{
    static const std::vector<CompiledForm> list = [] {
        std::vector<CompiledForm> out;
        for (const Form &f : forms) {
            QRegularExpression re(QStringLiteral("\\A\\s*(?:") + QLatin1String(f.pattern)
                                      + QStringLiteral(")\\.?\\s*\\z"),
                                  QRegularExpression::CaseInsensitiveOption);
            re.optimize();
            out.push_back({re, f.needs});
        }
        return out;
    }();
    return list;
}

QString fromMatch(const QRegularExpressionMatch &m, Needs needs, const DateHint &hint)
{
    const int year = m.capturedView(u"y").toInt();
    int month = 0, day = 0;
    if (needs == Needs::Order) {
        const int a = m.capturedView(u"a").toInt();
        const int b = m.capturedView(u"b").toInt();
        if (hint.order == DayOrder::DayFirst) {
            day = a;
            month = b;
        } else if (hint.order == DayOrder::MonthFirst) {
            month = a;
            day = b;
        } else if (a == b) {
            day = month = a; // both orders give the same day
        } else {
            return QString();
        }
    } else {
        day = m.capturedView(u"d").toInt();
        if (m.capturedLength(u"mon") > 0)
            month = nameIndex(m.capturedView(u"mon"), monthNames, 12);
        else
            month = m.capturedView(u"m").toInt();
    }
    if (year < 1900 || month < 1)
        return QString();
    const QDate date(year, month, day);
    if (!date.isValid())
        return QString();
    if (m.capturedLength(u"wd") > 0) {
        // A weekday that does not fit the date means the text is not what it seems.
        if (nameIndex(m.capturedView(u"wd"), weekdayNames, 7) != date.dayOfWeek())
            return QString();
    }
    int offset = 0;
    const bool hasZone = m.capturedLength(u"Z") > 0;
    if (hasZone && !zoneOffset(m.capturedView(u"Z"), &offset))
        return QString();
    if (m.capturedLength(u"H") == 0)
        return date.toString(Qt::ISODate);
    const QTime time(m.capturedView(u"H").toInt(), m.capturedView(u"Mi").toInt(),
                     m.capturedLength(u"S") ? m.capturedView(u"S").toInt() : 0);
    if (!time.isValid())
        return QString();
    if (hasZone)
        return isoUtc(QDateTime(date, time, QTimeZone(offset * 60)));
    if (hint.zone && *hint.zone) {
        const QTimeZone zone(hint.zone);
        if (zone.isValid())
            return isoUtc(QDateTime(date, time, zone));
    }
    return isoUtc(QDateTime(date, time, QTimeZone::utc()));
}

} // namespace

QString readDate(const QString &text, const DateHint &hint)
{
    QString t = text.trimmed();
    // registro.br appends the registration's ticket ("19980101 #12345").
    static const QRegularExpression ticket(QStringLiteral("\\s+#\\d+\\z"));
    t.remove(ticket);
    if (t.isEmpty() || t.size() > 64)
        return QString();
    bool digit = false;
    for (QChar c : t)
        if (c.isDigit()) {
            digit = true;
            break;
        }
    if (!digit)
        return QString();
    // The gTLD and RPSL form, most dates of most answers, without an expression:
    // "2028-09-13" and "2028-09-13T07:00:00Z".
    auto digits = [&t](int from, int count, int *out) {
        int n = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = t.at(i).unicode();
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        *out = n;
        return true;
    };
    if ((t.size() == 10 || (t.size() == 20 && t.at(10) == QLatin1Char('T') && t.at(19) == QLatin1Char('Z')))
        && t.at(4) == QLatin1Char('-') && t.at(7) == QLatin1Char('-')) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        if (digits(0, 4, &y) && digits(5, 2, &mo) && digits(8, 2, &d)) {
            const QDate date(y, mo, d);
            if (y < 1900 || !date.isValid())
                return QString();
            if (t.size() == 10)
                return date.toString(Qt::ISODate);
            if (t.at(13) == QLatin1Char(':') && t.at(16) == QLatin1Char(':') && digits(11, 2, &h)
                && digits(14, 2, &mi) && digits(17, 2, &s)) {
                return QTime(h, mi, s).isValid() ? t : QString(); // already the record's form
            }
        }
    }
    for (const CompiledForm &f : compiledForms()) {
        const QRegularExpressionMatch m = f.re.match(t);
        if (m.hasMatch())
            return fromMatch(m, f.needs, hint);
    }
    return QString();
}

} // namespace facts
