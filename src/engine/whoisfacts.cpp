/*
 * Turns the lines of one WHOIS answer into a Record of facts. A form is picked by the query's
 * top-level label, by the answer's shape, or by the server's host, and it is compiled on first
 * use. Each line becomes an Entry: indent, label and value, held as views into the caller's lines,
 * so those lines must outlive the reading. Sectioned forms are read line by line, with headers and
 * blocks. RPSL forms are read as objects split at blank lines, with contacts linked by handle and
 * the smallest network or AS kept. A single pattern pass then finds refusal and not-found texts,
 * and finish merges fallback facts and decides the registration state and its evidence line.
 */
#include "engine/whoisfacts.h"

#include "core/factdates.h"
#include "core/factplaceholders.h"
#include "core/hostport.h"
#include "engine/whoisforms.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace facts {

using namespace whois;

namespace {

// ---- verdict texts -------------------------------------------------------
// Matched at the start of a line after any leading "%", "#", "*" and spaces,
// ignoring case. A phrase inside a notice does not start a line.

// Registries' "no such object" answers.
const char *const notFoundTexts[] = {
    "No match for ",                                  // Verisign, Nominet, many registrars
    "No match\\b",                                    // Norid, ZDNS/KNET, JPRS "No match!!", registro.br
    "No matching record",                             // CNNIC
    "No matching objects? found",                     // CORE
    "NOT FOUND\\b",                                   // Identity Digital (old), AFNIC "%% NOT FOUND"
    "Not found[.:]",                                  // CIRA, .ie
    "No Data Found",                                  // GoDaddy Registry (.biz .us .co), .ae
    "Domain not found",                               // Identity Digital, Nomulus, Traficom, .ee, .sk, CentralNic
    "Status:[ \\t]*free\\b",                             // DENIC, NIC.LV
    "Status:[ \\t]*available\\b",                        // EURid, DNS Belgium, Registro .it, DOMREG.LT
    "Status:[ \\t]*Not Registered",                      // old .pe
    "ERROR:101: no entries found",                    // RIPE NCC, APNIC, AFRINIC, FRED
    "The queried object does not exist",              // .ws, MMX
    "No entries found",                               // TCI, ISNIC, Hostmaster.UA, Punktum dk, ROTLD
    "[^\\s:]+: no entries found",                     // NIC Chile
    "No information available about domain name",     // NASK
    "The domain has not been registered",             // HKIRC
    "This domain name has not been registered",       // Nominet
    "No Found\\b",                                    // TWNIC
    "nothing found",                                  // nic.at, .kz "*** Nothing found for this query."
    "Object_Not_Found",                               // NIC México
    "No Object Found",                                // .pe
    "Domain Status:[ \\t]*No Object Found",              // CoCCA
    "No match found for",                             // TRABIS, ARIN
    "El dominio no se encuentra registrado",          // NIC Argentina
    "The requested domain was not found",             // KISA
    "Above domain name is not registered",            // KISA (old)
    "\\S+\\.\\S+ is free\\b",                         // SIDN
    "We do not have an entry in our database",        // SWITCH (old)
    "Domain \\S+ is available for registration",      // Radix
    "query_status: 220 Available",                    // .nz (old)
    "\\S+\\.\\S+ no match\\b",                        // DNS.PT
    "domain \"[^\"]*\" not found",                    // IIS
    "No data was found to match the request criteria", // ISOC-IL
    "Object does not exist",                          // .by
    "Domain name \\S+ does not exist",                // .bg, MYNIC
    "The domain you requested is not known",          // generic registrar wording
    "Available[ \\t]*$",                                 // ZACR city TLDs
};

// Not-found texts that hold even when the answer looks like a record.
const char *const strongNotFoundTexts[] = {
    "DOMAIN NAME:.*available for registration", // NASK after release from the queue
};

// Limits and refusals: never "not registered".
const char *const rateLimitTexts[] = {
    "ERROR:20[128]",                                      // RIPE NCC, APNIC, AFRINIC access control
    "ERROR:306",                                          // RIPE NCC connections exceeded
    "Queries from your IP address have passed the daily limit",
    "Query rate limit exceeded",                          // LACNIC
    "WHOIS LIMIT EXCEEDED",                               // PIR
    "WHOIS QUERY RATE LIMIT EXCEEDED",                    // PIR
    "Rate limit exceeded",                                // GoDaddy
    "Maximum Daily connection limit reached",             // Tucows/OpenSRS
    "WHOIS lookup refused",                               // Tucows/OpenSRS
    "The query frequency too fast",                       // CN registrars
    "IP Address Has Reached Rate Limit",                  // CN registrars
    "You are not allowed to connect due to excessive querying", // TCI
    "Your connection limit exceeded",                     // CZ.NIC
    "Number of allowed queries exceeded",
    "Error: 55000000002",                                 // DENIC access control limit
    "Error for \".*exceeded its quota",                   // Nominet WHOIS2 proxy
    "-?\\d+:[ \\t]*Excessive querying",                   // DNS Belgium: "-1: Excessive querying, grace period ..."
    "Maximum queries per hour",
    "Maximum query rate reached",                         // .lu
    "Requests of this client are not permitted",          // SWITCH
    "Access denied",
    "Too many (?:requests|queries|connections)",
    "Excessive querying",
    "Limit exceeded",
};

// Limit phrases that may stand anywhere in a line ("Server busy, please try
// again later."); searched as plain text, which costs far less than a
// pattern that scans every line.
const char *const rateLimitPhrases[] = {
    "try again later",
    "maximum queries per hour",
};



// ---- compiled forms --------------------------------------------------------

using RowList = std::vector<const Row *>;

// A form ready for reading. rows maps a normalised label to every row for it, and rowIn takes the
// first one whose sections match. headers maps a header label to the section it opens. objects
// maps an RPSL object's first label to its section, with "*" as a catch-all. handles lists the
// labels that carry an object's own handle.
struct CForm {
    const FormDef *def = nullptr;
    QHash<QString, RowList> rows; // own rows first, then the base's
    std::vector<const Row *> prefixRows;           // NoColon rows
    QHash<QString, quint8> headers;
    QHash<QString, quint8> objects;
    QStringList handles;
};

// Splits on single spaces and drops empty pieces, so "com  net" gives two words.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Every registry's form, compiled on its first use: one lookup reads one
// form, and the rest need not cost its start or its memory.
class Forms
{
public:
    // Indexes every definition by its name, by each of its TLDs and by each of its servers.
    // QHash::insert replaces, so a TLD or server listed by two definitions goes to the later one.
    // A name missing from byName reads as index 0.
    Forms()
        : defs(formDefs()), compiled(defs.size())
    {
        for (size_t i = 0; i < defs.size(); ++i) {
            const FormDef &d = defs[i];
            byName.insert(QString::fromLatin1(d.name), int(i));
            for (const QString &tld : words(d.tlds))
                byTld.insert(tld, int(i));
            for (const QString &server : words(d.servers))
                byServer.insert(server, int(i));
        }
        icann = byName.value(QStringLiteral("icann"));
        arin = byName.value(QStringLiteral("arin"));
        rpsl = byName.value(QStringLiteral("rpsl"));
        lacnic = byName.value(QStringLiteral("lacnic"));
    }

    // call_once compiles each slot exactly once, even when threads ask together; late callers wait
    // for the first. The vector is never resized after construction, so the returned reference
    // stays valid.
    const CForm &form(int i) const
    {
        Slot &slot = compiled[size_t(i)];
        std::call_once(slot.once, [&] { compile(defs[size_t(i)], &slot.form); });
        return slot.form;
    }

    QHash<QString, int> byTld;
    QHash<QString, int> byServer;
    int icann = 0, arin = 0, rpsl = 0, lacnic = 0;

private:
    struct Slot {
        std::once_flag once;
        CForm form;
    };

