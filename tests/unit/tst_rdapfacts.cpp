// The facts of RDAP answers: one fixture per object class and form, each with
// every fact it must give (and no other).
#include <QFile>
#include <QtTest>

#include "core/factrecord.h"
#include "engine/rdapfacts.h"

using Facts = QMap<QString, QString>; // key name -> value ("a|b" for lists, "<redacted>")

// Each slot calls the facts functions in-process on fixture bytes or plain strings. No server or
// program is involved.
class TestRdapFacts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void sourcesAndJson();
    void notAnswers_data();
    void notAnswers();
    void statusWords_data();
    void statusWords();
    void dates_data();
    void dates();
};

namespace {

QByteArray fixture(const QString &name)
{
    // Fixtures are read from tests/unit/factdata/rdap under TALLOWMERE_SOURCE_DIR. A missing one
    // aborts the whole run through qFatal, even when this is called while data rows are built.
    QFile f(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/tests/unit/factdata/rdap/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

facts::Source source(const QString &role)
{
    // Server and url are fixed, so tests can look for "rdap.example" in the evidence and for the
    // url in toJson's sources. Only the role varies between calls.
    facts::Source s;
    s.server = QStringLiteral("rdap.example");
    s.url = QStringLiteral("https://rdap.example/x");
    s.protocol = QStringLiteral("rdap");
    s.role = role;
    return s;
}

// Flattens a record to name -> text for comparison. Keys without a fact are skipped, a redacted
// key becomes "<redacted>" whatever its values, and several values are joined with '|' in the
// record's order, so status words a then b give "a|b".
Facts factsOf(const facts::Record &r)
{
    Facts out;
    for (facts::Key k : r.keys()) {
        if (!r.has(k))
            continue;
        out.insert(QString::fromLatin1(facts::keyName(k)),
                   r.isRedacted(k) ? QStringLiteral("<redacted>") : r.values(k).join(QLatin1Char('|')));
    }
    return out;
}

// Each value the reader could not use becomes key=text, and these are joined with '|' in record
// order. A record with none gives an empty string, which most rows expect.
QString unreadOf(const facts::Record &r)
{
    QStringList out;
    for (const facts::Unread &u : r.unread)
        out << QString::fromLatin1(facts::keyName(u.key)) + QLatin1Char('=') + u.text;
    return out.join(QLatin1Char('|'));
}

} // namespace

// Rows give the fixture file, the role put in the source (empty for none), the expected kind name,
// every fact the answer must yield, and the unread texts.
void TestRdapFacts::answers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Facts>("expected");
    QTest::addColumn<QString>("unread");

    // No registrar_whois_server or registrar_url is expected from this registry answer, so a
    // port43 here must not become a registrar fact.
    QTest::newRow("gTLD registry: nested abuse, fax skipped, no port43 as registrar's")
        << "domain-registry.json" << "registry" << "domain"
        << Facts{{"domain", "example.com"},
                 {"registrar", "RESERVED-Internet Assigned Numbers Authority"},
                 {"registrar_iana_id", "376"},
                 {"registrar_abuse_email", "abuse@iana.example"},
                 {"registrar_abuse_phone", "+1.3103015800"},
                 {"created", "1995-08-14T04:00:00Z"},
                 {"expires", "2027-08-13T04:00:00Z"},
                 {"updated", "2026-08-14T07:01:44Z"},
                 {"status", "clientDeleteProhibited|clientTransferProhibited|clientUpdateProhibited|serverHold"},
                 {"name_servers", "a.iana-servers.net|b.iana-servers.net"},
                 {"dnssec", "signed"}}
        << "";
    // This is the only row with registrar_whois_server and registrar_url. Dates are expected in
    // UTC with a Z, and placeholder contact values must show as <redacted> rather than as text.
    QTest::newRow("registrar: offsets, registrar expiration, placeholders, country name")
        << "domain-registrar.json" << "registrar" << "domain"
        << Facts{{"domain", "example.com"},
                 {"registrar", "Example Registrar, Inc."},
                 {"registrar_iana_id", "1068"},
                 {"registrar_url", "https://registrar.example"},
                 {"registrar_abuse_email", "abuse@registrar.example"},
                 {"registrar_abuse_phone", "+1.4805058800"},
                 {"registrar_whois_server", "whois.registrar.example"},
                 {"created", "1995-08-14T04:00:00Z"},
                 {"expires", "2027-08-13T04:00:00Z"},
                 {"updated", "2026-08-14T07:01:44Z"},
                 {"status", "clientTransferProhibited|clientUpdateProhibited|active"},
                 {"name_servers", "ns1.example.net"},
                 {"dnssec", "unsigned"},
                 {"registrant_name", "<redacted>"},
                 {"registrant_organization", "Example Holdings LLC"},
                 {"registrant_state", "California"},
                 {"registrant_country", "US"},
                 {"registrant_email", "<redacted>"}}
        << "";
    // The role is empty here. The expires and updated texts that rdapDate refuses are not facts
    // but appear in unread, in that order. created has no time and stays a bare date, and
    // domain_unicode is the decoded form of the xn-- ldhName.
    QTest::newRow("RFC 9537 by name and by path, IDN, date-only, unreadable dates")
        << "domain-redacted.json" << "" << "domain"
        << Facts{{"domain", "xn--mller-kva.example"},
                 {"domain_unicode", QStringLiteral("müller.example")},
                 {"registrar", "Example Registrar GmbH"},
                 {"registrar_iana_id", "99"},
                 {"created", "2001-03-01"},
                 {"status", "pendingDelete|redemptionPeriod|linked|transferProhibited"},
                 {"registrant_name", "<redacted>"},
                 {"registrant_organization", QStringLiteral("Müller GmbH")},
                 {"registrant_state", "Bayern"},
                 {"registrant_country", "DE"},
                 {"registrant_city", "<redacted>"},
                 {"registrant_email", "<redacted>"}}
        << "expires=13th of September 2028|updated=2026-02-30T10:00:00Z";
    // Redaction announced in a remark gives <redacted> for name, city and e-mail, while
    // organization, state and country keep their values.
    QTest::newRow("registrant redacted by remark: name, city, e-mail withheld")
        << "domain-remark-redacted.json" << "registry" << "domain"
        << Facts{{"domain", "microsoft.click"},
                 {"registrar", "MarkMonitor Inc."},
                 {"registrar_iana_id", "292"},
                 {"registrar_abuse_email", "abusecomplaints@markmonitor.com"},
                 {"registrar_abuse_phone", "+1.2083895740"},
                 {"created", "2014-11-12T19:15:55Z"},
                 {"expires", "2024-11-12T19:15:55Z"},
                 {"status", "clientUpdateProhibited|clientTransferProhibited|clientDeleteProhibited"},
                 {"name_servers", "ns1-08.azure-dns.com"},
                 {"dnssec", "unsigned"},
                 {"registrant_name", "<redacted>"},
                 {"registrant_organization", "Microsoft Corporation"},
                 {"registrant_state", "WA"},
                 {"registrant_country", "US"},
                 {"registrant_city", "<redacted>"},
                 {"registrant_email", "<redacted>"}}
        << "";
    // origin_as holds two AS numbers joined with '|'. The abuse address found inside the
    // registrant entity becomes abuse_email, not a registrar fact.
    QTest::newRow("ARIN network: cidr0, origin AS in range only, abuse inside the registrant")
        << "ip-arin.json" << "registry" << "ip network"
        << Facts{{"network_start", "192.198.0.0"},
                 {"network_end", "192.198.3.255"},
                 {"network_cidr", "192.198.0.0/22"},
                 {"network_name", "RADIOLINK-ARIN-1"},
                 {"network_handle", "NET-192-198-0-0-1"},
                 {"network_type", "DIRECT ALLOCATION"},
                 {"network_parent", "NET-192-0-0-0-0"},
                 {"origin_as", "AS53301|AS64496"},
                 {"holder_organization", "Radiolink Internet"},
                 {"abuse_email", "abuse@radiolink.example"},
                 {"created", "2013-01-31T23:11:17Z"},
                 {"updated", "2021-12-15T01:28:35Z"},
                 {"status", "active"}}
        << "";
    // network_cidr is worked out from start and end. They share the first 36 bits (32 for the
    // first two groups, 4 for the leading 1 of the third), and every later bit of the end is 1, so
    // a single /36 covers the range.
    QTest::newRow("RIPE IPv6: CIDR from the range, country name, top-level abuse")
        << "ipv6-ripe.json" << "registry" << "ip network"
        << Facts{{"network_start", "2001:db8:1000::"},
                 {"network_end", "2001:db8:1fff:ffff:ffff:ffff:ffff:ffff"},
                 {"network_cidr", "2001:db8:1000::/36"},
                 {"network_name", "EXAMPLE-V6"},
                 {"network_handle", "2001:db8:1000::/36"},
                 {"network_type", "ASSIGNED PA"},
                 {"network_parent", "2001:db8::/32"},
                 {"country", "NL"},
                 {"holder_organization", "Example B.V."},
                 {"abuse_email", "abuse@example.nl"},
                 {"updated", "2024-05-06T07:08:09Z"},
                 {"status", "active"}}
        << "";
    // Start to end is not a single prefix, so the range splits into two blocks: a /24 of 256
    // addresses, then a /25 of 128. That is 384 in all, ending at .3.127.
    QTest::newRow("a range of two blocks")
        << "ip-range.json" << "" << "ip network"
        << Facts{{"network_start", "192.0.2.0"},
                 {"network_end", "192.0.3.127"},
                 {"network_cidr", "192.0.2.0/24|192.0.3.0/25"},
                 {"network_name", "ODD-RANGE"},
                 {"network_handle", "NET-192-0-2-0-1"},
                 {"country", "US"}}
        << "";
    // as_range joins the first and last AS numbers with a hyphen, while as_handle is the handle
    // alone.
    QTest::newRow("autnum range, org before fn, abuse with two roles")
        << "autnum.json" << "registry" << "autonomous system"
        << Facts{{"as_range", "AS64496-AS64511"},
                 {"as_name", "EXAMPLE-AS"},
                 {"as_handle", "AS64496"},
                 {"country", "DE"},
                 {"holder_organization", "Example Networks GmbH"},
                 {"abuse_email", "abuse@as.example"},
                 {"created", "2004-02-03T00:00:00Z"},
                 {"status", "active"}}
        << "";
    // An entity answer gives holder, country and abuse facts, with the country taken from the
    // final line of its label.
    QTest::newRow("entity: country from the label's last line")
        << "entity.json" << "registry" << "entity"
        << Facts{{"holder_organization", "RIPE NCC Operations"},
                 {"country", "NL"},
                 {"abuse_email", "abuse@ripe.example"},
                 {"created", "2002-09-25T12:00:00Z"}}
        << "";
    // When the entity is a registrar, its name, id and abuse address come out as registrar facts
    // rather than holder facts.
    QTest::newRow("registrar's entity")
        << "entity-registrar.json" << "registry" << "entity"
        << Facts{{"registrar", "Example Registrar, Inc."},
                 {"registrar_iana_id", "1068"},
                 {"registrar_abuse_email", "abuse@registrar.example"}}
        << "";
    // The nameserver's own name fills name_servers. Its addresses yield no fact, and the full key
    // comparison in answers would catch one if they did.
    QTest::newRow("nameserver: its own name, addresses dropped")
        << "nameserver.json" << "registry" << "name server"
        << Facts{{"name_servers", "ns1.example.net"},
                 {"registrar", "Example Registrar, Inc."},
                 {"registrar_iana_id", "376"},
                 {"updated", "2019-07-01T00:00:00Z"},
                 {"status", "active"}}
        << "";
}

void TestRdapFacts::answers()
{
    QFETCH(QString, file);
    QFETCH(QString, role);
    QFETCH(QString, kind);
    QFETCH(Facts, expected);
    QFETCH(QString, unread);

    // Every row here is an answer with facts, so the registration must be Registered. The kind is
    // compared by its name.
    const facts::Record r = facts::readRdapAnswer(fixture(file), source(role));
    QCOMPARE(QString::fromLatin1(facts::kindName(r.kind)), kind);
    QCOMPARE(r.registration, facts::Registration::Registered);
    const Facts got = factsOf(r);
    // Key by key first, so a failure names the fact.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": got \"" + got.value(it.key()) + "\", want \"" + it.value() + '"'));
    // Equal key lists rule out any fact the row does not list. QMap keys are sorted, so order
    // plays no part.
    QCOMPARE(got.keys(), expected.keys());
    // Unread texts must match in both content and order.
    QCOMPARE(unreadOf(r), unread);
}

void TestRdapFacts::sourcesAndJson()
{
    const facts::Source src = source(QStringLiteral("registrar"));
    // Every fact under every key, and evidenceSource too, must equal the Source passed in.
    const facts::Record r = facts::readRdapAnswer(fixture(QStringLiteral("domain-registrar.json")), src);
    for (facts::Key k : r.keys())
        for (const facts::Fact &f : r.facts(k))
            QCOMPARE(f.source, src);
    QCOMPARE(r.evidenceSource, src);
    QVERIFY(r.evidence.contains(QLatin1String("rdap.example")));

    // A redacted fact is named, never given a value (not even an empty one).
    const QJsonObject json = r.toJson();
    // The registrant name is redacted in this fixture, so toJson leaves its key out and lists it
    // under redacted instead.
    QVERIFY(!json.contains(QLatin1String("registrant_name")));
    QVERIFY(json.value(QLatin1String("redacted")).toArray().contains(QJsonValue(QStringLiteral("registrant_name"))));
    QCOMPARE(json.value(QLatin1String("registrar")).toString(), QStringLiteral("Example Registrar, Inc."));
    // sources is keyed by role, and each entry carries the url of its Source.
    QCOMPARE(json.value(QLatin1String("sources")).toObject().value(QLatin1String("registrar")).toObject()
                 .value(QLatin1String("url")).toString(),
             src.url);
}

void TestRdapFacts::notAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    // Registration is held as an int here, and notAnswers casts the record's value to int to
    // compare.
    QTest::addColumn<int>("registration");
    QTest::addColumn<QString>("evidenceHas");

