#include "whoisthread.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QUrl>

#include "core/settings.h"

namespace {
const QString separatorLines[] = {
    QStringLiteral("<table width=\"100%\" height=\"5\"><tr><td></td></tr></table>"),
    QStringLiteral("<table width=\"100%\" height=\"2\" bgcolor=\"black\"><tr><td></td></tr></table>"),
    QStringLiteral("<table width=\"100%\" height=\"5\"><tr><td></td></tr></table>"),
};
}

whoisThread::whoisThread(QObject *parent)
    : QThread(parent)
{
    updateColorConfig();
    config.load();
    connect(&hub, &QGlobalWhoisSignalProvider::colorsWasChanged, this, &whoisThread::updateColorConfig);
}

whoisThread::~whoisThread()
{
    {
        QMutexLocker lock(&requestMutex);
        quitRequested.storeRelease(1);
        wakeCondition.wakeOne();
    }
    wait();
}

void whoisThread::request(const QString &newHost, quint16 newPort, const QString &newQuery)
{
    QMutexLocker lock(&requestMutex);
    host = newHost;
    port = newPort;
    query = newQuery;
    if (isRunning())
        wakeCondition.wakeOne();
    else
        start(QThread::InheritPriority);
}

void whoisThread::run()
{
    QString curHost, curQuery;
    quint16 curPort;
    {
        QMutexLocker lock(&requestMutex);
        curHost = host;
        curPort = port;
        curQuery = query;
    }
    while (!quitRequested.loadAcquire()) {
        beginRequest();
        QString errorText;
        int errorCode = 0;
        const int status = smartRequest(curHost, curPort, curQuery, errorText, errorCode);
        endRequest();
        for (const QString &line : separatorLines)
            Q_EMIT message(line);
        if (status < 0) {
            Q_EMIT error(errorCode, errorText);
            Q_EMIT requestFinished();
            return;
        }

        QMutexLocker lock(&requestMutex);
        Q_EMIT requestFinished();
        if (quitRequested.loadAcquire())
            break;
        wakeCondition.wait(&requestMutex);
        curHost = host;
        curPort = port;
        curQuery = query;
    }
}

QString whoisThread::extractHost(const QString &query)
{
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

int whoisThread::smartRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                              QString &errorText, int &errorCode)
{
    QString q = reqQuery;
    const QString extracted = extractHost(reqQuery);
    if (extracted != reqQuery) {
        log(Plain, QStringLiteral("> Query %1 was changed to %2"), {reqQuery, extracted});
        q = extracted;
    }
    if (!reqHost.isEmpty() && reqPort != NoPort)
        return directRequest(reqHost, reqPort, q, errorText, errorCode);
    return smartQuery(q, errorText, errorCode);
}

int whoisThread::directRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                               QString &errorText, int &errorCode)
{
    log(Plain, QStringLiteral("> <b>Starting whois request: host=%1, port=%2, query=%3</b>"),
        {reqHost, QString::number(reqPort), reqQuery});
    QStringList answer;
    if (tcpRequest(reqHost, reqPort, reqQuery, errorText, errorCode, answer, false) != 0) {
        log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">Socket error: %3</span>"), {errorText});
        return -1;
    }
    Q_EMIT answerChunk(reqHost, answer);
    Q_EMIT rawChunk(answer.join(QLatin1Char('\n')));
    log(Plain, QStringLiteral("> Request completed succesfully"));
    return 0;
}

int whoisThread::readTimeout()
{
    return Settings::value(Settings::Keys::timeout);
}

int whoisThread::tcpRequest(const QString &reqHost, quint16 reqPort, const QString &reqQuery,
                            QString &errorText, int &errorCode, QStringList &lines, bool utf8)
{
    const int timeout = readTimeout();
    QTcpSocket socket;
    auto fail = [&](int status) {
        errorCode = int(socket.error());
        errorText = socket.errorString();
        return status;
    };

    socket.connectToHost(reqHost, reqPort, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeout))
        return fail(-1);

    socket.write(QStringLiteral("%1\r\n").arg(reqQuery).toLatin1());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeout))
            return fail(-2);
    }

    QStringDecoder decoder(utf8 ? QStringConverter::Utf8 : QStringConverter::System);
    if (!socket.waitForReadyRead(timeout))
        return fail(-3);

    QString answer;
    qint64 received = 0;
    bool truncated = false;
    auto take = [&] {
        QByteArray bytes = socket.readAll();
        if (received + bytes.size() > MaxAnswerBytes) {
            bytes.truncate(int(MaxAnswerBytes - received));
            truncated = true;
        }
        received += bytes.size();
        const QString text = decoder.decode(bytes);
        if (utf8) {
            answer += text;
        } else {
            answer.reserve(answer.size() + text.size());
            for (QChar c : text)
                answer += c.unicode() <= 127 ? c : QLatin1Char(' ');
        }
    };
    do {
        take();
    } while (!truncated && socket.waitForReadyRead(timeout));
    if (!truncated && socket.bytesAvailable() > 0)
        take();
    socket.abort();

    if (truncated)
        logAnswerCut(reqHost);
    lines = answer.split(QLatin1Char('\n'));
    return 0;
}

