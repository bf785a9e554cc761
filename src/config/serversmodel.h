#pragma once

#include <memory>
#include <vector>

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "config/whoisserver.h"

// The servers list as loaded: its records, the not-found masks and the
// lookups that map a query to a server.
//
// Immutable once built, so a model is shared as
// std::shared_ptr<const ServersModel> and its const members may run in any
// number of threads at once. Patterns are compiled when first needed, once,
// whichever thread asks: a record's own (referral and trash masks, prestrip,
// ipadjustment) when a request first reads them (whoisServer::patterns()),
// the lookups' (names, domains, handles, not-found masks) when a lookup
// first needs each.
// Records returned by the lookups live as long as the model.
class ServersModel
{
public:
    using Record = std::shared_ptr<whoisServer>;

    // What the parser read, before compiling. The model takes the records
    // over: nothing else may keep or change them.
    struct Contents
    {
        // The "datetime" attribute read with the list's format; invalid when
        // the attribute is missing or not in the format.
        QDateTime date;
        bool dated = false; // the file had a "datetime" attribute
        QMap<QString, Record> exact; // by exact name
        QList<Record> templates;     // file order
        // May be a record that a later one of the same exact name replaced
        // in `exact`: it stays the super server.
        Record superServer;
        QStringList notFoundMasks;
        // What the user should hear about this list: why the user's own file
        // was not used, records kept with a change. One line each.
        QStringList notes;
    };

    // An empty model: every lookup finds nothing.
    ServersModel();
    explicit ServersModel(Contents contents);
    // The contents narrowed to the record findServer(host) gives (exact by
    // name, else the first template whose name pattern matches), with the
    // date and notes: all that a request to one named server looks at,
    // without compiling the rest of the list's patterns.
    static Contents onlyServer(Contents contents, const QString &host);
    ~ServersModel();
    ServersModel(const ServersModel &) = delete;
    ServersModel &operator=(const ServersModel &) = delete;

    // The list's date; 1975-01-10 12:20 when the file had none or one that
    // does not fit "yyyy-MM-dd HH:mm", and for an empty model.
    QDateTime configurationDate() const { return date; }
    // Whether the file carried a "datetime" attribute (valid or not).
    bool hasDateAttribute() const { return dated; }

    const whoisServer *superServer() const { return superRecord.get(); }
    QList<const whoisServer *> exactServers() const;    // ascending name
    QList<const whoisServer *> templateServers() const; // file order
    QStringList notFoundMasks() const { return notFoundMaskList; }
    // See Contents::notes; empty for a list read as written.
    QStringList notes() const { return noteList; }
    bool isEmpty() const;
    // Every pattern that does not compile, as "server: pattern"
    // ("notfoundmasks: pattern" for the masks); empty when all compile.
    QStringList invalidPatterns() const;

    // The record of that exact name, else the first template record whose
    // name pattern matches the whole host; null if none.
    const whoisServer *findServer(const QString &host) const;
    // The record with the longest "domains" entry that ends the query
    // (case-sensitive, no white space before it); else the last "default"
    // domain server when acceptDefault; else null.
    const whoisServer *serverForDomain(const QString &query, bool acceptDefault, bool includeTemplates) const;
    // The record with the longest "ipblocks" prefix holding the address
    // (templates only when no exact record has one); else the default.
    const whoisServer *serverForIPv4(const QString &query, bool acceptDefault, bool includeTemplates) const;
    // The same over "ip6blocks" ("2001:db8::/32"): the record with the
    // longest prefix holding the address (query an IPv6 address or prefix,
    // whose network address is looked up); else the last "default" entry.
    const whoisServer *serverForIPv6(const QString &query, bool acceptDefault, bool includeTemplates) const;
    // The first exact record with a "handles" pattern matching the whole
    // handle, ignoring case; else the default handle server.
    const whoisServer *serverForHandle(const QString &handle, bool acceptDefault) const;
    // Blank, or a not-found mask (ignoring case) occurs in the lines joined
    // with "\n".
    bool isNotFoundAnswer(const QStringList &answer) const;

    static quint32 prefixToMask(int length);
    // Strict dotted quad, four decimal octets 0..255. False otherwise.
    static bool parseIPv4(const QString &text, quint32 &address);
    // An IPv6 address, or a prefix ("2001:db8::/32", whose network address
    // is taken); false otherwise.
    static bool parseIPv6(const QString &text, Q_IPV6ADDR &address);
    // The date a list without one gets.
    static QDateTime undatedDate();

private:
    struct Pattern;
    class PatternCache;
    struct DomainEntry;
    struct BlockEntry;
    struct Block6Entry;
    struct HandleEntry;
    struct Indexed;

    QDateTime date;
    bool dated = false;
    Record superRecord;
    QMap<QString, Record> exactRecords;
    QList<Record> templateRecords;
    QStringList notFoundMaskList;
    QStringList noteList;

    std::vector<Indexed> exactIndex;    // ascending name, like exactRecords
    std::vector<Indexed> templateIndex; // file order
    std::vector<Pattern> notFound;
};
