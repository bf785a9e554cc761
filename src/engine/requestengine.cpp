#include "requestengine.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/lineexchange.h"

LogStyles LogStyles::fromSettings()
{
    using namespace Settings;
    LogStyles s;
    s.information = {value(Keys::infMsgFont), colorName(value(Keys::infMsgColor))};
    s.warning = {value(Keys::wrnMsgFont), colorName(value(Keys::wrnMsgColor))};
    s.error = {value(Keys::errMsgFont), colorName(value(Keys::errMsgColor))};
    return s;
}

RequestEngine::RequestEngine(RequestSink &sink, const StopFlag *stop)
    : sink(sink)
    , stopFlag(stop)
{
}

corvishConfig &RequestEngine::config()
{
    if (!configuration.isLoaded())
        configuration.load();
    return configuration;
}

bool RequestEngine::stopSeen()
{
    if (stopFlag && stopFlag->isSet())
        stopped = true;
    return stopped;
}

int RequestEngine::run(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode)
{
    stopped = false;
    serversAsked = 0;
    nestingDepth = 0;
    if (stopSeen())
        return 0;
    bool outOfRange = false;
    const int timeout = Settings::value(Settings::Keys::timeout, &outOfRange);
    if (outOfRange)
        log(Warning,
            QStringLiteral("> <span style=\"%1 color: %2;\">The stored time-out is not between 2000 and 900000 ms; "
                           "%3 ms is used</span>"),
            {QString::number(timeout)});
    // A direct request needs no servers list; the smart one takes it first.
    model = (host.isEmpty() || port == NoPort) ? (givenModel ? givenModel : config().model()) : nullptr;
    const int status = smartRequest(host, port, query, errorText, errorCode);
    model.reset();
    return status;
}

bool RequestEngine::hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString RequestEngine::extractHost(const QString &query)
{
    // RPSL set names ("AS3333:AS-CUSTOMERS") are not URLs.
    static const QRegularExpression rpsl(
        QStringLiteral("\\A(?:AS\\d+|(?:AS|RS|RTRS|FLTR|PRNG)-[A-Z0-9_-]+)(?::(?:AS\\d+|(?:AS|RS|RTRS|FLTR|PRNG)-[A-Z0-9_-]+))+\\z"),
        QRegularExpression::CaseInsensitiveOption);
    if (rpsl.match(query).hasMatch())
        return query;
    // An IPv6 address or prefix is all colons; none of them ends a host.
    if (query.contains(QLatin1Char(':'))) {
        const QHostAddress address(query);
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
        const auto subnet = QHostAddress::parseSubnet(query);
        if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
    }

    const QUrl url(query, QUrl::TolerantMode);
    QString scheme = url.scheme();
    QString hostPart = url.host();
    QString path = url.path();

    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    if (!scheme.isEmpty() && digits.match(path).hasMatch()) {
        // "name:port": the parser took the name for a scheme.
        hostPart = scheme;
        scheme.clear();
    }
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        hostPart = path.left(colon);
        path.clear();
    }
    QString result = hostPart.isEmpty() ? path : hostPart;
    if (result.contains(QLatin1Char('@'))) {
        static const QRegularExpression mail(QStringLiteral("\\A(?:[^@]+@([^/?#@]+).*)\\z"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = mail.match(result);
        if (m.hasMatch())
            result = m.captured(1);
        else
            result = result.mid(result.indexOf(QLatin1Char('@')) + 1);
    }
    return result;
}

int RequestEngine::smartRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                                QString &errorText, int &errorCode)
{
    // A query is one line: a line break (typed, or decoded from %0d%0a on the
    // way) would send a second line to the server.
    if (hasControlCharacters(reqQuery)) {
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">The query holds control characters "
                                  "(such as a line break); nothing was sent</span>"));
        return 0;
    }
    QString q = reqQuery;
    const QString extracted = extractHost(reqQuery);
    if (extracted != reqQuery) {
        log(Plain, QStringLiteral("> Query %1 was changed to %2"), {reqQuery, extracted});
        q = extracted;
    }
    if (hasControlCharacters(q)) {
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">The query holds control characters "
                                  "(such as a line break); nothing was sent</span>"));
        return 0;
    }
    if (q.trimmed().isEmpty()) {
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Nothing is left of the query to ask; "
                                  "nothing was sent</span>"));
        return 0;
    }
    if (!reqHost.isEmpty() && reqPort != NoPort)
        return directRequest(reqHost, reqPort, q, errorText, errorCode);
    // RDAP first where it applies; a nested disambiguation request is WHOIS's own.
    if (nestingDepth == 0) {
        bool handled = false;
        const int status = rdapRequest(q, errorText, errorCode, handled);
        if (handled || stopped)
            return status;
    }
    return smartQuery(q, errorText, errorCode);
}

