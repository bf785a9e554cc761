/*
 * Runs synopsis generations one at a time on a worker thread. The GUI thread queues a job with
 * startSynopsis, which replaces any job still pending and sets the stop flag to cut short the run
 * in progress. run() waits for a job, clears the flag and generates. The mutex guards the pending
 * job, the receiver and the quit request. Every event is posted under that mutex, so none reaches
 * a receiver that stop() has cleared.
 */
#include "tlwsynopsisthread.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "core/settings.h"
#include "net/proxy.h"
#include "synopsis/hostresolver.h"

TlwSynopsisThread::TlwSynopsisThread(QObject *receiver)
    : QThread(receiver)
    , receiver(receiver)
{
}

// stop() must come before wait(), or wait() could block on a thread still sleeping for a job.
TlwSynopsisThread::~TlwSynopsisThread()
{
    stop();
    wait();
}

void TlwSynopsisThread::startSynopsis(const SynopsisRequest &request, quint64 generation)
{
    QMutexLocker lock(&mutex);
    stopFlag.request();
    // Only the latest request is kept; an earlier one not yet taken is dropped.
    pending = Job{request, generation};
    wake.wakeOne();
}

bool TlwSynopsisThread::stopSynopsis()
{
    QMutexLocker lock(&mutex);
    // Returns whether a job not yet started was dropped.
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
            // A quit request wins over a pending job.
            if (quitRequested)
                return;
            // Cleared together with taking the request: a stop asked for
            // after this point is meant for this generation.
            stopFlag.clear();
            // From here on the worker thread alone uses input and result, outside the lock.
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
    // Events of a run that has been stopped or replaced are dropped, and the unique_ptr deletes
    // them.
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
    // Behind a proxy with this setting off, the run ends with a message and no result.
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
    // Server mode is looked at only outside e-mail mode, so shownServerMode stays false in e-mail
    // mode.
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
        // The result is reset after each run so the next run starts empty.
        result = SynopsisResult();
        return;
    }
    result.dnsAskedDirectly = behindProxy;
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

    // Its position in the result is the position of the host's row in the
    // e-mail or servers table.
    SynopsisHostRecord record;
    record.host = host;
    record.addressQuery = addressQuery;
    if (lookup == HostResolver::Lookup::TimedOut) {
        record.dns = SynopsisHostRecord::Dns::TimedOut;
        // The time-out is shown in seconds: 5000 ms reads "5", and 2500 ms reads "2.5".
        record.message = tr("The DNS lookup of %1 timed out after %2 s and therefore a synopsis was not generated.")
                             .arg(host, QString::number(timeout / 1000.0));
        result.hostRecords.append(std::move(record));
        // A time-out still returns true, so the table pairing holds and the run goes on.
        return true;
    }
    // AAAA records beside the A records, which come first.
    const QStringList all = entry.addresses + entry.addresses6;

    // A found name with no address falls through to NotResolved. A found reverse entry for an
    // address query keeps the address itself when the entry lists none.
    if (found && (addressQuery || !all.isEmpty())) {
        record.dns = SynopsisHostRecord::Dns::Found;
        record.officialName = entry.officialName;
        record.aliases = entry.aliases;
        record.hasIpv4 = !entry.addresses.isEmpty();
        record.hasIpv6 = !entry.addresses6.isEmpty();
        const QStringList addresses = all.isEmpty() ? QStringList{host} : all;
        for (const QString &address : addresses) {
            if (stopRequested())
                return false;
            SynopsisAddress a;
            a.address = address;
            // Each address gets its own routing and intercept synopsis, in order, with A addresses
            // first.
            if (!routingSynopsis(&a) || !interceptSynopsis())
                return false;
            record.addresses.append(std::move(a));
        }
        result.hostRecords.append(std::move(record));
        return true;
    }

    // Text that inet_aton accepts but QHostAddress rejects also ends as NotResolved.
    if (addressQuery && !QHostAddress(host).isNull()) {
        // An address without a reverse entry still has routing and intercept.
        record.dns = SynopsisHostRecord::Dns::NoReverseEntry;
        SynopsisAddress a;
        a.address = host;
        if (!routingSynopsis(&a) || !interceptSynopsis())
            return false;
        record.addresses.append(std::move(a));
        result.hostRecords.append(std::move(record));
        return true;
    }

    record.dns = SynopsisHostRecord::Dns::NotResolved;
    record.message = tr("Your query for %1 did not resolve in DNS and therefore a synopsis was not generated.").arg(host);
    result.hostRecords.append(std::move(record));
    return true;
}
