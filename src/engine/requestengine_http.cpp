// HTTP whois gateways: GET and POST through the blocking client, and the two
// helpers that cut a page down and turn it into text.

#include "requestengine.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTextStream>

#include "core/settings.h"
#include "net/answercharset.h"
#include "engine/htmltext.h"
#include "net/lineexchange.h"
#include "net/qsynchronoushttp.h"

namespace {

// The page as lines without their terminators ("\n" or "\r\n"), read by
// the charset rule: no byte is lost to a decoder.
void appendLines(const QByteArray &page, QStringList &lines)
{
    if (page.isEmpty())
        return;
    QStringList all = AnswerCharset::decode(page).split(QLatin1Char('\n'));
    if (all.constLast().isEmpty())
        all.removeLast();
    for (QString &line : all) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    lines << all;
}

// A gateway gets the bounds of a whois exchange: the time-out between two
// signs of life, DeadlineFactor time-outs in all, the answer kept when a
// limit cuts it, the body capped.
void bound(QSynchronousHttp &http, const StopFlag *stop, qint64 maxBytes)
{
    const int timeout = Settings::value(Settings::Keys::timeout);
    http.setIdleTimeout(timeout);
    http.setTimeout(timeout * LineExchange::DeadlineFactor);
    http.setKeepPartialAnswer(true);
    http.setStopFlag(stop);
    http.setMaxBodySize(maxBytes);
}

} // namespace

// The common end of both transports: the failure, or the page as lines.
int RequestEngine::httpResult(QSynchronousHttp &http, bool ok, const QString &reqHost, QBuffer &response,
                            QString &errorText, int &errorCode, QStringList &lines)
{
    lastRaw.clear();
    if (!ok) {
        if (http.wasStopped())
            stopped = true;
        errorCode = int(http.error());
        errorText = http.errorString();
        return -1;
    }
    if (http.bodyTruncated())
        logAnswerCut(reqHost);
    const int timeout = Settings::value(Settings::Keys::timeout);
    if (http.idleLimitReached())
        log(Warning,
            QStringLiteral("> <span style=\"%1 color: %2;\">Answer from %3 stopped for %4 s before its end; the rest was not read</span>"),
            {reqHost, QString::number(timeout / 1000.0)});
    else if (http.timeLimitReached())
        log(Warning,
            QStringLiteral("> <span style=\"%1 color: %2;\">Answer from %3 took longer than %4 s; the rest was not read</span>"),
            {reqHost, QString::number(timeout * LineExchange::DeadlineFactor / 1000.0)});
    lastRaw = response.data();
    appendLines(lastRaw, lines);
    return 0;
}

int RequestEngine::httpGetRequest(const QString &reqHost, quint16 reqPort, const QString &path,
                                QString &errorText, int &errorCode, QStringList &lines)
{
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    QSynchronousHttp http(reqHost, reqPort);
    bound(http, stopFlag, MaxAnswerBytes);
    const bool ok = http.syncGet(path, &response);
    return httpResult(http, ok, reqHost, response, errorText, errorCode, lines);
}

int RequestEngine::httpPostRequest(const QString &reqHost, quint16 reqPort, const QString &path, const QString &body,
                                 QString &errorText, int &errorCode, QStringList &lines)
{
    QByteArray data = body.toLatin1(); // toLatin1 turns what Latin-1 lacks into "?"
    QBuffer request(&data);
    request.open(QIODevice::ReadOnly);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    QSynchronousHttp http(reqHost, reqPort);
    bound(http, stopFlag, MaxAnswerBytes);
    const bool ok = http.syncPost(path, &request, &response);
    return httpResult(http, ok, reqHost, response, errorText, errorCode, lines);
}

void RequestEngine::applyPrestrip(QStringList &lines, const QRegularExpression &pattern)
{
    QString text = lines.join(QLatin1Char('\n'));
    const QRegularExpressionMatch m = pattern.match(text);
    if (m.hasMatch())
        text = normalizedHtmlFragment(m.captured(0));
    lines = text.split(QLatin1Char('\n'));
}

QStringList RequestEngine::gatewayText(const QStringList &lines, bool *cut)
{
    const QString text = lines.join(QLatin1Char('\n'));
    if (!looksLikeHtml(text))
        return lines;
    return htmlToPlainText(text, HtmlTextBudgetMs, cut).split(QLatin1Char('\n'));
}

void RequestEngine::htmlToText(QStringList &lines, bool aggressive, bool *cut)
{
    const QString text = lines.join(QLatin1Char('\n'));
    lines = (aggressive ? stripTags(text) : htmlToPlainText(text, HtmlTextBudgetMs, cut)).split(QLatin1Char('\n'));
}

void RequestEngine::logPageCut(const QString &server)
{
    log(Warning,
        QStringLiteral("> <span style=\"%1 color: %2;\">The page from %3 took longer than %4 s to turn into text; "
                       "the rest of it is left out (the raw answer has all of it)</span>"),
        {server, QString::number(HtmlTextBudgetMs / 1000.0)});
}
