/*
 * Drives one WHOIS-style request through a chain of servers. run() classifies the query and has
 * the model pick the first server. askServers() then asks each server in turn: a domain is retried
 * with shorter names when a server has no records, and referral lines in an answer lead to the
 * next server. The configured fallback server is tried once when the chain ends before any answer
 * was shown. Each answer goes to the context's sink as an AnswerEvent, and disambiguate() may then
 * run a nested request for a more specific address record. The members server, current, hop,
 * retries, answer and asked carry the state between these steps.
 */
#include "whoisdriver.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>

#include <algorithm>

#include "config/serversettings.h"
#include "config/serversmodel.h"
#include "core/regexhelpers.h"
#include "engine/gatewaydriver.h"
#include "engine/referral.h"
#include "engine/requestcontext.h"

namespace {

// Servers are told apart by host name, in any case, and port.
QString serverKey(const QString &host, int port)
{
    // Lower-casing the host makes "WHOIS.Example.net" and "whois.example.net" on one port the same
    // server in asked; the port keeps one host on two ports apart.
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

// Drops the first label and its dot; false when there is no dot.
bool dropFirstLabel(QString &text)
{
    // "a.b.c" becomes "b.c"; a text without a dot is left as it is.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    text = text.mid(dot + 1);
    return true;
}

bool isGateway(const whoisServer &server)
{
    return server.type == whoisServer::HttpGet || server.type == whoisServer::HttpPost;
}

AnswerEvent::Protocol protocolOf(const whoisServer &server)
{
    switch (server.type) {
    case whoisServer::Whois:
        return AnswerEvent::Whois;
    case whoisServer::RWhois:
        return AnswerEvent::Rwhois;
    case whoisServer::HttpGet:
    case whoisServer::HttpPost:
        return AnswerEvent::HttpGateway;
    }
    return AnswerEvent::Whois;
}

QString protocolText(const whoisServer &server)
{
    switch (server.type) {
    case whoisServer::Whois:
        return QStringLiteral("WHOIS");
    case whoisServer::RWhois:
        return QStringLiteral("RWHOIS");
    case whoisServer::HttpGet:
        return QStringLiteral("HTTP GET");
    case whoisServer::HttpPost:
        return QStringLiteral("HTTP POST");
    }
    return QString();
}

} // namespace

WhoisDriver::WhoisDriver(RequestContext &ctx, const QueryValue &value, Nested nested)
    : ctx(ctx)
    , value(value)
    , nested(std::move(nested))
{
}

// Removes up to n labels from the right: "example.co.uk" with n 1 gives "example.co". An n of 0,
// or a text without dots, returns the text unchanged.
QString WhoisDriver::truncateDomain(const QString &text, int n)
{
    QString out = text;
    for (int i = 0; i < n; ++i) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            break;
        out.truncate(dot);
    }
    return out;
}

// The Unicode form is sent only to a server marked utf8query, and only for an international name;
// otherwise the ACE form goes out. When conversion gives nothing, the ACE text is sent.
QString WhoisDriver::sentName(const QString &ace, const Idn::Name &name, const whoisServer *record)
{
    if (!record || !record->utf8query || !name.isInternational())
        return ace;
    // The whole name was read already; a shortened one is turned back here.
    if (ace == name.ace && !name.unicode.isEmpty())
        return name.unicode;
    const QString unicode = Idn::toUnicode(ace);
    return unicode.isEmpty() ? ace : unicode;
}

// Returns 0 when classification ends the request, the failure status from askServers, or else the
// status of disambiguation.
int WhoisDriver::run()
{
    // The budget is the context's: nested disambiguation requests and the
    // RDAP queries made before this one draw on it too.
    query = value.trimmed();
    ctx.log(LogEvent(LogEvent::SmartStart).withQuery(query));
    if (!classify())
        return 0;
    int status = 0;
    if (!askServers(status))
        return status;
    return disambiguate();
}

