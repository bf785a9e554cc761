// The smart request: classify the query, pick the server from the servers
// list, rewrite the query for it, ask it, retry shorter domain names, follow
// referrals, fall back to the fallback server, and for addresses follow a
// pointer to a more specific record.

#include "requestengine.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include "config/serversettings.h"
#include "config/serversmodel.h"

namespace {

const QString NoRecordsLine = QStringLiteral("> <span style=\"%1 color: %2\">No records found.</span>");
const QString SocketErrorLine = QStringLiteral("> <span style=\"%1 color: %2;\">Socket error: %3</span>");

// "^(\S*)(\.\S*)+$": no white space and at least one dot. Written out,
// because the nested quantifiers backtrack badly on long texts that fail.
bool looksLikeDomain(const QString &query)
{
    if (!query.contains(QLatin1Char('.')))
        return false;
    for (const QChar c : query) {
        if (c.isSpace())
            return false;
    }
    return true;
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

int RequestEngine::smartQuery(const QString &input, QString &errorText, int &errorCode)
{
    // The budget is set by run(): nested disambiguation requests and the
    // RDAP queries made before this one draw on it too.

    QString query = input.trimmed();
    log(Plain, QStringLiteral("> <b>Starting smart whois request: query=%1</b>"), {query});

    bool isIp = false, isDomain = false, isOther = false, isAsn = false;
    const whoisServer *server = nullptr;
    // Keeps a fallback record that is not in the list alive while in use.
    std::shared_ptr<const whoisServer> fallbackRecord;

    static const QRegularExpression ipPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})(/\\d{1,2})?")));
    static const QRegularExpression asnPattern(QRegularExpression::anchoredPattern(QStringLiteral("(AS)?(\\d+)")),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression asPrefixPattern(QRegularExpression::anchoredPattern(QStringLiteral("AS(\\d+)")),
                                                    QRegularExpression::CaseInsensitiveOption);

    const QRegularExpressionMatch ip = ipPattern.match(query);
    if (ip.hasMatch()) {
        isIp = true;
        if (!ip.captured(2).isEmpty())
            log(Plain, QStringLiteral("> Sorry, CIDR part will be removed from query"));
        query = ip.captured(1);
        server = model->serverForIPv4(query, true, false);
    } else if (looksLikeDomain(query)) {
        isDomain = true;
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
        server = model->serverForHandle(query, true);
        if (!server)
            log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Unable to determine how to handle request</span>"));
    }

    bool done = false;
    bool fallbackUsed = false;
    QString current = query;
    QString lastServerName;
    int retries = 0;
    const whoisServer *lastRecord = nullptr;
    whoisServer referral;
    QStringList answer;

    // Step 9: the same server again with the left-most label(s) removed.
    auto domainRetry = [&]() -> bool {
        if (!isDomain)
            return false;
        ++retries;
        if (retries >= 3 || current.count(QLatin1Char('.')) <= 1)
            return false;
        log(Plain, QStringLiteral("> Trying to remove left part of domain name"));
        current = query;
        for (int i = 0; i < retries; ++i) {
            if (!dropFirstLabel(current))
                break;
        }
        answer.clear();
        return true;
    };

    for (;;) {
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
        do {
            retry = false;
            if (stopSeen())
                return 0;
            if (serversAsked >= MaxServersPerRequest) {
                log(Error,
                    QStringLiteral("> <span style=\"%1 color: %2;\">Stopped after %3 server queries, "
                                   "the most one request makes</span>"),
                    {QString::number(MaxServersPerRequest)});
                return 0;
            }
            ++serversAsked;

            logRequestStart(int(server->type), server->name, quint16(server->port), current);
            if (isDomain)
                current = truncateDomain(current, server->truncdomain);
            if (isOther) {
                if (isAsn)
                    current = server->asnprefix + current;
                current = server->handlequery.arg(current);
            } else {
                current = server->domquery.arg(current);
            }

            answer.clear();
            const quint16 serverPort = quint16(server->port);
            switch (server->type) {
            case whoisServer::Whois:
            case whoisServer::RWhois:
                if (tcpRequest(server->name, serverPort, current, errorText, errorCode, answer, server->utf8) != 0) {
                    if (stopped)
                        return 0;
                    log(Error, SocketErrorLine, {errorText});
                    return -2;
                }
                sink.rawChunk(answer.join(QLatin1Char('\n')));
                break;
            case whoisServer::HttpGet:
            case whoisServer::HttpPost: {
                const bool get = server->type == whoisServer::HttpGet;
                const int status = get ? httpGetRequest(server->name, serverPort,
                                                        server->path + QLatin1Char('?') + current,
                                                        errorText, errorCode, answer)
                                       : httpPostRequest(server->name, serverPort, server->path, current,
                                                         errorText, errorCode, answer);
                if (status != 0) {
                    if (stopped)
                        return 0;
                    log(Error, SocketErrorLine, {errorText});
                    return get ? -3 : -4;
                }
                sink.rawChunk(answer.join(QLatin1Char('\n')));
                if (!server->prestrip.isEmpty())
                    applyPrestrip(answer, server->compiled.prestrip);
                if (server->stripHtml)
                    htmlToText(answer, server->stripHtmlAggressive);
                break;
            }
            }

            if (model->isNotFoundAnswer(answer)) {
                log(Warning, NoRecordsLine);
                retry = domainRetry();
                continue;
            }

            if (!server->trashmasks.isEmpty()) {
                QString text = answer.join(QLatin1Char('\n'));
                for (const QRegularExpression &re : server->compiled.trashmasks) {
                    if (re.isValid())
                        text.remove(re);
                }
                answer = text.split(QLatin1Char('\n'));
                if (text.trimmed().isEmpty()) {
                    log(Warning, NoRecordsLine);
                    retry = domainRetry();
                    if (retry)
                        continue;
                }
            }

            if (server->type == whoisServer::HttpGet || server->type == whoisServer::HttpPost)
                sink.gatewayChunk(server->name, answer);
            else
                sink.answerChunk(server->name, answer);
            log(Plain, QStringLiteral("> <i>Request completed succesfully</i>"));
            done = true;
        } while (retry);

        // Referral step.
        lastServerName = server->name;
        server = nullptr;
        lastRecord = model->findServer(lastServerName);
        if (fallbackUsed || !lastRecord || lastRecord->referralmasks.isEmpty())
            continue;

        const QList<QRegularExpression> &masks = lastRecord->compiled.referralmasks;

        for (qsizetype i = answer.size() - 1; i >= 0 && !server; --i) {
            for (const QRegularExpression &mask : masks) {
                if (!mask.isValid())
                    continue;
                const QRegularExpressionMatch m = mask.match(answer.at(i));
                // A mask without a host (empty capture 1) names no server.
                if (!m.hasMatch() || m.captured(1).isEmpty() || m.captured(1) == lastRecord->name)
                    continue;
                const QString newHost = m.captured(1);
                const QString portText = mask.captureCount() > 2 ? m.captured(2) : QString();
                const QString shown = m.captured(2).isEmpty() ? newHost : newHost + QLatin1Char(':') + m.captured(2);
                log(Information, QStringLiteral("> <span style=\"%1 color: %2;\">Referral found: %3</span>"), {shown});

                bool ok = false;
                int newPort = portText.toInt(&ok, 10);
                // A port that no socket can use counts as none.
                if (!ok || newPort < 1 || newPort > 65535)
                    newPort = -1;

                referral = whoisServer();
                referral.name = newHost;
                referral.port = newPort == -1 ? 43 : newPort;
                if (const whoisServer *known = model->findServer(newHost)) {
                    if (newPort == -1)
                        referral.port = known->port;
                    referral.type = known->type;
                    referral.domquery = known->domquery;
                    referral.handlequery = known->handlequery;
                    referral.path = known->path;
                    referral.stripHtml = known->stripHtml;
                    referral.stripHtmlAggressive = known->stripHtmlAggressive;
                    referral.truncdomain = known->truncdomain;
                    referral.ipadjustment = known->ipadjustment;
                    referral.utf8 = known->utf8;
                    referral.asnprefix = known->asnprefix;
                    referral.referralmasks = known->referralmasks;
                    referral.ipblocks = known->ipblocks;
                    referral.ip6blocks = known->ip6blocks;
                    referral.handles = known->handles;
                    referral.domains = known->domains;
                    referral.trashmasks = known->trashmasks;
                    referral.compiled = known->compiled;
                }
                server = &referral;
                current = query;
                retries = 0;
                break;
            }
        }
    }

    // Disambiguation: an address record that points to a more specific one.
    if (!isIp || !lastRecord || lastRecord->ipadjustment.isEmpty())
        return 0;
    const QRegularExpression &pointer = lastRecord->compiled.ipadjustment;
    if (!pointer.isValid())
        return 0;
    const qsizetype count = answer.size();
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype i = lastRecord->ipadjustmentBackward ? count - 1 - n : n;
        const QRegularExpressionMatch m = pointer.match(answer.at(i).trimmed());
        if (!m.hasMatch())
            continue;
        const QString newQuery = m.captured(1);
        if (nestingDepth >= MaxNestingDepth) {
            log(Error,
                QStringLiteral("> <span style=\"%1 color: %2;\">Disambiguation request for %3 not made: "
                               "requests nest %4 deep at most</span>"),
                {newQuery, QString::number(MaxNestingDepth)});
            return 0;
        }
        log(Information, QStringLiteral("> <span style=\"%1 color: %2;\">Disambiguation request...</span>"));
        ++nestingDepth;
        const int status = smartRequest(QString(), quint16(lastRecord->port), newQuery, errorText, errorCode);
        --nestingDepth;
        return status;
    }
    return 0;
}
