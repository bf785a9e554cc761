#pragma once

#include <memory>

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace RegexHelpers {
class Cache;
}

// One server record of the servers list. A record handed out by a
// ServersModel never changes and lives as long as the model does.
struct whoisServer
{
    // The order matters: servers offered to the user are those below HttpGet.
    enum ServerType { Whois = 0, RWhois = 1, HttpGet = 2, HttpPost = 3 };

    static int defaultPort(ServerType type)
    {
        switch (type) {
        case Whois: return 43;
        case RWhois: return 4321;
        case HttpGet:
        case HttpPost: return 80;
        }
        return 43;
    }

    // The record's own patterns as the request uses them, compiled by the
    // list rule (RegexHelpers::listPattern). An invalid expression never
    // matches; so does the one of an empty prestrip or ipadjustment text.
    struct Patterns
    {
        QList<QRegularExpression> referralmasks; // searched in a line, case-sensitive
        QList<QRegularExpression> trashmasks;    // searched in the answer, ignoring case
        QRegularExpression prestrip;             // searched in the answer
        QRegularExpression ipadjustment;         // the whole (trimmed) line
    };

    QString name;
    bool isExact = true;
    int port = 43;
    ServerType type = Whois;
    QString domquery = QStringLiteral("%1");
    QString handlequery = QStringLiteral("%1");
    QString path;
    bool stripHtml = false;
    bool stripHtmlAggressive = false;
    QString prestrip;
    int truncdomain = -1;
    bool utf8 = false;
    // The "charset" attribute: the charset of the server's answers and
    // queries when it is not UTF-8 (ISO-8859-1, ISO-2022-JP, ...); empty
    // means valid UTF-8 is read as UTF-8 and anything else as ISO-8859-1.
    QString charset;
    // The "utf8query" attribute: the server takes internationalised domain
    // names in UTF-8; every other server gets them as ACE (xn--).
    bool utf8query = false;
    QString asnprefix;
    QString ipadjustment;
    bool ipadjustmentBackward = false;
    QStringList referralmasks;
    QStringList ipblocks;
    QStringList ip6blocks;
    QStringList handles;
    QStringList domains;
    QStringList trashmasks;
    // Base address of the server's RDAP service ("rdap" attribute), for
    // registries the RDAP bootstrap does not list; empty when none.
    QString rdap;
    // A batch's limits for this server ("rate" and "connections"
    // attributes); 0 when the list sets none (the settings' default then).
    int rateQueries = 0;
    qint64 rateIntervalMs = 0;
    int connections = 0;

    // The patterns of the texts above as they were at compilePatterns();
    // every record of a ServersModel and every fallback record has them, a
    // record built by hand none until compilePatterns() is called. Compiled
    // when first asked for (whichever thread asks first, once for the record
    // and its copies): compiling every record's with the list was about a
    // fifth of loading it, before the first window.
    const Patterns &patterns() const;

    // cache, when given, shares equal patterns with other records.
    void compilePatterns(std::shared_ptr<RegexHelpers::Cache> cache = nullptr);

    // Whether a query template (domquery, handlequery) holds the marker "%1"
    // (not "%10").
    static bool hasQueryMarker(const QString &templ);
    // The template with every "%1" replaced by query, in one pass (a "%1" in
    // the query stays as it is); the query as typed when the template has
    // no marker.
    static QString fillQuery(const QString &templ, const QString &query);
    // A rate as "N/unit": "10/min", "1/s", "1800/15min", "1000/24h" (units
    // ms, s, min, h, d with an optional count); N from 1 to 100 000, the
    // interval at most 7 days. False for anything else.
    static bool readRate(const QString &text, int &queries, qint64 &intervalMs);

private:
    struct PatternSource;
    std::shared_ptr<PatternSource> patternSource;
};