// Sets query to the form that is sent (an address without CIDR or zone, a domain's ACE form, an AS
// number without its prefix) and picks the first server. A false return ends the request before
// any server is asked; a null server is handed to the fallback by askServers.
bool WhoisDriver::classify()
{
    const ServersModel &model = *ctx.model;
    const IpQuery &ip = value.ip;
    switch (value.kind) {
    case QueryValue::Nothing:
        return false;
    case QueryValue::BadIPv6:
        ctx.refuse(LogEvent(LogEvent::InvalidIPv6).withQuery(query));
        return false;
    case QueryValue::IPv4:
        isIp = true;
        if (ip.embedded != IpQuery::NotEmbedded)
            ctx.log(LogEvent(LogEvent::EmbeddedIPv4)
                        .withDetail(query)
                        .withQuery(ip.text)
                        .withExtra(IpQuery::embeddedName(ip.embedded)));
        if (ip.cidrRemoved)
            ctx.log(LogEvent(LogEvent::CidrRemoved).withQuery(ip.text));
        query = ip.text;
        server = model.serverForIPv4(query, true, false);
        return true;
    case QueryValue::IPv6:
        isIp = true;
        if (!ip.zone.isEmpty())
            ctx.log(LogEvent(LogEvent::ZoneRemoved).withQuery(ip.text).withDetail(ip.zone));
        query = ip.text;
        server = model.serverForIPv6(query, true, false);
        return true;
    case QueryValue::Domain:
        isDomain = true;
        name = value.name;
        if (!ctx.acceptDomainName(name))
            return false;
        query = name.ace;
        server = model.serverForDomain(query, true, false);
        return true;
    case QueryValue::AsNumber:
    case QueryValue::Handle:
        break;
    }
    isOther = true;
    if (value.kind == QueryValue::AsNumber) {
        isAsn = true;
        if (query != value.asNumber) {
            ctx.log(LogEvent(LogEvent::AsnPrefixRemoved).withQuery(value.asNumber));
            query = value.asNumber;
        }
    }
    server = model.serverForHandle(query, true);
    if (!server)
        ctx.log(LogEvent(LogEvent::CannotHandle).withQuery(query));
    return true;
}

// After each server, followReferral sets server to the next one or to null. A null server ends the
// loop once an answer was shown; otherwise the fallback is tried. A false return, with its status,
// ends the request without disambiguation.
bool WhoisDriver::askServers(int &status)
{
    current = query;
    for (;;) {
        if (!server) {
            if (done)
                return true;
            if (!useFallback()) {
                status = 0;
                return false;
            }
            continue;
        }
        // Ask the server, again while the domain retry applies.
        bool retry = false;
        do {
            if (!askServer(retry, status))
                return false;
        } while (retry);
        followReferral();
    }
}

// The fallback is tried once per request: a second call logs Ambiguous and ends the look-up. Its
// record is kept in fallbackRecord, so server points at storage that stays alive. hop 0 with
// fallbackUsed makes role() report Fallback.
bool WhoisDriver::useFallback()
{
    if (!fallbackUsed)
        fallbackRecord = ServerSettings::fallbackServer(ctx.model);
    const whoisServer *fallback = fallbackUsed ? nullptr : fallbackRecord.get();
    if (!fallback) {
        ctx.log(LogEvent(LogEvent::Ambiguous).withQuery(query));
        return false;
    }
    ctx.log(LogEvent(LogEvent::FallbackServer).withServer(fallback->name));
    server = fallback;
    current = query;
    retries = 0;
    hop = 0;
    fallbackUsed = true;
    return true;
}

// For a domain, the ServerStart line shows the name before truncdomain cuts labels off; the cut
// name stays in current for the answer event and the retries. AS numbers and handles fill
// handlequery, with the server's asnprefix put before an AS number; domains and addresses fill
// domquery.
QString WhoisDriver::queryFor(const whoisServer &s)
{
    if (isDomain)
        current = sentName(current, name, &s);
    ctx.log(LogEvent(LogEvent::ServerStart)
                .withProtocol(protocolText(s))
                .withServer(s.name)
                .withPort(QString::number(quint16(s.port)))
                .withQuery(current));
    if (isDomain)
        current = truncateDomain(current, s.truncdomain);
    if (!isOther)
        return whoisServer::fillQuery(s.domquery, current);
    if (isAsn)
        current = s.asnprefix + current;
    return whoisServer::fillQuery(s.handlequery, current);
}

// Returns false to end the chain: on a stop, when the context allows no further server, or when an
// exchange fails (status then comes from ctx.failure unless the context is stopped). A not-found
// answer goes to the raw text only and may call for a retry with a shorter name.
bool WhoisDriver::askServer(bool &retry, int &status)
{
    retry = false;
    status = 0;
    if (ctx.stopSeen() || !ctx.takeServer())
        return false;
    // The server is recorded before the exchange, so a later referral back to this host and port
    // is refused.
    asked.insert(serverKey(server->name, server->port));
    current = queryFor(*server);

    QStringList page;
    answer.clear();
    const int failed = exchange(page, answer);
    if (failed != 0) {
        if (!ctx.stopped)
            status = ctx.failure(failed, server->name);
        return false;
    }
    if (ctx.model->isNotFoundAnswer(answer)) {
        showAnswer(page, answer, false);
        retry = noRecords();
        return true;
    }
    // Trash masks remove lines. An answer left blank counts as no records, but when no shorter
    // name applies it is still shown, blank, as a found answer.
    if (!server->trashmasks.isEmpty()) {
        answer = RegexHelpers::removeMatches(answer, server->patterns().trashmasks);
        if (std::all_of(answer.cbegin(), answer.cend(), [](const QString &l) { return l.trimmed().isEmpty(); })) {
            // Before the retry changes what is asked.
            const AnswerEvent rawOnly = answerEvent(page, answer, false);
            // domainRetry also clears answer, whose text rawOnly has already copied.
            retry = noRecords();
            if (retry) {
                ctx.sink.answer(rawOnly);
                return true;
            }
            // Nothing but trash, and no shorter name to try: shown as it is.
        }
    }
    // A gateway's answer is shown as the text Gateway::shownText derives from it; other answers
    // are shown as received, after trash masks.
    showAnswer(page, isGateway(*server) ? Gateway::shownText(ctx, *server, answer) : answer, true);
    return true;
}

