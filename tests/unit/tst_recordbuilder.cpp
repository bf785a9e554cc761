// One record from every answer of a request: the verdict and which answer
// gives each fact.
#include <QFile>
#include <QtTest>

#include "core/factrecord.h"
#include "engine/rdapfacts.h"
#include "engine/recordbuilder.h"

using Facts = QMap<QString, QString>; // key name -> value ("a|b" for lists, "<redacted>")
using KeySources = QMap<QString, QString>; // key name -> the server that must be its source

// Tests facts::RecordBuilder, which merges the answers of one request into a single record. Each
// test feeds partial records, RDAP HTTP statuses or an origin AS list into a builder in a set
// order, then checks result(): the registration verdict, substrings of the evidence text, the
// value that wins for each key, and the server of the first fact for chosen keys. Helpers in the
// anonymous namespace build Sources with generated server names, build partial Records from a
// key-name map, flatten a Record back into that map, and turn step strings into builder calls. The
// last two tests read RDAP JSON fixtures and check how unread entries are kept.
class TestRecordBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds a query, steps applied in order, the expected Registration as an int, and
    // substrings the evidence must contain.
    void verdicts_data();
    void verdicts();
    // Each row holds answers added in order, an optional origin AS list, the expected flattened
    // facts, and the server that the first fact of some keys must come from.
    void precedence_data();
    void precedence();
    // Reads two fixture files through readRdapAnswer, so parsing and merging are tested together.
    void registryAndRegistrarRdap();
    // Checks that an unread entry is kept only for a key no answer read, and only once for a
    // repeated text.
    void unreadOnlyWhenNothingRead();
};

namespace {

// Finds a key by a linear scan over every key from 0 to KeyCount - 1, comparing keyName. An
// unknown name stops the whole test binary with qFatal rather than failing one row, so a misspelt
// key in a table is caught at once.
facts::Key keyNamed(const QString &name)
{
    for (int k = 0; k < int(facts::Key::KeyCount); ++k)
        if (name == QLatin1String(facts::keyName(facts::Key(k))))
            return facts::Key(k);
    qFatal("no key %s", qPrintable(name));
    return facts::Key::KeyCount;
}

facts::Source source(const QString &protocol, const QString &role, const QString &server = QString())
{
    facts::Source s;
    s.protocol = protocol;
    s.role = role;
    s.server = server.isEmpty() ? QStringLiteral("%1.%2.example").arg(role.isEmpty() ? QStringLiteral("some") : role, protocol)
                                : server;
    // Only RDAP sources get a url. WHOIS, rwhois and routing sources keep the default.
    if (protocol == QLatin1String("rdap"))
        s.url = QStringLiteral("https://") + s.server + QStringLiteral("/domain/x");
    return s;
}

// Builds a Record whose facts all carry src, with Registered and Domain as defaults. Since Facts
// is a QMap, keys are added in name order, not in the order they are written.
facts::Record partial(const facts::Source &src, const Facts &values,
                      facts::Registration registration = facts::Registration::Registered,
                      facts::ObjectKind kind = facts::ObjectKind::Domain)
{
    facts::Record r;
    r.kind = kind;
    r.registration = registration;
    r.evidenceSource = src;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const facts::Key key = keyNamed(it.key());
        // "<redacted>" becomes one fact with an empty value and the redacted flag set, not a
        // literal string value.
        if (it.value() == QLatin1String("<redacted>")) {
            r.add(key, facts::Fact{QString(), true, src});
            continue;
        }
        // Each '|'-separated item becomes its own fact. For example,
        // "serverHold|clientTransferProhibited" adds two status facts.
        for (const QString &v : it.value().split(QLatin1Char('|')))
            r.add(key, facts::Fact{v, false, src});
    }
    return r;
}

