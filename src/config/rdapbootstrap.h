#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// One of the five RDAP bootstrap registries, parsed and indexed. Immutable
// once built, so it is shared between threads without a lock.
//
// Matching:
// - dns: label-wise longest match of the lower-case ACE name without a
//   trailing dot, down to the root entry ""; never a bare suffix.
// - ipv4 / ipv6: longest prefix that holds the address (or, for a network,
//   holds the whole network); "::ffff:a.b.c.d" is matched as IPv4.
// - asn: inclusive "lo-hi" ranges and bare numbers; an "AS" prefix is dropped.
// - object-tags: the text after the last "-" of a handle, ignoring case.
// Results are base URLs, https ones first, each ending in "/"; http ones
// only when no https one is listed.
//
// The parsed form is flat: all names and URLs in one byte string, and per
// entry a small fixed record, so a file at the size cap costs little more
// than its own bytes once parsed.
class RdapBootstrap
{
public:
    enum Registry { Dns, Ipv4, Ipv6, Asn, ObjectTags };
    static constexpr int RegistryCount = 5;
    // IANA's files are under 100 KiB; bigger ones are refused, downloaded or read.
    static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;
    // "dns.json", "ipv4.json", ...
    static QString fileName(Registry registry);

    // Null, with the reason in error, when the text is not a bootstrap file
    // of that registry (not JSON, no services, an entry of the wrong form,
    // larger than MaxFileBytes).
    static std::shared_ptr<const RdapBootstrap> parse(Registry registry, const QByteArray &json,
                                                      QString *error = nullptr);

    Registry registry() const { return kind; }
    // The file's "publication" time as written (ISO 8601, UTC); empty when
    // the file has none.
    QString publication() const { return published; }
    int serviceCount() const { return int(services.size()); }

    QStringList forDomain(const QString &name) const;
    // An address ("192.0.2.1", "2001:db8::1") or a network ("192.0.2.0/24").
    QStringList forAddress(const QString &addressOrNetwork) const;
    QStringList forAddress(const QHostAddress &network, int prefixLength) const;
    QStringList forAsn(const QString &asn) const;
    QStringList forEntity(const QString &handle) const;

    // https first, then the http ones only when there is no https one; a
    // missing final "/" added.
    static QStringList preferredBases(const QStringList &urls);

    // Lower-case ACE form of a domain without its trailing dot; empty when
    // it has no valid ACE form.
    static QString normalizedDomain(const QString &name);

private:
    struct Span {
        quint32 offset, length; // in text
    };
    struct Service {
        quint32 firstUrl, urlCount; // in urls
    };
    struct Name {
        Span text;
        quint32 service;
    };
    struct Block {
        quint8 bytes[16]; // IPv4 in the first 4
        quint32 length;
        quint32 service;
    };
    struct Range {
        quint64 low, high;
        quint32 service;
    };

    RdapBootstrap() = default;
    QStringList basesOf(quint32 service) const;
    Span keep(const QByteArray &bytes);
    const Name *findName(const QByteArray &key) const;

    Registry kind = Dns;
    QString published;
    QByteArray text;              // names (UTF-8, lower case) and URLs
    std::vector<Span> urls;       // preferred bases of all services, in order
    std::vector<Service> services;
    std::vector<Name> names;      // dns entries and tags, sorted by text
    std::vector<Block> blocks;
    std::vector<Range> ranges;
};
