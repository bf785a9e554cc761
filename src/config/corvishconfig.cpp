/*
 * Passes file handling to ServersListFile and user or fallback server storage to ServerSettings,
 * and keeps one immutable model that reload() replaces whole. The model pointer is swapped under
 * modelLock so model() can run in other threads during a swap, while the lookups read current
 * directly, without the lock. Changes to user and fallback servers are stored first and then
 * announced through the hub, which reaches every provider in the process.
 */
#include "corvishconfig.h"

#include <QMutexLocker>
#include <utility>

#include "config/serverslistfile.h"
#include "config/serversettings.h"
#include "core/settings.h"

const QString corvishConfig::SmartServer = QStringLiteral("Smart (Automatic)");

corvishConfig::corvishConfig(QObject *parent)
    : QObject(parent)
    , current(std::make_shared<const ServersModel>())
{
    ServersListFile::prepare();
}

corvishConfig::~corvishConfig()
{
    clear();
}

QStringList corvishConfig::loadNotes() const
{
    return model()->notes() + Settings::notes();
}

QString corvishConfig::serversListPath()
{
    return ServersListFile::path();
}

QString corvishConfig::computeServersListPath()
{
    return ServersListFile::computePath();
}

QStringList corvishConfig::seedFileCandidates()
{
    return ServersListFile::seedCandidates();
}

bool corvishConfig::seedServersList(const QString &target, const QStringList &candidates)
{
    return ServersListFile::seed(target, candidates);
}

std::shared_ptr<const ServersModel> corvishConfig::model() const
{
    QMutexLocker lock(&modelLock);
    return current;
}

std::shared_ptr<const ServersModel> corvishConfig::modelForServer(const QString &host) const
{
    if (loaded)
        return model();
    // The host narrows the read to that server's record; the model built is returned to the caller
    // but never stored in current.
    return ServersListFile::load(serversListPath(), ServersListFile::seedCandidates(), &host).model;
}

void corvishConfig::swapModel(std::shared_ptr<const ServersModel> next)
{
    // The old model goes when its last holder lets go, outside the lock.
    std::shared_ptr<const ServersModel> old;
    {
        QMutexLocker lock(&modelLock);
        old = std::exchange(current, std::move(next));
    }
}

void corvishConfig::load()
{
    // Only the first call reads the file; later changes need reload().
    if (!loaded)
        reload();
}

void corvishConfig::clear()
{
    // Skipped when nothing is loaded, which also leaves a failed load's model and its reasons in
    // place.
    if (!loaded)
        return;
    swapModel(std::make_shared<const ServersModel>());
    loaded = false;
}

void corvishConfig::reload()
{
    // Built first and swapped in one step, so model() never sees a gap.
    ServersListFile::Loaded next = ServersListFile::load(serversListPath(), ServersListFile::seedCandidates());
    if (!next.loaded) {
        // Nothing usable: an empty model, with the reasons when there are any.
        swapModel(std::move(next.model));
        // Left false so a later load() tries the file again.
        loaded = false;
        return;
    }
    // A list without a date keeps the date of the previous one, if any.
    if (next.model->hasDateAttribute() || !configDate.isValid())
        configDate = next.model->configurationDate();
    swapModel(std::move(next.model));
    loaded = true;
}

// ---------------------------------------------------------------------------
// Lookups

const whoisServer *corvishConfig::findServer(const QString &host) const
{
    // No modelLock here: the lock guards only against model() callers in other threads while the
    // owner swaps, and the owner is the only writer.
    return current->findServer(host);
}

const whoisServer *corvishConfig::serverForDomain(const QString &query, bool acceptDefault,
                                                  bool includeTemplates) const
{
    return current->serverForDomain(query, acceptDefault, includeTemplates);
}

const whoisServer *corvishConfig::serverForIPv4(const QString &query, bool acceptDefault,
                                                bool includeTemplates) const
{
    return current->serverForIPv4(query, acceptDefault, includeTemplates);
}

const whoisServer *corvishConfig::serverForIPv6(const QString &query, bool acceptDefault,
                                                bool includeTemplates) const
{
    return current->serverForIPv6(query, acceptDefault, includeTemplates);
}

const whoisServer *corvishConfig::serverForHandle(const QString &handle, bool acceptDefault) const
{
    return current->serverForHandle(handle, acceptDefault);
}

bool corvishConfig::isNotFoundAnswer(const QStringList &answer) const
{
    return current->isNotFoundAnswer(answer);
}

quint32 corvishConfig::prefixToMask(int length)
{
    return ServersModel::prefixToMask(length);
}

bool corvishConfig::parseIPv4(const QString &text, quint32 &address)
{
    return ServersModel::parseIPv4(text, address);
}

// ---------------------------------------------------------------------------
// User servers and the fallback server

void corvishConfig::serversList(QStringList &out)
{
    loadUserServers();
    // Built from the current model and the user servers just re-read from the settings.
    out = ServerSettings::serversList(*current, userServers);
}

void corvishConfig::loadUserServers()
{
    userServers = ServerSettings::userServers();
}

void corvishConfig::saveUserServers()
{
    ServerSettings::setUserServers(userServers);
}

void corvishConfig::addUserServer(const QString &text)
{
    // Announces only when the server was new and stored, so adding a known server emits nothing.
    if (storeUserServer(text))
        hub.emitServersListChanged();
}

bool corvishConfig::storeUserServer(const QString &text)
{
    const bool stored = ServerSettings::storeUserServer(*current, text);
    // Re-read even when nothing was stored, so userServerList() matches the settings either way.
    loadUserServers();
    return stored;
}

QString corvishConfig::normalizeServer(const QString &text)
{
    return ServerSettings::normalizeServer(text);
}

const whoisServer *corvishConfig::fallbackServer()
{
    // Holding the shared record in lastFallback keeps the raw pointer valid until the next call
    // replaces it.
    lastFallback = ServerSettings::fallbackServer(current);
    return lastFallback.get();
}

QString corvishConfig::fallbackHostPort() const
{
    return ServerSettings::fallbackHostPort(*current);
}

void corvishConfig::setFallbackServer(const QString &text)
{
    ServerSettings::storeFallbackServer(*current, text);
    // Announces after every store, whereas setFallbackExclusive announces only when the store
    // reports a change.
    hub.emitFallbackHostChanged();
}

bool corvishConfig::fallbackExclusive() const
{
    return ServerSettings::fallbackExclusive();
}

void corvishConfig::setFallbackExclusive(bool val)
{
    if (ServerSettings::storeFallbackExclusive(val))
        hub.emitFallbackExclusiveChanged();
}