// The inverse of partial. It is used to compare a built record with a Facts table. isRedacted is
// tested first, so a key that reports redacted shows "<redacted>" and none of its values.
Facts factsOf(const facts::Record &r)
{
    Facts out;
    for (facts::Key k : r.keys())
        if (r.has(k))
            out.insert(QString::fromLatin1(facts::keyName(k)),
                       r.isRedacted(k) ? QStringLiteral("<redacted>") : r.values(k).join(QLatin1Char('|')));
    return out;
}

// One step of a request, as text: "whois:registry:found",
// "whois:registry:notfound", "whois:registrar:ratelimited",
// "rdap:registry:found", "rdap:registry:404body" (an error object read),
// "status:registry:404", "status:registry:429:60", "status:registry:500",
// "status@rdap.org:registry:404" (a relay's host), "bare-whois:registry:found".
void apply(facts::RecordBuilder &b, const QString &step)
{
    // Fields are kind, with an optional "@host"; then role; then a status code or outcome word;
    // then, for status steps, an optional retry delay in seconds.
    const QStringList p = step.split(QLatin1Char(':'));
    QString kind = p.at(0);
    QString server;
    if (kind.contains(QLatin1Char('@'))) {
        server = kind.section(QLatin1Char('@'), 1);
        kind = kind.section(QLatin1Char('@'), 0, 0);
    }
    const QString role = p.at(1);
    // Status steps always use an RDAP source. "status:registry:429:60" calls addRdapStatus(src,
    // 429, 60), and "status:registry:429" passes an empty retry.
    if (kind == QLatin1String("status")) {
        const facts::Source src = source(QStringLiteral("rdap"), role, server);
        std::optional<int> retry;
        if (p.size() > 3)
            retry = p.at(3).toInt();
        b.addRdapStatus(src, p.at(2).toInt(), retry);
        return;
    }
    // "bare-whois": a partial that names its source only in its facts.
    const bool bare = kind.startsWith(QLatin1String("bare-"));
    const facts::Source src = source(bare ? kind.mid(5) : kind, role, server);
    const QString what = p.at(2);
    if (what == QLatin1String("found")) {
        // A found answer holds two facts and keeps partial's default Registered verdict.
        facts::Record r = partial(src, {{"domain", "example.test"}, {"created", "2001-03-01"}});
        if (bare)
            r.evidenceSource = facts::Source();
        b.addAnswer(r);
    } else if (what == QLatin1String("nofacts")) {
        // An answer with a source but no facts, and the registration left at Record's default.
        facts::Record r;
        r.evidenceSource = src;
        b.addAnswer(r);
    } else if (what == QLatin1String("404body")) {
        // The error object goes through the engine's own RDAP reader, so that reader, not this
        // helper, decides what the answer says.
        b.addAnswer(facts::readRdapAnswer(QByteArray(R"({"errorCode":404,"title":"Not Found"})"), src));
    } else {
        // Any other word gives RateLimited; only "notfound" gives NotRegistered. The evidence is
        // the server plus a text, for example "registry.whois.example: No match for \"X\".".
        facts::Record r;
        r.evidenceSource = src;
        r.registration = what == QLatin1String("notfound") ? facts::Registration::NotRegistered
                                                           : facts::Registration::RateLimited;
        r.evidence = src.server + (what == QLatin1String("notfound") ? QStringLiteral(": No match for \"X\".")
                                                                     : QStringLiteral(": Query rate limit exceeded"));
        b.addAnswer(r);
    }
}

} // namespace

