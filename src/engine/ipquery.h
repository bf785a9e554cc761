#pragma once

#include <QString>

// What an address query is, decided before any host:port split: an IPv6
// address is all colons, and only "[v6]:port" carries a port (taken apart by
// RequestEngine::extractHost).
struct IpQuery
{
    enum Kind {
        None,    // not an address: a domain, handle or AS number
        IPv4,    // dotted quad, optional "/len" (one or two digits)
        IPv6,    // IPv6 address or prefix
        BadIPv6, // hex digits and colons that make no IPv6 address
    };
    // An IPv6 address that stands for an IPv4 one; the query is then IPv4.
    enum Embedded { NotEmbedded, Mapped, SixToFour, Teredo };

    Kind kind = None;
    Embedded embedded = NotEmbedded;
    QString text;         // what is looked up and sent: IPv4 without its CIDR part,
                          // IPv6 as typed less its zone id, an embedded IPv4 address
    QString typed;        // the query as given
    bool cidrRemoved = false;
    QString zone;         // the zone id dropped from an IPv6 address ("eth0")

    static IpQuery classify(const QString &query);
    // Name of an embedded form for the log ("6to4", "Teredo", "IPv4-mapped").
    static QString embeddedName(Embedded e);
};
