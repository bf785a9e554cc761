#include "engine/whoisfacts.h"

#include "core/factdates.h"
#include "core/factplaceholders.h"
#include "core/hostport.h"
#include "engine/whoisforms.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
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
    "Status:\\s*free\\b",                             // DENIC, NIC.LV
    "Status:\\s*available\\b",                        // EURid, DNS Belgium, Registro .it, DOMREG.LT
    "Status:\\s*Not Registered",                      // old .pe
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
    "Domain Status:\\s*No Object Found",              // CoCCA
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
    "Available\\s*$",                                 // ZACR city TLDs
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
    ".*Maximum queries per hour",                         // DNS Belgium
    "Maximum query rate reached",                         // .lu
    "Requests of this client are not permitted",          // SWITCH
    "Access denied",
    "Too many (?:requests|queries|connections)",
    "Excessive querying",
    "Limit exceeded",
    ".*\\btry again later",                               // CZ.NIC and others: "... slow down and try again later."
};

QRegularExpression alternation(const char *const *texts, size_t count)
{
    QStringList parts;
    for (size_t i = 0; i < count; ++i)
        parts << QStringLiteral("(?:%1)").arg(QLatin1String(texts[i]));
    QRegularExpression re(QStringLiteral("\\A(?:") + parts.join(QLatin1Char('|')) + QStringLiteral(")"),
                          QRegularExpression::CaseInsensitiveOption);
    re.optimize();
    return re;
}

#define ALTERNATION(list) alternation(list, sizeof(list) / sizeof(list[0]))

// ---- compiled forms --------------------------------------------------------

struct CForm {
    const FormDef *def = nullptr;
    QHash<QString, std::vector<const Row *>> rows; // own rows first, then the base's
    std::vector<const Row *> prefixRows;           // NoColon rows
    QHash<QString, quint8> headers;
    QHash<QString, quint8> objects;
    QStringList handles;
};

struct Forms {
    std::vector<CForm> list;
    QHash<QString, int> byTld;
    QHash<QString, int> byServer;
    int icann = 0, arin = 0, rpsl = 0, lacnic = 0;
};

QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

const Forms &forms()
{
    static const Forms all = [] {
        Forms f;
        const auto &defs = formDefs();
        QHash<QString, int> byName;
        for (size_t i = 0; i < defs.size(); ++i)
            byName.insert(QString::fromLatin1(defs[i].name), int(i));
        f.list.resize(defs.size());
        for (size_t i = 0; i < defs.size(); ++i) {
            const FormDef &d = defs[i];
            CForm &c = f.list[i];
            c.def = &d;
            auto addRows = [&c](const FormDef &from) {
                for (const Row &row : from.rows) {
                    if (row.flags & NoColon)
                        c.prefixRows.push_back(&row);
                    else
                        c.rows[QString::fromUtf8(row.label)].push_back(&row);
                }
            };
            addRows(d);
            if (d.base)
                addRows(defs[byName.value(QString::fromLatin1(d.base))]);
            for (const Named &h : d.headers)
                c.headers.insert(QString::fromUtf8(h.label), h.sect);
            for (const Named &o : d.objects)
                c.objects.insert(QString::fromUtf8(o.label), o.sect);
            for (const char *h : d.handles)
                c.handles << QString::fromLatin1(h);
            for (const QString &tld : words(d.tlds))
                f.byTld.insert(tld, int(i));
            for (const QString &server : words(d.servers))
                f.byServer.insert(server, int(i));
        }
        f.icann = byName.value(QStringLiteral("icann"));
        f.arin = byName.value(QStringLiteral("arin"));
        f.rpsl = byName.value(QStringLiteral("rpsl"));
        f.lacnic = byName.value(QStringLiteral("lacnic"));
        return f;
    }();
    return all;
}

// ---- lines -----------------------------------------------------------------

struct Entry {
    int line = 0;   // 1-based
    int indent = 0; // columns, a tab as eight
    QString text;   // trimmed
    QString label;  // normalised; empty when the line has none
    QString value;
    bool blank = false;
    bool comment = false;
    bool colon = false;   // "label: value"
    bool bracket = false; // "[label] value"
};

// Lower case, no "**" in front, no parenthesised notes, no dot leaders.
QString normaliseLabel(QStringView raw)
{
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
        out += c.toLower();
    }
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
        out.chop(1);
    return out;
}

