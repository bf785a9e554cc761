#pragma once

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "config/corvishconfig.h"
#include "config/whoisconfigupdatethread.h"
#include "core/stopflag.h"
#include "engine/requestengine.h"
#include "engine/requestevents.h"

// Runs the whois requests of one request form off the GUI thread; the work
// itself is a RequestEngine that lives in the request thread.
//
// Threading contract:
// - The GUI thread constructs the object and calls request(), stop() and
//   the configuration operations (fillServersList,
//   addUserServer, fallbackHostPort, isFallbackExclusive,
//   configurationIsUpdated). The request thread only takes the current
//   servers list (an immutable model) at the start of each request.
// - After every servers list download the updater's finished() reloads the
//   list (configurationIsUpdated), in the GUI thread; the next request
//   takes the new model.
// - run() and the engine run in the request thread and report only through
//   the signals, which reach the form as queued connections carrying the
//   engine's events (values; nothing in them points into the worker).
// - Between requests the thread sleeps on wakeCondition. A request whose
//   status is negative ends the thread when no other request is waiting; a
//   request posted at any moment is run, restarting the thread if needed.
// - stop() asks the engine to stop and returns at once; the engine sees it
//   within one wait slice (StopFlag::SliceMs), whatever the server does, and
//   reports nothing more. An owner that must not wait holds the object in
//   a WorkerOwner (stop, disconnect, retire); the destructor itself stops
//   and joins.
class whoisThread : public QThread
{
    Q_OBJECT

public:
    static constexpr quint16 NoPort = RequestEngine::NoPort;
    static constexpr qint64 MaxAnswerBytes = RequestEngine::MaxAnswerBytes;
    static constexpr int MaxServersPerRequest = RequestEngine::MaxServersPerRequest;
    static constexpr int MaxNestingDepth = RequestEngine::MaxNestingDepth;

    explicit whoisThread(QObject *parent = nullptr);
    ~whoisThread() override;

    // Posts a request; an empty host (or NoPort) asks for smart selection.
    // refresh: the servers are asked anew, not the answer cache.
    void request(const QString &host, quint16 port, const QString &query, bool refresh = false);
    // Ends the current request and the thread without waiting for either.
    void stop();

    static QString extractHost(const QString &query) { return RequestEngine::extractHost(query); }

    // Servers configuration, for the form (GUI thread).
    void fillServersList(QStringList &list, bool reload);
    void addUserServer(const QString &text);
    QString fallbackHostPort();
    bool isFallbackExclusive();
    // Puts the servers list's notes (why the user's list was not used, what
    // was changed to use it) into the log as Note events, unless the
    // same notes were shown last. The form calls it once it listens; the
    // thread itself after each reload.
    void announceListNotes();

Q_SIGNALS:
    // After ended(), for every request that was not stopped.
    void requestFinished();
    void error(int socketError, const QString &message);
    void logEvent(const LogEvent &event);
    void answer(const AnswerEvent &event);
    // The end of a request that was not stopped.
    void ended(const RequestEnd &end);

public Q_SLOTS:
    void configurationIsUpdated();

protected:
    void run() override;

private:
    enum class State { Stopped, Starting, Idle, Busy, Exiting };
    void threadFinished();

    QMutex requestMutex; // guards the members down to quitRequested
    QWaitCondition wakeCondition;
    State state = State::Stopped;
    bool pending = false;
    bool quitRequested = false;
    QString host;
    quint16 port = NoPort;
    QString query;
    bool refresh = false;

    StopFlag stopFlag;
    // Owned by the GUI thread, which alone reloads it; each request takes the
    // list current at its start, so a reload never changes a running one.
    corvishConfig config;
    QStringList announcedNotes; // GUI thread
    WhoIsConfigUpdateThread updater; // tells of every servers list download
};
