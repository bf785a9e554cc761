#pragma once

#include <functional>
#include <memory>

#include <QSet>
#include <QString>
#include <QStringList>

#include "config/whoisserver.h"
#include "core/idnames.h"
#include "engine/queryvalue.h"
#include "engine/requestevents.h"

class QRegularExpression;
class QRegularExpressionMatch;
class RequestContext;

// The smart WHOIS request: classify the query, pick the server from the
// servers list, rewrite the query for it, ask it, retry shorter domain
// names, follow referrals, fall back to the fallback server, and for
// addresses follow a pointer to a more specific record.
class WhoisDriver
{
public:
    // Asks a more specific query as a request of its own (the engine's
    // smart entry), within the same context.
    using Nested = std::function<int(const QString &query)>;

    WhoisDriver(RequestContext &ctx, const QueryValue &value, Nested nested);
    // 0 normal end (also refused or stopped); -2 TCP, -3 HTTP GET, -4 HTTP
    // POST failures, with the error in the context.
    int run();

    // What a server gets for a name now in ACE: UTF-8 when its record says
    // it takes that and the name is internationalised, else the ACE.
    static QString sentName(const QString &ace, const Idn::Name &name, const whoisServer *record);
    // Drops the last "." and what follows it, up to n times.
    static QString truncateDomain(const QString &text, int n);

private:
    bool classify();
    // False when the request ends here, with its status.
    bool askServers(int &status);
    bool useFallback();
    bool askServer(bool &retry, int &status);
    QString queryFor(const whoisServer &server);
    int exchange(QStringList &page, QStringList &answerLines);
    bool noRecords();
    bool domainRetry();
    AnswerEvent::Role role() const;
    AnswerEvent answerEvent(const QStringList &page, const QStringList &text, bool shown) const;
    void showAnswer(const QStringList &page, const QStringList &text, bool shown);
    void followReferral();
    bool tryReferral(const QRegularExpression &mask, const QRegularExpressionMatch &m, int lastPort);
    int disambiguate();

    RequestContext &ctx;
    const QueryValue &value;
    Nested nested;

    bool isIp = false, isDomain = false, isOther = false, isAsn = false;
    QString query;   // as classified (ACE name, address, number, handle)
    QString current; // what the server at hand gets
    Idn::Name name;
    const whoisServer *server = nullptr;
    // Keeps a fallback record that is not in the list alive while in use.
    std::shared_ptr<const whoisServer> fallbackRecord;
    whoisServer referral;
    const whoisServer *lastRecord = nullptr;
    bool done = false;
    bool fallbackUsed = false;
    int retries = 0;
    int hop = 0;
    QStringList answer; // the last answer, where referrals are looked for
    // Servers asked by this request, so that no referral leads back to one.
    QSet<QString> asked;
};