    // 404 maps to NotRegistered and 429 to RateLimited. Any other error code, a body that is not a
    // JSON object, and an object without facts all give Unknown.
    QTest::newRow("404 error object") << fixture(QStringLiteral("error-404.json"))
                                      << int(facts::Registration::NotRegistered) << "not registered";
    QTest::newRow("429 error object") << fixture(QStringLiteral("error-429.json"))
                                      << int(facts::Registration::RateLimited) << "rate limited";
    QTest::newRow("other error") << QByteArray(R"({"errorCode":403,"title":"Forbidden"})")
                                 << int(facts::Registration::Unknown) << "403";
    QTest::newRow("HTML page") << QByteArray("<html><body>Too many requests</body></html>")
                               << int(facts::Registration::Unknown) << "not an RDAP object";
    QTest::newRow("JSON array") << QByteArray("[1,2]") << int(facts::Registration::Unknown) << "not an RDAP object";
    QTest::newRow("object without facts") << QByteArray(R"({"objectClassName":"domain","notices":[]})")
                                          << int(facts::Registration::Unknown) << "no facts";
}

void TestRdapFacts::notAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, registration);
    QFETCH(QString, evidenceHas);
    const facts::Record r = facts::readRdapAnswer(body, source(QStringLiteral("registry")));
    // None of these bodies may yield a single fact.
    QVERIFY(r.isEmpty());
    QCOMPARE(int(r.registration), registration);
    // Passes when the evidence contains either the row's phrase or the text 404.
    QVERIFY2(r.evidence.contains(evidenceHas) || r.evidence.contains(QLatin1String("404")), qPrintable(r.evidence));
    QVERIFY(r.evidence.contains(QLatin1String("rdap.example")));
}

