/*
 * Merges the partial records from a request's answers into one record and decides whether the
 * queried object is registered. addAnswer and addRdapStatus collect answers and bare RDAP statuses
 * in arrival order, and setOriginAs replaces any origin AS list given before. result() only reads
 * that state, so it can be called at any time and more than once. For each key it takes the whole
 * fact list from one answer, chosen by a ranked tuple built from the helpers below: key roles,
 * network specificity and source role. The verdict comes from sorting all answers and statuses
 * into evidence buckets that are checked in a fixed priority.
 */
#include "engine/recordbuilder.h"

#include <QHostAddress>
#include <QUrl>
#include <algorithm>

namespace facts {

namespace {

bool isRdap(const Source &s)
{
    return s.protocol == QLatin1String("rdap");
}

bool isRegistrar(const Source &s)
{
    return s.role == QLatin1String("registrar");
}

// Keys where the registry's answer is preferred: roleRank scores them 2 from a registry, 1 from a
// server with another role or none, and 0 from a registrar.
bool isRegistryKey(Key k)
{
    switch (k) {
    case Key::Domain:
    case Key::DomainUnicode:
    case Key::Registrar:
    case Key::RegistrarIanaId:
    case Key::Created:
    case Key::Updated:
    case Key::Expires:
    case Key::Status:
    case Key::NameServers:
    case Key::Dnssec:
        return true;
    default:
        return false;
    }
}

// The mirror of isRegistryKey: for these keys roleRank prefers the registrar and ranks the
// registry lowest.
bool isContactKey(Key k)
{
    switch (k) {
    case Key::RegistrarUrl:
    case Key::RegistrarAbuseEmail:
    case Key::RegistrarAbusePhone:
    case Key::RegistrarWhoisServer:
    case Key::RegistrantName:
    case Key::RegistrantOrganization:
    case Key::RegistrantCountry:
    case Key::RegistrantState:
    case Key::RegistrantCity:
    case Key::RegistrantEmail:
        return true;
    default:
        return false;
    }
}

// Facts that describe one network: they come only from the answers about
// the most specific one.
bool isNetworkKey(Key k, bool networkRecord)
{
    // Dates and status count as network facts only when the merged record is an IpNetwork, so a
    // domain's dates are never filtered by network specificity.
    switch (k) {
    case Key::NetworkStart:
    case Key::NetworkEnd:
    case Key::NetworkCidr:
    case Key::NetworkName:
    case Key::NetworkHandle:
    case Key::NetworkType:
    case Key::NetworkParent:
    case Key::HolderOrganization:
    case Key::Country:
        return true;
    case Key::Created:
    case Key::Updated:
    case Key::Status:
        return networkRecord;
    default:
        return false;
    }
}

// Higher wins. This is the third element of the ranking tuple in result(). A key in neither list
// scores 1 from every source, so role never decides it.
int roleRank(Key k, const Source &s)
{
    const bool registry = s.role == QLatin1String("registry");
    const bool registrar = isRegistrar(s);
    if (isRegistryKey(k))
        return registry ? 2 : registrar ? 0 : 1;
    if (isContactKey(k))
        return registrar ? 2 : registry ? 0 : 1;
    return 1;
}

// How specific an answer's network is: the prefix length of its block (IPv4
// counted as IPv4-mapped IPv6, so the two compare); -1 when it names none.
int specificity(const Record &r)
{
    int best = -1;
    for (const QString &cidr : r.values(Key::NetworkCidr)) {
        const auto subnet = QHostAddress::parseSubnet(cidr);
        if (subnet.first.isNull())
            continue;
        // Adding 96 puts IPv4 on the IPv6 scale: a /24 IPv4 block gives 120, and a /32 IPv6 block
        // gives 32.
        const int len = subnet.second + (subnet.first.protocol() == QAbstractSocket::IPv4Protocol ? 96 : 0);
        // Of several blocks the largest says how much the answer covers.
        best = best < 0 ? len : std::min(best, len);
    }
    if (best >= 0)
        return best;
    // Used only when no CIDR parsed. A missing address or mixed address families give -1, which
    // means the answer names no network.
    const QHostAddress start(r.value(Key::NetworkStart)), end(r.value(Key::NetworkEnd));
    if (start.isNull() || end.isNull() || start.protocol() != end.protocol())
        return -1;
    // The common leading bits of start and end.
    const Q_IPV6ADDR a = QHostAddress(start.toIPv6Address()).toIPv6Address();
    const Q_IPV6ADDR b = QHostAddress(end.toIPv6Address()).toIPv6Address();
    int bits = 0;
    // Counts the equal leading bits byte by byte, then the equal high bits of the first differing
    // byte. For example, IPv4 start .0 and end .255 of one /24 leave 15 equal mapped bytes (120
    // bits) and a last byte that differs in its top bit, so the result is 120. Equal start and end
    // give 128.
    for (int i = 0; i < 16; ++i) {
        const quint8 x = a[i] ^ b[i];
        if (x == 0) {
            bits += 8;
            continue;
        }
        for (int j = 7; j >= 0 && !(x & (1 << j)); --j)
            ++bits;
        break;
    }
    return bits;
}

QString describe(const Source &s)
{
    // An empty server becomes "a server"; the role and protocol follow in parentheses, with "rdap"
    // shown as "RDAP" and any other protocol upper-cased.
    QString who = s.server.isEmpty() ? QStringLiteral("a server") : s.server;
    QStringList what;
    if (!s.role.isEmpty())
        what << s.role;
    if (!s.protocol.isEmpty())
        what << (s.protocol == QLatin1String("rdap") ? QStringLiteral("RDAP") : s.protocol.toUpper());
    if (!what.isEmpty())
        who += QStringLiteral(" (") + what.join(QStringLiteral(", ")) + QLatin1Char(')');
    return who;
}

// Takes the last label of the lower-cased query with trailing dots removed. A query with no dot
// gives an empty string, which matches no TLD in rdap404Unreliable.
QString tldOf(const QString &query)
{
    QString q = query.trimmed().toLower();
    while (q.endsWith(QLatin1Char('.')))
        q.chop(1);
    const int dot = q.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : q.mid(dot + 1);
}

QString hostOf(const Source &s)
{
    const QUrl url(s.url);
    if (url.isValid() && !url.host().isEmpty())
        return url.host().toLower();
    QString server = s.server.toLower();
    const QUrl asUrl(server.contains(QLatin1String("://")) ? server : QStringLiteral("https://") + server);
    return asUrl.host().isEmpty() ? server : asUrl.host();
}

// The answer a partial came from: its evidence source, else its first fact's.
Source answerSource(const Record &r)
{
    if (!r.evidenceSource.server.isEmpty() || !r.evidenceSource.protocol.isEmpty())
        return r.evidenceSource;
    // The first key that really holds a fact decides. A record with neither facts nor an evidence
    // source returns that empty source, which describe turns into "a server".
    for (Key k : r.keys())
        if (r.has(k))
            return r.facts(k).first().source;
    return r.evidenceSource;
}

} // namespace

RecordBuilder::RecordBuilder(QString query) : m_query(std::move(query)) { }

// Order matters: among equal ranks the earlier answer wins a fact, and the first answer in each
// verdict bucket supplies the evidence.
void RecordBuilder::addAnswer(const Record &partial)
{
    m_answers.append(partial);
}

void RecordBuilder::addRdapStatus(const Source &source, int httpStatus, std::optional<int> retryAfterSeconds)
{
    m_statuses.append(Status{source, httpStatus, retryAfterSeconds});
}

// " as64496 ", "AS64496" and "64496" all become "AS64496". Non-numbers and values above the 32-bit
// AS limit are dropped without a note.
void RecordBuilder::setOriginAs(const QStringList &asNumbers, const Source &source)
{
    m_originAs.clear();
    for (QString as : asNumbers) {
        as = as.trimmed().toUpper();
        if (as.startsWith(QLatin1String("AS")))
            as = as.mid(2);
        bool ok = false;
        const qulonglong n = as.toULongLong(&ok);
        if (ok && n <= 4294967295ULL)
            m_originAs << QStringLiteral("AS") + QString::number(n);
    }
    m_originSource = source;
}

// A match on either the query's TLD or the service's host is enough. Both comparisons are exact,
// so a host that merely ends in a listed name does not count.
bool RecordBuilder::rdap404Unreliable(const QString &query, const Source &source)
{
    // Reported by users of RDAP clients (2023-2025): the RDAP services of
    // .io, .sh and .ac (Identity Digital) and of .co answered 404 for names
    // the registry holds, which their port-43 WHOIS showed. Relays answer
    // for registries they do not run, so their 404 is not the registry's.
    static const char *const tlds[] = {"io", "sh", "ac", "co"};
    static const char *const hosts[] = {"rdap.nic.io", "rdap.nic.co", "rdap.org", "www.rdap.org"};
    const QString tld = tldOf(query);
    for (const char *t : tlds)
        if (tld == QLatin1String(t))
            return true;
    const QString host = hostOf(source);
    for (const char *h : hosts)
        if (host == QLatin1String(h))
            return true;
    return false;
}

Record RecordBuilder::result() const
{
    Record out;
    out.query = m_query;

    // The kind: the registry's answer, RDAP first, else the first that tells.
    {
        // Scores: registry RDAP 3, registry WHOIS 2, other RDAP 1, other WHOIS 0. Because the
        // comparison is strict, the earliest answer at the top score wins. If no answer gives a
        // kind, out.kind keeps the Record default.
        int bestRank = -1;
        for (const Record &a : m_answers) {
            if (a.kind == ObjectKind::Unknown)
                continue;
            const Source s = answerSource(a);
            const int rank = (s.role == QLatin1String("registry") ? 2 : 0) + (isRdap(s) ? 1 : 0);
            if (rank > bestRank) {
                bestRank = rank;
                out.kind = a.kind;
            }
        }
    }
    const bool networkRecord = out.kind == ObjectKind::IpNetwork;

    // spec runs parallel to m_answers. mostSpecific stays -1 when no answer names a network, and
    // that turns off the network filtering below.
    QList<int> spec;
    int mostSpecific = -1;
    for (const Record &a : m_answers) {
        spec << specificity(a);
        mostSpecific = std::max(mostSpecific, spec.last());
    }

    for (int k = 0; k < int(Key::KeyCount); ++k) {
        const Key key = Key(k);
        // The routing service's origin AS replaces any OriginAs facts the answers carry.
        if (key == Key::OriginAs && !m_originAs.isEmpty()) {
            for (const QString &as : m_originAs)
                out.add(key, Fact{as, false, m_originSource});
            continue;
        }
        const bool networkKey = mostSpecific >= 0 && isNetworkKey(key, networkRecord);
        int best = -1;
        // The tuple is compared element by element: first network specificity (for AbuseEmail
        // only), then unredacted over redacted, role, RDAP over WHOIS, and finally the earlier
        // answer, since -0 > -1. Only the first fact's source and redaction flag are looked at.
        std::tuple<int, int, int, int, int> bestRank;
        for (int i = 0; i < m_answers.size(); ++i) {
            const Record &a = m_answers.at(i);
            const QList<Fact> list = a.facts(key);
            if (list.isEmpty())
                continue;
            // When the most specific answers lack a network key, wider or networkless answers are
            // not used instead, so the key stays empty.
            if (networkKey && spec.at(i) != mostSpecific)
                continue;
            const Source &src = list.first().source;
            const std::tuple<int, int, int, int, int> rank{
                key == Key::AbuseEmail ? spec.at(i) : 0, list.first().redacted ? 0 : 1, roleRank(key, src),
                isRdap(src) ? 1 : 0, -i};
            if (best < 0 || rank > bestRank) {
                best = i;
                bestRank = rank;
            }
        }
        // Every fact comes from the single winning answer, so a list such as the name servers is
        // never mixed from several answers.
        if (best >= 0)
            for (const Fact &f : m_answers.at(best).facts(key))
                out.add(key, f);
    }

    // An unread value is kept only for keys the merged record has no fact for. It is de-duplicated
    // by key and text, and the first occurrence's source is kept.
    for (const Record &a : m_answers)
        for (const Unread &u : a.unread) {
            if (out.has(u.key))
                continue;
            bool dup = false;
            for (const Unread &seen : out.unread)
                dup = dup || (seen.key == u.key && seen.text == u.text);
            if (!dup)
                out.unread.append(u);
        }

    // ---- the verdict ----
    struct Seen {
        QString evidence;
        Source source;
    };
    QList<Seen> found, limited, notFound, unreliable404, whoisNotFound, other;
    for (const Record &a : m_answers) {
        const Source s = answerSource(a);
        // Any fact, or an explicit Registered, puts the answer in found, even if the same answer
        // was otherwise read as rate limited.
        if (!a.isEmpty() || a.registration == Registration::Registered) {
            QString e = a.evidence;
            if (e.isEmpty())
                e = describe(s) + QStringLiteral(" answered with the record");
            found.append({e, s});
        } else if (a.registration == Registration::RateLimited) {
            limited.append({a.evidence.isEmpty() ? describe(s) + QStringLiteral(" refused the query: rate limited")
                                                 : a.evidence,
                            s});
        } else if (a.registration == Registration::NotRegistered) {
            const QString e = a.evidence.isEmpty() ? describe(s) + QStringLiteral(" answered: not found") : a.evidence;
            // A registrar's not-found goes to other, so it can never produce NotRegistered on its
            // own.
            if (isRegistrar(s))
                other.append({e, s});
            else if (isRdap(s) && rdap404Unreliable(m_query, s))
                unreliable404.append({e, s});
            else {
                notFound.append({e, s});
                // Only WHOIS not-found answers can confirm an unreliable RDAP 404.
                if (!isRdap(s))
                    whoisNotFound.append({e, s});
            }
        } else if (!a.evidence.isEmpty()) {
            other.append({a.evidence, s});
        }
    }
    // A 429 goes to limited, with a retry delay of 30 giving "(HTTP 429, retry after 30 s)". A 404
    // from any server that is not a registrar goes to notFound or unreliable404. Everything else,
    // including a registrar's 404 and 5xx errors, goes to other.
    for (const Status &st : m_statuses) {
        const QString who = describe(st.source);
        if (st.httpStatus == 429) {
            QString e = who + QStringLiteral(" refused the query: rate limited (HTTP 429");
            if (st.retryAfter)
                e += QStringLiteral(", retry after %1 s").arg(*st.retryAfter);
            limited.append({e + QLatin1Char(')'), st.source});
        } else if (st.httpStatus == 404 && !isRegistrar(st.source)) {
            const QString e = who + QStringLiteral(" answered 404, not found");
            if (rdap404Unreliable(m_query, st.source))
                unreliable404.append({e, st.source});
            else
                notFound.append({e, st.source});
        } else {
            other.append({who + QStringLiteral(" answered HTTP %1").arg(st.httpStatus), st.source});
        }
    }

    auto pick = [&](Registration verdict, const Seen &seen) {
        out.registration = verdict;
        out.evidence = seen.evidence;
        out.evidenceSource = seen.source;
    };
    if (!found.isEmpty()) {
        // The registry's answer says it best.
        const Seen *best = &found.first();
        // Switches only when the first found answer is not from the registry, and then takes the
        // first registry answer.
        for (const Seen &f : found)
            if (f.source.role == QLatin1String("registry") && best->source.role != QLatin1String("registry")) {
                best = &f;
                break;
            }
        pick(Registration::Registered, *best);
        for (const Seen &l : limited)
            out.evidence += QStringLiteral("; ") + l.evidence;
    } else if (!limited.isEmpty()) {
        pick(Registration::RateLimited, limited.first());
    } else if (!notFound.isEmpty()) {
        // A 404 that alone would not do is confirmed by the WHOIS answer.
        pick(Registration::NotRegistered,
             unreliable404.isEmpty() || whoisNotFound.isEmpty() ? notFound.first() : whoisNotFound.first());
        // The WHOIS not-found supplies the evidence only when some 404 was unreliable; the
        // unreliable 404s are then appended so both can be seen.
        for (const Seen &u : unreliable404)
            out.evidence += QStringLiteral("; ") + u.evidence;
    } else if (!unreliable404.isEmpty()) {
        // Every not-found was an unreliable 404 and none was confirmed by WHOIS, so the
        // registration is left unknown.
        pick(Registration::Unknown, unreliable404.first());
        out.evidence += QStringLiteral("; this registry's RDAP service has answered 404 for registered names, "
                                       "and no WHOIS answer confirmed it");
    } else if (!other.isEmpty()) {
        pick(Registration::Unknown, other.first());
    } else {
        out.registration = Registration::Unknown;
        // Answers that came but named no fact are not the same as silence.
        out.evidence = m_answers.isEmpty() ? QStringLiteral("no server answered")
                                           : QStringLiteral("the answers hold no fact that could be read");
    }
    return out;
}

} // namespace facts