// Returns 0 on success and nonzero otherwise, with -2 for any TCP failure. For a TCP server the
// answer lines are the page itself; a gateway fills the two apart.
int WhoisDriver::exchange(QStringList &page, QStringList &answerLines)
{
    if (isGateway(*server))
        return Gateway::ask(ctx, *server, current, page, answerLines);
    if (protocolOf(*server) == AnswerEvent::Rwhois)
        ctx.tcpProtocol = AnswerCache::Protocol::Rwhois;
    if (ctx.tcpExchange(server->name, quint16(server->port), current, page, server->charset) != 0)
        return -2;
    answerLines = page;
    return 0;
}

// The server has no records; a shorter name is tried where that applies.
bool WhoisDriver::noRecords()
{
    ctx.noRecordsSeen = true;
    ctx.log(LogEvent(LogEvent::NoRecords).withServer(server->name).withQuery(current));
    // The return value tells askServer whether to ask the same server again.
    return domainRetry();
}

// The same server again with the left-most label(s) removed.
bool WhoisDriver::domainRetry()
{
    if (!isDomain)
        return false;
    ++retries;
    if (retries >= 3 || current.count(QLatin1Char('.')) <= 1)
        return false;
    ctx.log(LogEvent(LogEvent::ShorterName).withServer(server->name));
    // Labels are dropped from the original query, not from current, which queryFor may have
    // changed (Unicode form, truncdomain).
    current = query;
    for (int i = 0; i < retries; ++i) {
        if (!dropFirstLabel(current))
            break;
    }
    answer.clear();
    return true;
}

// The server's part: a domain's chain runs registry, registrar, then
// further referrals; an address or handle has its registry and referrals.
AnswerEvent::Role WhoisDriver::role() const
{
    // Inside a nested disambiguation, every server counts as a referral. At hop 0 a server is
    // Fallback when the fallback is in use or RDAP failed, and Registry otherwise; hop 1 of a
    // domain is its registrar.
    if (ctx.nestingDepth > 0)
        return AnswerEvent::Referral; // a more specific record, asked on its own
    if (hop == 0)
        return fallbackUsed || ctx.rdapFailed ? AnswerEvent::Fallback : AnswerEvent::Registry;
    return hop == 1 && isDomain ? AnswerEvent::Registrar : AnswerEvent::Referral;
}

// shown false: the server has no records, and its answer goes to the raw
// text only.
AnswerEvent WhoisDriver::answerEvent(const QStringList &page, const QStringList &text, bool shown) const
{
    // The role, hop and sent query come from the current state, so the event must be built before
    // server, hop or current change; a cached answer carries its stored time as UTC.
    AnswerEvent e;
    e.protocol = protocolOf(*server);
    e.server = server->name;
    e.port = quint16(server->port);
    e.heading = RequestContext::heading(server->name, name);
    e.role = role();
    e.hop = hop;
    e.typedQuery = ctx.typedQuery;
    e.sentQuery = current;
    e.shown = shown;
    e.noRecords = !shown;
    e.lines = text;
    e.rawText = ctx.textOf(page);
    e.raw = ctx.lastRaw;
    e.fromCache = ctx.lastFromCache;
    if (e.fromCache)
        e.storedAt = QDateTime::fromMSecsSinceEpoch(ctx.lastStoredAtMs, Qt::UTC);
    return e;
}

// Only a shown answer sets done, which lets askServers stop when no referral follows.
void WhoisDriver::showAnswer(const QStringList &page, const QStringList &text, bool shown)
{
    ctx.sink.answer(answerEvent(page, text, shown));
    if (!shown)
        return;
    ctx.log(LogEvent(LogEvent::ServerDone).withServer(server->name).withQuery(current));
    done = true;
    ctx.recordsShown = true;
}

