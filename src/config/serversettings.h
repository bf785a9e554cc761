#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "config/whoisserver.h"

class ServersModel;

// The user's own servers, the fallback server and fallback-exclusive mode,
// kept in the settings store ("whois/userservers", "whois/fallbackserver",
// "whois/fallbackexclusive"), and the server texts of the server box.
//
// Reads go to the store each time, so a change made by one window is seen
// by every other at its next call; none of these announces anything (the
// configuration that calls them emits through the hub). Write from the GUI
// thread; reads and fallbackServer() are safe from any thread.
class ServerSettings
{
public:
    // Stands for automatic server choice; never stored as a user server.
    static const QString SmartServer; // "Smart (Automatic)"

    // "Smart (Automatic)" unchanged, else "host:port" as HostPort writes it
    // (a bare host gets port 43, an IPv6 address brackets); text that names
    // no server (HostPort::read) comes back trimmed.
    static QString normalizeServer(const QString &text);

    static QStringList userServers();
    static void setUserServers(const QStringList &servers);

    // The servers offered in the server box: the model's exact whois and
    // rwhois servers and the given user servers as host:port, sorted, with
    // the preferred servers of the build that are present moved to the head.
    static QStringList serversList(const ServersModel &model, const QStringList &userServers);
    // Moves the build's preferred servers to the head of list, one entry
    // each, so that they read second proxy, first proxy, routing service.
    // With offerAbsent also those the list does not hold are put there.
    static void putPreferredFirst(QStringList &list, bool offerAbsent);
    // Appends text, normalised, to the stored user servers unless it is
    // already offered, is "Smart (Automatic)" or names no server. True when
    // stored. Safe against other running copies adding at the same time
    // (Settings::update).
    static bool storeUserServer(const ServersModel &model, const QString &text);

    // The current fallback server: the model's super server for "default";
    // the exact record itself when the setting names its host and port;
    // otherwise a new record for that host and port that borrows the
    // settings of the record findServer() gives for the host (never its
    // asnprefix or ipadjustment), or a plain whois record when there is none.
    // Null when there is no such server or the setting names none
    // (HostPort::read). A record of the model keeps the
    // model alive; patterns are compiled either way.
    static std::shared_ptr<const whoisServer> fallbackServer(const std::shared_ptr<const ServersModel> &model);
    // "host:port" of the record fallbackServer() gives, empty for none.
    static QString fallbackHostPort(const ServersModel &model);
    // Stores text, or "default" when it names the super server's host and
    // port.
    static void storeFallbackServer(const ServersModel &model, const QString &text);

    static bool fallbackExclusive();
    // True when the stored value changed.
    static bool storeFallbackExclusive(bool value);
};