int RequestEngine::directRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                                 QString &errorText, int &errorCode)
{
    log(Plain, QStringLiteral("> <b>Starting whois request: host=%1, port=%2, query=%3</b>"),
        {reqHost, QString::number(reqPort), reqQuery});
    QStringList answer;
    if (tcpRequest(reqHost, reqPort, reqQuery, errorText, errorCode, answer, false) != 0) {
        if (stopped)
            return 0;
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Socket error: %3</span>"), {errorText});
        return -1;
    }
    sink.answerChunk(reqHost, answer);
    sink.rawChunk(answer.join(QLatin1Char('\n')));
    log(Plain, QStringLiteral("> Request completed succesfully"));
    return 0;
}

int RequestEngine::tcpRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                              QString &errorText, int &errorCode, QStringList &lines, bool utf8)
{
    const LineExchange::Result r =
        LineExchange::run(reqHost, reqPort, QStringLiteral("%1\r\n").arg(reqQuery).toLatin1(),
                          Settings::value(Settings::Keys::timeout), MaxAnswerBytes, stopFlag);
    if (r.status == LineExchange::Stopped) {
        stopped = true;
        errorCode = 0;
        errorText.clear();
        return -1;
    }
    if (r.status != LineExchange::Ok) {
        errorCode = r.errorCode;
        errorText = r.errorText;
        return r.status;
    }

    QString answer;
    if (utf8) {
        answer = QString::fromUtf8(r.answer);
    } else {
        QStringDecoder decoder(QStringConverter::System);
        const QString text = decoder.decode(r.answer);
        answer.reserve(text.size());
        for (QChar c : text)
            answer += c.unicode() <= 127 ? c : QLatin1Char(' ');
    }
    if (r.truncated)
        logAnswerCut(reqHost);
    if (r.deadlineReached)
        log(Warning,
            QStringLiteral("> <span style=\"%1 color: %2;\">Answer from %3 took longer than %4 s; the rest was not read</span>"),
            {reqHost, QString::number(Settings::value(Settings::Keys::timeout) * LineExchange::DeadlineFactor / 1000.0)});
    lines = answer.split(QLatin1Char('\n'));
    return 0;
}

void RequestEngine::logAnswerCut(const QString &server)
{
    log(Warning,
        QStringLiteral("> <span style=\"%1 color: %2;\">Answer from %3 is longer than %4 MiB; the rest was not read</span>"),
        {server, QString::number(MaxAnswerBytes / (1024 * 1024))});
}

void RequestEngine::logRequestStart(int serverType, const QString &serverName, quint16 serverPort,
                                    const QString &reqQuery)
{
    static const char *const names[] = {"WHOIS", "RWHOIS", "HTTP GET", "HTTP POST"};
    const QString protocol = (serverType >= 0 && serverType < 4) ? QString::fromLatin1(names[serverType])
                                                                  : QString();
    log(Plain, QStringLiteral("> <i>Starting %1 request: host=%2, port=%3, query=%4</i>"),
        {protocol, serverName, QString::number(serverPort), reqQuery});
}

QString RequestEngine::fillTemplate(const QString &templ, const QStringList &args)
{
    QString out;
    out.reserve(templ.size() + 64);
    for (int i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c == QLatin1Char('%') && i + 1 < templ.size() && templ.at(i + 1).isDigit()) {
            int j = i + 1;
            int n = 0;
            while (j < templ.size() && templ.at(j).isDigit() && j < i + 3)
                n = n * 10 + templ.at(j++).digitValue();
            if (n >= 1 && n <= args.size()) {
                out += args.at(n - 1);
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString RequestEngine::formatMessage(MessageKind kind, const QString &templ, const QStringList &args) const
{
    QStringList all;
    switch (kind) {
    case Plain:
        break;
    case Information:
        all << logStyles.information.font << logStyles.information.color;
        break;
    case Warning:
        all << logStyles.warning.font << logStyles.warning.color;
        break;
    case Error:
        all << logStyles.error.font << logStyles.error.color;
        break;
    }
    for (const QString &a : args)
        all << a.toHtmlEscaped();
    return fillTemplate(templ, all);
}

void RequestEngine::log(MessageKind kind, const QString &templ, const QStringList &args)
{
    sink.message(formatMessage(kind, templ, args));
}
