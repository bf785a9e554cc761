#pragma once

#include <QString>

#include "core/factrecord.h"
#include "engine/recordbuilder.h"
#include "engine/requestevents.h"

namespace facts {

// The record of one request, fed with the request's answers as they come
// (the same events every sink gets), so both front ends build it alike.
class RequestRecord
{
public:
    explicit RequestRecord(const QString &typedQuery);

    void add(const AnswerEvent &event) { add(read(event, host)); }

    // What one answer says, read apart from the record: reading a long
    // answer can be left to another thread, and the result added in order.
    struct ReadAnswer {
        Record partial;
        Source source;
        bool rdap = false;
        bool rdapNotFound = false; // a 404 whatever its body
    };
    static ReadAnswer read(const AnswerEvent &event, const QString &host);
    void add(const ReadAnswer &answer);
    // What read() takes as its host: of a URL or e-mail address; else the query.
    const QString &hostName() const { return host; }
    // The log lines that carry facts no answer does: an RDAP service's
    // 429 or 5xx after which RDAP gave up (RdapFailed with its status).
    void addLog(const LogEvent &event);
    // An RDAP status without a readable body (429, 5xx) seen by a log line.
    void addRdapStatus(const Source &source, int httpStatus, std::optional<int> retryAfterSeconds = std::nullopt);
    void setOriginAs(const QStringList &asNumbers, const Source &source) { builder.setOriginAs(asNumbers, source); }

    Record result() const;
    bool hasAnswers() const { return answers > 0; }

    // Where an answer's facts come from: its server (host, with the port
    // when not the protocol's own), RDAP URL, protocol and role.
    static Source sourceOf(const AnswerEvent &event);
    // The top-level domain of a query that names a domain ("uk" for
    // "www.example.co.uk"); empty for addresses, AS numbers and handles.
    static QString topLevelDomain(const QString &query);

private:
    QString query;
    QString host; // of a URL or e-mail address; else the query
    RecordBuilder builder;
    int answers = 0;
    int rdapAnswers = 0;
};

} // namespace facts
