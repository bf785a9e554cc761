// The smart request: classify the query, pick the server from the servers
// list, rewrite the query for it, ask it, retry shorter domain names, follow
// referrals, fall back to the fallback server, and for addresses follow a
// pointer to a more specific record.

#include "requestengine.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QSet>

#include <algorithm>

#include "core/regexhelpers.h"
#include "config/serversettings.h"
#include "config/serversmodel.h"
#include "core/idnames.h"
#include "engine/ipquery.h"
#include "engine/referral.h"

namespace {

// Log template styled like every warning here; both not-found paths below log it.
const QString NoRecordsLine = QStringLiteral("> <span style=\"%1 color: %2\">No records found.</span>");

// Servers are told apart by host name, in any case, and port.
QString serverKey(const QString &host, int port)
{
    // E.g. ("Whois.Example.COM", 43) gives "whois.example.com 43".
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

// Drops the first label and its dot ("^([^\.]*\.)(.*)$", capture 2);
// false when there is no dot.
bool dropFirstLabel(QString &text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    text = text.mid(dot + 1);
    return true;
}

} // namespace

// Stops early when no dot is left, and an n of 0 or less returns text unchanged. E.g.
// ("a.b.example.com", 2) drops ".com" and then ".example", giving "a.b".
QString RequestEngine::truncateDomain(const QString &text, int n)
{
    // "^(.*)(\..*)$" taken n times: the last dot and what follows go.
    QString out = text;
    for (int i = 0; i < n; ++i) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            break;
        out.truncate(dot);
    }
    return out;
}