// The rows pin the verdict rules. A 404 means not registered only from the registry itself, and
// not for the .io and .co queries or a relay host unless WHOIS then agrees. A registrar's
// not-found alone stays unknown. A rate limit outweighs a not-found or a 404, but a found record
// outweighs a rate limit. No answer at all and answers without facts give different evidence
// texts.
void TestRecordBuilder::verdicts_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("evidenceHas");

    // The verdict column is an int, so the enum values are cast here and cast back in verdicts().
    const int reg = int(facts::Registration::Registered);
    const int notReg = int(facts::Registration::NotRegistered);
    const int limited = int(facts::Registration::RateLimited);
    const int unknown = int(facts::Registration::Unknown);

    QTest::newRow("found over RDAP") << "example.com" << QStringList{"rdap:registry:found"} << reg
                                     << QStringList{"registry.rdap.example"};
    QTest::newRow("found over WHOIS") << "example.com" << QStringList{"whois:registry:found"} << reg
                                      << QStringList{"registry.whois.example"};
    QTest::newRow("a partial without its own source: its facts' source")
        << "example.com" << QStringList{"bare-whois:registry:found"} << reg << QStringList{"registry.whois.example"};
    QTest::newRow("registry's not-found text") << "example.com" << QStringList{"whois:registry:notfound"} << notReg
                                               << QStringList{"No match"};
    QTest::newRow("RDAP 404 from the registry") << "example.com" << QStringList{"status:registry:404"} << notReg
                                                << QStringList{"registry.rdap.example", "404"};
    QTest::newRow("RDAP 404 error object from the registry")
        << "example.com" << QStringList{"rdap:registry:404body"} << notReg << QStringList{"404"};
    // The same 404 that makes example.com not registered leaves example.io unknown, and the
    // evidence says no WHOIS answer confirmed it.
    QTest::newRow("RDAP 404 that stays unknown (.io)") << "example.io" << QStringList{"status:registry:404"} << unknown
                                                       << QStringList{"404", "no WHOIS answer confirmed"};
    QTest::newRow("404 error object that stays unknown (.co)")
        << "shop.example.co" << QStringList{"rdap:registry:404body"} << unknown << QStringList{"404"};
    QTest::newRow("404 from a relay stays unknown")
        << "example.com" << QStringList{"status@rdap.org:registry:404"} << unknown << QStringList{"rdap.org"};
    // After the .io 404, a registry WHOIS not-found turns the verdict into NotRegistered, and the
    // evidence keeps both the WHOIS text and the 404.
    QTest::newRow(".io 404 then WHOIS agrees") << "example.io"
                                               << QStringList{"status:registry:404", "whois:registry:notfound"}
                                               << notReg << QStringList{"No match", "404"};
    QTest::newRow(".io 404 then WHOIS finds it") << "example.io"
                                                 << QStringList{"status:registry:404", "whois:registry:found"} << reg
                                                 << QStringList{"registry.whois.example"};
    QTest::newRow("registrar's not-found alone") << "example.com" << QStringList{"whois:registrar:notfound"}
                                                 << unknown << QStringList{"No match"};
    QTest::newRow("registrar's not-found beside the registry's record")
        << "example.com" << QStringList{"whois:registry:found", "whois:registrar:notfound"} << reg
        << QStringList{"registry.whois.example"};
    QTest::newRow("RDAP 429") << "example.com" << QStringList{"status:registry:429:60"} << limited
                              << QStringList{"registry.rdap.example", "429", "retry after 60 s"};
    QTest::newRow("WHOIS rate limit text") << "example.com" << QStringList{"whois:registry:ratelimited"} << limited
                                           << QStringList{"registry.whois.example", "rate limit"};
    // The found record decides the verdict, but the evidence still records the earlier 429.
    QTest::newRow("rate limited, then found elsewhere")
        << "example.com" << QStringList{"status:registry:429", "whois:registry:found"} << reg
        << QStringList{"registry.whois.example", "rate limited (HTTP 429)"};
    QTest::newRow("registrar rate limited after the registry's record")
        << "example.com" << QStringList{"rdap:registry:found", "whois:registrar:ratelimited"} << reg
        << QStringList{"registry.rdap.example", "Query rate limit exceeded"};
    // Even where a 404 and no WHOIS record would both point to not registered, a WHOIS rate limit
    // gives RateLimited.
    QTest::newRow("rate limit is never not registered")
        << "example.io" << QStringList{"status:registry:404", "whois:registry:ratelimited"} << limited
        << QStringList{"registry.whois.example"};
    QTest::newRow("rate limit beside a not-found") << "example.com"
                                                   << QStringList{"whois:registry:notfound", "status:registry:429"}
                                                   << limited << QStringList{"429"};
    QTest::newRow("server error") << "example.com" << QStringList{"status:registry:503"} << unknown
                                  << QStringList{"HTTP 503"};
    // An empty step list: the builder gets only its query.
    QTest::newRow("no answer at all") << "example.com" << QStringList{} << unknown
                                      << QStringList{"no server answered"};
    QTest::newRow("an answer without a readable fact is not silence")
        << "example.com" << QStringList{"whois:registry:nofacts"} << unknown
        << QStringList{"the answers hold no fact that could be read"};
}