void whoisThread::logAnswerCut(const QString &server)
{
    log(Warning,
        QStringLiteral("> <span style=\"%1 color: %2;\">Answer from %3 is longer than %4 MiB; the rest was not read</span>"),
        {server, QString::number(MaxAnswerBytes / (1024 * 1024))});
}

void whoisThread::logRequestStart(int serverType, const QString &serverName, quint16 serverPort,
                                  const QString &reqQuery)
{
    static const char *const names[] = {"WHOIS", "RWHOIS", "HTTP GET", "HTTP POST"};
    const QString protocol = (serverType >= 0 && serverType < 4) ? QString::fromLatin1(names[serverType])
                                                                  : QString();
    log(Plain, QStringLiteral("> <i>Starting %1 request: host=%2, port=%3, query=%4</i>"),
        {protocol, serverName, QString::number(serverPort), reqQuery});
}

QString whoisThread::fillTemplate(const QString &templ, const QStringList &args)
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

QString whoisThread::formatMessage(MessageKind kind, const QString &templ, const QStringList &args) const
{
    QStringList all;
    if (kind != Plain) {
        QMutexLocker lock(&styleMutex);
        switch (kind) {
        case Information:
            all << infMsgStyle << infMsgColor;
            break;
        case Warning:
            all << wrnMsgStyle << wrnMsgColor;
            break;
        default:
            all << errMsgStyle << errMsgColor;
            break;
        }
    }
    for (const QString &a : args)
        all << a.toHtmlEscaped();
    return fillTemplate(templ, all);
}

void whoisThread::log(MessageKind kind, const QString &templ, const QStringList &args)
{
    Q_EMIT message(formatMessage(kind, templ, args));
}

void whoisThread::beginRequest()
{
    QMutexLocker lock(&configMutex);
    if (reloadPending.fetchAndStoreOrdered(0))
        config.reload();
    busy = true;
}

void whoisThread::endRequest()
{
    QMutexLocker lock(&configMutex);
    busy = false;
}

void whoisThread::fillServersList(QStringList &list, bool reload)
{
    QMutexLocker lock(&configMutex);
    if (reload) {
        // While a request runs its records must stay; it reloads next time.
        if (busy) {
            reloadPending.storeRelease(1);
        } else {
            reloadPending.storeRelease(0);
            config.reload();
        }
    }
    config.serversList(list);
}

void whoisThread::addUserServer(const QString &text)
{
    bool stored;
    {
        QMutexLocker lock(&configMutex);
        stored = config.storeUserServer(text);
    }
    // Listeners refill their lists inside this call, taking configMutex.
    if (stored)
        config.signalProvider().emitServersListChanged();
}

QString whoisThread::fallbackHostPort()
{
    QMutexLocker lock(&configMutex);
    return config.fallbackHostPort();
}

bool whoisThread::isFallbackExclusive()
{
    return config.fallbackExclusive();
}

void whoisThread::configurationIsUpdated()
{
    reloadPending.storeRelease(1);
}

void whoisThread::updateColorConfig()
{
    using namespace Settings;
    const QString inf = colorName(value(Keys::infMsgColor));
    const QString wrn = colorName(value(Keys::wrnMsgColor));
    const QString err = colorName(value(Keys::errMsgColor));
    const QString infFont = value(Keys::infMsgFont);
    const QString wrnFont = value(Keys::wrnMsgFont);
    const QString errFont = value(Keys::errMsgFont);

    QMutexLocker lock(&styleMutex);
    infMsgColor = inf;
    wrnMsgColor = wrn;
    errMsgColor = err;
    infMsgStyle = infFont;
    wrnMsgStyle = wrnFont;
    errMsgStyle = errFont;
}