// server is cleared first, so the loop ends or falls back unless a referral sets it again.
// lastRecord is looked up by name in the model, so the answer of a server the model lacks, or of
// the fallback, is not searched. Lines are searched from the last one up, and the first usable
// referral stops the search.
void WhoisDriver::followReferral()
{
    const QString lastName = server->name;
    const int lastPort = server->port;
    server = nullptr;
    lastRecord = ctx.model->findServer(lastName);
    if (fallbackUsed || !lastRecord || lastRecord->referralmasks.isEmpty())
        return;
    const QList<QRegularExpression> &masks = lastRecord->patterns().referralmasks;
    for (qsizetype i = answer.size() - 1; i >= 0 && !server; --i) {
        for (const QRegularExpression &mask : masks) {
            if (!mask.isValid())
                continue;
            if (tryReferral(mask, mask.match(RegexHelpers::lineForPatterns(answer.at(i))), lastPort))
                break;
        }
    }
}

// Capture 1 holds the host. A local name, an upward referral or a server asked already is logged
// and refused; a referral to the server just asked is refused without a log line.
bool WhoisDriver::tryReferral(const QRegularExpression &mask, const QRegularExpressionMatch &m, int lastPort)
{
    // A mask without a host (empty capture 1) names no server.
    if (!m.hasMatch() || m.captured(1).isEmpty() || m.captured(1) == lastRecord->name)
        return false;
    const Referral target = Referral::parse(m.captured(1), mask.captureCount() > 2 ? m.captured(2) : QString());
    const QString shown = m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + QLatin1Char(':') + m.captured(2);
    if (!target.localName.isEmpty()) {
        ctx.log(LogEvent(LogEvent::ReferralNotPublic).withDetail(shown));
        return false;
    }
    // Not a server, or the server that was just asked.
    if (!target.isValid()
        || (target.host.compare(lastRecord->name, Qt::CaseInsensitive) == 0 && (target.port == -1 || target.port == lastPort)))
        return false;
    if (target.upward) {
        ctx.log(LogEvent(LogEvent::ReferralUpward).withDetail(shown));
        return false;
    }
    // A known server's settings are copied, so the referral can be marked exact and lose its
    // prestrip without changing the model's record. A server the model lacks gets its type's
    // default port, RWhois when the referral says so, and its patterns compiled here.
    const whoisServer *known = ctx.model->findServer(target.host);
    referral = known ? *known : whoisServer();
    referral.name = target.host;
    referral.isExact = true;
    referral.prestrip.clear();
    if (!known && target.rwhois)
        referral.type = whoisServer::RWhois;
    if (target.port != -1)
        referral.port = target.port;
    else if (!known)
        referral.port = whoisServer::defaultPort(referral.type);
    if (!known)
        referral.compilePatterns();
    // The key uses the final port, so the same host on another port may still be asked.
    if (asked.contains(serverKey(referral.name, referral.port))) {
        ctx.log(LogEvent(LogEvent::ReferralAskedAlready).withDetail(shown));
        return false;
    }
    ctx.log(LogEvent(LogEvent::ReferralFound).withDetail(shown).withServer(referral.name).withPort(QString::number(referral.port)));
    // hop grows and retries restart, so the shorter-name retry applies afresh at this server and
    // role() moves on from registry.
    server = &referral;
    current = query;
    retries = 0;
    ++hop;
    return true;
}

// An address record that points to a more specific one.
int WhoisDriver::disambiguate()
{
    // Runs only for an address, with the ipadjustment pattern of the last server found in the
    // model. Lines are tried from the top, or from the bottom when the record says backward, and
    // the first match's capture 1 becomes the new query. nestingDepth rises around the nested
    // call, so its answers are marked Referral and a chain stops at MaxNestingDepth.
    if (!isIp || !lastRecord || lastRecord->ipadjustment.isEmpty())
        return 0;
    const QRegularExpression &pointer = lastRecord->patterns().ipadjustment;
    if (!pointer.isValid())
        return 0;
    const qsizetype count = answer.size();
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype i = lastRecord->ipadjustmentBackward ? count - 1 - n : n;
        const QRegularExpressionMatch m = pointer.match(RegexHelpers::lineForPatterns(answer.at(i).trimmed()));
        if (!m.hasMatch())
            continue;
        const QString newQuery = m.captured(1);
        if (ctx.nestingDepth >= RequestContext::MaxNestingDepth) {
            ctx.log(LogEvent(LogEvent::DisambiguationTooDeep)
                        .withQuery(newQuery)
                        .withExtra(QString::number(RequestContext::MaxNestingDepth)));
            return 0;
        }
        ctx.log(LogEvent(LogEvent::DisambiguationFollowed).withQuery(newQuery));
        ++ctx.nestingDepth;
        const int status = nested(newQuery);
        --ctx.nestingDepth;
        return status;
    }
    return 0;
}