    // The base's rows are appended after the form's own rows, so for a shared label the form's own
    // row is found first. Only rows come from the base: its headers, objects and handles are not
    // copied, and a base of a base is not followed.
    void compile(const FormDef &d, CForm *c) const
    {
        c->def = &d;
        auto addRows = [c](const FormDef &from) {
            for (const Row &row : from.rows) {
                if (row.flags & NoColon)
                    c->prefixRows.push_back(&row);
                else
                    c->rows[QString::fromUtf8(row.label)].push_back(&row);
            }
        };
        addRows(d);
        if (d.base)
            addRows(defs[size_t(byName.value(QString::fromLatin1(d.base)))]);
        for (const Named &h : d.headers)
            c->headers.insert(QString::fromUtf8(h.label), h.sect);
        for (const Named &o : d.objects)
            c->objects.insert(QString::fromUtf8(o.label), o.sect);
        for (const char *h : d.handles)
            c->handles << QString::fromLatin1(h);
    }

    const std::vector<FormDef> &defs;
    QHash<QString, int> byName;
    mutable std::vector<Slot> compiled;
};

// A function-local static, so it is built on the first call, and that first construction is
// serialised between threads.
const Forms &forms()
{
    static const Forms all;
    return all;
}

// ---- lines -----------------------------------------------------------------

// One per line of the answer, so kept small: a long answer has hundreds of
// thousands. The text is a view into the answer's own line.
const QString noLabel;

// label points either into Reader::labels or at noLabel, and rows points into the compiled form's
// hash. Both stay valid while the Reader and the form live. The value is kept as an offset and a
// length into text rather than as a second view, which keeps each entry small.
struct Entry {
    QStringView text; // trimmed
    const QString *label = &noLabel; // normalised; empty when the line has none
    const RowList *rows = nullptr;   // the form's rows for the label
    int line = 0;                    // 1-based
    int valueFrom = 0, valueSize = 0; // the value, in text
    quint16 indent = 0;              // columns, a tab as eight (at most 65535)
    bool blank : 1;
    bool comment : 1;
    bool colon : 1;   // "label: value"
    bool bracket : 1; // "[label] value"

    // The bit-fields have no initialisers of their own, so the constructor clears them.
    Entry() : blank(false), comment(false), colon(false), bracket(false) {}
    QStringView value() const { return text.mid(valueFrom, valueSize); }
    void setValue(QStringView v)
    {
        // v must be a sub-view of text. For text "Registrar: X" and value "X", valueFrom is 11 and
        // valueSize is 1.
        valueFrom = int(v.data() - text.data());
        valueSize = int(v.size());
    }
};

// Lower case, no "**" in front, no parenthesised notes, no dot leaders.
QString normaliseLabel(QStringView raw)
{
    // Worked case: "  **Domain Name (ACE) ...." becomes "domain name". Spaces and "*" are skipped
    // while nothing has been written yet, letters are lowered, and runs of space become one space.
    // "(ACE)" is dropped by depth counting, and the trailing " ...." is chopped at the end. An
    // unmatched ")" is ignored, and an unclosed "(" drops the rest of the label.
    QString out;
    out.reserve(raw.size());
    int depth = 0;
    for (QChar c : raw) {
        if (c == QLatin1Char('(')) {
            ++depth;
            continue;
        }
        if (c == QLatin1Char(')')) {
            if (depth > 0)
                --depth;
            continue;
        }
        if (depth > 0)
            continue;
        if (c.isSpace()) {
            if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
                out += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('*') && out.isEmpty())
            continue;
        const char16_t u = c.unicode();
        // ASCII letters are lowered by arithmetic; only other characters pay for QChar::toLower.
        out += u < 128 ? QChar(u >= 'A' && u <= 'Z' ? u + 32 : u) : c.toLower();
    }
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
        out.chop(1);
    return out;
}

// Whether the text before a colon can be a label: it has a letter and is not
// a host name, an address or a time ("ns1.example.net 2001:db8::1", "10:00").
bool labelLike(QStringView cand)
{
    // A dot followed by a letter or digit marks a host name, and "@" marks a mailbox. A candidate
    // with no letter at all, such as "10", is refused. A trailing dot, as in "Registrar.", still
    // allows a label.
    bool letter = false;
    for (int i = 0; i < cand.size(); ++i) {
        const QChar c = cand.at(i);
        if (c.isLetter())
            letter = true;
        else if (c == QLatin1Char('@'))
            return false;
        else if (c == QLatin1Char('.') && i + 1 < cand.size() && cand.at(i + 1).isLetterOrNumber())
            return false;
    }
    return letter;
}


// ---- values ----------------------------------------------------------------

const char *const eppStatuses[] = {
    "ok", "inactive", "linked", "serverHold", "clientHold", "addPeriod", "autoRenewPeriod", "renewPeriod",
    "transferPeriod", "redemptionPeriod", "pendingCreate", "pendingDelete", "pendingRenew", "pendingRestore",
    "pendingTransfer", "pendingUpdate", "serverTransferProhibited", "clientTransferProhibited",
    "serverUpdateProhibited", "clientUpdateProhibited", "serverDeleteProhibited", "clientDeleteProhibited",
    "serverRenewProhibited", "clientRenewProhibited",
};

// Keeps only letters and digits, lowered. "Client Transfer Prohibited" becomes
// "clienttransferprohibited".
QString squeezed(QStringView text)
{
    QString out;
    for (QChar c : text)
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

QString eppWord(QStringView text)
{
    // Keys are the lowered EPP words and values are the canonical spellings. Because the lookup
    // goes through squeezed, spacing and case variants all reach one entry. Unknown text gives an
    // empty string.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const char *w : eppStatuses)
            m.insert(QString::fromLatin1(w).toLower(), QString::fromLatin1(w));
        return m;
    }();
    return map.value(squeezed(text));
}

// EPP words where the text is one ("client transfer prohibited",
// "clientTransferProhibited https://icann.org/epp#…", "ok (paid and in zone)"),
// else the registry's word as written.
QStringList statusValues(const QString &value, bool splitCommas)
{
    // Commas split the value only when the row asks for it. In each part a trailing link is
    // removed first. Then the whole part is tried as an EPP word, and after that only its first
    // word: "ok (paid and in zone)" squeezes to no known word, so "ok" is taken. A part that
    // matches neither way is kept trimmed, as written.
    QStringList parts = splitCommas ? value.split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList{value};
    QStringList out;
    static const QRegularExpression link(QStringLiteral("\\s+https?://\\S*"));
    for (QString p : parts) {
        p.remove(link);
        p = p.trimmed();
        if (p.isEmpty())
            continue;
        QString w = eppWord(p);
        if (w.isEmpty()) {
            const qsizetype space = p.indexOf(QLatin1Char(' '));
            if (space > 0)
                w = eppWord(QStringView(p).left(space));
        }
        out << (w.isEmpty() ? p : w);
    }
    return out;
}

// setAddress accepts both IPv4 and IPv6 text and fails on anything else.
bool isAddress(const QString &text)
{
    QHostAddress a;
    return a.setAddress(text);
}

// A name server's name: the first word, lower case, no trailing dot; empty
// when that is no host name.
QString nameServer(const QString &value)
{
    static const QRegularExpression cut(QStringLiteral("[\\s\\[\\]()|,]"));
    QString name = value.trimmed();
    const qsizetype end = name.indexOf(cut);
    if (end >= 0)
        name.truncate(end);
    name = name.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (!name.contains(QLatin1Char('.')) || isAddress(name))
        return QString();
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            return QString();
    return name;
}

// Prefixes are tested before exact words, so "signedDelegation" gives "signed" and "not signed
// yet" gives "unsigned". Exact words follow: "Inactive" gives "unsigned" and "1" gives "signed".
// Anything else is empty, and the caller records nothing.
QString dnssecWord(const QString &value)
{
    const QString v = value.trimmed().toLower();
    static const char *const no[] = {"no", "n", "false", "inactive", "none", "0", "off", "not signed"};
    static const char *const yes[] = {"yes", "y", "true", "active", "1", "on"};
    if (v.startsWith(QLatin1String("unsigned")) || v.startsWith(QLatin1String("not signed")))
        return QStringLiteral("unsigned");
    if (v.startsWith(QLatin1String("signed")))
        return QStringLiteral("signed");
    for (const char *w : no)
        if (v == QLatin1String(w))
            return QStringLiteral("unsigned");
    for (const char *w : yes)
        if (v == QLatin1String(w))
            return QStringLiteral("signed");
    return QString();
}

struct CountryName {
    const char *name;
    const char *code;
};
// Names are lower case to match the lowered lookup. Some are not ASCII, hence the UTF-8 conversion
// when the map is built.
const CountryName countryNames[] = {
    {"argentina", "AR"}, {"australia", "AU"}, {"austria", "AT"}, {"österreich", "AT"}, {"belgium", "BE"},
    {"belgië", "BE"}, {"belgique", "BE"}, {"brazil", "BR"}, {"brasil", "BR"}, {"bulgaria", "BG"}, {"canada", "CA"},
    {"chile", "CL"}, {"china", "CN"}, {"colombia", "CO"}, {"croatia", "HR"}, {"czech republic", "CZ"},
    {"czechia", "CZ"}, {"denmark", "DK"}, {"danmark", "DK"}, {"estonia", "EE"}, {"eesti", "EE"}, {"finland", "FI"},
    {"suomi", "FI"}, {"france", "FR"}, {"germany", "DE"}, {"deutschland", "DE"}, {"greece", "GR"},
    {"hong kong", "HK"}, {"hungary", "HU"}, {"iceland", "IS"}, {"ísland", "IS"}, {"india", "IN"},
    {"indonesia", "ID"}, {"ireland", "IE"}, {"israel", "IL"}, {"italy", "IT"}, {"italia", "IT"}, {"japan", "JP"},
    {"korea", "KR"}, {"republic of korea", "KR"}, {"korea, republic of", "KR"}, {"south korea", "KR"},
    {"latvia", "LV"}, {"latvija", "LV"}, {"liechtenstein", "LI"}, {"lithuania", "LT"}, {"lietuva", "LT"},
    {"luxembourg", "LU"}, {"malaysia", "MY"}, {"mexico", "MX"}, {"méxico", "MX"}, {"netherlands", "NL"},
    {"the netherlands", "NL"}, {"nederland", "NL"}, {"new zealand", "NZ"}, {"norway", "NO"}, {"norge", "NO"},
    {"peru", "PE"}, {"philippines", "PH"}, {"poland", "PL"}, {"polska", "PL"}, {"portugal", "PT"},
    {"romania", "RO"}, {"russia", "RU"}, {"russian federation", "RU"}, {"singapore", "SG"}, {"slovakia", "SK"},
    {"slovenia", "SI"}, {"south africa", "ZA"}, {"spain", "ES"}, {"españa", "ES"}, {"sweden", "SE"},
    {"sverige", "SE"}, {"switzerland", "CH"}, {"schweiz", "CH"}, {"suisse", "CH"}, {"taiwan", "TW"},
    {"thailand", "TH"}, {"turkey", "TR"}, {"türkiye", "TR"}, {"turkiye", "TR"}, {"ukraine", "UA"},
    {"united arab emirates", "AE"}, {"united kingdom", "GB"}, {"great britain", "GB"}, {"uk", "GB"},
    {"united states", "US"}, {"united states of america", "US"}, {"usa", "US"}, {"vietnam", "VN"},
    {"viet nam", "VN"},
};

// ISO 3166 alpha-2 where it can be told, else the text as written.
QString countryCode(const QString &value)
{
    // Checked in order: two ASCII letters are upper-cased ("de" gives "DE"), then a trailing
    // parenthesised pair ("Hong Kong (HK)" gives "HK"), then the lowered name in the table
    // ("Deutschland" gives "DE"). Otherwise the trimmed text is returned unchanged.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const CountryName &c : countryNames)
            m.insert(QString::fromUtf8(c.name), QString::fromLatin1(c.code));
        return m;
    }();
    const QString v = value.trimmed();
    auto isCode = [](QStringView s) {
        return s.size() == 2 && s.at(0).isLetter() && s.at(1).isLetter() && s.at(0).unicode() < 128
            && s.at(1).unicode() < 128;
    };
    if (isCode(v))
        return v.toUpper();
    // "Hong Kong (HK)"
    static const QRegularExpression paren(QStringLiteral("\\(([A-Za-z]{2})\\)\\s*$"));
    const auto m = paren.match(v);
    if (m.hasMatch())
        return m.captured(1).toUpper();
    const QString code = map.value(v.toLower());
    return code.isEmpty() ? v : code;
}