// Builds from the row's query, applies every step in order, and checks that the query is copied
// into the result.
void TestRecordBuilder::verdicts()
{
    QFETCH(QString, query);
    QFETCH(QStringList, steps);
    QFETCH(int, verdict);
    QFETCH(QStringList, evidenceHas);

    facts::RecordBuilder b(query);
    for (const QString &s : steps)
        apply(b, s);
    const facts::Record r = b.result();
    QCOMPARE(r.query, query);
    // Compares registration names rather than ints, so a failure prints readable verdicts.
    QCOMPARE(QString::fromLatin1(facts::registrationName(r.registration)),
             QString::fromLatin1(facts::registrationName(facts::Registration(verdict))));
    for (const QString &e : evidenceHas)
        QVERIFY2(r.evidence.contains(e), qPrintable(r.evidence));
}

// Rows check which answer wins each key. Registry answers win dates, status, registrar and name
// servers. Registrar answers win contacts. Any value beats a redaction, whichever role holds it.
void TestRecordBuilder::precedence_data()
{
    QTest::addColumn<QList<facts::Record>>("answers");
    QTest::addColumn<QStringList>("originAs");
    QTest::addColumn<Facts>("expected");
    QTest::addColumn<KeySources>("from");

    const auto registryRdap = source("rdap", "registry");
    const auto registrarRdap = source("rdap", "registrar");
    const auto registryWhois = source("whois", "registry");
    const auto registrarWhois = source("whois", "registrar");

    // Its registrant_organization is redacted but its registrant_name is a value. The registrar
    // answer below is the other way round, so each key tests that a value beats a redaction.
    const facts::Record registry = partial(registryRdap, {{"domain", "example.com"},
                                                          {"created", "1995-08-14T04:00:00Z"},
                                                          {"status", "serverHold|clientTransferProhibited"},
                                                          {"registrar", "Registrar (as the registry says)"},
                                                          {"registrant_organization", "<redacted>"},
                                                          {"registrant_name", "Alice Example"},
                                                          {"name_servers", "a.ns.example|b.ns.example"}});
    const facts::Record registrar = partial(registrarRdap, {{"domain", "example.com"},
                                                            {"created", "1995-08-13T00:00:00Z"},
                                                            {"status", "ok"},
                                                            {"registrar", "Registrar, Inc."},
                                                            {"registrar_abuse_email", "abuse@registrar.example"},
                                                            {"registrant_organization", "Example Org"},
                                                            {"registrant_name", "<redacted>"},
                                                            {"registrant_email", "<redacted>"},
                                                            {"name_servers", "c.ns.example"}});
    // The union of both answers' keys. registrant_email stays "<redacted>" because neither answer
    // has a value for it. Values of a key are not merged: status keeps only the registry's two
    // items and drops the registrar's "ok".
    const Facts domainExpected{{"domain", "example.com"},
                               {"created", "1995-08-14T04:00:00Z"},
                               {"status", "serverHold|clientTransferProhibited"},
                               {"registrar", "Registrar (as the registry says)"},
                               {"registrar_abuse_email", "abuse@registrar.example"},
                               {"registrant_organization", "Example Org"},
                               {"registrant_name", "Alice Example"},
                               {"registrant_email", "<redacted>"},
                               {"name_servers", "a.ns.example|b.ns.example"}};
    // Each entry is checked against the server of the first fact the result holds for that key.
    const KeySources domainFrom{{"created", registryRdap.server},
                                            {"status", registryRdap.server},
                                            {"registrant_organization", registrarRdap.server},
                                            {"registrar_abuse_email", registrarRdap.server},
                                            {"registrant_name", registryRdap.server}};
    QTest::newRow("registry dates and status, registrar contacts, values before redactions")
        << QList<facts::Record>{registry, registrar} << QStringList{} << domainExpected << domainFrom;
    // The same expectations with the answers swapped, so the result must not depend on arrival
    // order.
    QTest::newRow("the same in the other order")
        << QList<facts::Record>{registrar, registry} << QStringList{} << domainExpected << domainFrom;

    // For the same role, RDAP's created and status replace WHOIS's. WHOIS still supplies dnssec,
    // which RDAP lacks.
    QTest::newRow("RDAP before WHOIS of the same role; WHOIS fills what RDAP lacks")
        << QList<facts::Record>{partial(registryWhois, {{"created", "1995-08-14"}, {"dnssec", "unsigned"},
                                                        {"status", "ok"}}),
                                partial(registryRdap, {{"created", "1995-08-14T04:00:00Z"}, {"status", "active"}})}
        << QStringList{}
        << Facts{{"created", "1995-08-14T04:00:00Z"}, {"dnssec", "unsigned"}, {"status", "active"}}
        << KeySources{{"created", registryRdap.server}, {"dnssec", registryWhois.server}};

    // expires comes from registry WHOIS even against registrar RDAP, while registrant_country
    // comes from registrar RDAP. For these keys, role is weighed before protocol.
    QTest::newRow("registry WHOIS dates before registrar RDAP")
        << QList<facts::Record>{partial(registrarRdap, {{"expires", "2030-01-01T00:00:00Z"},
                                                        {"registrant_country", "US"}}),
                                partial(registryWhois, {{"expires", "2029-01-01T00:00:00Z"},
                                                        {"registrant_country", "CA"}})}
        << QStringList{} << Facts{{"expires", "2029-01-01T00:00:00Z"}, {"registrant_country", "US"}}
        << KeySources{{"expires", registryWhois.server}, {"registrant_country", registrarRdap.server}};

    // The registrar's WHOIS value beats the registry's RDAP redaction of the same contact key.
    QTest::newRow("registrar WHOIS contacts before registry RDAP")
        << QList<facts::Record>{partial(registryRdap, {{"registrant_email", "<redacted>"}}),
                                partial(registrarWhois, {{"registrant_email", "owner@example.com"}})}
        << QStringList{} << Facts{{"registrant_email", "owner@example.com"}}
        << KeySources{{"registrant_email", registrarWhois.server}};

    // The rwhois and routing sources have an empty role and explicit server names. The routing
    // source must match the one precedence() passes to setOriginAs.
    const auto arin = source("rdap", "registry", "rdap.arin.example");
    const auto rwhois = source("rwhois", "", "rwhois.isp.example");
    const auto routing = source("routing", "", "routing.example");
    const facts::ObjectKind net = facts::ObjectKind::IpNetwork;
    QTest::newRow("the most specific network wins; abuse from the parent when it names none")
        << QList<facts::Record>{partial(arin, {{"network_start", "198.51.0.0"}, {"network_end", "198.51.255.255"},
                                               {"network_cidr", "198.51.0.0/16"}, {"network_name", "ISP-NET"},
                                               {"holder_organization", "ISP Inc."}, {"country", "US"},
                                               {"abuse_email", "abuse@isp.example"},
                                               {"created", "2001-01-01T00:00:00Z"}, {"origin_as", "AS64496"}},
                                        facts::Registration::Registered, net),
                                partial(rwhois, {{"network_start", "198.51.100.0"}, {"network_end", "198.51.100.255"},
                                                 {"network_name", "CUSTOMER-NET"},
                                                 {"holder_organization", "Customer LLC"}},
                                        facts::Registration::Registered, net)}
        << QStringList{}
        << Facts{{"network_start", "198.51.100.0"}, {"network_end", "198.51.100.255"},
                 {"network_name", "CUSTOMER-NET"}, {"holder_organization", "Customer LLC"},
                 {"abuse_email", "abuse@isp.example"}, {"origin_as", "AS64496"}}
        << KeySources{{"holder_organization", rwhois.server}, {"abuse_email", arin.server}};

    // The specific network comes first here, the reverse of the previous row. The origin AS list
    // "64511", "AS64512", "not a number" must become "AS64511|AS64512": a bare number gets the AS
    // prefix, the non-number is dropped, and the list replaces the /32's AS64496, with the routing
    // server as its source.
    QTest::newRow("IPv6: the /48 before the /32; the routing service's origin AS")
        << QList<facts::Record>{partial(rwhois, {{"network_cidr", "2001:db8:1::/48"}, {"network_name", "SMALL"},
                                                 {"abuse_email", "abuse@small.example"}},
                                        facts::Registration::Registered, net),
                                partial(arin, {{"network_cidr", "2001:db8::/32"}, {"network_name", "BIG"},
                                               {"abuse_email", "abuse@big.example"}, {"origin_as", "AS64496"}},
                                        facts::Registration::Registered, net)}
        << QStringList{"64511", "AS64512", "not a number"}
        << Facts{{"network_cidr", "2001:db8:1::/48"}, {"network_name", "SMALL"},
                 {"abuse_email", "abuse@small.example"}, {"origin_as", "AS64511|AS64512"}}
        << KeySources{{"network_name", rwhois.server}, {"origin_as", routing.server}};

    QTest::newRow("the same network twice: RDAP first, WHOIS fills")
        << QList<facts::Record>{partial(source("whois", "registry", "whois.ripe.example"),
                                        {{"network_cidr", "192.0.2.0/24"}, {"network_name", "W"}, {"country", "NL"}},
                                        facts::Registration::Registered, net),
                                partial(source("rdap", "registry", "rdap.ripe.example"),
                                        {{"network_start", "192.0.2.0"}, {"network_end", "192.0.2.255"},
                                         {"network_name", "R"}},
                                        facts::Registration::Registered, net)}
        << QStringList{}
        << Facts{{"network_cidr", "192.0.2.0/24"}, {"network_start", "192.0.2.0"}, {"network_end", "192.0.2.255"},
                 {"network_name", "R"}, {"country", "NL"}}
        << KeySources{{"network_name", "rdap.ripe.example"}, {"country", "whois.ripe.example"}};
}

