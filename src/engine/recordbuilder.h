#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/factrecord.h"

namespace facts {

// Builds the one record of a request from the partial records of its
// answers (readRdapAnswer, readWhoisAnswer), given in the order they came,
// and the RDAP statuses that had no body to read. Used by one thread; a
// plain value otherwise.
//
// Which answer gives a fact:
// - dates, status, the registrar's name and IANA ID, name servers and DNSSEC
//   come from the registry when registry and registrar both answered; the
//   registrant and the registrar's own contacts (abuse e-mail and phone, URL,
//   WHOIS server) from the registrar;
// - of answers of the same role, RDAP before WHOIS, then the earlier;
// - a value before a redaction mark: a fact one answer withholds and another
//   gives is given;
// - a list (status, name servers, CIDRs) comes whole from one answer;
// - for networks, the network's facts (range, CIDR, name, handle, type,
//   parent, holder, country, dates, status) come only from the answers about
//   the most specific network; its abuse mailbox from the most specific
//   network that names one;
// - the routing answer's origin AS (setOriginAs) before the registry's.
//
// The verdict:
// - an answer with facts: registered (a rate limit elsewhere is noted in the
//   evidence);
// - else a rate limit from any server (a WHOIS answer read as RateLimited,
//   an RDAP 429): rate limited;
// - else a not-found from the registry (a WHOIS answer read as
//   NotRegistered, an RDAP 404) not registered, except that an RDAP 404
//   from a service known to answer 404 for registered names (see
//   rdap404Unreliable) leaves it unknown until a WHOIS answer says not
//   found too; a registrar's not-found alone never decides;
// - else unknown, with what was seen as evidence.
class RecordBuilder
{
public:
    explicit RecordBuilder(QString query);

    // partial.registration and evidence are what that answer says on its
    // own (Registered, NotRegistered, RateLimited or Unknown).
    void addAnswer(const Record &partial);
    // An RDAP answer whose body could not be read: its HTTP status (404,
    // 429, 5xx, ...) and the Retry-After of a 429, in seconds.
    void addRdapStatus(const Source &source, int httpStatus, std::optional<int> retryAfterSeconds = std::nullopt);
    // The origin AS numbers the routing service gave ("AS64496" or "64496").
    void setOriginAs(const QStringList &asNumbers, const Source &source);

    Record result() const;

    // True when a 404 from this RDAP service for this query does not show
    // that the name is free: registries whose RDAP has answered 404 for
    // names they hold, and relays that answer for registries they do not run.
    static bool rdap404Unreliable(const QString &query, const Source &source);

private:
    struct Status {
        Source source;
        int httpStatus = 0;
        std::optional<int> retryAfter;
    };
    QString m_query;
    QList<Record> m_answers;
    QList<Status> m_statuses;
    QStringList m_originAs;
    Source m_originSource;
};

} // namespace facts