// "AS64496", "64496", "AS64496 - AS64511"; false for anything else ("N/A").
bool parseAs(const QString &value, quint64 *first, quint64 *last)
{
    // The pattern is anchored at both ends, and each number takes at most ten digits. "AS64496 -
    // AS64511" gives 64496 and 64511, and a lone number fills both ends. A reversed range, or a
    // number above 32 bits, returns false even though the pattern matched.
    static const QRegularExpression re(
        QStringLiteral("\\A\\s*(?:AS)?(\\d{1,10})(?:\\s*-\\s*(?:AS)?(\\d{1,10}))?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(value);
    if (!m.hasMatch())
        return false;
    *first = m.captured(1).toULongLong();
    *last = m.capturedLength(2) ? m.captured(2).toULongLong() : *first;
    return *first <= *last && *last <= 0xFFFFFFFFull;
}

using U128 = unsigned __int128;

// start and end are inclusive, numbered in 128 bits for both families. cidrs lists the prefixes
// that cover them.
struct Range {
    bool v6 = false;
    U128 start = 0, end = 0;
    QStringList cidrs;
};

// An IPv6 address's sixteen bytes are folded most significant first, so the numbers sort the same
// way as the addresses.
U128 toNumber(const QHostAddress &a, bool v6)
{
    if (!v6)
        return a.toIPv4Address();
    const Q_IPV6ADDR b = a.toIPv6Address();
    U128 n = 0;
    for (int i = 0; i < 16; ++i)
        n = (n << 8) | b[i];
    return n;
}

// The inverse of toNumber: the low byte goes to the last position, working backwards.
QString fromNumber(U128 n, bool v6)
{
    if (!v6)
        return QHostAddress(quint32(n)).toString();
    Q_IPV6ADDR b;
    for (int i = 15; i >= 0; --i) {
        b[i] = quint8(n & 0xFF);
        n >>= 8;
    }
    return QHostAddress(b).toString();
}

// A dotted quad without QHostAddress, which costs more than the rest of a
// network object's reading.
bool parseV4(QStringView text, U128 *out)
{
    quint32 value = 0;
    int parts = 0, digits = 0, part = 0;
    for (QChar c : text) {
        if (c.isDigit() && c.unicode() < 128) {
            part = part * 10 + (c.unicode() - '0');
            if (++digits > 3 || part > 255)
                return false;
        } else if (c == QLatin1Char('.') && digits > 0 && parts < 3) {
            value = (value << 8) | quint32(part);
            ++parts;
            part = digits = 0;
        } else {
            return false;
        }
    }
    if (parts != 3 || digits == 0)
        return false;
    *out = (value << 8) | quint32(part);
    return true;
}

// An address as a number; false when it is none.
bool parseAddress(QStringView text, U128 *out, bool *v6)
{
    // The cheap dotted-quad reader runs first; only text it refuses pays for QHostAddress, which
    // also reports IPv6.
    if (parseV4(text, out)) {
        *v6 = false;
        return true;
    }
    QHostAddress a;
    if (!a.setAddress(text.toString()))
        return false;
    *v6 = a.protocol() == QAbstractSocket::IPv6Protocol;
    *out = toNumber(a, *v6);
    return true;
}

// LACNIC writes "190.190/15" for 190.190.0.0/15.
QString fullV4(const QString &text)
{
    if (text.contains(QLatin1Char(':')))
        return text;
    QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() >= 1 && parts.size() < 4) {
        while (parts.size() < 4)
            parts << QStringLiteral("0");
        return parts.join(QLatin1Char('.'));
    }
    return text;
}

// Two forms are read. "start - end" needs both ends in the same family and end not below start.
// Otherwise the text is one address or address/length. The family guess from ':' only sets the
// default length; the width used afterwards comes from the parsed address.
bool parseRange(const QString &value, Range *out)
{
    const QString v = value.trimmed();
    const int bits = v.contains(QLatin1Char(':')) ? 128 : 32;
    out->v6 = bits == 128;
    const qsizetype dash = v.indexOf(QLatin1Char('-'));
    if (dash > 0) {
        bool v6End = false;
        if (!parseAddress(QStringView(v).left(dash).trimmed(), &out->start, &out->v6)
            || !parseAddress(QStringView(v).mid(dash + 1).trimmed(), &out->end, &v6End) || out->v6 != v6End)
            return false;
        if (out->end < out->start)
            return false;
        // The fewest prefixes that cover the range (a handful for real ranges).
        const int width = out->v6 ? 128 : 32;
        U128 s = out->start;
        // At most 32 prefixes are listed; start and end still describe the whole range.
        for (int guard = 0; guard < 32; ++guard) {
            int len = width;
            while (len > 0) {
                const int host = width - (len - 1);
                const U128 size = host >= 128 ? ~U128(0) : (U128(1) << host) - 1;
                // The s + size < s test catches a 128-bit wrap when the range reaches the top of
                // the address space.
                if ((s & size) != 0 || s + size > out->end || s + size < s)
                    break;
                --len;
            }
            const int host = width - len;
            const U128 span = host >= 128 ? ~U128(0) : (U128(1) << host) - 1;
            out->cidrs << fromNumber(s, out->v6) + QLatin1Char('/') + QString::number(len);
            // Stops when the block just listed reaches the end, or when stepping past it would
            // wrap to zero.
            if (s + span >= out->end || s + span < s)
                break;
            s += span + 1;
        }
        return true;
    }
    const qsizetype slash = v.indexOf(QLatin1Char('/'));
    QHostAddress a;
    bool okLen = true;
    int len = bits;
    // A length that is not a number, or that is outside 0 to the width, fails the parse; without a
    // slash the whole width is used.
    if (slash > 0) {
        len = v.mid(slash + 1).trimmed().toInt(&okLen);
        if (!a.setAddress(fullV4(v.left(slash).trimmed())))
            return false;
    } else if (!a.setAddress(v)) {
        return false;
    }
    out->v6 = a.protocol() == QAbstractSocket::IPv6Protocol;
    const int width = out->v6 ? 128 : 32;
    if (!okLen || len < 0 || len > width)
        return false;
    const int host = width - len;
    const U128 span = host >= 128 ? ~U128(0) : (U128(1) << host) - 1;
    out->start = toNumber(a, out->v6) & ~span;
    out->end = out->start + span;
    out->cidrs << fromNumber(out->start, out->v6) + QLatin1Char('/') + QString::number(len);
    return true;
}

// "AS64496, AS64497" or "AS64496 AS64497"
const QRegularExpression &asListSeparator()
{
    // Commas and whitespace in any mix separate the numbers.
    static const QRegularExpression re(QStringLiteral("[\\s,]+"));
    return re;
}

// These keys must carry "@" to be kept; apply withholds or drops them otherwise.
bool isEmailKey(int key)
{
    return key == int(Key::RegistrantEmail) || key == int(Key::RegistrarAbuseEmail) || key == int(Key::AbuseEmail);
}

// These keys go through readDate in apply, with the form's date style.
bool isDateKey(int key)
{
    return key == int(Key::Created) || key == int(Key::Updated) || key == int(Key::Expires);
}

// ---- the reader ------------------------------------------------------------

// A network or AS object of an answer that holds several; only the most
// specific one's objects are read.
struct Group {
    // size is end minus start, so a single address or AS counts 0. The smallest size marks the
    // most specific group.
    U128 size = 0;
    QString rangeKey; // the range as RPSL's comments quote it, without spaces
    ObjectKind kind = ObjectKind::Unknown;
};

// A handle as another object names it: the first word, upper case.
QString firstWord(QStringView text)
{
    qsizetype end = 0;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    return text.left(end).toString().toUpper();
}

QString rangeKeyOf(const QString &text)
{
    QString k = text.toLower();
    k.remove(QLatin1Char(' '));
    return k;
}

// Reads one answer into main. read accumulates entries, groups and verdict lines in members, so
// each Reader is used for one read. Facts from rows flagged Fallback go to mainFallback and reach
// main only for keys main lacks.
class Reader
{
public:
    Reader(const CForm &form, const Source &base) : f(form), base(base) {}

    Record read(const QStringList &lines);

private:
    const CForm &f;
    const Source &base;
    std::vector<Entry> entries;
    Record main;
    Record mainFallback;
    std::vector<Group> groups;
    int best = -1; // the group read
    // Keyed by range key; a later comment for the same range replaces the earlier one. The int is
    // the comment's 1-based line.
    QHash<QString, QPair<QString, int>> abuseLines; // range key -> mail, entry
    // Indexes into entries, 0-based, and -1 while no such text has been seen.
    int rateLine = -1, notFoundLine = -1, strongNotFoundLine = -1;
    // As written -> normalised; node-based, so entries can point at them.
    std::unordered_map<QString, QString> labels;

    Entry parseLine(const QString &raw, int number);
    void setLabel(Entry *e, QStringView raw);

    Record &rec() { return main; }
    Record &fallbackRec() { return mainFallback; }
    Source sourceOf(const Entry &e) const
    {
        // Copies the caller's source and adds where the fact was read: the 1-based line and its
        // trimmed text.
        Source s = base;
        s.line = e.line;
        s.lineText = e.text.toString();
        return s;
    }

    const Row *findRow(const QString &label, quint8 sect) const
    {
        const auto it = f.rows.constFind(label);
        return it == f.rows.cend() ? nullptr : rowIn(&it.value(), sect);
    }
    static const Row *rowIn(const RowList *rows, quint8 sect)
    {
        if (rows)
            for (const Row *row : *rows)
                if (row->sects & sect)
                    return row;
        return nullptr;
    }
    static bool isRef(const Entry &e)
    {
        if (e.rows)
            for (const Row *row : *e.rows)
                if (row->key == KRef)
                    return true;
        return false;
    }

    void add(Key key, const QString &value, bool redacted, const Entry &e, quint16 flags, Record *into = nullptr)
    {
        // A redacted fact carries an empty value. into overrides the routing; otherwise a Fallback
        // row writes to the fallback record.
        Fact fact;
        fact.value = redacted ? QString() : value;
        fact.redacted = redacted;
        fact.source = sourceOf(e);
        Record &r = into ? *into : ((flags & Fallback) ? fallbackRec() : rec());
        r.add(key, fact);
    }

    void apply(const Row &row, const Entry &e, QStringView raw);
    void scanVerdicts();
    // A line with a label of the form's tables (other than a status or a
    // name, which free answers use) is no verdict text.
    bool mayBeVerdict(const Entry &e) const
    {
        // Unlabelled non-blank lines are candidates, and comment lines count here since their
        // label is empty. In RPSL forms a label with no rows qualifies only when it contains a
        // space. A label with rows qualifies only through a status or domain row.
        if (e.label->isEmpty())
            return !e.blank;
        if (!e.rows) {
            // RPSL attributes ("mnt-by:", "nic-hdl:") never start one either.
            return !(f.def->options & Rpsl) || e.label->contains(QLatin1Char(' '));
        }
        for (const Row *row : *e.rows)
            if (row->key == int(Key::Status) || row->key == int(Key::Domain))
                return true;
        return false;
    }
    void comment(const Entry &e, quint8 *sect);
    void readSections();
    void readObjects();
    void finish();
};

// Builds the entry in this order: indent, blank, comment, a lettered "a. [" line, a bracket label,
// a colon label, and otherwise the whole text as the value.
Entry Reader::parseLine(const QString &raw, int number)
{
    Entry e;
    e.line = number;
    int indent = 0;
    for (QChar c : raw) {
        if (c == QLatin1Char(' '))
            ++indent;
        else if (c == QLatin1Char('\t'))
            indent = (indent / 8 + 1) * 8;
        else
            break;
    }
    e.indent = quint16(qMin(indent, 0xFFFF));
    e.text = QStringView(raw).trimmed();
    if (e.text.isEmpty()) {
        e.blank = true;
        return e;
    }
    const QChar first = e.text.at(0);
    // Lines opening with "%", "#" or ">>>" are comments and get no label or value.
    if (first == QLatin1Char('%') || first == QLatin1Char('#') || e.text.startsWith(QLatin1String(">>>"))) {
        e.comment = true;
        return e;
    }
    QStringView t(e.text);
    // co.jp's lettered lines: "a. [Domain Name]  EXAMPLE.CO.JP"
    if (t.size() > 3 && t.at(0).isLetter() && t.at(1) == QLatin1Char('.') && t.at(2) == QLatin1Char(' ')) {
        const QStringView rest = t.mid(3).trimmed();
        if (rest.startsWith(QLatin1Char('[')))
            t = rest;
    }
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        // close > 1 requires at least one character between the brackets; "[]" falls through to
        // the colon test.
        if (close > 1) {
            e.bracket = true;
            setLabel(&e, t.mid(1, close - 1));
            e.setValue(t.mid(close + 1).trimmed());
            return e;
        }
    }
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon <= 160) {
        const QStringView after = t.mid(colon + 1);
        const QStringView cand = t.left(colon);
        if (!after.startsWith(QLatin1String("//")) && labelLike(cand)) {
            e.colon = true;
            setLabel(&e, cand);
            e.setValue(after.trimmed());
            return e;
        }
    }
    // No label: the whole trimmed line is the value, as prefix rows and blocks expect.
    e.setValue(e.text);
    return e;
}

