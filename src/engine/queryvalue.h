#pragma once

#include <QString>

#include "core/idnames.h"
#include "engine/ipquery.h"

// A query as read once at the start of a request: what it is and its forms.
// Every way of asking (direct, RDAP, smart WHOIS) works from this value
// rather than reading the text again.
struct QueryValue
{
    enum Kind {
        Nothing,  // nothing is left to ask
        Domain,   // a name with a dot (also an internationalised one)
        IPv4,     // address or network
        IPv6,     // address or prefix
        BadIPv6,  // hex digits and colons that make no IPv6 address
        AsNumber, // "AS64496" or "64496"
        Handle,   // anything else: a registry handle, an RPSL name
    };
    // How the text was typed; the host is taken out of the last three.
    enum Form { Plain, Url, EMail, HostAndPort };

    QString typed;      // as given
    QString text;       // what is asked: the host of a URL or e-mail address, else as typed
    Kind kind = Nothing;
    Form form = Plain;
    bool controlCharacters = false; // typed or text holds one: never sent
    IpQuery ip;         // IPv4, IPv6, BadIPv6
    // Read for any dotted text without white space (a direct request reads
    // every such text as a name); the ACE and Unicode forms of a Domain.
    Idn::Name name;
    bool dotted = false; // text (untrimmed) has a dot and no white space
    QString asNumber;    // AsNumber: the digits

    // A Domain's registered name by the Public Suffix List, in ACE
    // ("example.com" for "www.example.com"); empty for other kinds, a
    // refused name or a public suffix alone. Loads the list on first use,
    // so it is asked only where a request needs it (RDAP), never at start.
    QString registeredName() const;

    static QueryValue read(const QString &typed);
    QString trimmed() const { return text.trimmed(); }

    // The host inside a URL, e-mail address or "host:port"; other text as it
    // is (IPv6 addresses and RPSL set names included).
    static QString extractHost(const QString &query);
    // Any character of the Unicode control category (CR, LF, NUL, tab, ...).
    static bool hasControlCharacters(const QString &text);
    // No white space and at least one dot (also a full-width or ideographic
    // one): a domain name to the smart request.
    static bool looksLikeDomain(const QString &query);
};
