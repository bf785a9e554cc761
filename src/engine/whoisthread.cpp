/*
 * Runs WHOIS requests one at a time on a worker thread and passes the engine's log and answer
 * events on as the thread's signals. request() stores only the latest host, port and query under
 * requestMutex, then starts the thread or wakes it, depending on the state. The run loop copies
 * that request and runs the engine with the lock released. When the run loop leaves,
 * threadFinished() restarts the thread if a request arrived meanwhile. stop() sets quitRequested,
 * after which requests are ignored.
 */
#include "whoisthread.h"

#include <QMutexLocker>
#include <QTimer>

namespace {
// Hands the engine's events to the thread's signals; the run loop reports
// the end itself, only for requests that were not stopped.
class SignalSink final : public RequestSink
{
public:
    explicit SignalSink(whoisThread &thread)
        : thread(thread)
    {
    }
    void log(const LogEvent &event) override { Q_EMIT thread.logEvent(event); }
    void answer(const AnswerEvent &event) override { Q_EMIT thread.answer(event); }

private:
    whoisThread &thread;
};
} // namespace

whoisThread::whoisThread(QObject *parent)
    : QThread(parent)
{
    registerRequestEventTypes();
    config.load();
    connect(&updater, &WhoIsConfigUpdateThread::finished, this, &whoisThread::configurationIsUpdated);
    connect(this, &QThread::finished, this, &whoisThread::threadFinished, Qt::QueuedConnection);
}

whoisThread::~whoisThread()
{
    stop();
    wait();
}

// quitRequested stays set, so later request() calls return at once; stopFlag lets a running engine
// abort, and the wake frees an idle loop.
void whoisThread::stop()
{
    QMutexLocker lock(&requestMutex);
    quitRequested = true;
    pending = false;
    stopFlag.request();
    wakeCondition.wakeOne();
}

// A request that the loop has not yet taken is overwritten, so only the newest one runs.
void whoisThread::request(const QString &newHost, quint16 newPort, const QString &newQuery, bool newRefresh)
{
    QMutexLocker lock(&requestMutex);
    if (quitRequested)
        return;
    host = newHost;
    port = newPort;
    query = newQuery;
    refresh = newRefresh;
    pending = true;
    switch (state) {
    case State::Stopped:
        state = State::Starting;
        start(QThread::InheritPriority);
        break;
    case State::Idle:
        wakeCondition.wakeOne();
        break;
    case State::Starting:
    case State::Busy:
        break; // the run loop takes it when it looks next
    case State::Exiting:
        break; // threadFinished() starts the thread again
    }
}

// Runs on the owner's thread through the queued connection, so a request that came in while the
// loop was exiting is started here rather than being lost.
void whoisThread::threadFinished()
{
    QMutexLocker lock(&requestMutex);
    if (state != State::Exiting)
        return;
    if (!pending || quitRequested) {
        state = State::Stopped;
        return;
    }
    if (isRunning()) {
        // finished() comes just before the thread is done; look again soon.
        QTimer::singleShot(1, this, &whoisThread::threadFinished);
        return;
    }
    state = State::Starting;
    start(QThread::InheritPriority);
}

void whoisThread::run()
{
    SignalSink sink(*this);
    RequestEngine engine(sink, &stopFlag);
    bool failed = false;

    QMutexLocker lock(&requestMutex);
    for (;;) {
        if (quitRequested)
            break;
        if (!pending) {
            // A failed request ends the thread; the next request starts it.
            if (failed) {
                state = State::Exiting;
                return;
            }
            state = State::Idle;
            wakeCondition.wait(&requestMutex);
            continue;
        }
        // Copied under the lock because request() may overwrite these fields while the engine runs
        // unlocked.
        const QString curHost = host;
        const quint16 curPort = port;
        const QString curQuery = query;
        engine.setCacheUse(refresh ? RequestContext::CacheUse::Refresh : RequestContext::CacheUse::Use);
        pending = false;
        state = State::Busy;
        lock.unlock();

        engine.useModel(config.model());
        QString errorText;
        int errorCode = 0;
        const int status = engine.run(curHost, curPort, curQuery, errorText, errorCode);
        // A stopped request emits neither ended nor requestFinished; relocking keeps the Exiting
        // state write under the mutex.
        if (engine.wasStopped()) {
            lock.relock();
            break;
        }
        Q_EMIT ended(engine.lastOutcome());
        if (status < 0)
            Q_EMIT error(errorCode, errorText);

        lock.relock();
        Q_EMIT requestFinished();
        // Read only once nothing is pending, so a request queued during a failing run is still
        // served before the thread ends.
        failed = status < 0;
    }
    state = State::Exiting;
}

void whoisThread::fillServersList(QStringList &list, bool reload)
{
    if (reload) {
        config.reload();
        announceListNotes();
    }
    config.serversList(list);
}

// Emits notes only when the set differs from the last one announced, so repeated reloads do not
// repeat them.
void whoisThread::announceListNotes()
{
    const QStringList notes = config.loadNotes();
    if (notes == announcedNotes)
        return;
    announcedNotes = notes;
    for (const QString &note : notes)
        Q_EMIT logEvent(LogEvent(LogEvent::Note).withDetail(note));
}

void whoisThread::addUserServer(const QString &text)
{
    // Listeners refill their lists inside the announcement.
    if (config.storeUserServer(text))
        config.signalProvider().emitServersListChanged();
}

QString whoisThread::fallbackHostPort()
{
    return config.fallbackHostPort();
}

bool whoisThread::isFallbackExclusive()
{
    return config.fallbackExclusive();
}

void whoisThread::configurationIsUpdated()
{
    config.reload();
    announceListNotes();
}