// Labels repeat in an answer ("nserver:", "descr:"): normalised once each.
void Reader::setLabel(Entry *e, QStringView raw)
{
    // fromRawData builds a lookup key over the view without copying. On a miss a real copy is
    // stored, since the view's memory belongs to the answer line.
    const QString key = QString::fromRawData(raw.data(), raw.size());
    auto it = labels.find(key);
    if (it == labels.end())
        it = labels.emplace(raw.toString(), normaliseLabel(raw)).first;
    e->label = &it->second;
    const auto rows = f.rows.constFind(*e->label);
    e->rows = rows == f.rows.cend() ? nullptr : &rows.value();
}

void Reader::apply(const Row &row, const Entry &e, QStringView raw)
{
    // A value that is empty after trimming adds no fact, even for SignedIfPresent rows.
    QString v = raw.trimmed().toString();
    if (v.isEmpty())
        return;
    // The row's mere presence with a value means signed; the value itself is not read.
    if (row.flags & SignedIfPresent) {
        add(Key::Dnssec, QStringLiteral("signed"), false, e, row.flags);
        return;
    }
    static const QRegularExpression trailingParen(QStringLiteral("\\s*\\([^()]*\\)\\s*\\z"));
    static const QRegularExpression lastParen(QStringLiteral("\\(([^()]*)\\)\\s*\\z"));
    // StripHandle drops a trailing parenthesised note; ParenHandle keeps only the contents of the
    // last parenthesised part, when there is one.
    if (row.flags & StripHandle)
        v.remove(trailingParen);
    if (row.flags & ParenHandle) {
        const auto m = lastParen.match(v);
        if (m.hasMatch())
            v = m.captured(1).trimmed();
    }
    switch (row.key) {
    case KIgnore:
    case KRef:
        return;
    // One row gives start, end and every covering prefix. Flags are passed as 0, so these facts
    // always go to main, never to the fallback.
    case KRange: {
        Range range;
        if (!parseRange(v, &range))
            return;
        add(Key::NetworkStart, fromNumber(range.start, range.v6), false, e, 0);
        add(Key::NetworkEnd, fromNumber(range.end, range.v6), false, e, 0);
        for (const QString &c : range.cidrs)
            add(Key::NetworkCidr, c, false, e, 0);
        return;
    }
    case KCidr:
        for (const QString &c : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            Range range;
            if (parseRange(c, &range))
                add(Key::NetworkCidr, range.cidrs.value(0), false, e, 0);
        }
        return;
    case KAsNumber: {
        quint64 first = 0, last = 0;
        if (!parseAs(v, &first, &last))
            return;
        // "AS64496 - AS64511" is recorded as "AS64496-AS64511", and a single AS as "AS64496".
        const QString text = first == last ? QStringLiteral("AS%1").arg(first)
                                           : QStringLiteral("AS%1-AS%2").arg(first).arg(last);
        add(Key::AsRange, text, false, e, 0);
        return;
    }
    case KOrigin:
        // Only single numbers are taken; a range among them is skipped. The facts are written
        // straight into main.
        for (const QString &w : v.split(asListSeparator(), Qt::SkipEmptyParts)) {
            quint64 first = 0, last = 0;
            if (parseAs(w, &first, &last) && first == last)
                add(Key::OriginAs, QStringLiteral("AS%1").arg(first), false, e, 0, &main);
        }
        return;
    case KChanged: {
        // "registrar AT example.co.il 20250101 (Changed)"
        static const QRegularExpression re(QStringLiteral("(\\d{8})\\s*\\((\\w+)\\)\\s*\\z"));
        const auto m = re.match(v);
        if (!m.hasMatch())
            return;
        const QString word = m.captured(2).toLower();
        // Only a final eight-digit date followed by "(changed)", "(assigned)" or "(registered)" is
        // read; KeyCount marks any other word, and the line adds nothing.
        const Key key = word == QLatin1String("changed") ? Key::Updated
                      : (word == QLatin1String("assigned") || word == QLatin1String("registered")) ? Key::Created
                                                                                                  : Key::KeyCount;
        if (key == Key::KeyCount)
            return;
        const QString date = readDate(m.captured(1), f.def->dates);
        if (!date.isEmpty())
            add(key, date, false, e, row.flags);
        return;
    }
    default:
        break;
    }
    // Any row key that is not in the Key enumeration and was not handled by the switch above ends
    // here.
    if (row.key < 0 || row.key >= int(Key::KeyCount))
        return;
    const Key key = Key(row.key);

    if (isDateKey(row.key)) {
        // ParenDate rows take the date from the last parenthesised part; without one the line adds
        // nothing.
        if (row.flags & ParenDate) {
            const auto m = lastParen.match(v);
            if (!m.hasMatch())
                return;
            v = m.captured(1).trimmed();
        }
        bool digit = false;
        for (QChar c : v)
            digit = digit || c.isDigit();
        if (!digit)
            return; // "not defined", "-": no date given
        const QString date = readDate(v, f.def->dates);
        // A date readDate cannot read is kept as Unread, once per key and record; the first such
        // line wins.
        if (date.isEmpty()) {
            Unread u;
            u.key = key;
            u.text = v;
            u.source = sourceOf(e);
            Record &r = (row.flags & Fallback) ? fallbackRec() : rec();
            for (const Unread &old : r.unread)
                if (old.key == key)
                    return;
            r.unread << u;
        } else {
            add(key, date, false, e, row.flags);
        }
        return;
    }
    switch (key) {
    case Key::Status:
        // SplitCommas decides whether "a, b" is one status or two.
        for (const QString &s : statusValues(v, row.flags & SplitCommas))
            add(key, s, false, e, row.flags);
        return;
    case Key::NameServers: {
        const QString ns = nameServer(v);
        if (!ns.isEmpty())
            add(key, ns, false, e, row.flags);
        return;
    }
    case Key::Dnssec: {
        const QString w = dnssecWord(v);
        if (!w.isEmpty())
            add(key, w, false, e, row.flags);
        return;
    }
    case Key::Domain: {
        // "EXAMPLE.COM." gives "example.com". A value with a space, or one with no dot left, adds
        // nothing.
        QString d = v.toLower();
        while (d.endsWith(QLatin1Char('.')))
            d.chop(1);
        for (QChar c : d)
            if (c.isSpace())
                return;
        if (d.contains(QLatin1Char('.')))
            add(key, d, false, e, row.flags);
        return;
    }
    case Key::RegistrarIanaId:
        // Only all-digit values are kept.
        for (QChar c : v)
            if (!c.isDigit())
                return;
        add(key, v, false, e, row.flags);
        return;
    case Key::OriginAs:
        for (const QString &w : v.split(asListSeparator(), Qt::SkipEmptyParts)) {
            quint64 first = 0, last = 0;
            if (parseAs(w, &first, &last) && first == last)
                add(key, QStringLiteral("AS%1").arg(first), false, e, row.flags);
        }
        return;
    case Key::Registrar: {
        // Nominet's "Example Ltd [Tag = EXAMPLE]", KISA's "Example(http://www.example.co.kr)"
        static const QRegularExpression tag(QStringLiteral("\\s*\\[Tag = [^\\]]*\\]\\s*\\z"));
        static const QRegularExpression link(QStringLiteral("\\s*\\(\\s*(?:https?://|www\\.)[^()]*\\)\\s*\\z"));
        v.remove(tag);
        v.remove(link);
        break;
    }
    default:
        break;
    }
    // A placeholder value records the key as redacted, with no value.
    if (isPlaceholder(v)) {
        add(key, QString(), true, e, row.flags);
        return;
    }
    // For mailbox keys without "@", the registrant's key is recorded as withheld and the other
    // mailbox keys add nothing.
    if (isEmailKey(row.key) && !v.contains(QLatin1Char('@'))) {
        // A web form or a notice in place of the address: withheld. Only the
        // registrant's address is ever withheld that way.
        if (key == Key::RegistrantEmail)
            add(key, QString(), true, e, row.flags);
        return;
    }
    if (key == Key::Country || key == Key::RegistrantCountry)
        v = countryCode(v);
    add(key, v, false, e, row.flags);
}

