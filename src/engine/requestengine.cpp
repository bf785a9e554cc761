#include "requestengine.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "core/idnames.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"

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
    refused = false;
    recordsShown = false;
    formsLogged.clear();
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
    // A direct request reads the list too: a server's record there says how
    // it takes names and which charset it answers in. That record is all it
    // needs, so the rest of the list is not compiled for it.
    const bool direct = !host.isEmpty() && port != NoPort;
    model = givenModel ? givenModel : direct ? configuration.modelForServer(host) : config().model();
    if (!givenModel && !listNoted) {
        listNoted = true;
        // The settings' notes too: the front end has no other log.
        for (const QString &line : listNoteLines(model->notes() + Settings::notes(), logStyles))
            sink.message(line);
    }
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
    if (query.contains(QLatin1Char(':')) && rpsl.match(query).hasMatch())
        return query;
    // "[v6]" and "[v6]:port": the one form in which an IPv6 address carries
    // a port.
    if (query.startsWith(QLatin1Char('['))) {
        const qsizetype close = query.indexOf(QLatin1Char(']'));
        static const QRegularExpression portRest(QStringLiteral("\\A(?::[0-9]*)?\\z"));
        if (close > 1 && portRest.match(query.mid(close + 1)).hasMatch()) {
            const QString inside = query.mid(1, close - 1);
            QString address = inside.left(inside.indexOf(QLatin1Char('%')));
            if (QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol)
                return inside;
        }
    }
    // An IPv6 address or prefix is all colons; none of them ends a host.
    if (query.contains(QLatin1Char(':'))) {
        const QHostAddress address(query);
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
        const auto subnet = QHostAddress::parseSubnet(query);
        if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
        // Colons that make neither a URL nor "host:port" (an address with a
        // zone id, a mistyped address, other text): no host to take out.
        if (query.count(QLatin1Char(':')) >= 2 && !query.contains(QLatin1String("://"))
            && !query.contains(QLatin1Char('@')))
            return query;
    }
    // A URL with an internationalised host: its host as typed. QUrl would
    // apply its own, more lenient IDN rules (or drop the host).
    if (Idn::hasNonAscii(query)) {
        const qsizetype sep = query.indexOf(QLatin1String("://"));
        if (sep > 0) {
            QString authority = query.mid(sep + 3);
            const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
            if (end >= 0)
                authority.truncate(end);
            authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
            const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0 && !authority.startsWith(QLatin1Char('[')))
                authority.truncate(colon);
            if (!authority.isEmpty())
                return authority;
        }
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
    static const QString controlLine = QStringLiteral("> <span style=\"%1 color: %2;\">The query holds control characters "
                                                      "(such as a line break); nothing was sent</span>");
    // A query is one line: a line break (typed, or decoded from %0d%0a on the
    // way) would send a second line to the server.
    if (hasControlCharacters(reqQuery)) {
        refuse(controlLine);
        return 0;
    }
    QString q = reqQuery;
    const QString extracted = extractHost(reqQuery);
    if (extracted != reqQuery) {
        log(Plain, QStringLiteral("> Query %1 was changed to %2"), {reqQuery, extracted});
        q = extracted;
    }
    if (hasControlCharacters(q)) {
        refuse(controlLine);
        return 0;
    }
    if (q.trimmed().isEmpty()) {
        refuse(QStringLiteral("> <span style=\"%1 color: %2;\">Nothing is left of the query to ask; "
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

void RequestEngine::refuse(const QString &templ, const QStringList &args)
{
    refused = true;
    log(Error, templ, args);
}

bool RequestEngine::looksLikeDomain(const QString &query)
{
    bool dot = false;
    for (const QChar c : query) {
        if (c.isSpace())
            return false;
        dot = dot || Idn::isDot(c);
    }
    return dot;
}

bool RequestEngine::readDomainName(const QString &query, Idn::Name &name)
{
    name = Idn::fromTyped(query);
    return acceptDomainName(name);
}

bool RequestEngine::acceptDomainName(const Idn::Name &name)
{
    if (!name.ok()) {
        const bool international = Idn::hasNonAscii(name.typed) || Idn::hasALabel(name.typed);
        refuse(international ? QStringLiteral("> <span style=\"%1 color: %2;\">%3 is not a valid internationalised "
                                              "domain name (%4); nothing was sent</span>")
                             : QStringLiteral("> <span style=\"%1 color: %2;\">%3 is not a valid domain name (%4); "
                                              "nothing was sent</span>"),
               {name.typed, name.error});
        return false;
    }
    if (name.isInternational() && name.forms() != formsLogged) {
        formsLogged = name.forms();
        log(Plain, QStringLiteral("> Internationalised domain name: %1"), {name.forms()});
    }
    return true;
}

QString RequestEngine::chunkName(const QString &server, const Idn::Name &name)
{
    return name.isInternational() ? QStringLiteral("%1 (%2)").arg(server, name.forms()) : server;
}

QString RequestEngine::sentName(const QString &ace, const Idn::Name &name, const whoisServer *record)
{
    if (!record || !record->utf8query || !name.isInternational())
        return ace;
    const QString unicode = Idn::toUnicode(ace);
    return unicode.isEmpty() ? ace : unicode;
}

void RequestEngine::emitRaw(const QStringList &answer)
{
    sink.rawChunk(answer.join(QLatin1Char('\n')));
    sink.rawBytes(lastRaw);
}

int RequestEngine::failure(int status, const QString &server, const QString &errorText)
{
    if (!recordsShown) {
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Socket error: %3</span>"), {errorText});
        return status;
    }
    log(Warning,
        QStringLiteral("> <span style=\"%1 color: %2;\">%3 could not be queried (%4); the records above stand</span>"),
        {server, errorText});
    return 0;
}

int RequestEngine::directRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                                 QString &errorText, int &errorCode)
{
    // The server's record, when the list has one, says how it takes names
    // and which charset it answers in.
    const whoisServer *record = model ? model->findServer(reqHost) : nullptr;
    QString query = reqQuery;
    Idn::Name name;
    if (looksLikeDomain(query)) {
        if (!readDomainName(query, name))
            return 0;
        query = sentName(name.ace, name, record);
    }
    log(Plain, QStringLiteral("> <b>Starting whois request: host=%1, port=%2, query=%3</b>"),
        {reqHost, QString::number(reqPort), query});
    QStringList answer;
    if (tcpRequest(reqHost, reqPort, query, errorText, errorCode, answer, record ? record->charset : QString()) != 0) {
        if (stopped)
            return 0;
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Socket error: %3</span>"), {errorText});
        return -1;
    }
    sink.answerChunk(chunkName(reqHost, name), answer);
    emitRaw(answer);
    log(Plain, QStringLiteral("> Request completed succesfully"));
    return 0;
}

int RequestEngine::tcpRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                              QString &errorText, int &errorCode, QStringList &lines, const QString &charset)
{
    lastRaw.clear();
    const LineExchange::Result r =
        LineExchange::run(reqHost, reqPort, AnswerCharset::encode(reqQuery, charset) + "\r\n",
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

    lastRaw = r.answer;
    const QString answer = AnswerCharset::decode(r.answer, charset);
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