// Each row gives a status as written in an answer and the EPP word expected. Spaced words are
// joined in camel case whatever their case, associated becomes linked, a trailing URL is dropped
// with or without brackets, and blank text gives an empty string.
void TestRdapFacts::statusWords_data()
{
    QTest::addColumn<QString>("rdap");
    QTest::addColumn<QString>("epp");
    QTest::newRow("RFC 8056 pair") << "client transfer prohibited" << "clientTransferProhibited";
    QTest::newRow("upper case") << "SERVER HOLD" << "serverHold";
    QTest::newRow("associated is linked") << "associated" << "linked";
    QTest::newRow("active stays") << "active" << "active";
    QTest::newRow("EPP word kept") << "pendingTransfer" << "pendingTransfer";
    QTest::newRow("URL dropped") << "clientTransferProhibited https://icann.org/epp#clientTransferProhibited"
                                 << "clientTransferProhibited";
    QTest::newRow("URL in brackets dropped") << "client hold (https://icann.org/epp#clientHold)" << "clientHold";
    QTest::newRow("RFC 9083 phrase") << "transfer prohibited" << "transferProhibited";
    QTest::newRow("auto renew period") << "auto renew period" << "autoRenewPeriod";
    QTest::newRow("empty") << "  " << "";
}

void TestRdapFacts::statusWords()
{
    QFETCH(QString, rdap);
    QFETCH(QString, epp);
    // For example, "client transfer prohibited" becomes clientTransferProhibited.
    QCOMPARE(facts::eppStatus(rdap), epp);
}

