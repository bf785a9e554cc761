/*
 * Runs HTTP whois gateway requests. get() and post() first try the answer cache, then take a turn
 * from the host limiter and run a synchronous HTTP exchange with bounds. The body becomes lines,
 * and only whole 2xx pages are kept in the cache. ask() chooses GET (query after '?') or POST
 * (query as the body) from the server record, maps a failure to -3 or -4, and then applies the
 * record's prestrip and HTML stripping. Cached and live pages both go through appendLines, so a
 * replay gives the same lines as the live answer.
 */
#include "gatewaydriver.h"

#include <QBuffer>

#include "config/whoisserver.h"
#include "engine/htmltext.h"
#include "engine/requestcontext.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"
#include "net/qsynchronoushttp.h"

namespace {

// The page as lines without their terminators ("\n" or "\r\n"), read by
// the charset rule: no byte is lost to a decoder.
void appendLines(const QByteArray &page, QStringList &lines)
{
    if (page.isEmpty())
        return;
    QStringList all = AnswerCharset::lines(AnswerCharset::decode(page));
    // A page ending in a terminator splits into an empty last element, which is dropped here so
    // "a\nb\n" gives two lines, not three.
    if (all.constLast().isEmpty())
        all.removeLast();
    for (QString &line : all) {
        // After the split a "\r\n" line still ends in '\r'; chopping it makes CRLF and LF pages
        // give the same lines.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    lines << all;
}

// A gateway gets the bounds of a whois exchange: the time-out between two
// signs of life, DeadlineFactor time-outs in all, the answer kept when a
// limit cuts it, the body capped.
void bound(QSynchronousHttp &http, const RequestContext &ctx)
{
    http.setIdleTimeout(ctx.timeoutMs);
    // The idle time-out restarts with each sign of life; this is the overall deadline over the
    // whole exchange.
    http.setTimeout(ctx.timeoutMs * LineExchange::DeadlineFactor);
    // A cut answer comes back as a success with what arrived; result() then logs why it stopped.
    http.setKeepPartialAnswer(true);
    http.setStopFlag(ctx.stopFlag);
    http.setMaxBodySize(RequestContext::MaxAnswerBytes);
}

// The common end of both methods: the failure, or the page as lines.
int result(RequestContext &ctx, QSynchronousHttp &http, bool ok, const QString &host, QBuffer &response,
           QStringList &lines)
{
    // Cleared first so a failure never leaves an earlier page's bytes in the context.
    ctx.lastRaw.clear();
    if (!ok) {
        // Marks a stop apart from a network failure; the error code and text are set either way.
        if (http.wasStopped())
            ctx.stopped = true;
        ctx.errorCode = int(http.error());
        ctx.errorText = http.errorString();
        return -1;
    }
    if (http.bodyTruncated())
        ctx.logAnswerCut(host);
    // Only one of stall and slowness is logged, and the idle limit takes precedence; the partial
    // page is still returned.
    if (http.idleLimitReached())
        ctx.log(LogEvent(LogEvent::AnswerStalled).withServer(host).withExtra(QString::number(ctx.timeoutMs / 1000.0)));
    else if (http.timeLimitReached())
        ctx.log(LogEvent(LogEvent::AnswerTooSlow)
                    .withServer(host)
                    .withExtra(QString::number(ctx.timeoutMs * LineExchange::DeadlineFactor / 1000.0)));
    // The raw bytes stay in lastRaw; keepPage() caches these bytes, not the decoded lines.
    ctx.lastRaw = response.data();
    appendLines(ctx.lastRaw, lines);
    return 0;
}

// A gateway's page from the cache: lines as result() makes them.
bool replayPage(RequestContext &ctx, const AnswerCache::Key &key, QStringList &lines)
{
    AnswerCache::Entry entry;
    if (!ctx.replay(key, key.host, &entry))
        return false;
    ctx.lastRaw = entry.body;
    appendLines(ctx.lastRaw, lines);
    return true;
}

// A whole page that the server gave as a success is kept.
void keepPage(RequestContext &ctx, const AnswerCache::Key &key, const QSynchronousHttp &http,
              const QStringList &lines)
{
    const int s = http.statusCode();
    // Only a whole 2xx page is kept: a body cut by size or by the overall deadline, a non-2xx
    // status, or cache use Off all skip keeping.
    if (ctx.cacheUse == RequestContext::CacheUse::Off || s < 200 || s >= 300 || http.bodyTruncated()
        || http.timeLimitReached())
        return;
    AnswerCache::Entry entry;
    entry.body = ctx.lastRaw;
    entry.status = s;
    ctx.keep(key, key.host, std::move(entry), ctx.textTtl(key.host, QString(), lines));
}

void logPageCut(RequestContext &ctx, const QString &server)
{
    ctx.log(LogEvent(LogEvent::PageCut).withServer(server).withExtra(QString::number(HtmlTextBudgetMs / 1000.0)));
}

} // namespace

namespace Gateway {

int get(RequestContext &ctx, const QString &host, quint16 port, const QString &path, QStringList &lines)
{
    // The method is part of the key, so a GET and a POST on one path never share an entry.
    const AnswerCache::Key key{AnswerCache::Protocol::Gateway, host, port, QStringLiteral("GET ") + path};
    if (replayPage(ctx, key, lines))
        return 0;
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    // The turn is taken only after a cache miss, so a replayed page uses none of the host's rate;
    // a refused turn returns -1 without setting the context's error fields.
    const HostLimiter::Turn turn = ctx.hostTurn(host, port);
    if (!turn.granted())
        return -1;
    QSynchronousHttp http(host, port);
    bound(http, ctx);
    const bool ok = http.syncGet(path, &response);
    const int status = result(ctx, http, ok, host, response, lines);
    if (status == 0)
        keepPage(ctx, key, http, lines);
    return status;
}

int post(RequestContext &ctx, const QString &host, quint16 port, const QString &path, const QString &body,
         QStringList &lines)
{
    // The key is built from the converted bytes, so bodies that differ only in characters Latin-1
    // lacks share one cache entry.
    QByteArray data = body.toLatin1(); // toLatin1 turns what Latin-1 lacks into "?"
    const AnswerCache::Key key{AnswerCache::Protocol::Gateway, host, port,
                               QStringLiteral("POST ") + path + QLatin1Char('\n') + QString::fromLatin1(data)};
    if (replayPage(ctx, key, lines))
        return 0;
    QBuffer request(&data);
    request.open(QIODevice::ReadOnly);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const HostLimiter::Turn turn = ctx.hostTurn(host, port);
    if (!turn.granted())
        return -1;
    QSynchronousHttp http(host, port);
    bound(http, ctx);
    const bool ok = http.syncPost(path, &request, &response);
    const int status = result(ctx, http, ok, host, response, lines);
    if (status == 0)
        keepPage(ctx, key, http, lines);
    return status;
}

int ask(RequestContext &ctx, const whoisServer &server, const QString &query, QStringList &page,
        QStringList &answer)
{
    const bool isGet = server.type == whoisServer::HttpGet;
    const quint16 port = quint16(server.port);
    // The query is appended after '?' exactly as given.
    const int status = isGet ? get(ctx, server.name, port, server.path + QLatin1Char('?') + query, page)
                             : post(ctx, server.name, port, server.path, query, page);
    if (status != 0)
        return isGet ? -3 : -4;
    answer = page;
    // Prestrip runs before HTML stripping, so the strip rules see only the matched fragment.
    if (!server.prestrip.isEmpty())
        applyPrestrip(answer, server.patterns().prestrip);
    if (server.stripHtml) {
        bool cut = false;
        htmlToText(answer, server.stripHtmlAggressive, &cut);
        if (cut)
            logPageCut(ctx, server.name);
    }
    return 0;
}

QStringList shownText(RequestContext &ctx, const whoisServer &server, const QStringList &answer)
{
    // Remote markup is never handed on as markup.
    if (server.stripHtml)
        return answer;
    // Pages from records without stripHtml are still rendered here when they look like HTML.
    bool cut = false;
    const QStringList text = pageText(answer, &cut);
    if (cut)
        logPageCut(ctx, server.name);
    return text;
}

void applyPrestrip(QStringList &lines, const QRegularExpression &pattern)
{
    // The page is joined so the pattern can match across lines; with no match the page is only
    // rejoined and split again.
    QString text = lines.join(QLatin1Char('\n'));
    const QRegularExpressionMatch m = pattern.match(text);
    if (m.hasMatch())
        text = normalizedHtmlFragment(m.captured(0));
    lines = AnswerCharset::lines(text);
}

QStringList pageText(const QStringList &lines, bool *cut)
{
    const QString text = lines.join(QLatin1Char('\n'));
    if (!looksLikeHtml(text))
        return lines;
    return AnswerCharset::lines(htmlToPlainText(text, HtmlTextBudgetMs, cut));
}

void htmlToText(QStringList &lines, bool aggressive, bool *cut)
{
    const QString text = lines.join(QLatin1Char('\n'));
    // On the aggressive path *cut is not written, so it keeps whatever the caller set.
    lines = AnswerCharset::lines(aggressive ? stripTags(text) : htmlToPlainText(text, HtmlTextBudgetMs, cut));
}

} // namespace Gateway
