/*
 * Gives each LogEvent message its kind and its words, and turns an event into a log line. Each
 * entry in a fixed table pairs a message with a kind and a template. Two compile-time checks make
 * the table hold one entry per message in enum order, so info() can index it directly. words()
 * fills the template's braced names from the event's fields, and text() puts "> " in front.
 * registerRequestEventTypes() makes the three event types known to Qt's meta-type system so they
 * can be passed through queued signals.
 */
#include "requestevents.h"

namespace {

// One row of the table: the log line's message, the kind a window styles it by, and the template
// that words() fills in.
struct MessageInfo {
    // Must equal the row's index; inOrder() checks this at compile time, because info() looks a
    // row up by position rather than searching for it.
    LogEvent::Message message;
    LogEvent::Kind kind;
    // Values by name in braces; filled in one pass, so braces inside a value
    // stay as they are.
    const char *words;
};

// In the order of LogEvent::Message.
constexpr MessageInfo Messages[] = {
    {LogEvent::DirectStart, LogEvent::Start, "Starting whois request: host={server}, port={port}, query={query}"},
    {LogEvent::SmartStart, LogEvent::Start, "Starting smart whois request: query={query}"},
    {LogEvent::RdapSmartStart, LogEvent::Start, "Starting smart RDAP request: query={query}"},
    {LogEvent::ServerStart, LogEvent::Server, "Starting {protocol} request: host={server}, port={port}, query={query}"},
    {LogEvent::RdapServerStart, LogEvent::Server, "Starting RDAP request: url={detail}"},
    {LogEvent::DirectDone, LogEvent::Done, "Request completed succesfully"},
    {LogEvent::ServerDone, LogEvent::Done, "Request completed succesfully"},
    {LogEvent::ReferralFound, LogEvent::Referral, "Referral found: {detail}"},
    {LogEvent::DisambiguationFollowed, LogEvent::Referral, "Disambiguation request..."},
    {LogEvent::QueryChanged, LogEvent::Information, "Query {detail} was changed to {query}"},
    {LogEvent::NameForms, LogEvent::Information, "Internationalised domain name: {detail}"},
    {LogEvent::EmbeddedIPv4, LogEvent::Information, "{detail} stands for the IPv4 address {query} ({extra}); asking about that"},
    {LogEvent::CidrRemoved, LogEvent::Information, "Sorry, CIDR part will be removed from query"},
    {LogEvent::ZoneRemoved, LogEvent::Information,
     "Zone id %{detail} removed from query: it names an interface of this computer"},
    {LogEvent::AsnPrefixRemoved, LogEvent::Information, "Removing ASN prefix, will re-add as necessary"},
    {LogEvent::ShorterName, LogEvent::Information, "Trying to remove left part of domain name"},
    {LogEvent::FallbackServer, LogEvent::Information, "Querying fallback server {server}"},
    {LogEvent::ReferralNotPublic, LogEvent::Information, "Referral to {detail} not followed: not a public host name"},
    {LogEvent::ReferralUpward, LogEvent::Information,
     "Referral to {detail} not followed: it points up to the root of the RWHOIS tree"},
    {LogEvent::ReferralAskedAlready, LogEvent::Information,
     "Referral to {detail} not followed: that server was asked already"},
    {LogEvent::RdapRedirect, LogEvent::Information, "RDAP redirect ({extra}) to {detail}"},
    {LogEvent::BootstrapRefresh, LogEvent::Information, "Refreshing the RDAP bootstrap from {detail}"},
    {LogEvent::RdapRegisteredName, LogEvent::Information, "Asking RDAP about the registered name {query} of {detail}"},
    {LogEvent::FromCache, LogEvent::Information, "Answer from {server} taken from the cache, stored {extra} ago"},
    {LogEvent::PortBlockedRdap, LogEvent::Information,
     "Port {port} to {server} is not reachable; asked RDAP instead"},
    {LogEvent::ProxyInUse, LogEvent::Information, "Connections go through the proxy {detail}"},
    {LogEvent::TimeoutOutOfRange, LogEvent::Warning,
     "The stored time-out is not between 2000 and 900000 ms; {extra} ms is used"},
    {LogEvent::NoRecords, LogEvent::Warning, "No records found."},
    {LogEvent::RecordsStand, LogEvent::Warning, "{server} could not be queried ({detail}); the records above stand"},
    {LogEvent::AnswerTooLong, LogEvent::Warning, "Answer from {server} is longer than {extra} MiB; the rest was not read"},
    {LogEvent::AnswerTooSlow, LogEvent::Warning, "Answer from {server} took longer than {extra} s; the rest was not read"},
    {LogEvent::AnswerStalled, LogEvent::Warning,
     "Answer from {server} stopped for {extra} s before its end; the rest was not read"},
    {LogEvent::PageCut, LogEvent::Warning,
     "The page from {server} took longer than {extra} s to turn into text; the rest of it is left out "
     "(the raw answer has all of it)"},
    {LogEvent::RateLimited, LogEvent::Warning, "Rate limited by {server}; asking again in {extra} s"},
    {LogEvent::Note, LogEvent::Warning, "{detail}"},
    {LogEvent::BootstrapNotRefreshed, LogEvent::Warning, "RDAP bootstrap not refreshed ({detail}); {extra} is used"},
    {LogEvent::RdapFailed, LogEvent::Warning, "RDAP request failed: {detail}"},
    {LogEvent::RdapFallback, LogEvent::Warning, "Falling back to WHOIS for {query}"},
    {LogEvent::RdapAnswerNote, LogEvent::Warning, "RDAP answer from {server}: {detail}"},
    {LogEvent::RdapReferralTooDeep, LogEvent::Warning,
     "Referral to {detail} not followed: referrals go {extra} deep at most"},
    {LogEvent::CacheEntryDropped, LogEvent::Warning,
     "The cached answer from {server} was not usable ({detail}); it was removed and is asked anew"},
    {LogEvent::CacheNotStored, LogEvent::Warning, "The answer from {server} was not kept in the cache: {detail}"},
    {LogEvent::ControlCharacters, LogEvent::Error,
     "The query holds control characters (such as a line break); nothing was sent"},
    {LogEvent::NothingToAsk, LogEvent::Error, "Nothing is left of the query to ask; nothing was sent"},
    {LogEvent::InvalidIdn, LogEvent::Error,
     "{query} is not a valid internationalised domain name ({detail}); nothing was sent"},
    {LogEvent::InvalidName, LogEvent::Error, "{query} is not a valid domain name ({detail}); nothing was sent"},
    {LogEvent::InvalidIPv6, LogEvent::Error, "{query} is not a valid IPv6 address or prefix; nothing was sent"},
    {LogEvent::SocketError, LogEvent::Error, "Socket error: {detail}"},
    {LogEvent::CannotHandle, LogEvent::Error, "Unable to determine how to handle request"},
    {LogEvent::Ambiguous, LogEvent::Error, "Ambiguous query: {query}"},
    {LogEvent::TooManyServers, LogEvent::Error, "Stopped after {extra} server queries, the most one request makes"},
    {LogEvent::DisambiguationTooDeep, LogEvent::Error,
     "Disambiguation request for {query} not made: requests nest {extra} deep at most"},
    {LogEvent::RdapNoForm, LogEvent::Error, "RDAP has no query form for {query}"},
    {LogEvent::RdapNoService, LogEvent::Error, "No RDAP service is known for {query}"},
    {LogEvent::RdapRefused, LogEvent::Error, "RDAP server {server} refused the query ({extra})"},
};
// Catches a message added to the enum without a row. inOrder() below catches a row that is out of
// place.
static_assert(sizeof(Messages) / sizeof(Messages[0]) == LogEvent::MessageCount, "a message without words");

// Runs at compile time: it is true only when each row's message equals its index, from 0 up to
// MessageCount - 1.
constexpr bool inOrder()
{
    for (int i = 0; i < LogEvent::MessageCount; ++i) {
        if (Messages[i].message != i)
            return false;
    }
    return true;
}
static_assert(inOrder(), "the words are not in the order of the messages");

// Direct lookup by enum value. It is valid only because the two static_asserts above hold.
const MessageInfo &info(LogEvent::Message m)
{
    const int i = int(m);
    // A value outside 0..MessageCount-1 takes Note's row, whose template is just "{detail}". The
    // line then shows the event's detail alone, with kind Warning, instead of reading past the end
    // of the table.
    return Messages[(i >= 0 && i < LogEvent::MessageCount) ? i : int(LogEvent::Note)];
}

// Maps a placeholder name to the event field of that name. The six names must be spelled exactly
// as they are in the templates; any other name gives nullptr.
const QString *valueNamed(const LogEvent &e, QStringView name)
{
    if (name == u"protocol")
        return &e.protocol;
    if (name == u"server")
        return &e.server;
    if (name == u"port")
        return &e.port;
    if (name == u"query")
        return &e.query;
    if (name == u"detail")
        return &e.detail;
    if (name == u"extra")
        return &e.extra;
    // A null result makes words() copy the braces and the unknown name into the line as plain
    // text.
    return nullptr;
}

} // namespace

