/*
 * Turns a batch's input text into a list of unique queries and each BatchResult into one JSON line
 * or one CSV row. Both outputs draw on the result's facts record. The CSV side builds plain cells
 * in rowCells(), in the order of Columns, and only then quotes each one with csvCell().
 */
#include "batchformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace BatchOutput {

QString queryKey(const QString &query)
{
    // Example: "  Example.COM " and "example.com" give the same key, so they count as duplicates.
    return query.trimmed().toCaseFolded();
}

QStringList readQueries(const QByteArray &text)
{
    QStringList out;
    QSet<QString> seen;
    // Lines are trimmed before the checks, so a "#" after leading spaces still starts a comment
    // and a trailing "\r" is dropped. Of two duplicates, the first spelling is the one kept.
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = queryKey(line);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << line;
    }
    return out;
}

QByteArray jsonLine(const BatchResult &result)
{
    QJsonObject o = result.record.toJson();
    // insert() replaces any field of the same name that the record's JSON already had.
    o.insert(QStringLiteral("query"), result.query);
    o.insert(QStringLiteral("outcome"), QLatin1String(BatchResult::outcomeName(result.outcome)));
    if (result.outcome == BatchResult::Error)
        o.insert(QStringLiteral("error"), result.error);
    // The one place a cached answer will say so.
    o.insert(QStringLiteral("from_cache"), result.fromCache);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

// Sixteen names, in the same order as the cells rowCells() returns; the two lists must change
// together.
const char *const Columns[] = {"query",   "outcome", "error",  "object", "registrar",    "holder",
                               "created", "updated", "expires", "status", "name_servers", "network",
                               "country", "origin_as", "abuse_email", "from_cache"};

QString fact(const facts::Record &r, facts::Key key)
{
    if (facts::isMultiValued(key))
        return r.values(key).join(QLatin1Char(' '));
    const QString v = r.value(key);
    // A single-valued fact that is empty but marked redacted reads as "redacted"; multi-valued
    // facts are joined with spaces.
    return v.isEmpty() && r.isRedacted(key) ? QStringLiteral("redacted") : v;
}

QString firstFact(const facts::Record &r, std::initializer_list<facts::Key> keys)
{
    for (facts::Key k : keys) {
        const QString v = fact(r, k);
        if (!v.isEmpty())
            return v;
    }
    return QString();
}

QString network(const facts::Record &r)
{
    using facts::Key;
    if (r.has(Key::NetworkCidr))
        return fact(r, Key::NetworkCidr);
    if (r.has(Key::NetworkStart) && r.has(Key::NetworkEnd))
        return fact(r, Key::NetworkStart) + QLatin1String(" - ") + fact(r, Key::NetworkEnd);
    return fact(r, Key::AsRange);
}

} // namespace

QStringList columnNames()
{
    QStringList names;
    for (const char *c : Columns)
        names << QLatin1String(c);
    return names;
}

QByteArray csvHeader()
{
    return columnNames().join(QLatin1Char(',')).toUtf8();
}

QString csvCell(const QString &text)
{
    QString cell = text;
    // "\r\n" is replaced first so that it becomes one space rather than two.
    cell.replace(QLatin1String("\r\n"), QLatin1String(" "));
    cell.replace(QLatin1Char('\r'), QLatin1Char(' '));
    cell.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A spreadsheet would read these as a formula.
    if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.at(0)))
        cell.prepend(QLatin1Char('\''));
    // Quoting comes after the apostrophe is added. Example: "-5,x" becomes "'-5,x" and then
    // "\"'-5,x\"", with any inner quote doubled.
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\t'))
        || cell != cell.trimmed()) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QStringList rowCells(const BatchResult &result)
{
    using facts::Key;
    const facts::Record &r = result.record;
    return {
        result.query,
        QLatin1String(BatchResult::outcomeName(result.outcome)),
        result.error,
        r.kind == facts::ObjectKind::Unknown ? QString() : QLatin1String(facts::kindName(r.kind)),
        fact(r, Key::Registrar),
        firstFact(r, {Key::RegistrantOrganization, Key::RegistrantName, Key::HolderOrganization}),
        fact(r, Key::Created),
        fact(r, Key::Updated),
        fact(r, Key::Expires),
        fact(r, Key::Status),
        fact(r, Key::NameServers),
        network(r),
        firstFact(r, {Key::Country, Key::RegistrantCountry}),
        fact(r, Key::OriginAs),
        firstFact(r, {Key::AbuseEmail, Key::RegistrarAbuseEmail}),
        result.fromCache ? QStringLiteral("true") : QStringLiteral("false"),
    };
}

QByteArray csvRow(const BatchResult &result)
{
    const QStringList cells = rowCells(result);
    QStringList out;
    for (const QString &c : cells)
        out << csvCell(c);
    return out.join(QLatin1Char(',')).toUtf8();
}

} // namespace BatchOutput
