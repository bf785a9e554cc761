#include "tlwsynopsisthread.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "core/settings.h"
#include "net/proxy.h"
#include "synopsis/hostresolver.h"

namespace {
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}
}

TlwSynopsisThread::TlwSynopsisThread(QObject *receiver)
    : QThread(receiver)
    , receiver(receiver)
{
}

TlwSynopsisThread::~TlwSynopsisThread()
{
    stop();
    wait();
}

void TlwSynopsisThread::startSynopsis(const SynopsisRequest &request, quint64 generation)
{
    QMutexLocker lock(&mutex);
    stopFlag.request();
    pending = Job{request, generation};
    wake.wakeOne();
}

bool TlwSynopsisThread::stopSynopsis()
{
    QMutexLocker lock(&mutex);
    const bool dropped = pending.has_value();
    pending.reset();
    stopFlag.request();
    return dropped;
}

void TlwSynopsisThread::stop()
{
    QMutexLocker lock(&mutex);
    receiver = nullptr;
    quitRequested = true;
    pending.reset();
    stopFlag.request();
    wake.wakeOne();
}

void TlwSynopsisThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            while (!pending && !quitRequested)
                wake.wait(&mutex);
            if (quitRequested)
                return;
            // Cleared together with taking the request: a stop asked for
            // after this point is meant for this generation.
            stopFlag.clear();
            input = std::move(pending->request);
            result = SynopsisResult();
            result.generation = pending->generation;
            pending.reset();
        }
        generateSynopsis();
    }
}

void TlwSynopsisThread::post(std::unique_ptr<QEvent> event)
{
    QMutexLocker lock(&mutex);
    if (receiver && !stopFlag.isSet())
        QCoreApplication::postEvent(receiver, event.release());
}

void TlwSynopsisThread::postStopped()
{
    QMutexLocker lock(&mutex);
    // Posted with the stop flag set: the receiver knows from the generation
    // whether the run was stopped for its own sake or replaced.
    if (receiver) {
        QCoreApplication::postEvent(
            receiver,
            new SynopsisMessageEvent(result.generation, tr("A synopsis will be generated when you execute a trace.")));
    }
}

void TlwSynopsisThread::postProgress(const QString &text)
{
    post(std::make_unique<SynopsisProgressEvent>(result.generation, text));
}

void TlwSynopsisThread::generateSynopsis()
{
    // DNS cannot go through a SOCKS or HTTP proxy: it leaves directly, which
    // a user behind a proxy is told, or may switch off.
    const bool behindProxy = net::proxyInUse();
    if (behindProxy && !Settings::value(Settings::Keys::synopsisDnsBehindProxy)) {
        post(std::make_unique<SynopsisMessageEvent>(
            result.generation, tr("A proxy is in use and the synopsis' DNS look-ups, which cannot go through it, are "
                                  "switched off (Preferences \u2192 Network).")));
        result = SynopsisResult();
        return;
    }
    postProgress(tr("Generating synopsis..."));
    result.shownEmailMode = input.emailMode;
    bool finished;
    if (input.emailMode) {
        finished = emailSynopsis();
    } else {
        result.shownServerMode = input.serverMode;
        if (input.serverMode) {
            finished = serverSynopsis();
        } else {
            result.preferredIndex = 0;
            finished = dnsSynopsis(input.analysedHost);
        }
    }
    if (!finished) {
        postStopped();
        result = SynopsisResult();
        return;
    }
    if (behindProxy) {
        const QString note = QStringLiteral("<i>%1</i><br>")
                                 .arg(tr("DNS was asked directly, not through the proxy that carries the other "
                                         "connections."));
        for (SynopsisHostRecord &record : result.hostRecords) {
            if (!record.hasDnsSection)
                continue;
            for (QString &section : record.dnsSections)
                section.prepend(note);
        }
    }
    post(std::make_unique<SynopsisReadyEvent>(std::move(result)));
    result = SynopsisResult();
}