// Adds the answers in the row's order. setOriginAs is called only when the row has a list, using
// the same routing source as the data. Registration must be Registered in every row.
void TestRecordBuilder::precedence()
{
    QFETCH(QList<facts::Record>, answers);
    QFETCH(QStringList, originAs);
    QFETCH(Facts, expected);
    QFETCH(KeySources, from);

    facts::RecordBuilder b(QStringLiteral("query"));
    for (const facts::Record &a : answers)
        b.addAnswer(a);
    if (!originAs.isEmpty())
        b.setOriginAs(originAs, source("routing", "", "routing.example"));
    const facts::Record r = b.result();
    const Facts got = factsOf(r);
    // Checks each expected key with a message showing both values, before the key lists are
    // compared.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": got \"" + got.value(it.key()) + "\", want \"" + it.value() + '"'));
    // Equal key lists catch keys the builder should have dropped, such as the parent network's
    // country.
    QCOMPARE(got.keys(), expected.keys());
    for (auto it = from.cbegin(); it != from.cend(); ++it)
        QCOMPARE(r.facts(keyNamed(it.key())).first().source.server, it.value());
    QCOMPARE(r.registration, facts::Registration::Registered);
}

void TestRecordBuilder::registryAndRegistrarRdap()
{
    // The two answers of a gTLD name as the engine reads them.
    auto read = [](const char *file, const facts::Source &src) {
        // qEnvironmentVariable returns an empty string when the variable is unset. The path then
        // starts at "/tests", the open fails, and qFatal stops the run.
        QFile f(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/tests/unit/factdata/rdap/")
                + QLatin1String(file));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", file);
        return facts::readRdapAnswer(f.readAll(), src);
    };
    // Distinct server names, so the source comparisons at the end can tell the two answers apart.
    const auto registry = source("rdap", "registry", "rdap.verisign.example");
    const auto registrar = source("rdap", "registrar", "rdap.registrar.example");
    facts::RecordBuilder b(QStringLiteral("example.com"));
    b.addAnswer(read("domain-registry.json", registry));
    b.addAnswer(read("domain-registrar.json", registrar));
    const facts::Record r = b.result();

    QCOMPARE(r.kind, facts::ObjectKind::Domain);
    QCOMPARE(r.registration, facts::Registration::Registered);
    QVERIFY(r.evidence.contains(QLatin1String("rdap.verisign.example")));
    // These expected values come from the fixture files' content, merged by the same precedence as
    // in precedence_data.
    QCOMPARE(r.value(facts::Key::Registrar), QStringLiteral("RESERVED-Internet Assigned Numbers Authority"));
    QCOMPARE(r.value(facts::Key::RegistrarIanaId), QStringLiteral("376"));
    QCOMPARE(r.values(facts::Key::Status),
             QStringList({"clientDeleteProhibited", "clientTransferProhibited", "clientUpdateProhibited", "serverHold"}));
    QCOMPARE(r.value(facts::Key::Dnssec), QStringLiteral("signed"));
    QCOMPARE(r.value(facts::Key::RegistrarAbuseEmail), QStringLiteral("abuse@registrar.example"));
    QCOMPARE(r.value(facts::Key::RegistrarWhoisServer), QStringLiteral("whois.registrar.example"));
    QCOMPARE(r.value(facts::Key::RegistrantOrganization), QStringLiteral("Example Holdings LLC"));
    QVERIFY(r.isRedacted(facts::Key::RegistrantName));
    // Whole Sources are compared, not just servers: dates come from the registry, and the
    // registrant organization comes from the registrar.
    QCOMPARE(r.facts(facts::Key::Created).first().source, registry);
    QCOMPARE(r.facts(facts::Key::RegistrantOrganization).first().source, registrar);
}