// Whether the text before a colon can be a label: it has a letter and is not
// a host name, an address or a time ("ns1.example.net 2001:db8::1", "10:00").
bool labelLike(QStringView cand)
{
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

Entry parseLine(const QString &raw, int number)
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
    e.indent = indent;
    e.text = raw.trimmed();
    if (e.text.isEmpty()) {
        e.blank = true;
        return e;
    }
    const QChar first = e.text.at(0);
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
        if (close > 1) {
            e.bracket = true;
            e.label = normaliseLabel(t.mid(1, close - 1));
            e.value = t.mid(close + 1).trimmed().toString();
            return e;
        }
    }
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon <= 160) {
        const QStringView after = t.mid(colon + 1);
        const QStringView cand = t.left(colon);
        if (!after.startsWith(QLatin1String("//")) && labelLike(cand)) {
            e.colon = true;
            e.label = normaliseLabel(cand);
            e.value = after.trimmed().toString();
            return e;
        }
    }
    e.value = e.text;
    return e;
}

// ---- values ----------------------------------------------------------------

const char *const eppStatuses[] = {
    "ok", "inactive", "linked", "serverHold", "clientHold", "addPeriod", "autoRenewPeriod", "renewPeriod",
    "transferPeriod", "redemptionPeriod", "pendingCreate", "pendingDelete", "pendingRenew", "pendingRestore",
    "pendingTransfer", "pendingUpdate", "serverTransferProhibited", "clientTransferProhibited",
    "serverUpdateProhibited", "clientUpdateProhibited", "serverDeleteProhibited", "clientDeleteProhibited",
    "serverRenewProhibited", "clientRenewProhibited",
};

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

struct Range {
    bool v6 = false;
    U128 start = 0, end = 0;
    QStringList cidrs;
};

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

