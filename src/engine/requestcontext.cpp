#include "requestcontext.h"

#include "core/stopflag.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"
#include "net/proxy.h"

RequestContext::RequestContext(RequestSink &sink, const StopFlag *stop, std::shared_ptr<const ServersModel> m,
                               int protocol, int timeoutMs)
    : sink(sink)
    , stopFlag(stop)
    , model(m ? std::move(m) : std::make_shared<const ServersModel>())
    , protocol(protocol)
    , timeoutMs(timeoutMs)
{
}

bool RequestContext::stopSeen()
{
    if (stopFlag && stopFlag->isSet())
        stopped = true;
    return stopped;
}

void RequestContext::refuse(const LogEvent &event)
{
    refused = true;
    log(event);
}

bool RequestContext::takeServer()
{
    if (serversAsked >= MaxServersPerRequest) {
        log(LogEvent(LogEvent::TooManyServers).withExtra(QString::number(MaxServersPerRequest)));
        return false;
    }
    ++serversAsked;
    return true;
}

bool RequestContext::acceptDomainName(const Idn::Name &name)
{
    if (!name.ok()) {
        const bool international = Idn::hasNonAscii(name.typed) || Idn::hasALabel(name.typed);
        refuse(LogEvent(international ? LogEvent::InvalidIdn : LogEvent::InvalidName)
                   .withQuery(name.typed)
                   .withDetail(name.error));
        return false;
    }
    if (name.isInternational() && name.forms() != formsLogged) {
        formsLogged = name.forms();
        log(LogEvent(LogEvent::NameForms).withQuery(name.ace).withDetail(name.forms()));
    }
    return true;
}

int RequestContext::failure(int status, const QString &server)
{
    if (!recordsShown) {
        log(LogEvent(LogEvent::SocketError).withServer(server).withDetail(errorText));
        return status;
    }
    log(LogEvent(LogEvent::RecordsStand).withServer(server).withDetail(errorText));
    return 0;
}

void RequestContext::logAnswerCut(const QString &server)
{
    log(LogEvent(LogEvent::AnswerTooLong).withServer(server).withExtra(QString::number(MaxAnswerBytes / (1024 * 1024))));
}

QString RequestContext::heading(const QString &server, const Idn::Name &name)
{
    return name.isInternational() ? QStringLiteral("%1 (%2)").arg(server, name.forms()) : server;
}

int RequestContext::tcpExchange(const QString &host, quint16 port, const QString &query, QStringList &lines,
                                const QString &charset)
{
    lastRaw.clear();
    const LineExchange::Result r = LineExchange::run(host, port, AnswerCharset::encode(query, charset) + "\r\n",
                                                     timeoutMs, MaxAnswerBytes, stopFlag);
    if (r.status == LineExchange::Stopped) {
        stopped = true;
        errorCode = 0;
        errorText.clear();
        return -1;
    }
    lastCause = r.cause;
    if (r.status != LineExchange::Ok) {
        errorCode = r.errorCode;
        errorText = r.errorText;
        // The well-known port and any proxy are what a network blocks or
        // a setting fixes; other ports are a server's own business.
        if (LineExchange::unreachable(r.cause) && (port == 43 || !r.proxy.isEmpty()))
            errorText += QStringLiteral("; ") + net::proxyFixHint(!r.proxy.isEmpty());
        return r.status;
    }

    lastRaw = r.answer;
    const QString answer = AnswerCharset::decode(r.answer, charset);
    if (r.truncated)
        logAnswerCut(host);
    if (r.deadlineReached)
        log(LogEvent(LogEvent::AnswerTooSlow)
                .withServer(host)
                .withExtra(QString::number(timeoutMs * LineExchange::DeadlineFactor / 1000.0)));
    lines = answer.split(QLatin1Char('\n'));
    return 0;
}