// Every accepted form comes out in UTC as date, T, time to the second and Z. A date alone stays a
// date, and anything that is not a real time, or has extra text, gives an empty string.
void TestRdapFacts::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("iso");
    QTest::newRow("Z") << "2028-09-13T07:00:00Z" << "2028-09-13T07:00:00Z";
    // Fractions of a second are dropped, so .283 and .283123 both leave the seconds at 55.
    QTest::newRow("milliseconds") << "2014-11-12T19:15:55.283Z" << "2014-11-12T19:15:55Z";
    QTest::newRow("microseconds") << "2014-11-12T19:15:55.283123Z" << "2014-11-12T19:15:55Z";
    // Traced: 23:11:17 at -05:00 needs five hours added, giving 04:11:17 UTC, which rolls over to
    // the next day.
    QTest::newRow("negative offset over midnight") << "2013-01-31T23:11:17-05:00" << "2013-02-01T04:11:17Z";
    // An offset without a colon is read too: 09:01:44 at +0200 minus two hours is 07:01:44.
    QTest::newRow("offset without colon") << "2026-08-14T09:01:44+0200" << "2026-08-14T07:01:44Z";
    QTest::newRow("lower-case t and z") << "2020-01-02t03:04:05z" << "2020-01-02T03:04:05Z";
    // A time with no zone is taken as UTC, and a time without seconds gets :00.
    QTest::newRow("space, no zone: UTC") << "2027-08-13 04:00:00" << "2027-08-13T04:00:00Z";
    QTest::newRow("no seconds") << "2027-08-13T04:00Z" << "2027-08-13T04:00:00Z";
    QTest::newRow("date only stays a date") << "2001-03-01" << "2001-03-01";
    QTest::newRow("leap day") << "2024-02-29T00:00:00Z" << "2024-02-29T00:00:00Z";
    // Values are checked against the calendar: day 30 of February and hour 25 are refused, while
    // the leap day passes.
    QTest::newRow("no such day") << "2026-02-30T10:00:00Z" << "";
    QTest::newRow("no such hour") << "2026-01-01T25:00:00Z" << "";
    QTest::newRow("words") << "13th of September 2028" << "";
    // Day-first and spelled-out forms are not read at all.
    QTest::newRow("day first") << "13.09.2028" << "";
    QTest::newRow("trailing text") << "2028-09-13T07:00:00Z extra" << "";
}

void TestRdapFacts::dates()
{
    QFETCH(QString, text);
    QFETCH(QString, iso);
    // rdapDate is compared directly; an empty string means the text was refused.
    QCOMPARE(facts::rdapDate(text), iso);
}

QTEST_GUILESS_MAIN(TestRdapFacts)
#include "tst_rdapfacts.moc"
