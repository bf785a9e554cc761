#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include "config/rdapbootstrap.h"
#include "core/idnames.h"

// What an RDAP request asks for, read from the query text, and the path it
// takes on a server. Addresses are recognised with QHostAddress before
// anything else, so an IPv6 address is never cut at a colon.
//
// Forms: an IPv4 or IPv6 address or network (a.b.c.d/len, v6/len); "AS"N or
// N (an AS number); "nameserver NAME"; a name with a dot (a domain; a
// reverse name under in-addr.arpa or ip6.arpa is asked as a domain of the
// address's registry); a handle with a "-TAG" suffix (an entity).
struct RdapQuery
{
    enum Kind { None, Domain, Nameserver, Ip, Autnum, Entity };

    Kind kind = None;
    QString value;      // what goes into the path (ACE name, address, number, handle)
    QHostAddress address; // Ip, and reverse domains: the (network) address
    int prefixLength = -1; // Ip networks and reverse domains; -1 for a single address
    RdapBootstrap::Registry registry = RdapBootstrap::Dns;
    // Domain and Nameserver: the name as read by Idn::fromTyped. When it is
    // not ok() the kind is kept and value is empty: the query is to be
    // refused, not asked in another form.
    Idn::Name name;

    static RdapQuery classify(const QString &query);
    // "domain/example.com", "ip/192.0.2.0/24", "autnum/64496", ...
    QString path() const;
    // The bootstrap's base URLs for this query; empty when it knows none.
    QStringList basesIn(const RdapBootstrap &table) const;
    // base ("https://host/rdap/") followed by path, without QUrl::resolved(),
    // which can drop a segment of the base.
    static QUrl join(const QString &base, const QString &path);
    // A name for logs: "domain example.com", "AS64496", ...
    QString describe() const;
};