// One pass of one expression per line: limits, then the not-found texts
// that hold beside a record, then the others.
const QRegularExpression &verdictExpression()
{
    // One alternation of three named groups, anchored at each line start and ignoring case. At one
    // position the first alternative that matches wins, so a line that fits both a limit text and
    // a not-found text counts as a limit. Built once and optimised before first use.
    static const QRegularExpression re = [] {
        auto group = [](const char *name, const char *const *texts, size_t count) {
            QStringList parts;
            for (size_t i = 0; i < count; ++i)
                parts << QLatin1String(texts[i]);
            return QStringLiteral("(?<%1>").arg(QLatin1String(name)) + parts.join(QLatin1Char('|'))
                + QLatin1Char(')');
        };
// The count comes from the array's size, so adding a text to a list needs no other change.
#define VERDICT_GROUP(name, list) group(name, list, sizeof(list) / sizeof(list[0]))
        QRegularExpression r(QStringLiteral("^(?:") + VERDICT_GROUP("rate", rateLimitTexts) + QLatin1Char('|')
                                 + VERDICT_GROUP("strong", strongNotFoundTexts) + QLatin1Char('|')
                                 + VERDICT_GROUP("free", notFoundTexts) + QLatin1Char(')'),
                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
#undef VERDICT_GROUP
        r.optimize();
        return r;
    }();
    return re;
}

// All candidate lines at once: one search over their text, as a call per
// line costs more than the search itself.
void Reader::scanVerdicts()
{
    // Builds one text from the candidate lines, each followed by a newline, and records where each
    // line starts in it. Matches therefore never cross lines, and each offset maps back to its
    // entry.
    QString text;
    std::vector<std::pair<qsizetype, int>> starts; // offset in text, entry
    for (int i = 0; i < int(entries.size()); ++i) {
        const Entry &e = entries[size_t(i)];
        if (!mayBeVerdict(e))
            continue;
        qsizetype start = 0;
        const QStringView t = e.text;
        // "%ERROR:201: …" keeps its word after the percent sign is dropped.
        while (start < t.size()
               && (t.at(start) == QLatin1Char('%') || t.at(start) == QLatin1Char('#')
                   || t.at(start) == QLatin1Char('*') || t.at(start).isSpace()))
            ++start;
        starts.emplace_back(text.size(), i);
        text += t.mid(start);
        text += QLatin1Char('\n');
    }
    if (starts.empty())
        return;
    // The last start at or before the offset. With starts {(0,3),(20,7)}, offset 25 maps to entry
    // 7.
    auto lineAt = [&starts](qsizetype at) {
        return std::prev(std::upper_bound(starts.begin(), starts.end(), std::make_pair(at, INT_MAX)))->second;
    };
    // Phrases may stand anywhere in a line. rateLine keeps the earliest line over phrases and
    // pattern matches alike.
    for (const char *phrase : rateLimitPhrases) {
        const qsizetype at = text.indexOf(QLatin1String(phrase), 0, Qt::CaseInsensitive);
        if (at >= 0 && (rateLine < 0 || lineAt(at) < rateLine))
            rateLine = lineAt(at);
    }
    // Matches come in text order, so the first strong and the first plain not-found are also the
    // earliest lines.
    QRegularExpressionMatchIterator it = verdictExpression().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int index = lineAt(m.capturedStart(0));
        if (m.capturedStart(u"rate") >= 0) {
            if (rateLine < 0 || index < rateLine)
                rateLine = index;
        } else if (m.capturedStart(u"strong") >= 0) {
            if (strongNotFoundLine < 0)
                strongNotFoundLine = index;
        } else if (notFoundLine < 0) {
            notFoundLine = index;
        }
    }
}