LogEvent::Kind LogEvent::kind() const
{
    return info(message).kind;
}

// One left-to-right pass over the template. A placeholder's value is appended to the output and
// never scanned again, so braces inside a value stay as they are. For example, "Socket error:
// {detail}" with detail "Connection refused" gives "Socket error: Connection refused".
QString LogEvent::words() const
{
    const QString templ = QString::fromLatin1(info(message).words);
    QString out;
    // Room for the template plus 64 characters of values. This is only a starting capacity: a
    // longer value still fits, because the string grows.
    out.reserve(templ.size() + 64);
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (templ.at(i) == QLatin1Char('{')) {
            // indexOf searches from i, where the '{' is, so a '}' that is found always lies after
            // it. When there is no '}', indexOf gives -1 and the '{' is copied as it is.
            const qsizetype close = templ.indexOf(QLatin1Char('}'), i);
            if (close > i) {
                // The text between the braces is the name. In "{port}" starting at i = 5, close is
                // 10, and mid(6, 4) gives "port".
                if (const QString *value = valueNamed(*this, QStringView(templ).mid(i + 1, close - i - 1))) {
                    out += *value;
                    // The loop's ++i then steps past the '}', so scanning resumes after the
                    // placeholder.
                    i = close;
                    continue;
                }
            }
        }
        // Reached for ordinary characters, for a '{' with no closing brace, and for an unknown
        // name. In the last case only the '{' is copied here; the name and its '}' are copied one
        // by one on the next passes.
        out += templ.at(i);
    }
    return out;
}

QString LogEvent::text() const
{
    // The "> " prefix marks the line as a log line. words() gives the same text without it.
    return QStringLiteral("> ") + words();
}

// Registration lets Qt copy these values into queued connections between threads. An event emitted
// before this has run cannot be queued.
void registerRequestEventTypes()
{
    qRegisterMetaType<LogEvent>();
    qRegisterMetaType<AnswerEvent>();
    qRegisterMetaType<RequestEnd>();
}
