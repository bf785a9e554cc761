#pragma once

#include <memory>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "config/qglobalwhoissignalprovider.h"
#include "config/whoisserver.h"

class QDomElement;

// The whois servers configuration: the servers list file and its model, the
// lookups that map a query to a server, the user servers and the fallback
// server.
//
// Every owner (each request thread, each preferences dialog) has its own
// instance: construct, load() once, then lookups and reload() when told the
// file changed. Instances share only the file, its path and the hub.
//
// The file is "serverslist.xml" in the per-user data folder
// (QStandardPaths::GenericDataLocation + "/Tallowmere Pro"). The first
// instance of the process seeds it, when it is missing, from the copy beside
// the executable or else from the installed data folder.
//
// Threads and lifetime of records
// -------------------------------
// An instance has no lock of its own. Records returned by the lookups and by
// fallbackServer() stay valid until the next reload() or clear() of the same
// instance. The lookups keep a cache of compiled patterns, so one instance's
// lookups must not run in two threads at once.
//
// How whoisThread is meant to use its instance (`config`, guarded by its
// `configMutex`):
// - Reload only between requests. The run loop, before a request: lock
//   configMutex; if reloadPending, clear it and reload(); mark the thread
//   busy; unlock. After the request: lock; clear busy; unlock.
//   fillServersList(list, reload): lock configMutex; if reload and busy, only
//   set reloadPending (the list is built from the current model, which stays
//   valid); if reload and idle, clear reloadPending and reload(); then
//   serversList(list); unlock. So no reload ever frees a record that the
//   driver holds.
// - fallbackHostPort (GUI thread): lock configMutex and return
//   config.fallbackHostPort(). It gives the same text as formatting
//   fallbackServer() but reads only the settings and the super server, so it
//   never rewrites `customFallback`, which the driver may be using as its
//   current server. fallbackServer() itself is for the request thread only.
// - addUserServer (GUI thread): lock configMutex around storeUserServer(),
//   unlock, and only then, if it returned true, emit through the hub
//   (config.signalProvider().emitServersListChanged()). The listeners run
//   inside the emission and may call fillServersList, which takes the same
//   mutex.
// - isFallbackExclusive: fallbackExclusive() reads only the settings store.
class corvishConfig : public QObject
{
    Q_OBJECT

public:
    // Stands for automatic server choice; never stored as a user server.
    static const QString SmartServer; // "Smart (Automatic)"

    explicit corvishConfig(QObject *parent = nullptr);
    ~corvishConfig() override;

    // --- the file ---------------------------------------------------------
    // Full path of the user's servers list; computed by the first instance
    // (empty before). The servers list update writes to the same path.
    static QString serversListPath();
    // The path by the rule, whether or not an instance exists yet.
    static QString computeServersListPath();
    // Where a seed copy is looked for, in order: beside the executable, then
    // the installed data folder.
    static QStringList seedFileCandidates();
    // Copies the first existing candidate to target when target is missing
    // (creating its folder). True when a copy was made.
    static bool seedServersList(const QString &target, const QStringList &candidates);

    void load();
    void clear();
    void reload();
    bool isLoaded() const { return loaded; }
    QDateTime configurationDate() const { return configDate; }

    // --- the model (read only) ---------------------------------------------
    const whoisServer *superServer() const { return superServerRecord.get(); }
    QList<const whoisServer *> exactServerRecords() const;    // ascending name
    QList<const whoisServer *> templateServerRecords() const; // file order
    QStringList notFoundMasks() const { return notFoundMaskList; }
    // Every pattern of the model that does not compile, as "server: pattern"
    // ("notfoundmasks: pattern" for the masks); empty when all compile.
    QStringList invalidPatterns() const;

    // --- lookups -----------------------------------------------------------
    const whoisServer *findServer(const QString &host) const;
    const whoisServer *serverForDomain(const QString &query, bool acceptDefault, bool includeTemplates) const;
    const whoisServer *serverForIPv4(const QString &query, bool acceptDefault, bool includeTemplates) const;
    const whoisServer *serverForHandle(const QString &handle, bool acceptDefault) const;
    bool isNotFoundAnswer(const QStringList &answer) const;
    static quint32 prefixToMask(int length);
    // Strict dotted quad, four decimal octets 0..255. False otherwise.
    static bool parseIPv4(const QString &text, quint32 &address);

    // --- user servers and the fallback server --------------------------------
    void serversList(QStringList &out);
    void loadUserServers();
    void saveUserServers();
    QStringList userServerList() const { return userServers; }
    // Stores a new user server and announces serversListChanged().
    void addUserServer(const QString &text);
    // The storing half of addUserServer, without the announcement; true when
    // the server was new and has been stored.
    bool storeUserServer(const QString &text);
    static QString normalizeServer(const QString &text);
    // host:port, a bare host meaning port 43. The port is 1..65535; anything
    // else after the colon gives 43.
    static void splitHostPort(const QString &text, QString &host, quint16 &port);

    // The record of the current fallback server, or null. May fill and
    // return `customFallback`, overwritten by the next call.
    const whoisServer *fallbackServer();
    // "host:port" of the record fallbackServer() would return, empty when it
    // would return null. Does not touch `customFallback`.
    QString fallbackHostPort() const;
    void setFallbackServer(const QString &text);
    bool fallbackExclusive() const;

    QGlobalWhoisSignalProvider &signalProvider() { return hub; }

public Q_SLOTS:
    void setFallbackExclusive(bool val);

private:
    using ServerPtr = std::shared_ptr<whoisServer>;
    struct LookupIndex;

    ServerPtr parseServer(const QDomElement &element);
    void buildIndex();

    QDateTime configDate;
    // Shared ownership keeps a super server alive even when a later record of
    // the same exact name replaced it in the map.
    ServerPtr superServerRecord;
    whoisServer customFallback;
    QMap<QString, ServerPtr> exactServers;
    QList<ServerPtr> templateServers;
    QStringList userServers;
    QStringList notFoundMaskList;
    QGlobalWhoisSignalProvider hub;
    bool loaded = false;

    std::unique_ptr<LookupIndex> index;
};