// Handles two kinds of comment: an RPSL abuse line, recorded by its range key, or, when a section
// pointer is given and the form has headers, a comment naming a header, which switches the
// section.
void Reader::comment(const Entry &e, quint8 *sect)
{
    // RPSL: "% Abuse contact for '192.0.2.0 - 192.0.2.255' is 'abuse@example.net'"
    static const QRegularExpression abuse(
        QStringLiteral("\\A%\\s*Abuse contact for '([^']+)' is '([^']+)'"));
    // The plain prefix test keeps the pattern from running on every comment.
    const auto m = e.text.startsWith(QLatin1String("% Abuse contact for")) ? abuse.match(e.text)
                                                                             : QRegularExpressionMatch();
    if (m.hasMatch()) {
        abuseLines.insert(rangeKeyOf(m.captured(1)), qMakePair(m.captured(2).trimmed(), e.line));
        return;
    }
    // Hostmaster.UA names its parts in comments: "% Registrar:".
    if (sect && !f.headers.isEmpty()) {
        QStringView t = e.text;
        while (!t.isEmpty() && (t.at(0) == QLatin1Char('%') || t.at(0) == QLatin1Char('#') || t.at(0).isSpace()))
            t = t.mid(1);
        QString label = normaliseLabel(t);
        // normaliseLabel keeps a colon, so it is chopped here before the header lookup.
        if (label.endsWith(QLatin1Char(':')))
            label.chop(1);
        const auto it = f.headers.constFind(label);
        if (it != f.headers.cend())
            *sect = it.value();
    }
}

