#include "engine/requestrecord.h"

#include <QHostAddress>

#include "engine/queryvalue.h"
#include "engine/rdapfacts.h"
#include "engine/whoisfacts.h"
#include "net/answercharset.h"

namespace facts {

RequestRecord::RequestRecord(const QString &typedQuery)
    : query(typedQuery)
    , host(QueryValue::extractHost(typedQuery))
    // The verdict's rules look at the TLD: a URL's or e-mail address's host.
    , builder(host)
{
}

Source RequestRecord::sourceOf(const AnswerEvent &event)
{
    Source s;
    switch (event.protocol) {
    case AnswerEvent::Whois: s.protocol = QStringLiteral("whois"); break;
    case AnswerEvent::Rwhois: s.protocol = QStringLiteral("rwhois"); break;
    case AnswerEvent::HttpGateway: s.protocol = QStringLiteral("http"); break;
    case AnswerEvent::Rdap: s.protocol = QStringLiteral("rdap"); break;
    }
    s.server = event.server;
    const bool usualPort = event.port == 0 || (event.protocol == AnswerEvent::Whois && event.port == 43);
    if (!usualPort && event.protocol != AnswerEvent::Rdap)
        s.server = (event.server.contains(QLatin1Char(':')) ? QLatin1Char('[') + event.server + QLatin1Char(']')
                                                              : event.server)
            + QLatin1Char(':') + QString::number(event.port);
    if (event.protocol == AnswerEvent::Rdap)
        s.url = event.sentQuery;
    // A gateway's page is not weighed as a registry's or registrar's.
    if (event.protocol == AnswerEvent::HttpGateway)
        return s;
    switch (event.role) {
    case AnswerEvent::Registry: s.role = QStringLiteral("registry"); break;
    case AnswerEvent::Registrar: s.role = QStringLiteral("registrar"); break;
    case AnswerEvent::Referral:
    case AnswerEvent::Fallback:
    case AnswerEvent::UnknownRole:
        // A chain starts at the registry and refers on to the registrar; a
        // fallback server stands in for the registry.
        if (event.protocol != AnswerEvent::Rdap || event.role != AnswerEvent::UnknownRole)
            s.role = event.hop == 0 ? QStringLiteral("registry") : QStringLiteral("registrar");
        break;
    }
    return s;
}

QString RequestRecord::topLevelDomain(const QString &query)
{
    QString name = query.trimmed().toLower();
    const qsizetype at = name.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        name = name.mid(at + 1);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (!name.contains(QLatin1Char('.')) || name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('/')))
        return QString();
    if (!QHostAddress(name).isNull())
        return QString();
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

namespace {
// The answer's text as lines: its own lines when they are that text already
// (a direct request's are), so a long answer is not split into a second
// list of them.
QStringList linesOf(const QString &text, const QStringList &lines)
{
    qsizetype pos = 0;
    bool same = !lines.isEmpty();
    for (qsizetype i = 0; same && i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        same = QStringView(text).mid(pos, line.size()) == line
               && (i + 1 == lines.size() ? pos + line.size() == text.size()
                                         : pos + line.size() < text.size() && text.at(pos + line.size()) == QLatin1Char('\n'));
        pos += line.size() + 1;
    }
    return same ? lines : AnswerCharset::lines(text);
}
} // namespace

RequestRecord::ReadAnswer RequestRecord::read(const AnswerEvent &event, const QString &host)
{
    ReadAnswer out;
    out.source = sourceOf(event);
    if (event.protocol == AnswerEvent::Rdap) {
        out.rdap = true;
        out.partial = readRdapAnswer(event.json, out.source);
        // A 404 is a not-found whatever its body (an HTML page, "{}").
        out.rdapNotFound = event.noRecords && out.partial.registration != Registration::NotRegistered;
        return out;
    }
    // The domain sent, not the text typed, names the registry's form.
    const QString tld = topLevelDomain(event.sentQuery.isEmpty() ? host : event.sentQuery);
    // A WHOIS answer as it came (its lines are the sources); a gateway's page as its text.
    const bool asText = event.protocol == AnswerEvent::HttpGateway || event.rawText.isEmpty();
    const QStringList lines = asText ? event.lines : linesOf(event.rawText, event.lines);
    out.partial = readWhoisAnswer(lines, out.source, tld);
    return out;
}

void RequestRecord::add(const ReadAnswer &answer)
{
    ++answers;
    if (answer.rdap)
        ++rdapAnswers;
    if (answer.rdapNotFound)
        builder.addRdapStatus(answer.source, 404);
    else
        builder.addAnswer(answer.partial);
}

void RequestRecord::addLog(const LogEvent &event)
{
    if (event.message != LogEvent::RdapFailed)
        return;
    bool ok = false;
    const int status = event.extra.toInt(&ok);
    if (!ok || status < 400)
        return;
    Source s;
    s.server = event.server;
    s.url = event.query;
    s.protocol = QStringLiteral("rdap");
    // The registrar is asked only after the registry answered.
    s.role = rdapAnswers > 0 ? QStringLiteral("registrar") : QStringLiteral("registry");
    builder.addRdapStatus(s, status);
}

void RequestRecord::addRdapStatus(const Source &source, int httpStatus, std::optional<int> retryAfterSeconds)
{
    builder.addRdapStatus(source, httpStatus, retryAfterSeconds);
}

Record RequestRecord::result() const
{
    Record r = builder.result();
    r.query = query;
    return r;
}

} // namespace facts
