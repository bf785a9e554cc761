/*
 * Finds the holder name for an IP address through RDAP. It classifies the address, loads the
 * bootstrap table (fetching its files through the same HTTP client and host limiter), queries the
 * first base URL and follows redirects. The holder is read from the network answer's registrant
 * entity, or from the network's name. A non-IP address, a stop, a failed fetch or a bad status
 * yields an empty string.
 */
#include "rdapholder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "config/rdapbootstrapstore.h"
#include "config/rdapbootstrapfetch.h"
#include "core/stopflag.h"
#include "engine/hostlimits.h"
#include "net/rdaphttp.h"
#include "engine/rdapjson.h"
#include "engine/rdapquery.h"
#include "engine/requestengine.h"

namespace {

// The jCard's second element lists properties as [name, params, type, value]. The first match with
// a non-blank value wins, and an array value (such as a structured org) gives its first part.
QString vcardValue(const QJsonObject &entity, const QString &property)
{
    const QJsonArray vcard = entity.value(QLatin1String("vcardArray")).toArray();
    for (const QJsonValue &pv : vcard.at(1).toArray()) {
        const QJsonArray p = pv.toArray();
        if (p.size() >= 4 && p.at(0).toString().compare(property, Qt::CaseInsensitive) == 0) {
            const QJsonValue v = p.at(3);
            const QString text = v.isArray() ? v.toArray().at(0).toString() : v.toString();
            if (!text.trimmed().isEmpty())
                return text.simplified();
        }
    }
    return QString();
}

// Entities are tried in order. The first registrant with an org or fn decides, and registrants
// with neither are skipped.
QString holderOf(const QJsonObject &network)
{
    for (const QJsonValue &v : network.value(QLatin1String("entities")).toArray()) {
        const QJsonObject e = v.toObject();
        bool registrant = false;
        for (const QJsonValue &r : e.value(QLatin1String("roles")).toArray())
            registrant = registrant || r.toString().compare(QLatin1String("registrant"), Qt::CaseInsensitive) == 0;
        if (!registrant)
            continue;
        const QString org = vcardValue(e, QStringLiteral("org"));
        if (!org.isEmpty())
            return org;
        const QString fn = vcardValue(e, QStringLiteral("fn"));
        if (!fn.isEmpty())
            return fn;
    }
    return network.value(QLatin1String("name")).toString().simplified();
}

} // namespace

QString RdapHolder::organisation(const QString &address, const StopFlag *stop, int timeoutMs, HostLimiter *limiter)
{
    // A turn per fetch; one the stop flag ended lets nothing be sent.
    auto turnFor = [&](const QUrl &url) {
        return limiter ? limiter->acquire(HostLimiter::keyOf(url), stop) : HostLimiter::Turn::unlimited();
    };
    const RdapQuery query = RdapQuery::classify(address);
    if (query.kind != RdapQuery::Ip)
        return QString();
    RdapHttp http(stop, timeoutMs, RequestEngine::MaxAnswerBytes);
    const auto boot = RdapBootstrapStore::table(query.registry, [&](const QUrl &url) {
        const HostLimiter::Turn turn = turnFor(url);
        if (!turn.granted()) {
            RdapBootstrapStore::Fetched stopped;
            stopped.error = QStringLiteral("stopped");
            return stopped;
        }
        return fetchBootstrapFile(http, url);
    });
    // Checked after the bootstrap load, since a stopped fetch still returns a table result.
    if (stop && stop->isSet())
        return QString();
    const QStringList bases = boot.table ? query.basesIn(*boot.table) : QStringList();
    if (bases.isEmpty())
        return QString();

    QUrl url = RdapQuery::join(bases.first(), query.path());
    QSet<QString> seen;
    // Hops 0 to 5 allow six requests, so at most five redirects are followed before giving up.
    for (int hops = 0; hops <= 5; ++hops) {
        // Each visited URL is recorded before fetching, so a redirect back to any earlier URL ends
        // the lookup.
        seen.insert(url.toString(QUrl::FullyEncoded));
        HostLimiter::Turn turn = turnFor(url);
        if (!turn.granted())
            return QString();
        const RdapHttp::Response r = http.get(url, "application/rdap+json, application/json");
        // The host's turn is freed before the answer is handled, so following a redirect takes a
        // new turn.
        turn.release();
        if (r.outcome != RdapHttp::Response::Ok)
            return QString();
        if (r.status >= 300 && r.status < 400) {
            const QUrl next = url.resolved(QUrl::fromEncoded(r.header("Location").trimmed(), QUrl::TolerantMode));
            const QString scheme = next.scheme().toLower();
            if (!next.isValid() || seen.contains(next.toString(QUrl::FullyEncoded))
                || (scheme != QLatin1String("https")
                    && !(scheme == QLatin1String("http") && url.scheme().toLower() == QLatin1String("http"))))
                return QString();
            url = next;
            continue;
        }
        if (r.status != 200)
            return QString();
        // A body cut at MaxAnswerBytes is not parsed.
        if (r.truncated)
            return QString();
        return holderOf(RdapJson::parse(r.body).object());
    }
    return QString();
}