// One object with parts opened by header lines and values in blocks.
void Reader::readSections()
{
    // State machine over the entries. sect is the current part; block is a Block row whose
    // following lines are its value. A blank ends a block that has a value, and a second blank
    // ends one without. Comments end any block.
    const bool untilBlank = f.def->options & UntilBlank;
    const bool indented = f.def->options & IndentedSections;
    quint8 sect = Top;
    int sectIndent = -1;
    const Row *block = nullptr;
    int blockIndent = 0;
    bool blockHasValue = false;
    int blanks = 0;

    for (const Entry &e : entries) {
        if (e.blank) {
            if (block && (blockHasValue || ++blanks > 1))
                block = nullptr;
            continue;
        }
        if (e.comment) {
            block = nullptr;
            comment(e, &sect);
            continue;
        }
        if (block) {
            // In UntilBlank forms every line stays inside the block, except a labelled line with a
            // value, at or left of the block's indent, whose label has a row in this section.
            // Other forms keep only lines indented deeper than the block's opening line.
            bool inside = untilBlank || e.indent > blockIndent;
            if (untilBlank && e.colon && !e.value().isEmpty() && e.indent <= blockIndent && !rowIn(e.rows, sect))
                inside = false;
            if (inside) {
                // Labelled lines inside a block ("URL:" under "Registrar:") are read as such.
                if (const Row *row = rowIn(e.rows, sect))
                    apply(*row, e, e.value());
                else
                    apply(*block, e, e.text);
                blockHasValue = true;
                continue;
            }
            block = nullptr;
        }
        // A line that opens a part: "Registrant:", "Registrant", "[Holder]".
        QString header;
        // A header is a labelled line with an empty value, found by its label, or an unlabelled
        // line, found by its whole normalised text. A header that also has a Block row opens an
        // empty block.
        if (!f.headers.isEmpty()) {
            if ((e.colon || e.bracket) && e.value().isEmpty())
                header = *e.label;
            else if (!e.colon && !e.bracket)
                header = normaliseLabel(e.text);
        }
        if (!header.isEmpty()) {
            const auto it = f.headers.constFind(header);
            if (it != f.headers.cend()) {
                sect = it.value();
                sectIndent = e.indent;
                if (const Row *row = findRow(header, sect); row && (row->flags & Block)) {
                    block = row;
                    blockIndent = e.indent;
                    blockHasValue = false;
                    blanks = 0;
                }
                continue;
            }
        }
        // With IndentedSections, a line at or left of the header's indent returns to Top before
        // its label is looked up.
        if (indented && sect != Top && e.indent <= sectIndent)
            sect = Top;
        if (!e.label->isEmpty()) {
            if (const Row *row = rowIn(e.rows, sect)) {
                apply(*row, e, e.value());
                if (row->flags & Block) {
                    block = row;
                    blockIndent = e.indent;
                    // A Block row whose line already has a value ends at its first blank.
                    blockHasValue = !e.value().isEmpty();
                    blanks = 0;
                }
                continue;
            }
        }
        // Reached by unlabelled lines and by labels with no row in this section. A NoColon row
        // matches when the text starts with its label, ignoring case, followed by whitespace; the
        // first such row wins and the rest of the text is its value.
        for (const Row *row : f.prefixRows) {
            const QLatin1String label(row->label);
            if ((row->sects & sect) && e.text.size() > label.size() && e.text.startsWith(label, Qt::CaseInsensitive)
                && e.text.at(label.size()).isSpace()) {
                apply(*row, e, e.text.mid(label.size()));
                break;
            }
        }
    }
}

// RPSL: objects apart by blank lines (and comments); contacts are objects of
// their own, found by the handle another object names.
void Reader::readObjects()
{
    // Five passes: split objects at blank and comment lines, collect referenced handles, give each
    // object its part and group, choose the most specific group, then apply rows.
    struct Object {
        int first, last; // entries, inclusive
    };
    std::vector<Object> objects;
    int open = -1;
    for (int i = 0; i < int(entries.size()); ++i) {
        const Entry &e = entries[size_t(i)];
        if (e.blank || e.comment) {
            if (open >= 0)
                objects.push_back({open, i - 1});
            open = -1;
            if (e.comment)
                comment(e, nullptr);
            continue;
        }
        if (open < 0)
            open = i;
    }
    if (open >= 0)
        objects.push_back({open, int(entries.size()) - 1});

    // Which handle belongs to which part.
    QHash<QString, quint8> refs;
    // Every reference row maps the named handle to the part it points at. A handle named twice
    // takes the later target.
    for (const Object &o : objects)
        for (int i = o.first; i <= o.last; ++i) {
            const Entry &e = entries[size_t(i)];
            if (!e.rows || e.value().isEmpty())
                continue;
            for (const Row *row : *e.rows)
                if (row->key == KRef)
                    refs.insert(firstWord(e.value()), row->target);
        }

    // Each object's part, and the network or AS it belongs to: objects
    // follow the one they describe, as RIRs print them.
    std::vector<quint8> sects(objects.size(), 0);
    std::vector<int> groupOf(objects.size(), -1);
    bool first = true;
    for (size_t n = 0; n < objects.size(); ++n) {
        const Object &o = objects[n];
        const Entry &head = entries[size_t(o.first)];
        // An object belongs to the last group opened before it; objects before any group get -1.
        groupOf[n] = groups.empty() ? -1 : int(groups.size()) - 1;
        // Its section stays 0, so the object is never read.
        if (head.label->isEmpty())
            continue; // a continuation or stray text
        // The object's own handle: its first line's value, or a handle line
        // that is not a reference to another object ("nsset:" in a domain).
        quint8 sect = 0;
        // A handle line that a reference named gives the object that reference's target part. The
        // first line is checked even when its label is a reference.
        for (int i = o.first; i <= o.last && !sect; ++i) {
            const Entry &e = entries[size_t(i)];
            if (i > o.first && isRef(e))
                continue;
            if (f.handles.contains(*e.label)) {
                const auto it = refs.constFind(firstWord(e.value()));
                if (it != refs.cend())
                    sect = it.value();
            }
        }
        if (!sect) {
            // Otherwise the head label's part, then the "*" part, else Top for the first labelled
            // object and Other for later ones.
            if (f.objects.contains(*head.label))
                sect = f.objects.value(*head.label);
            else if (f.objects.contains(QStringLiteral("*")))
                sect = f.objects.value(QStringLiteral("*"));
            else
                sect = first ? Top : Other;
        }
        first = false;
        sects[n] = sect;
        const Row *row = rowIn(head.rows, sect);
        // Only a GroupStart head whose value parses as a range or an AS opens a group.
        if (!row || !(row->flags & GroupStart))
            continue;
        Group g;
        Range range;
        quint64 from = 0, to = 0;
        const QString value = head.value().toString();
        if (row->key == KRange && parseRange(value, &range)) {
            g.size = range.end - range.start;
            g.kind = ObjectKind::IpNetwork;
        } else if (row->key == KAsNumber && parseAs(value, &from, &to)) {
            g.size = to - from;
            g.kind = ObjectKind::AutonomousSystem;
        } else {
            continue;
        }
        g.rangeKey = rangeKeyOf(value);
        groups.push_back(g);
        groupOf[n] = int(groups.size()) - 1;
    }
    // Several networks: the most specific (smallest; the later on a tie).
    for (int i = 0; i < int(groups.size()); ++i)
        if (best < 0 || groups[size_t(i)].size <= groups[size_t(best)].size)
            best = i;

    for (size_t n = 0; n < objects.size(); ++n) {
        const Object &o = objects[n];
        // Routes name their origin whichever network they follow.
        if (!sects[n] || (groupOf[n] != best && sects[n] != Route))
            continue;
        for (int i = o.first; i <= o.last; ++i) {
            const Entry &e = entries[size_t(i)];
            if (e.label->isEmpty())
                continue;
            const Row *row = rowIn(e.rows, sects[n]);
            // "aut-num: N/A" inside LACNIC's inetnum names no AS object.
            if (row && (row->flags & GroupStart) && i != o.first)
                continue;
            if (row)
                apply(*row, e, e.value());
        }
    }
}