bool parseRange(const QString &value, Range *out)
{
    const QString v = value.trimmed();
    const int bits = v.contains(QLatin1Char(':')) ? 128 : 32;
    out->v6 = bits == 128;
    const qsizetype dash = v.indexOf(QLatin1Char('-'));
    if (dash > 0) {
        QHostAddress a, b;
        if (!a.setAddress(v.left(dash).trimmed()) || !b.setAddress(v.mid(dash + 1).trimmed())
            || a.protocol() != b.protocol())
            return false;
        out->v6 = a.protocol() == QAbstractSocket::IPv6Protocol;
        out->start = toNumber(a, out->v6);
        out->end = toNumber(b, out->v6);
        if (out->end < out->start)
            return false;
        // The fewest prefixes that cover the range (a handful for real ranges).
        const int width = out->v6 ? 128 : 32;
        U128 s = out->start;
        for (int guard = 0; guard < 32; ++guard) {
            int len = width;
            while (len > 0) {
                const int host = width - (len - 1);
                const U128 size = host >= 128 ? ~U128(0) : (U128(1) << host) - 1;
                if ((s & size) != 0 || s + size > out->end || s + size < s)
                    break;
                --len;
            }
            const int host = width - len;
            const U128 span = host >= 128 ? ~U128(0) : (U128(1) << host) - 1;
            out->cidrs << fromNumber(s, out->v6) + QLatin1Char('/') + QString::number(len);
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

bool isEmailKey(int key)
{
    return key == int(Key::RegistrantEmail) || key == int(Key::RegistrarAbuseEmail) || key == int(Key::AbuseEmail);
}

bool isDateKey(int key)
{
    return key == int(Key::Created) || key == int(Key::Updated) || key == int(Key::Expires);
}

// ---- the reader ------------------------------------------------------------

struct Group {
    Record rec;
    Record fallback;
    U128 size = 0;
    QString rangeKey; // the range as RPSL's comments quote it, without spaces
    ObjectKind kind = ObjectKind::Unknown;
};

QString rangeKeyOf(const QString &text)
{
    QString k = text.toLower();
    k.remove(QLatin1Char(' '));
    return k;
}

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
    int current = -1;
    QHash<QString, QPair<QString, int>> abuseLines; // range key -> mail, entry
    int rateLine = -1, notFoundLine = -1, strongNotFoundLine = -1;

    Record &rec() { return current < 0 ? main : groups[size_t(current)].rec; }
    Record &fallbackRec() { return current < 0 ? mainFallback : groups[size_t(current)].fallback; }
    Source sourceOf(const Entry &e) const
    {
        Source s = base;
        s.line = e.line;
        s.lineText = e.text;
        return s;
    }

    const Row *findRow(const QString &label, quint8 sect) const
    {
        const auto it = f.rows.constFind(label);
        if (it == f.rows.cend())
            return nullptr;
        for (const Row *row : it.value())
            if (row->sects & sect)
                return row;
        return nullptr;
    }

    void add(Key key, const QString &value, bool redacted, const Entry &e, quint16 flags, Record *into = nullptr)
    {
        Fact fact;
        fact.value = redacted ? QString() : value;
        fact.redacted = redacted;
        fact.source = sourceOf(e);
        Record &r = into ? *into : ((flags & Fallback) ? fallbackRec() : rec());
        r.add(key, fact);
    }

    void apply(const Row &row, const Entry &e, const QString &raw);
    void scanVerdict(const Entry &e);
    void comment(const Entry &e, quint8 *sect);
    void readSections();
    void readObjects();
    void finish();
};

void Reader::apply(const Row &row, const Entry &e, const QString &raw)
{
    QString v = raw.trimmed();
    if (v.isEmpty())
        return;
    if (row.flags & SignedIfPresent) {
        add(Key::Dnssec, QStringLiteral("signed"), false, e, row.flags);
        return;
    }
    static const QRegularExpression trailingParen(QStringLiteral("\\s*\\([^()]*\\)\\s*\\z"));
    static const QRegularExpression lastParen(QStringLiteral("\\(([^()]*)\\)\\s*\\z"));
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
    case KRange: {
        Range range;
        if (!parseRange(v, &range))
            return;
        add(Key::NetworkStart, fromNumber(range.start, range.v6), false, e, 0);
        add(Key::NetworkEnd, fromNumber(range.end, range.v6), false, e, 0);
        for (const QString &c : range.cidrs)
            add(Key::NetworkCidr, c, false, e, 0);
        if (current >= 0) {
            Group &g = groups[size_t(current)];
            g.size = range.end - range.start;
            g.rangeKey = rangeKeyOf(v);
            g.kind = ObjectKind::IpNetwork;
        }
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
        const QString text = first == last ? QStringLiteral("AS%1").arg(first)
                                           : QStringLiteral("AS%1-AS%2").arg(first).arg(last);
        add(Key::AsRange, text, false, e, 0);
        if (current >= 0) {
            Group &g = groups[size_t(current)];
            g.size = last - first;
            g.rangeKey = rangeKeyOf(v);
            g.kind = ObjectKind::AutonomousSystem;
        }
        return;
    }
    case KOrigin:
        for (const QString &w : v.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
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
    if (row.key < 0 || row.key >= int(Key::KeyCount))
        return;
    const Key key = Key(row.key);

    if (isDateKey(row.key)) {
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
        for (QChar c : v)
            if (!c.isDigit())
                return;
        add(key, v, false, e, row.flags);
        return;
    case Key::OriginAs:
        for (const QString &w : v.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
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
    if (isPlaceholder(v)) {
        add(key, QString(), true, e, row.flags);
        return;
    }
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

void Reader::scanVerdict(const Entry &e)
{
    static const QRegularExpression rate = ALTERNATION(rateLimitTexts);
    static const QRegularExpression notFound = ALTERNATION(notFoundTexts);
    static const QRegularExpression strong = ALTERNATION(strongNotFoundTexts);
    if (e.blank)
        return;
    qsizetype start = 0;
    const QString &t = e.text;
    while (start < t.size()
           && (t.at(start) == QLatin1Char('%') || t.at(start) == QLatin1Char('#') || t.at(start) == QLatin1Char('*')
               || t.at(start).isSpace()))
        ++start;
    // "%ERROR:201: …" keeps its word after the percent sign is dropped.
    const QStringView rest = QStringView(t).mid(start);
    const int index = int(&e - entries.data());
    if (rateLine < 0 && rate.match(rest).hasMatch())
        rateLine = index;
    if (notFoundLine < 0 && notFound.match(rest).hasMatch())
        notFoundLine = index;
    if (strongNotFoundLine < 0 && strong.match(rest).hasMatch())
        strongNotFoundLine = index;
}

void Reader::comment(const Entry &e, quint8 *sect)
{
    // RPSL: "% Abuse contact for '192.0.2.0 - 192.0.2.255' is 'abuse@example.net'"
    static const QRegularExpression abuse(
        QStringLiteral("\\A%\\s*Abuse contact for '([^']+)' is '([^']+)'"));
    const auto m = abuse.match(e.text);
    if (m.hasMatch()) {
        abuseLines.insert(rangeKeyOf(m.captured(1)), qMakePair(m.captured(2).trimmed(), e.line));
        return;
    }
    // Hostmaster.UA names its parts in comments: "% Registrar:".
    if (sect && !f.headers.isEmpty()) {
        QStringView t(e.text);
        while (!t.isEmpty() && (t.at(0) == QLatin1Char('%') || t.at(0) == QLatin1Char('#') || t.at(0).isSpace()))
            t = t.mid(1);
        QString label = normaliseLabel(t);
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
    const bool untilBlank = f.def->options & UntilBlank;
    const bool indented = f.def->options & IndentedSections;
    quint8 sect = Top;
    int sectIndent = -1;
    const Row *block = nullptr;
    int blockIndent = 0;
    bool blockHasValue = false;
    int blanks = 0;

    for (const Entry &e : entries) {
        scanVerdict(e);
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
            bool inside = untilBlank || e.indent > blockIndent;
            if (untilBlank && e.colon && !e.value.isEmpty() && e.indent <= blockIndent && !findRow(e.label, sect))
                inside = false;
            if (inside) {
                const Row *row = e.label.isEmpty() ? nullptr : findRow(e.label, sect);
                if (row && !(untilBlank && !e.colon && !e.bracket))
                    apply(*row, e, e.value);
                else
                    apply(*block, e, e.text);
                blockHasValue = true;
                continue;
            }
            block = nullptr;
        }
        // A line that opens a part: "Registrant:", "Registrant", "[Holder]".
        QString header;
        if ((e.colon || e.bracket) && e.value.isEmpty())
            header = e.label;
        else if (!e.colon && !e.bracket)
            header = normaliseLabel(e.text);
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
        if (indented && sect != Top && e.indent <= sectIndent)
            sect = Top;
        if (!e.label.isEmpty()) {
            if (const Row *row = findRow(e.label, sect)) {
                apply(*row, e, e.value);
                if (row->flags & Block) {
                    block = row;
                    blockIndent = e.indent;
                    blockHasValue = !e.value.isEmpty();
                    blanks = 0;
                }
                continue;
            }
        }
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
    struct Object {
        int first, last; // entries, inclusive
    };
    std::vector<Object> objects;
    int open = -1;
    for (int i = 0; i < int(entries.size()); ++i) {
        const Entry &e = entries[size_t(i)];
        scanVerdict(e);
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

    auto isRefLabel = [this](const QString &label) {
        const auto it = f.rows.constFind(label);
        if (it != f.rows.cend())
            for (const Row *row : it.value())
                if (row->key == KRef)
                    return true;
        return false;
    };
    // Which handle belongs to which part.
    QHash<QString, quint8> refs;
    for (const Object &o : objects)
        for (int i = o.first; i <= o.last; ++i) {
            const Entry &e = entries[size_t(i)];
            if (e.label.isEmpty() || e.value.isEmpty())
                continue;
            const auto it = f.rows.constFind(e.label);
            if (it == f.rows.cend())
                continue;
            for (const Row *row : it.value())
                if (row->key == KRef)
                    refs.insert(e.value.section(QLatin1Char(' '), 0, 0).toUpper(), row->target);
        }

    bool first = true;
    for (const Object &o : objects) {
        const Entry &head = entries[size_t(o.first)];
        if (head.label.isEmpty())
            continue; // a continuation or stray text
        // The object's own handle: its first line's value, or a handle line
        // that is not a reference to another object ("nsset:" in a domain).
        quint8 sect = 0;
        for (int i = o.first; i <= o.last && !sect; ++i) {
            const Entry &e = entries[size_t(i)];
            if (i > o.first && isRefLabel(e.label))
                continue;
            if (f.handles.contains(e.label)) {
                const auto it = refs.constFind(e.value.section(QLatin1Char(' '), 0, 0).toUpper());
                if (it != refs.cend())
                    sect = it.value();
            }
        }
        if (!sect) {
            if (f.objects.contains(head.label))
                sect = f.objects.value(head.label);
            else if (f.objects.contains(QStringLiteral("*")))
                sect = f.objects.value(QStringLiteral("*"));
            else
                sect = first ? Top : Other;
        }
        first = false;
        if (const Row *row = findRow(head.label, sect); row && (row->flags & GroupStart)) {
            groups.emplace_back();
            current = int(groups.size()) - 1;
        }
        for (int i = o.first; i <= o.last; ++i) {
            const Entry &e = entries[size_t(i)];
            if (e.label.isEmpty())
                continue;
            const Row *row = findRow(e.label, sect);
            // "aut-num: N/A" inside LACNIC's inetnum names no AS object.
            if (row && (row->flags & GroupStart) && i != o.first)
                continue;
            if (row)
                apply(*row, e, e.value);
        }
    }
}

void mergeInto(Record &to, const Record &from)
{
    for (Key k : from.keys())
        for (const Fact &fact : from.facts(k))
            to.add(k, fact);
    for (const Unread &u : from.unread) {
        bool known = to.has(u.key);
        for (const Unread &old : to.unread)
            known = known || old.key == u.key;
        if (!known)
            to.unread << u;
    }
}

void Reader::finish()
{
    // The RPSL abuse comment names the range it is for; it outranks any mailbox.
    for (auto it = abuseLines.cbegin(); it != abuseLines.cend(); ++it) {
        Record *into = &main;
        for (Group &g : groups)
            if (g.rangeKey == it.key())
                into = &g.rec;
        Entry e;
        e.line = it.value().second;
        e.text = entries[size_t(e.line - 1)].text;
        Fact fact;
        fact.value = it.value().first;
        fact.source = sourceOf(e);
        if (fact.value.contains(QLatin1Char('@')))
            into->add(Key::AbuseEmail, fact, true);
    }

    // Several networks: the most specific (smallest; the later on a tie).
    ObjectKind kind = ObjectKind::Unknown;
    int best = -1;
    for (int i = 0; i < int(groups.size()); ++i) {
        const Group &g = groups[size_t(i)];
        if (g.kind == ObjectKind::Unknown)
            continue;
        if (best < 0 || g.size <= groups[size_t(best)].size)
            best = i;
    }
    if (best >= 0) {
        const Group &g = groups[size_t(best)];
        mergeInto(main, g.rec);
        for (Key k : g.fallback.keys())
            if (!main.has(k))
                for (const Fact &fact : g.fallback.facts(k))
                    main.add(k, fact);
        kind = g.kind;
    }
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
    for (Key k : main.keys())
        if (k != Key::Domain && k != Key::DomainUnicode && k != Key::Status)
            substantive = true;
    auto evidenceAt = [this](int index, const QString &what) {
        const Entry &e = entries[size_t(index)];
        main.evidence = what + e.text;
        main.evidenceSource = sourceOf(e);
    };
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
    finish();
    return main;
}

bool startsWithLabel(const QString &line, const char *label)
{
    return line.startsWith(QLatin1String(label), Qt::CaseInsensitive);
}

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
            return all.list[size_t(it.value())];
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
        if (arin)
            return all.list[size_t(all.arin)];
        if (rpsl)
            return all.list[size_t(lacnic ? all.lacnic : all.rpsl)];
    }
    QString host, port;
    bool hasPort = false;
    if (HostPort::split(base.server, &host, &port, &hasPort)) {
        const auto it = all.byServer.constFind(host.toLower());
        if (it != all.byServer.cend())
            return all.list[size_t(it.value())];
    }
    return all.list[size_t(all.icann)];
}

} // namespace

Record readWhoisAnswer(const QStringList &lines, const Source &base, const QString &queryTld)
{
    Reader reader(pickForm(lines, base, queryTld), base);
    return reader.read(lines);
}

QString whoisFormName(const QStringList &lines, const Source &base, const QString &queryTld)
{
    return QString::fromLatin1(pickForm(lines, base, queryTld).def->name);
}

} // namespace facts