bool TlwSynopsisThread::dnsSynopsis(const QString &host)
{
    if (stopRequested())
        return false;
    postProgress(tr("Generating DNS synopsis..."));

    quint32 raw = 0;
    QByteArray raw6;
    const bool v4 = HostResolver::parseAddress(host, &raw);
    const bool v6 = !v4 && HostResolver::parseAddress6(host, &raw6);
    const bool addressQuery = v4 || v6;
    HostResolver::Entry entry;
    // Bounded by the time-out like every network wait; a stop is seen
    // within a slice.
    const int timeout = Settings::value(Settings::Keys::timeout);
    const HostResolver::Lookup lookup = v4 ? HostResolver::lookupAddress(raw, &entry, timeout, &stopFlag)
                                      : v6 ? HostResolver::lookupAddress6(raw6, &entry, timeout, &stopFlag)
                                           : HostResolver::lookupName(host, &entry, timeout, &stopFlag);
    if (lookup == HostResolver::Lookup::Stopped || stopRequested())
        return false;
    const bool found = lookup == HostResolver::Lookup::Found;
    if (lookup == HostResolver::Lookup::TimedOut) {
        SynopsisHostRecord timedOut;
        timedOut.hasDnsSection = true;
        timedOut.dnsSections.append(tr("The DNS lookup of %1 timed out after %2 s and therefore a synopsis was not "
                                       "generated.")
                                        .arg(esc(host), QString::number(timeout / 1000.0)));
        timedOut.routingSections.append(QString());
        timedOut.interceptSections.append(QString());
        timedOut.locationSections.append(QString());
        result.hostRecords.append(std::move(timedOut));
        return true;
    }
    // AAAA records beside the A records, which come first.
    const QStringList all = entry.addresses + entry.addresses6;

    // Its position in the result is the position of the host's row in the
    // e-mail or servers table.
    SynopsisHostRecord record;

    if (found && (addressQuery || !all.isEmpty())) {
        record.hasDnsSection = true;
        const QString first = all.value(0);
        QString alternateNames;
        for (int k = 0; k < entry.aliases.size(); ++k) {
            alternateNames += (k == 0 ? QStringLiteral("<i>%1</i>") : QStringLiteral("<br><i>%1</i>"))
                                  .arg(esc(entry.aliases.at(k)));
        }
        const QStringList addresses = all.isEmpty() ? QStringList{host} : all;

        for (int j = 0; j < addresses.size(); ++j) {
            if (stopRequested())
                return false;
            QString addressList;
            for (int k = 0; k < addresses.size(); ++k) {
                if (k == j)
                    addressList += QStringLiteral("%1<br>").arg(esc(addresses.at(k)));
                else
                    addressList += QStringLiteral("<a href=\"execscript.fun?name=changedns&idx=%1\">%2</a><br>")
                                       .arg(QString::number(k), esc(addresses.at(k)));
            }

            QString organisation;
            if (!routingSynopsis(&record, addresses.at(j), &organisation))
                return false;
            if (!interceptSynopsis(&record, organisation))
                return false;

            QString text;
            if (!addressQuery) {
                if (addresses.size() > 1) {
                    text = tr("Multiple DNS address records were found for the hostname <b>%1</b>. ").arg(esc(host))
                        + tr("All the records will be listed below, but the first record (<b>%1</b>) will be used for the analysis.")
                              .arg(esc(first));
                } else {
                    text = tr("One DNS address record was found for the hostname <b>%1</b> (<b>%2</b>).")
                               .arg(esc(host), esc(first));
                }
            }
            text += QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">");
            if (!addressQuery) {
                const QString forward = entry.addresses6.isEmpty() ? tr("<tr><td><b><i>Forward DNS (A-records)</i></b></td><td>")
                                      : entry.addresses.isEmpty() ? tr("<tr><td><b><i>Forward DNS (AAAA-records)</i></b></td><td>")
                                      : tr("<tr><td><b><i>Forward DNS (A and AAAA records)</i></b></td><td>");
                text += forward + QStringLiteral("<i>%1</i></td></tr>").arg(addressList);
            }
            text += tr("<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td>")
                + QStringLiteral("<i>%1</i>").arg(esc(entry.officialName));
            if (entry.aliases.size() == 1)
                text += tr("</td></tr><tr><td><b><i>Alternate Name</i></b></td><td>") + alternateNames;
            else if (entry.aliases.size() > 1)
                text += tr("</td></tr><tr><td><b><i>Alternate Names</i></b></td><td>") + alternateNames;
            text += QStringLiteral("</td></tr></table>");
            record.dnsSections.append(text);
        }
        result.hostRecords.append(std::move(record));
        return true;
    }

    if (addressQuery && !QHostAddress(host).isNull()) {
        // An address without a reverse entry still has routing and intercept.
        record.hasDnsSection = false;
        record.dnsSections.append(QString());
        QString organisation;
        if (!routingSynopsis(&record, host, &organisation) || !interceptSynopsis(&record, organisation))
            return false;
        result.hostRecords.append(std::move(record));
        return true;
    }

    record.hasDnsSection = true;
    record.dnsSections.append(
        tr("Your query for %1 did not resolve in DNS and therefore a synopsis was not generated.").arg(esc(host)));
    record.routingSections.append(QString());
    record.interceptSections.append(QString());
    record.locationSections.append(QString());
    result.hostRecords.append(std::move(record));
    return true;
}