// Decides the record in steps: the abuse comment for the chosen range, fallback facts for missing
// keys, the object kind, then the registration state with its evidence line.
void Reader::finish()
{
    // The RPSL abuse comment names the range it is for; it outranks any mailbox.
    for (auto it = abuseLines.cbegin(); it != abuseLines.cend(); ++it) {
        // With a chosen group only its own range's comment counts. With no groups, as in sectioned
        // forms, every abuse comment counts.
        if (best >= 0 ? it.key() != groups[size_t(best)].rangeKey : !groups.empty())
            continue;
        Entry e;
        e.line = it.value().second;
        // Entry lines are 1-based, hence the minus one.
        e.text = entries[size_t(e.line - 1)].text;
        Fact fact;
        fact.value = it.value().first;
        fact.source = sourceOf(e);
        if (fact.value.contains(QLatin1Char('@')))
            main.add(Key::AbuseEmail, fact, true);
    }

    ObjectKind kind = best >= 0 ? groups[size_t(best)].kind : ObjectKind::Unknown;
    // A key main already has keeps only main's facts; fallback facts fill only keys main lacks,
    // and the same holds for unread dates.
    for (Key k : mainFallback.keys())
        if (!main.has(k))
            for (const Fact &fact : mainFallback.facts(k))
                main.add(k, fact);
    for (const Unread &u : mainFallback.unread)
        if (!main.has(u.key))
            main.unread << u;
    if (kind == ObjectKind::AutonomousSystem)
        main.remove(Key::NetworkType); // an aut-num's "status:" is no network type
    if (kind == ObjectKind::Unknown && main.has(Key::Domain))
        kind = ObjectKind::Domain;
    main.kind = kind;

    // A record gives its facts even beside a stray phrase; a limit or a
    // not-found text alone decides an answer that has none.
    bool substantive = false;
    // Any key other than the domain names and status makes the answer a record. A domain line plus
    // a "No match" line is therefore not registered, while an answer with dates or name servers
    // keeps its facts despite a stray phrase.
    for (Key k : main.keys())
        if (k != Key::Domain && k != Key::DomainUnicode && k != Key::Status)
            substantive = true;
    auto evidenceAt = [this](int index, const QString &what) {
        const Entry &e = entries[size_t(index)];
        main.evidence = what + e.text.toString();
        main.evidenceSource = sourceOf(e);
    };
    // A limit decides only a non-record. A strong not-found decides regardless, and a plain one
    // only a non-record. When none of these holds and no domain, network or AS key is present,
    // registration is left as it was.
    if (rateLine >= 0 && !substantive) {
        main.registration = Registration::RateLimited;
        evidenceAt(rateLine, (base.server.isEmpty() ? QStringLiteral("the server") : base.server)
                                 + QStringLiteral(" refused the query: "));
    } else if (strongNotFoundLine >= 0 || (notFoundLine >= 0 && !substantive)) {
        main.registration = Registration::NotRegistered;
        evidenceAt(strongNotFoundLine >= 0 ? strongNotFoundLine : notFoundLine,
                   QStringLiteral("the server answered: "));
    } else if (main.has(Key::Domain) || main.has(Key::NetworkStart) || main.has(Key::NetworkCidr)
               || main.has(Key::AsRange)) {
        main.registration = Registration::Registered;
        Key k = Key::Domain;
        // Evidence is the first fact of the first key present, in this order.
        for (Key candidate : {Key::Domain, Key::NetworkStart, Key::NetworkCidr, Key::AsRange})
            if (main.has(candidate)) {
                k = candidate;
                break;
            }
        const Source s = main.facts(k).first().source;
        main.evidence = QStringLiteral("the server answered with a record: ") + s.lineText;
        main.evidenceSource = s;
    }
}

// Order matters: all entries before reading, and scanVerdicts before finish, which reads the
// verdict lines, groups and best.
Record Reader::read(const QStringList &lines)
{
    entries.reserve(size_t(lines.size()));
    int n = 0;
    for (const QString &l : lines)
        entries.push_back(parseLine(l, ++n));
    if (f.def->options & Rpsl)
        readObjects();
    else
        readSections();
    scanVerdicts();
    finish();
    return main;
}

// Case is ignored, as registries vary it.
bool startsWithLabel(const QString &line, const char *label)
{
    return line.startsWith(QLatin1String(label), Qt::CaseInsensitive);
}

// Order: the last label of the query's name in the TLD table; with no name at all, the answer's
// shape within its first 400 lines; then the server's host; then the "icann" form. An unknown TLD
// skips the shape test. "Example.CO.UK." looks up "uk".
const CForm &pickForm(const QStringList &lines, const Source &base, const QString &queryTld)
{
    const Forms &all = forms();
    QString tld = queryTld.trimmed().toLower();
    while (tld.endsWith(QLatin1Char('.')))
        tld.chop(1);
    const qsizetype dot = tld.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        tld = tld.mid(dot + 1);
    if (!tld.isEmpty()) {
        const auto it = all.byTld.constFind(tld);
        if (it != all.byTld.cend())
            return all.form(it.value());
    }
    // Without a name: an answer in a regional registry's shape.
    if (tld.isEmpty()) {
        bool rpsl = false, arin = false, lacnic = false;
        int seen = 0;
        for (const QString &raw : lines) {
            if (++seen > 400)
                break;
            const QString l = raw.trimmed();
            if (startsWithLabel(l, "inetnum:") || startsWithLabel(l, "inet6num:") || startsWithLabel(l, "aut-num:"))
                rpsl = true;
            else if (startsWithLabel(l, "NetRange:") || startsWithLabel(l, "ASNumber:") || startsWithLabel(l, "CIDR:"))
                arin = true;
            else if (startsWithLabel(l, "owner:") || startsWithLabel(l, "ownerid:"))
                lacnic = true;
        }
        // ARIN-style lines win over RPSL ones; an RPSL answer that also has "owner:" lines gets
        // the "lacnic" form.
        if (arin)
            return all.form(all.arin);
        if (rpsl)
            return all.form(lacnic ? all.lacnic : all.rpsl);
    }
    QString host, port;
    bool hasPort = false;
    // When the server text splits into a host, that host, lowered, is looked up in the server
    // table.
    if (HostPort::split(base.server, &host, &port, &hasPort)) {
        const auto it = all.byServer.constFind(host.toLower());
        if (it != all.byServer.cend())
            return all.form(it.value());
    }
    return all.form(all.icann);
}

} // namespace

// A fresh Reader per answer. lines stays alive for the whole call, which the entries' views need.
Record readWhoisAnswer(const QStringList &lines, const Source &base, const QString &queryTld)
{
    Reader reader(pickForm(lines, base, queryTld), base);
    return reader.read(lines);
}

// Picks the form just as readWhoisAnswer does, and compiles it on first use.
QString whoisFormName(const QStringList &lines, const Source &base, const QString &queryTld)
{
    return QString::fromLatin1(pickForm(lines, base, queryTld).def->name);
}

} // namespace facts
