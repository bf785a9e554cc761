#pragma once

#include <memory>

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include "config/qglobalwhoissignalprovider.h"
#include "config/serversmodel.h"
#include "config/whoisserver.h"

// The whois servers configuration of one owner (each request thread, each
// preferences dialog): the loaded servers list, the user and fallback servers,
// and the hub through which their changes are announced.
//
// A thin front over ServersListFile (location and seeding), ServersListParser
// (XML to model), ServersModel (records and lookups) and ServerSettings (user
// and fallback servers). Construct, load() once, then lookups and reload()
// when told the file changed; instances share only the file, its path and
// the hub.
//
// A loaded model never changes; reload() builds a new one and swaps it in.
// model() may be called from any thread, also while another reloads; the
// pointer it gives stays valid, with all its records, while it is held.
// Records returned by this object's own lookups stay valid until its next
// reload() or clear(), and the fallbackServer() record until its next call.
class corvishConfig : public QObject
{
    Q_OBJECT

public:
    // Stands for automatic server choice; never stored as a user server.
    static const QString SmartServer; // "Smart (Automatic)"

    explicit corvishConfig(QObject *parent = nullptr);
    ~corvishConfig() override;

    // --- the file ---------------------------------------------------------
    // Full path of the user's servers list; fixed by the first instance
    // (empty before). The servers list update writes to the same path.
    static QString serversListPath();
    static QString computeServersListPath();
    static QStringList seedFileCandidates();
    static bool seedServersList(const QString &target, const QStringList &candidates);

    void load();
    void clear();
    void reload();
    bool isLoaded() const { return loaded; }
    QDateTime configurationDate() const { return configDate; }

    // --- the model ----------------------------------------------------------
    // The current model; never null (an empty model while nothing is loaded).
    std::shared_ptr<const ServersModel> model() const;
    // What a request to the one server host needs: model() once loaded, else
    // a model of that server's record alone (ServersModel::onlyServer), read
    // from the same file and not kept.
    std::shared_ptr<const ServersModel> modelForServer(const QString &host) const;
    const whoisServer *superServer() const { return current->superServer(); }
    QList<const whoisServer *> exactServerRecords() const { return current->exactServers(); }
    QList<const whoisServer *> templateServerRecords() const { return current->templateServers(); }
    QStringList notFoundMasks() const { return current->notFoundMasks(); }
    QStringList invalidPatterns() const { return current->invalidPatterns(); }
    // Why the user's list was not used and what was changed to use it (see
    // ServersListFile::load), then what of the settings could not be used
    // (Settings::notes); empty when both were read as written.
    QStringList loadNotes() const;

    // --- lookups (ServersModel) ----------------------------------------------
    const whoisServer *findServer(const QString &host) const;
    const whoisServer *serverForDomain(const QString &query, bool acceptDefault, bool includeTemplates) const;
    const whoisServer *serverForIPv4(const QString &query, bool acceptDefault, bool includeTemplates) const;
    const whoisServer *serverForIPv6(const QString &query, bool acceptDefault, bool includeTemplates) const;
    const whoisServer *serverForHandle(const QString &handle, bool acceptDefault) const;
    bool isNotFoundAnswer(const QStringList &answer) const;
    static quint32 prefixToMask(int length);
    static bool parseIPv4(const QString &text, quint32 &address);

    // --- user servers and the fallback server (ServerSettings) ---------------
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

    // The record of the current fallback server, or null; valid until the
    // next call. ServerSettings::fallbackServer(model()) gives it as a value.
    const whoisServer *fallbackServer();
    // "host:port" of the record fallbackServer() would return, empty when it
    // would return null.
    QString fallbackHostPort() const;
    void setFallbackServer(const QString &text);
    bool fallbackExclusive() const;

    QGlobalWhoisSignalProvider &signalProvider() { return hub; }

public Q_SLOTS:
    void setFallbackExclusive(bool val);

private:
    void swapModel(std::shared_ptr<const ServersModel> next);

    QDateTime configDate;
    // Written only by this object's owner; the lock lets model() run in
    // another thread while the owner swaps.
    mutable QMutex modelLock;
    std::shared_ptr<const ServersModel> current;
    std::shared_ptr<const whoisServer> lastFallback;
    QStringList userServers;
    QGlobalWhoisSignalProvider hub;
    bool loaded = false;
};