// Returns 0 for answers and for every end that is only logged: refusals, no records, ambiguity, a
// spent budget or a stop. A transport failure goes through failure() with -2, -3 or -4, and a
// disambiguation request returns its own status.
int RequestEngine::smartQuery(const QString &input, QString &errorText, int &errorCode)
{
    // The budget is set by run(): nested disambiguation requests and the
    // RDAP queries made before this one draw on it too.

    QString query = input.trimmed();
    log(Plain, QStringLiteral("> <b>Starting smart whois request: query=%1</b>"), {query});

    // isIp covers both address families and isIp6 only IPv6. isOther covers every query that is
    // neither an address nor a domain; isAsn marks the ones among them that read as AS numbers.
    bool isIp = false, isIp6 = false, isDomain = false, isOther = false, isAsn = false;
    const whoisServer *server = nullptr;
    // Keeps a fallback record that is not in the list alive while in use.
    std::shared_ptr<const whoisServer> fallbackRecord;
    Idn::Name name;

    // The whole query must be digits, with an optional "AS" in any case: "as123" and "123" match,
    // "AS12x" does not.
    static const QRegularExpression asnPattern(QRegularExpression::anchoredPattern(QStringLiteral("(AS)?(\\d+)")),
                                               QRegularExpression::CaseInsensitiveOption);
    // Only a query with the prefix is rewritten: "as123" becomes "123". The server's asnprefix is
    // put back before sending.
    static const QRegularExpression asPrefixPattern(QRegularExpression::anchoredPattern(QStringLiteral("AS(\\d+)")),
                                                    QRegularExpression::CaseInsensitiveOption);

    // Addresses first: an IPv6 address is all colons.
    const IpQuery ip = IpQuery::classify(query);
    // An invalid IPv6 text is refused before any server is picked, and the request ends with 0.
    if (ip.kind == IpQuery::BadIPv6) {
        refuse(QStringLiteral("> <span style=\"%1 color: %2;\">%3 is not a valid IPv6 address or prefix; "
                              "nothing was sent</span>"),
               {query});
        return 0;
    }
    if (ip.kind == IpQuery::IPv4) {
        isIp = true;
        // The query becomes the IPv4 address it stands for, and that address picks the server.
        if (ip.embedded != IpQuery::NotEmbedded)
            log(Plain, QStringLiteral("> %1 stands for the IPv4 address %2 (%3); asking about that"),
                {query, ip.text, IpQuery::embeddedName(ip.embedded)});
        if (ip.cidrRemoved)
            log(Plain, QStringLiteral("> Sorry, CIDR part will be removed from query"));
        query = ip.text;
        server = model->serverForIPv4(query, true, false);
    } else if (ip.kind == IpQuery::IPv6) {
        isIp = isIp6 = true;
        if (!ip.zone.isEmpty())
            log(Plain, QStringLiteral("> Zone id %%1 removed from query: it names an interface of this computer"),
                {ip.zone});
        query = ip.text;
        server = model->serverForIPv6(query, true, false);
    } else if (looksLikeDomain(query)) {
        isDomain = true;
        // A name that cannot be read ends the request with 0. Otherwise its ASCII form picks the
        // server and is the form sent.
        if (!readDomainName(query, name))
            return 0;
        query = name.ace;
        server = model->serverForDomain(query, true, false);
    } else {
        isOther = true;
        if (asnPattern.match(query).hasMatch()) {
            isAsn = true;
            const QRegularExpressionMatch as = asPrefixPattern.match(query);
            if (as.hasMatch()) {
                log(Plain, QStringLiteral("> Removing ASN prefix, will re-add as necessary"));
                query = as.captured(1);
            }
        }
        // A null server here is not final: the loop below tries the fallback server.
        server = model->serverForHandle(query, true);
        if (!server)
            log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Unable to determine how to handle request</span>"));
    }

    // done is set once an answer is shown; fallbackUsed lets the fallback be asked only once;
    // retries counts domain retries for the server in hand.
    bool done = false;
    bool fallbackUsed = false;
    QString current = query;
    QString lastServerName;
    int retries = 0;
    const whoisServer *lastRecord = nullptr;
    // Storage for a referred server: server points at it during its pass and is reset to null
    // before it is written again.
    whoisServer referral;
    QStringList answer;
    // Servers asked by this request, so that no referral leads back to one.
    QSet<QString> asked;

    // Step 9: the same server again with the left-most label(s) removed.
    auto domainRetry = [&]() -> bool {
        if (!isDomain)
            return false;
        // At most two retries, and only while the text last sent has more than one dot. E.g.
        // "a.b.example.com" not found: retry 1 sends "b.example.com", retry 2 sends "example.com",
        // and the third not-found gives up.
        ++retries;
        if (retries >= 3 || current.count(QLatin1Char('.')) <= 1)
            return false;
        log(Plain, QStringLiteral("> Trying to remove left part of domain name"));
        // Labels are dropped from the original query, not from the rewritten text last sent.
        current = query;
        for (int i = 0; i < retries; ++i) {
            if (!dropFirstLabel(current))
                break;
        }
        answer.clear();
        return true;
    };

    for (;;) {
        // Without a server: after an answer the request is over. Before one, the fallback server
        // is tried once, and a second time round logs "Ambiguous query".
        if (!server) {
            if (done)
                break;
            if (!fallbackUsed)
                fallbackRecord = ServerSettings::fallbackServer(model);
            const whoisServer *fallback = fallbackUsed ? nullptr : fallbackRecord.get();
            if (!fallback) {
                log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Ambiguous query: %3</span>"), {query});
                return 0;
            }
            log(Plain, QStringLiteral("> Querying fallback server %1"), {fallback->name});
            server = fallback;
            current = query;
            retries = 0;
            fallbackUsed = true;
            continue;
        }

        // Ask the server, again while the domain retry applies.
        bool retry;
        // Runs once per server, and again each time domainRetry shortens current.
        do {
            retry = false;
            if (stopSeen())
                return 0;
            // The same budget as the RDAP path, checked before each send, retries included.
            if (serversAsked >= MaxServersPerRequest) {
                log(Error,
                    QStringLiteral("> <span style=\"%1 color: %2;\">Stopped after %3 server queries, "
                                   "the most one request makes</span>"),
                    {QString::number(MaxServersPerRequest)});
                return 0;
            }
            ++serversAsked;

            // Recorded before sending, so a referral back to this server and port is never
            // followed.
            asked.insert(serverKey(server->name, server->port));
            // The order matters: the name form chosen for this server is logged before truncdomain
            // and the query template change it.
            if (isDomain)
                current = sentName(current, name, server);
            logRequestStart(int(server->type), server->name, quint16(server->port), current);
            if (isDomain)
                current = truncateDomain(current, server->truncdomain);
            // An AS number gets the server's own prefix back, e.g. "123" with asnprefix "AS"
            // becomes "AS123", and then the handle template is applied; other queries use the
            // domain template.
            if (isOther) {
                if (isAsn)
                    current = server->asnprefix + current;
                current = whoisServer::fillQuery(server->handlequery, current);
            } else {
                current = whoisServer::fillQuery(server->domquery, current);
            }

            answer.clear();
            const quint16 serverPort = quint16(server->port);
            switch (server->type) {
            case whoisServer::Whois:
            case whoisServer::RWhois:
                // A stop returns 0 with nothing more; any other failure goes through failure()
                // with -2.
                if (tcpRequest(server->name, serverPort, current, errorText, errorCode, answer, server->charset) != 0) {
                    if (stopped)
                        return 0;
                    return failure(-2, server->name, errorText);
                }
                emitRaw(answer);
                break;
            case whoisServer::HttpGet:
            case whoisServer::HttpPost: {
                const bool get = server->type == whoisServer::HttpGet;
                // GET puts the query after "?" on the path; POST sends it as the body.
                const int status = get ? httpGetRequest(server->name, serverPort,
                                                        server->path + QLatin1Char('?') + current,
                                                        errorText, errorCode, answer)
                                       : httpPostRequest(server->name, serverPort, server->path, current,
                                                         errorText, errorCode, answer);
                if (status != 0) {
                    if (stopped)
                        return 0;
                    return failure(get ? -3 : -4, server->name, errorText);
                }
                // The raw answer is emitted before prestrip and HTML stripping, so the raw output
                // keeps the page as it came.
                emitRaw(answer);
                if (!server->prestrip.isEmpty())
                    applyPrestrip(answer, server->compiled.prestrip);
                if (server->stripHtml) {
                    bool cut = false;
                    htmlToText(answer, server->stripHtmlAggressive, &cut);
                    if (cut)
                        logPageCut(server->name);
                }
                break;
            }
            }

            // continue in a do-while jumps to the while (retry) test. With a retry the server is
            // asked again; without one the pass ends with nothing shown and done unchanged.
            if (model->isNotFoundAnswer(answer)) {
                log(Warning, NoRecordsLine);
                retry = domainRetry();
                continue;
            }

            // When only blank lines remain and no retry follows, the emptied answer still goes on
            // below and counts as shown.
            if (!server->trashmasks.isEmpty()) {
                answer = RegexHelpers::removeMatches(answer, server->compiled.trashmasks);
                if (std::all_of(answer.cbegin(), answer.cend(), [](const QString &l) { return l.trimmed().isEmpty(); })) {
                    log(Warning, NoRecordsLine);
                    retry = domainRetry();
                    if (retry)
                        continue;
                }
            }

            if (server->type == whoisServer::HttpGet || server->type == whoisServer::HttpPost) {
                // Remote markup is never handed on as markup.
                bool cut = false;
                // A page already stripped by the server's settings goes out as it is; otherwise
                // gatewayText turns one that looks like HTML into text.
                const QStringList text = server->stripHtml ? answer : gatewayText(answer, &cut);
                if (cut)
                    logPageCut(server->name);
                sink.gatewayChunk(chunkName(server->name, name), text);
            } else
                sink.answerChunk(chunkName(server->name, name), answer);
            log(Plain, QStringLiteral("> <i>Request completed succesfully</i>"));
            done = true;
            recordsShown = true;
        } while (retry);

        // Referral step.
        lastServerName = server->name;
        // Kept before server is cleared, so referral targets can be compared with the server just
        // asked.
        const int lastServerPort = server->port;
        server = nullptr;
        lastRecord = model->findServer(lastServerName);
        // The record is looked up by host name in the list, so a referred host the list lacks
        // leads no further; answers from the fallback server are never followed either.
        if (fallbackUsed || !lastRecord || lastRecord->referralmasks.isEmpty())
            continue;

        const QList<QRegularExpression> &masks = lastRecord->compiled.referralmasks;

        // Lines are scanned from the last to the first, each against every mask, and the first
        // usable match ends the scan.
        for (qsizetype i = answer.size() - 1; i >= 0 && !server; --i) {
            for (const QRegularExpression &mask : masks) {
                if (!mask.isValid())
                    continue;
                const QRegularExpressionMatch m = mask.match(RegexHelpers::lineForPatterns(answer.at(i)));
                // A mask without a host (empty capture 1) names no server.
                if (!m.hasMatch() || m.captured(1).isEmpty() || m.captured(1) == lastRecord->name)
                    continue;
                const QString portText = mask.captureCount() > 2 ? m.captured(2) : QString();
                const Referral target = Referral::parse(m.captured(1), portText);
                // A target that Referral::parse reports as a local name is logged and skipped.
                if (!target.localName.isEmpty()) {
                    const QString named = m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + QLatin1Char(':') + m.captured(2);
                    log(Plain, QStringLiteral("> Referral to %1 not followed: not a public host name"), {named});
                    continue;
                }
                // Not a server, or the server that was just asked.
                if (!target.isValid()
                    || (target.host.compare(lastRecord->name, Qt::CaseInsensitive) == 0
                        && (target.port == -1 || target.port == lastServerPort)))
                    continue;
                const QString shown = m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + QLatin1Char(':') + m.captured(2);
                // An RWHOIS referral that points up the tree is skipped.
                if (target.upward) {
                    log(Plain, QStringLiteral("> Referral to %1 not followed: it points up to the root of the RWHOIS tree"),
                        {shown});
                    continue;
                }

                // A listed host keeps its record's settings, with the name the referral gave,
                // isExact set and prestrip cleared.
                const whoisServer *known = model->findServer(target.host);
                referral = known ? *known : whoisServer();
                referral.name = target.host;
                referral.isExact = true;
                referral.prestrip.clear();
                // An unlisted host is RWHOIS when the referral says so, else of whoisServer()'s
                // default type. It gets that type's default port unless the referral names one,
                // and its patterns are compiled.
                if (!known && target.rwhois)
                    referral.type = whoisServer::RWhois;
                if (target.port != -1)
                    referral.port = target.port;
                else if (!known)
                    referral.port = whoisServer::defaultPort(referral.type);
                if (!known)
                    referral.compilePatterns();
                // Keyed by name and port as in asked: a chain A to B and back to A stops at A.
                if (asked.contains(serverKey(referral.name, referral.port))) {
                    log(Plain, QStringLiteral("> Referral to %1 not followed: that server was asked already"), {shown});
                    continue;
                }
                log(Information, QStringLiteral("> <span style=\"%1 color: %2;\">Referral found: %3</span>"), {shown});
                // The referred server is asked with the original query and a fresh retry count.
                server = &referral;
                current = query;
                retries = 0;
                // Ends the mask loop; the line loop ends because server is now set.
                break;
            }
        }
    }

    // Disambiguation: an address record that points to a more specific one.
    if (!isIp || !lastRecord || lastRecord->ipadjustment.isEmpty())
        return 0;
    // The compiled pattern from the last server's record; an invalid one makes no request.
    const QRegularExpression &pointer = lastRecord->compiled.ipadjustment;
    if (!pointer.isValid())
        return 0;
    const qsizetype count = answer.size();
    for (qsizetype n = 0; n < count; ++n) {
        // Lines are tried from the end when ipadjustmentBackward is set, else from the start; only
        // the first match is used.
        const qsizetype i = lastRecord->ipadjustmentBackward ? count - 1 - n : n;
        const QRegularExpressionMatch m = pointer.match(RegexHelpers::lineForPatterns(answer.at(i).trimmed()));
        if (!m.hasMatch())
            continue;
        // Capture 1 of the pointer is the new query.
        const QString newQuery = m.captured(1);
        // Nesting is bounded: at MaxNestingDepth the request is logged as not made, and 0 is
        // returned.
        if (nestingDepth >= MaxNestingDepth) {
            log(Error,
                QStringLiteral("> <span style=\"%1 color: %2;\">Disambiguation request for %3 not made: "
                               "requests nest %4 deep at most</span>"),
                {newQuery, QString::number(MaxNestingDepth)});
            return 0;
        }
        log(Information, QStringLiteral("> <span style=\"%1 color: %2;\">Disambiguation request...</span>"));
        ++nestingDepth;
        // The nested request has no host and the last record's port. nestingDepth goes back down
        // after it, and its status becomes this request's.
        const int status = smartRequest(QString(), quint16(lastRecord->port), newQuery, errorText, errorCode);
        --nestingDepth;
        return status;
    }
    return 0;
}