// The WHOIS answer could not read expires or created, and the RDAP answer read expires but not
// created. The expected result drops the expires entry, keeps one created entry for the repeated
// text, and that entry carries the WHOIS source of the answer added first.
void TestRecordBuilder::unreadOnlyWhenNothingRead()
{
    const auto whois = source("whois", "registry");
    const auto rdap = source("rdap", "registry");
    facts::Record w = partial(whois, {{"domain", "example.test"}});
    // Each Unread holds a key, the raw text that failed to parse, and the source that sent it.
    w.unread << facts::Unread{facts::Key::Expires, QStringLiteral("13th of Sept"), whois}
             << facts::Unread{facts::Key::Created, QStringLiteral("some day"), whois};
    facts::Record r2 = partial(rdap, {{"expires", "2028-09-13"}});
    r2.unread << facts::Unread{facts::Key::Created, QStringLiteral("some day"), rdap};

    facts::RecordBuilder b(QStringLiteral("example.test"));
    b.addAnswer(w);
    b.addAnswer(r2);
    const facts::Record r = b.result();
    QCOMPARE(r.value(facts::Key::Expires), QStringLiteral("2028-09-13"));
    QCOMPARE(r.unread.size(), 1); // the expiry was read elsewhere; the same text once
    QCOMPARE(r.unread.first().key, facts::Key::Created);
    QCOMPARE(r.unread.first().source, whois);
}

// Runs the tests without a GUI application object. The moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRecordBuilder)
#include "tst_recordbuilder.moc"
