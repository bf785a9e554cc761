/*
 * Turns a merged record into aligned "Label: value" text lines, and provides the label and
 * date-distance helpers they use. summaryLines goes through the keys in enum order. It writes
 * "redacted" for withheld keys, adds the distance from today to creation, update and expiry dates,
 * and lists unread values with their server and line. Control and line-separator characters become
 * spaces, so each value stays on one line. Labels are padded to one width so values start in the
 * same column, and later values of a row are indented to that column.
 */
#include "engine/recordtext.h"

#include <QDateTime>

namespace facts {

namespace {

// Each replaced character becomes exactly one space, so the text keeps its length.
QString plain(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

bool isDateKey(Key k)
{
    return k == Key::Created || k == Key::Updated || k == Key::Expires;
}

QString plural(int n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// A 10-character value is read as a bare date. Anything else is read as an ISO date-time and
// converted to UTC before its day is taken, so 23:30 at -05:00 falls on the next day. Text that
// does not parse is returned unchanged.
QString dateWithDistance(const QString &iso, const QDate &today)
{
    QDate day;
    if (iso.size() == 10)
        day = QDate::fromString(iso, Qt::ISODate);
    else {
        const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
        if (t.isValid())
            day = t.toUTC().date();
    }
    if (!day.isValid() || !today.isValid())
        return iso;
    return day.toString(Qt::ISODate) + QStringLiteral(" (") + distanceText(day, today) + QLatin1Char(')');
}

} // namespace

// Counts whole months, one fewer when the later date's day of the month is before the earlier's;
// under one month it counts days. From day 20 to day 10 three months later gives 2 months; 14
// months give "1 year 2 months"; equal dates give "today".
QString distanceText(const QDate &date, const QDate &today)
{
    const bool future = date > today;
    const QDate from = future ? today : date;
    const QDate to = future ? date : today;
    int months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    if (to.day() < from.day())
        --months;
    QString span;
    if (months <= 0) {
        const qint64 days = from.daysTo(to);
        if (days == 0)
            return QStringLiteral("today");
        span = plural(int(days), "day", "days");
    } else {
        const int years = months / 12, rest = months % 12;
        QStringList parts;
        if (years)
            parts << plural(years, "year", "years");
        if (rest)
            parts << plural(rest, "month", "months");
        span = parts.join(QLatin1Char(' '));
    }
    return future ? QStringLiteral("in ") + span : span + QStringLiteral(" ago");
}

// KeyCount, which is not a real key, falls through to an empty label.
QString keyLabel(Key key)
{
    switch (key) {
    case Key::Domain: return QStringLiteral("Domain");
    case Key::DomainUnicode: return QStringLiteral("Unicode name");
    case Key::Registrar: return QStringLiteral("Registrar");
    case Key::RegistrarIanaId: return QStringLiteral("Registrar IANA ID");
    case Key::RegistrarUrl: return QStringLiteral("Registrar URL");
    case Key::RegistrarAbuseEmail: return QStringLiteral("Registrar abuse e-mail");
    case Key::RegistrarAbusePhone: return QStringLiteral("Registrar abuse phone");
    case Key::RegistrarWhoisServer: return QStringLiteral("Registrar WHOIS server");
    case Key::Created: return QStringLiteral("Created");
    case Key::Updated: return QStringLiteral("Updated");
    case Key::Expires: return QStringLiteral("Expires");
    case Key::Status: return QStringLiteral("Status");
    case Key::NameServers: return QStringLiteral("Name servers");
    case Key::Dnssec: return QStringLiteral("DNSSEC");
    case Key::RegistrantName: return QStringLiteral("Registrant name");
    case Key::RegistrantOrganization: return QStringLiteral("Registrant organization");
    case Key::RegistrantCountry: return QStringLiteral("Registrant country");
    case Key::RegistrantState: return QStringLiteral("Registrant state");
    case Key::RegistrantCity: return QStringLiteral("Registrant city");
    case Key::RegistrantEmail: return QStringLiteral("Registrant e-mail");
    case Key::NetworkStart: return QStringLiteral("First address");
    case Key::NetworkEnd: return QStringLiteral("Last address");
    case Key::NetworkCidr: return QStringLiteral("CIDR");
    case Key::NetworkName: return QStringLiteral("Network name");
    case Key::NetworkHandle: return QStringLiteral("Network handle");
    case Key::NetworkType: return QStringLiteral("Network type");
    case Key::NetworkParent: return QStringLiteral("Parent network");
    case Key::AsRange: return QStringLiteral("AS numbers");
    case Key::AsName: return QStringLiteral("AS name");
    case Key::AsHandle: return QStringLiteral("AS handle");
    case Key::Country: return QStringLiteral("Country");
    case Key::HolderOrganization: return QStringLiteral("Holder");
    case Key::AbuseEmail: return QStringLiteral("Abuse e-mail");
    case Key::OriginAs: return QStringLiteral("Origin AS");
    case Key::KeyCount: break;
    }
    return QString();
}

QStringList summaryLines(const Record &record, const QDate &today)
{
    QList<QPair<QString, QStringList>> rows;
    // Registration is always the first row, so rows is never empty and the width below is at least
    // 13.
    rows.append({QStringLiteral("Registration"), {QString::fromLatin1(registrationName(record.registration))}});
    if (!record.evidence.isEmpty())
        rows.append({QStringLiteral("Evidence"), {plain(record.evidence)}});
    for (int k = 0; k < int(Key::KeyCount); ++k) {
        const Key key = Key(k);
        if (!record.has(key))
            continue;
        QStringList values;
        // A redacted key shows the single word "redacted" instead of any values it holds.
        if (record.isRedacted(key)) {
            values << QStringLiteral("redacted");
        } else {
            for (const QString &v : record.values(key))
                values << (isDateKey(key) ? dateWithDistance(v, today) : plain(v));
        }
        rows.append({keyLabel(key), values});
    }
    QStringList unread;
    for (const Unread &u : record.unread) {
        QString where = u.source.server;
        if (u.source.line > 0)
            where += (where.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("line %1").arg(u.source.line);
        unread << keyLabel(u.key) + QStringLiteral(" \"") + plain(u.text) + QLatin1Char('"')
                      + (where.isEmpty() ? QString() : QStringLiteral(" (") + where + QLatin1Char(')'));
    }
    if (!unread.isEmpty())
        rows.append({QStringLiteral("Not read"), unread});

    // The width is the longest label plus one for the colon, and labels are padded one column
    // further. For example, "Registrar abuse e-mail" (22 characters) gives a width of 23 and
    // values starting at column 24.
    int width = 0;
    for (const auto &row : rows)
        width = std::max(width, int(row.first.size()) + 1);
    QStringList lines;
    for (const auto &row : rows) {
        const QString label = (row.first + QLatin1Char(':')).leftJustified(width + 1);
        // Later values of a row get blanks in place of the label, so they line up under the first
        // value.
        for (int i = 0; i < row.second.size(); ++i)
            lines << (i == 0 ? label : QString(width + 1, QLatin1Char(' '))) + row.second.at(i);
    }
    return lines;
}

} // namespace facts
