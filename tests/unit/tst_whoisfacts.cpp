// Facts from WHOIS answers: one row per registry form with every fact it
// must give (and no other), the sources of facts, placeholders, and the
// verdict texts: not found, rate limits, and not-found phrases that must not
// flip a registered answer.
#include <QFile>
#include <QtTest>

#include "core/factplaceholders.h"
#include "engine/whoisfacts.h"

using facts::Key;
using facts::ObjectKind;
using facts::Record;
using facts::Registration;

// Registering Registration and ObjectKind as metatypes lets QTest::addColumn and QFETCH carry them
// in data rows; answers_data and verdicts_data depend on this for their registration and kind
// columns.
Q_DECLARE_METATYPE(facts::Registration)
Q_DECLARE_METATYPE(facts::ObjectKind)

class TestWhoisFacts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each slot ending in _data fills a table, and QTest then runs the slot of the same name once
    // per row, so answers runs once for every registry form listed below.
    void answers_data();
    void answers();
    void sources_data();
    void sources();
    void placeholders_data();
    void placeholders();
    void placeholderValues_data();
    void placeholderValues();
    void verdicts_data();
    void verdicts();
    void formChoice_data();
    void formChoice();
    // carriageReturns has no data table and runs once, against a single fixture.
    void carriageReturns();
};

namespace {

// Builds the fixture path from the TALLOWMERE_SOURCE_DIR environment variable. When the variable
// is unset the prefix is empty and the path starts at "/tests/unit/...". An empty name gives the
// directory itself with a trailing slash, which sources_data lists.
QString fixturePath(const QString &name)
{
    return qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/tests/unit/factdata/whois/") + name;
}

// Returns the fixture as lines read as UTF-8, or an empty list only when the file cannot be
// opened. An empty file still gives one empty line, because splitting an empty string yields [""].
QStringList fixture(const QString &name)
{
    QFile f(fixturePath(name));
    // A missing file gives an empty list, so answers can report the exact path that failed instead
    // of comparing facts against nothing.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Dropping exactly one final newline stops split from adding an empty last line: "a\nb\n"
    // becomes ["a","b"], not ["a","b",""]. Carriage returns are left in place; carriageReturns
    // adds its own.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // Lines are kept untrimmed, so each line's index plus one matches the 1-based Source::line
    // that sources checks.
    return text.split(QLatin1Char('\n'));
}

// Template source handed to readWhoisAnswer. Tests expect every fact's source to copy its server,
// protocol and role, and to add the line number and text of the line it came from.
facts::Source baseFor(const QString &server)
{
    facts::Source s;
    s.server = server;
    s.protocol = QStringLiteral("whois");
    s.role = QStringLiteral("registry");
    return s;
}

// Every fact of the record as "key=value", lists joined by "|", redacted
// ones as "key=(redacted)", unread dates as "unread:key=text"; sorted.
QStringList describe(const Record &r)
{
    // Output is one string per fact, so a comparison with QCOMPARE shows exactly which fact
    // differs.
    QStringList out;
    // Key order does not matter here, because the list is sorted at the end.
    for (Key k : r.keys()) {
        // The key's Latin-1 name becomes the prefix, e.g. Key::RegistrantName shows as
        // "registrant_name" in the expected lists.
        const QString name = QString::fromLatin1(facts::keyName(k));
        // A redacted fact prints only "(redacted)", so tests cannot depend on which placeholder
        // wording the answer used, only on the fact being hidden.
        if (r.isRedacted(k))
            out << name + QStringLiteral("=(redacted)");
        else
            out << name + QLatin1Char('=') + r.values(k).join(QLatin1Char('|'));
    }
    // Dates that could not be parsed are kept apart with the "unread:" prefix. A row can then
    // expect "unread:created=before Aug-1996" and no "created=" entry at all.
    for (const facts::Unread &u : r.unread)
        out << QStringLiteral("unread:") + QString::fromLatin1(facts::keyName(u.key)) + QLatin1Char('=') + u.text;
    // Only the outer list is sorted. Multi-valued facts keep the reader's order inside the "|"
    // join, so "status=a|b" and "status=b|a" still differ.
    out.sort();
    return out;
}

} // namespace

// One row per registry form. The expected list is the complete describe output, so a missing fact
// and an extra fact fail the row equally.
void TestWhoisFacts::answers_data()
{
    // file names a fixture under factdata/whois; tld is passed to the reader as given; server
    // becomes the base source and must come back as evidenceSource.server.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tld");
    QTest::addColumn<QString>("server");
    QTest::addColumn<Registration>("registration");
    QTest::addColumn<ObjectKind>("kind");
    QTest::addColumn<QStringList>("expected");

    // Every domain row expects Registered and the Domain kind; only the address-registry rows
    // further down change the kind.
    const auto reg = Registration::Registered;
    const auto domain = ObjectKind::Domain;

    // Values come out of the reader in a fixed form. Dates with times end in "Z", and DNSSEC is
    // reduced to "signed" or "unsigned", as every row that has one shows.
    QTest::newRow("gTLD registry (Verisign)")
        << "gtld-registry.txt" << "com" << "whois.verisign-grs.com" << reg << domain
        << QStringList{"domain=example.com",
                       "registrar_whois_server=whois.registrar.example",
                       "registrar_url=http://www.registrar.example",
                       "updated=2024-08-14T07:01:34Z",
                       "created=1995-08-14T04:00:00Z",
                       "expires=2028-09-13T07:00:00Z",
                       "registrar=Example Registrar, Inc.",
                       "registrar_iana_id=9999",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+1.5555550100",
                       "status=clientDeleteProhibited|clientTransferProhibited|clientUpdateProhibited",
                       "name_servers=a.iana-servers.net|b.iana-servers.net",
                       "dnssec=signed"};
    // Contact fields split here: name, city and email come out redacted, while the organization,
    // state and country stay as disclosed values.
    QTest::newRow("gTLD registrar, redacted contacts")
        << "gtld-registrar.txt" << "org" << "whois.registrar.example" << reg << domain
        << QStringList{"domain=example.org",
                       "registrar_whois_server=whois.registrar.example",
                       "registrar_url=https://www.registrar.example",
                       "updated=2026-01-10T18:22:31Z",
                       "created=2001-03-21T10:00:00Z",
                       "expires=2027-03-21T10:00:00Z",
                       "registrar=Example Registrar, LLC",
                       "registrar_iana_id=9998",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+1.5555550101",
                       "status=clientTransferProhibited|autoRenewPeriod",
                       "registrant_name=(redacted)",
                       "registrant_organization=Example Charity Foundation",
                       "registrant_city=(redacted)",
                       "registrant_state=Nordrhein-Westfalen",
                       "registrant_country=DE",
                       "registrant_email=(redacted)",
                       "name_servers=ns1.example.org|ns2.example.org",
                       "dnssec=unsigned"};
    // The privacy service's organization name is kept as data, matching the placeholders rows
    // where that same text is not a placeholder.
    QTest::newRow("gTLD registrar, privacy service and masking")
        << "gtld-registrar-privacy.txt" << "net" << "whois.registrar.example" << reg << domain
        << QStringList{"domain=example.net",
                       "registrar_whois_server=whois.registrar.example",
                       "registrar_url=http://www.registrar.example",
                       "updated=2025-12-01T08:00:00Z",
                       "created=2010-06-30T15:04:05Z",
                       "expires=2027-06-30T15:04:05Z",
                       "registrar=Example Registrar Ltd",
                       "registrar_iana_id=9997",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+44.2079460000",
                       "status=clientTransferProhibited",
                       "registrant_name=(redacted)",
                       "registrant_organization=Contact Privacy Inc. Customer 0123456789",
                       "registrant_city=(redacted)",
                       "registrant_state=(redacted)",
                       "registrant_country=GB",
                       "registrant_email=(redacted)",
                       "name_servers=ns1.example.net|ns2.example.net",
                       "dnssec=unsigned"};
    // A creation date the reader cannot turn into a date becomes an unread entry instead of a
    // created fact. The other dates here carry no time and stay date-only, e.g.
    // "expires=2028-03-21".
    QTest::newRow(".uk Nominet")
        << "uk.txt" << "uk" << "whois.nic.uk" << reg << domain
        << QStringList{"domain=example.co.uk",
                       "registrar=Example Registrar Ltd",
                       "registrar_url=https://www.registrar.example",
                       "unread:created=before Aug-1996",
                       "expires=2028-03-21",
                       "updated=2026-02-20",
                       "status=Registered until expiry date.",
                       "name_servers=ns1.example.net|ns2.example.net|ns3.example.net",
                       "dnssec=signed"};
    // Only five facts are expected, so any registrant or registrar value the reader invented from
    // this answer would fail the row.
    QTest::newRow(".de DENIC")
        << "de.txt" << "de" << "whois.denic.de" << reg << domain
        << QStringList{"domain=example.de", "name_servers=ns1.example.net|ns2.example.net", "dnssec=signed",
                       "status=connect", "updated=2020-03-03T09:00:00Z"};
    // The domain is expected lowercased, and the status value stays in the registry's own
    // capitals, "ACTIVE".
    QTest::newRow(".fr AFNIC")
        << "fr.txt" << "fr" << "whois.nic.fr" << reg << domain
        << QStringList{"domain=example.fr",
                       "status=ACTIVE",
                       "registrar=EXAMPLE REGISTRAR SAS",
                       "expires=2027-04-02T09:13:15Z",
                       "created=2006-04-02T09:13:15Z",
                       "updated=2026-03-20T08:01:00Z",
                       "name_servers=ns1.example.fr|ns2.example.net",
                       "registrant_name=Exemple SARL",
                       "registrant_country=FR",
                       "registrant_email=holder@example.fr"};
    // Dates without a time part stay as plain dates instead of gaining a midnight time.
    QTest::newRow(".nl SIDN")
        << "nl.txt" << "nl" << "whois.domain-registry.nl" << reg << domain
        << QStringList{"domain=example.nl",
                       "status=active",
                       "registrar=Example Registrar B.V.",
                       "dnssec=signed",
                       "name_servers=ns1.example.nl|ns2.example.nl",
                       "created=1999-01-01",
                       "updated=2025-10-10"};
    // The registrant name is redacted, but no email fact is expected at all, so a redacted line
    // must not be invented for fields the answer lacks.
    QTest::newRow(".eu EURid")
        << "eu.txt" << "eu" << "whois.eu" << reg << domain
        << QStringList{"domain=example.eu",
                       "registrant_name=(redacted)",
                       "registrar=Example Registrar GmbH",
                       "registrar_url=https://www.registrar.example",
                       "name_servers=ns1.example.eu|ns2.example.eu|ns3.example.net",
                       "dnssec=signed"};
    // One answer mixes forms: created and updated carry times, while expires stays date-only,
    // "2027-04-21".
    QTest::newRow(".it Registro")
        << "it.txt" << "it" << "whois.nic.it" << reg << domain
        << QStringList{"domain=example.it",
                       "status=ok",
                       "dnssec=unsigned",
                       "created=1999-12-31T23:00:00Z",
                       "updated=2023-07-16T22:54:05Z",
                       "expires=2027-04-21",
                       "registrant_organization=Esempio S.p.A.",
                       "registrar=Example Registrar S.r.l.",
                       "registrar_url=https://www.registrar.example",
                       "name_servers=ns1.example.it|ns2.example.it"};
    // Dates keep the precision they were written in: created and expires are dates, updated has a
    // time.
    QTest::newRow(".jp JPRS")
        << "jp.txt" << "jp" << "whois.jprs.jp" << reg << domain
        << QStringList{"domain=example.jp",
                       "registrant_name=Example Co., Ltd.",
                       "name_servers=ns1.example.jp|ns2.example.jp",
                       "created=2001-05-22",
                       "expires=2027-05-31",
                       "status=Active",
                       "updated=2026-05-31T16:05:04Z"};
    // A two-label tld, "co.jp", is passed. The holder is expected as organization, not name,
    // unlike the plain "jp" row above.
    QTest::newRow(".co.jp JPRS lettered")
        << "jp-cojp.txt" << "co.jp" << "whois.jprs.jp" << reg << domain
        << QStringList{"domain=example.co.jp",
                       "registrant_organization=Example Kabushiki Kaisha",
                       "name_servers=ns1.example.co.jp|ns2.example.co.jp",
                       "expires=2027-05-31",
                       "created=2001-05-22",
                       "updated=2026-05-31T16:05:04Z"};
    // Non-Latin values must come through unchanged, which depends on fixture reading the file as
    // UTF-8.
    QTest::newRow(".cn CNNIC")
        << "cn.txt" << "cn" << "whois.cnnic.cn" << reg << domain
        << QStringList{"domain=example.cn",
                       "status=clientTransferProhibited|serverDeleteProhibited",
                       "registrant_name=示例科技有限公司",
                       "registrant_email=holder@example.cn",
                       "registrar=示例注册服务机构",
                       "name_servers=ns1.example.cn|ns2.example.cn",
                       "created=2003-03-17T04:20:05Z",
                       "expires=2027-03-17T04:48:36Z",
                       "dnssec=unsigned"};
    // Three status values are joined in the reader's order: "REGISTERED|DELEGATED|VERIFIED".
    QTest::newRow(".ru TCI")
        << "ru.txt" << "ru" << "whois.tcinet.ru" << reg << domain
        << QStringList{"domain=example.ru",
                       "name_servers=ns1.example.ru|ns2.example.net",
                       "status=REGISTERED|DELEGATED|VERIFIED",
                       "registrant_organization=Example LLC",
                       "registrar=EXAMPLE-RU",
                       "created=2004-03-04T21:00:00Z",
                       "expires=2027-03-31T21:00:00Z"};
    // The tld passed is "com.br". The status "published" is kept as written.
    QTest::newRow(".br registro.br")
        << "br.txt" << "com.br" << "whois.registro.br" << reg << domain
        << QStringList{"domain=example.com.br",
                       "registrant_organization=Exemplo Comercio Ltda",
                       "registrant_email=owner@example.com.br",
                       "name_servers=ns1.example.com.br|ns2.example.com.br",
                       "dnssec=signed",
                       "created=1998-01-01",
                       "updated=2025-05-05",
                       "expires=2027-01-01",
                       "status=published"};
    // registrar_whois_server here equals the server that was queried; it is expected anyway,
    // because it was read from the answer.
    QTest::newRow(".au auDA")
        << "au.txt" << "com.au" << "whois.auda.org.au" << reg << domain
        << QStringList{"domain=example.com.au",
                       "registrar_whois_server=whois.auda.org.au",
                       "registrar_url=https://www.registrar.example",
                       "updated=2026-06-01T02:03:04Z",
                       "registrar=Example Registrar Pty Ltd",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+61.200000000",
                       "status=serverRenewProhibited",
                       "registrant_name=(redacted)",
                       "registrant_organization=Example Pty Ltd",
                       "name_servers=ns1.example.com.au|ns2.example.com.au",
                       "dnssec=unsigned"};
    QTest::newRow(".ca CIRA")
        << "ca.txt" << "ca" << "whois.cira.ca" << reg << domain
        << QStringList{"domain=example.ca",
                       "registrar_whois_server=whois.ca.fury.ca",
                       "registrar_url=www.registrar.example",
                       "updated=2026-02-01T17:23:21Z",
                       "created=2000-10-16T16:15:00Z",
                       "expires=2027-11-24T05:00:00Z",
                       "registrar=Example Registrar Inc.",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+1.5555550102",
                       "status=clientTransferProhibited",
                       "registrant_name=(redacted)",
                       "registrant_country=(redacted)",
                       "registrant_email=(redacted)",
                       "name_servers=ns1.example.ca|ns2.example.ca",
                       "dnssec=signed"};
    // No status, updated or expires facts are expected, so the form must not fill them from other
    // lines.
    QTest::newRow(".ch SWITCH")
        << "ch.txt" << "ch" << "whois.nic.ch" << reg << domain
        << QStringList{"domain=example.ch", "registrant_name=Beispiel AG", "registrar=Example Registrar GmbH",
                       "dnssec=signed", "created=1998-04-01", "name_servers=ns1.example.ch|ns2.example.net"};
    // Two status values, "active|serverUpdateProhibited", and dates without a time.
    QTest::newRow(".se IIS")
        << "se.txt" << "se" << "whois.iis.se" << reg << domain
        << QStringList{"domain=example.se",
                       "status=active|serverUpdateProhibited",
                       "created=1997-03-04",
                       "updated=2026-02-27",
                       "expires=2027-03-10",
                       "name_servers=ns1.example.se|ns2.example.se",
                       "dnssec=signed",
                       "registrar=Example Registrar AB"};
    // Here registrar_url again stays without a scheme, while the dates are converted to times
    // ending in Z.
    QTest::newRow(".fi Traficom")
        << "fi.txt" << "fi" << "whois.fi" << reg << domain
        << QStringList{"domain=example.fi",
                       "status=Registered",
                       "created=1990-12-31T22:00:00Z",
                       "expires=2027-09-01T07:38:46Z",
                       "updated=2024-06-12T09:51:59Z",
                       "name_servers=ns1.example.fi|ns2.example.fi",
                       "dnssec=unsigned",
                       "registrant_name=Esimerkki Oy",
                       "registrant_city=Helsinki",
                       "registrant_country=FI",
                       "registrar=Example Registrar Oy",
                       "registrar_url=www.registrar.example"};
    // No registrant facts are expected in this row, only registrar, dates and name servers.
    QTest::newRow(".pl NASK")
        << "pl.txt" << "pl" << "whois.dns.pl" << reg << domain
        << QStringList{"domain=example.pl",
                       "name_servers=ns1.example.pl|ns2.example.pl",
                       "created=2000-01-01T12:00:00Z",
                       "updated=2025-12-01T07:15:00Z",
                       "expires=2027-01-01T12:00:00Z",
                       "dnssec=unsigned",
                       "registrar=Example Registrar Sp. z o.o."};
    // The registrar appears as a handle, "REG-EXAMPLE". expires is date-only while the other dates
    // carry times. Name and organization are both expected.
    QTest::newRow(".cz FRED")
        << "cz.txt" << "cz" << "whois.nic.cz" << reg << domain
        << QStringList{"domain=example.cz",
                       "registrar=REG-EXAMPLE",
                       "created=1997-04-15T00:00:00Z",
                       "updated=2024-09-20T08:19:53Z",
                       "expires=2028-03-31",
                       "dnssec=signed",
                       "registrant_organization=Priklad s.r.o.",
                       "registrant_name=Jan Priklad",
                       "name_servers=ns1.example.cz|ns2.example.net"};
    // The email is redacted while the organization and country stay disclosed in the same answer.
    QTest::newRow(".at nic.at")
        << "at.txt" << "at" << "whois.nic.at" << reg << domain
        << QStringList{"domain=example.at",
                       "registrar=Example Registrar GmbH",
                       "name_servers=ns1.example.at|ns2.example.net",
                       "updated=2020-03-04T09:11:12Z",
                       "registrant_organization=Beispiel GmbH",
                       "registrant_country=AT",
                       "registrant_email=(redacted)"};
    // A status reading "NOT AVAILABLE" sits in a registered answer; it stays a status value and
    // must not change the registration verdict.
    QTest::newRow(".be DNS Belgium")
        << "be.txt" << "be" << "whois.dns.be" << reg << domain
        << QStringList{"domain=example.be",
                       "status=NOT AVAILABLE|clientTransferProhibited",
                       "created=2000-12-12",
                       "registrant_name=(redacted)",
                       "registrar=Example Registrar NV",
                       "registrar_url=https://www.registrar.example",
                       "name_servers=ns1.example.be|ns2.example.net",
                       "dnssec=signed"};
    // The country is expected as the two-letter code "DK".
    QTest::newRow(".dk Punktum")
        << "dk.txt" << "dk" << "whois.punktum.dk" << reg << domain
        << QStringList{"domain=example.dk",
                       "created=1998-09-23",
                       "expires=2027-09-30",
                       "dnssec=signed",
                       "status=Active",
                       "registrant_name=Eksempel ApS",
                       "registrant_country=DK",
                       "name_servers=ns1.example.dk|ns2.example.net"};
    // The registrar is a handle, "REG123-NORID". No name servers are expected in this row.
    QTest::newRow(".no Norid")
        << "no.txt" << "no" << "whois.norid.no" << reg << domain
        << QStringList{"domain=example.no", "registrar=REG123-NORID", "dnssec=signed", "created=1999-11-15",
                       "updated=2026-01-07"};
    // Registrant name and country are disclosed while the email is redacted.
    QTest::newRow(".ee")
        << "ee.txt" << "ee" << "whois.tld.ee" << reg << domain
        << QStringList{"domain=example.ee",
                       "status=ok",
                       "created=2010-07-04T07:23:36Z",
                       "updated=2025-07-04T07:23:36Z",
                       "expires=2027-07-07",
                       "registrant_name=Naidis OÜ",
                       "registrant_country=EE",
                       "registrant_email=(redacted)",
                       "registrar=Example Registrar AS",
                       "registrar_url=https://www.registrar.example",
                       "name_servers=ns1.example.ee|ns2.example.net",
                       "dnssec=signed"};
    // Six facts and no dates: the form must not invent any date fact.
    QTest::newRow(".lv NIC.LV")
        << "lv.txt" << "lv" << "whois.nic.lv" << reg << domain
        << QStringList{"domain=example.lv", "status=active", "registrant_name=Piemers SIA", "registrant_country=LV",
                       "registrar=Example Registrar SIA", "name_servers=ns1.example.lv|ns2.example.net"};
    // The status "registered" is kept as a value, next to date-only created and expires.
    QTest::newRow(".lt DOMREG")
        << "lt.txt" << "lt" << "whois.domreg.lt" << reg << domain
        << QStringList{"domain=example.lt",
                       "status=registered",
                       "created=2003-05-06",
                       "expires=2027-05-07",
                       "registrar=Example Registrar, UAB",
                       "registrar_url=https://www.registrar.example",
                       "name_servers=ns1.example.lt|ns2.example.net"};
    // The registrant name keeps its non-ASCII letter, "Dæmi ehf.".
    QTest::newRow(".is ISNIC")
        << "is.txt" << "is" << "whois.isnic.is" << reg << domain
        << QStringList{"domain=example.is",
                       "name_servers=ns1.example.is|ns2.example.net",
                       "dnssec=unsigned",
                       "created=1999-06-25",
                       "expires=2027-06-25",
                       "registrant_name=Dæmi ehf.",
                       "registrant_email=holder@example.is"};
    // The expiry has a time, "2027-03-02T23:59:00Z", while created sits at midnight; both come out
    // with times.
    QTest::newRow(".pt DNS.PT")
        << "pt.txt" << "pt" << "whois.dns.pt" << reg << domain
        << QStringList{"domain=example.pt",
                       "status=Registered",
                       "created=2000-02-01T00:00:00Z",
                       "expires=2027-03-02T23:59:00Z",
                       "registrant_name=Exemplo Lda",
                       "registrant_email=owner@example.pt",
                       "name_servers=ns1.example.pt|ns2.example.net"};
    // The single status value "UpdateProhibited" is kept as written.
    QTest::newRow(".ro ROTLD")
        << "ro.txt" << "ro" << "whois.rotld.ro" << reg << domain
        << QStringList{"domain=example.ro",
                       "created=2001-06-19",
                       "expires=2027-06-19",
                       "registrar=Example Registrar SRL",
                       "registrar_url=https://www.registrar.example",
                       "dnssec=unsigned",
                       "name_servers=ns1.example.ro|ns2.example.net",
                       "status=UpdateProhibited"};
    // The expected values are the English ones, so a reader that took facts from the answer's
    // other-language block would fail this row.
    QTest::newRow(".kr KISA, English block preferred")
        << "kr.txt" << "kr" << "whois.kr" << reg << domain
        << QStringList{"domain=example.kr",
                       "registrant_name=Example Co., Ltd.",
                       "created=2007-05-28",
                       "updated=2022-04-20",
                       "expires=2027-05-28",
                       "registrar=Example Registrar Inc.",
                       "dnssec=unsigned",
                       "name_servers=ns1.example.kr|ns2.example.net"};
    QTest::newRow(".tw TWNIC")
        << "tw.txt" << "tw" << "whois.twnic.net.tw" << reg << domain
        << QStringList{"domain=example.tw",
                       "status=clientTransferProhibited|clientUpdateProhibited",
                       "registrant_name=Example Taiwan Co., Ltd.",
                       "expires=2026-12-31T16:00:00Z",
                       "created=2000-01-01T01:30:00Z",
                       "name_servers=ns1.example.tw|ns2.example.net",
                       "registrar=Example Registrar Corp.",
                       "registrar_url=http://www.registrar.example/"};
    // The tld passed is "com.hk". The holder is expected as organization, with country and email.
    QTest::newRow(".hk HKIRC")
        << "hk.txt" << "com.hk" << "whois.hkirc.hk" << reg << domain
        << QStringList{"domain=example.com.hk",
                       "status=Active",
                       "dnssec=unsigned",
                       "registrar=Example Registrar Limited",
                       "registrant_organization=EXAMPLE LIMITED",
                       "registrant_country=HK",
                       "registrant_email=holder@example.com.hk",
                       "created=2000-04-05",
                       "expires=2027-04-06",
                       "name_servers=ns1.example.com.hk|ns2.example.net"};
    // The registrar name stays in capitals. Dates come out with times in Z.
    QTest::newRow(".sg SGNIC")
        << "sg.txt" << "com.sg" << "whois.sgnic.sg" << reg << domain
        << QStringList{"registrar=EXAMPLE REGISTRAR PTE LTD",
                       "domain=example.com.sg",
                       "created=2000-01-01T04:00:00Z",
                       "updated=2026-02-02T01:00:00Z",
                       "expires=2027-12-31T16:00:00Z",
                       "status=ok",
                       "registrant_name=EXAMPLE PTE LTD",
                       "name_servers=ns1.example.com.sg|ns2.example.net",
                       "dnssec=unsigned"};
    // City and state are kept as written, next to the country code "MX".
    QTest::newRow(".mx NIC México")
        << "mx.txt" << "com.mx" << "whois.mx" << reg << domain
        << QStringList{"domain=example.com.mx",
                       "created=2000-01-10",
                       "expires=2027-01-09",
                       "updated=2026-01-11",
                       "registrar=Example Registrar S.A. de C.V.",
                       "registrar_url=http://www.registrar.example",
                       "registrant_name=Ejemplo S.A. de C.V.",
                       "registrant_city=Monterrey",
                       "registrant_state=Nuevo Leon",
                       "registrant_country=MX",
                       "name_servers=ns1.example.com.mx|ns2.example.net"};
    // The registrar value is the short token "nicar".
    QTest::newRow(".ar NIC Argentina")
        << "ar.txt" << "com.ar" << "whois.nic.ar" << reg << domain
        << QStringList{"domain=example.com.ar",
                       "registrar=nicar",
                       "created=2010-01-01T15:00:00Z",
                       "updated=2025-02-03T07:05:06Z",
                       "expires=2027-01-01T03:00:00Z",
                       "registrant_name=EJEMPLO S.A.",
                       "name_servers=ns1.example.com.ar|ns2.example.net"};
    // Name and organization both carry the same text, and both are expected.
    QTest::newRow(".cl NIC Chile")
        << "cl.txt" << "cl" << "whois.nic.cl" << reg << domain
        << QStringList{"domain=example.cl",
                       "registrant_name=Ejemplo SpA",
                       "registrant_organization=Ejemplo SpA",
                       "registrar=Example Registrar Chile",
                       "registrar_url=https://www.registrar.example",
                       "created=2003-01-10T21:00:00Z",
                       "expires=2027-01-10T21:00:00Z",
                       "name_servers=ns1.example.cl|ns2.example.net"};
    // Only six facts, with date-only created and expires.
    QTest::newRow(".tr TRABIS")
        << "tr.txt" << "com.tr" << "whois.trabis.gov.tr" << reg << domain
        << QStringList{"domain=example.com.tr", "registrant_name=Ornek A.S.", "registrar=Example Registrar A.S.",
                       "name_servers=ns1.example.com.tr|ns2.example.net", "created=2000-01-01",
                       "expires=2027-12-31"};
    // "ok" appears next to a prohibition status; both are kept, in reader order.
    QTest::newRow(".ua Hostmaster")
        << "ua.txt" << "com.ua" << "whois.ua" << reg << domain
        << QStringList{"domain=example.com.ua",
                       "name_servers=ns1.example.com.ua|ns2.example.net",
                       "status=clientDeleteProhibited|ok",
                       "created=1999-12-31T22:00:00Z",
                       "updated=2025-06-01T07:00:00Z",
                       "expires=2026-12-31T22:00:00Z",
                       "registrar=Example Registrar LLC",
                       "registrar_url=https://www.registrar.example",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+380.440000000",
                       "registrant_name=(redacted)",
                       "registrant_email=(redacted)",
                       "registrant_country=UA"};
    // A free-text status, "Transfer Locked", is kept as one value.
    QTest::newRow(".il ISOC-IL")
        << "il.txt" << "co.il" << "whois.isoc.org.il" << reg << domain
        << QStringList{"domain=example.co.il",
                       "registrant_name=Dugma Ltd",
                       "name_servers=ns1.example.co.il|ns2.example.net",
                       "expires=2028-02-01",
                       "dnssec=unsigned",
                       "status=Transfer Locked",
                       "updated=2025-01-01",
                       "created=2000-01-01",
                       "registrar=Example Registrar Ltd",
                       "registrar_url=https://www.registrar.example"};
    // Registrant city, state and country are disclosed while the email is redacted.
    QTest::newRow(".za ZACR")
        << "za.txt" << "co.za" << "whois.registry.net.za" << reg << domain
        << QStringList{"domain=example.co.za",
                       "registrar_url=https://www.registrar.example",
                       "updated=2026-04-01T10:00:00Z",
                       "created=1997-03-01T00:00:00Z",
                       "expires=2027-03-01T00:00:00Z",
                       "registrar=Example Registrar (Pty) Ltd",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+27.110000000",
                       "status=ok",
                       "registrant_name=Voorbeeld (Pty) Ltd",
                       "registrant_city=Johannesburg",
                       "registrant_state=Gauteng",
                       "registrant_country=ZA",
                       "registrant_email=(redacted)",
                       "name_servers=ns1.example.co.za|ns2.example.net",
                       "dnssec=unsigned"};
    // Both name and organization are redacted, and the country "NZ" stays.
    QTest::newRow(".nz InternetNZ")
        << "nz.txt" << "co.nz" << "whois.irs.net.nz" << reg << domain
        << QStringList{"domain=example.co.nz",
                       "registrar_url=https://www.registrar.example",
                       "updated=2026-03-04T05:06:07Z",
                       "created=2022-11-20T00:00:00Z",
                       "registrar=Example Registrar NZ Limited",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+64.90000000",
                       "status=ok",
                       "registrant_name=(redacted)",
                       "registrant_organization=(redacted)",
                       "registrant_country=NZ",
                       "name_servers=ns1.example.co.nz|ns2.example.net",
                       "dnssec=unsigned"};
    // registrar_whois_server equals the queried server, like the row with tld "com.au".
    QTest::newRow(".ie")
        << "ie.txt" << "ie" << "whois.weare.ie" << reg << domain
        << QStringList{"domain=example.ie",
                       "registrar_whois_server=whois.weare.ie",
                       "registrar_url=https://www.registrar.example",
                       "updated=2026-07-01T11:22:33Z",
                       "created=2000-02-03T00:00:00Z",
                       "expires=2027-02-03T14:00:00Z",
                       "registrar=Example Registrar Limited",
                       "registrar_abuse_email=abuse@registrar.example",
                       "registrar_abuse_phone=+353.10000000",
                       "status=clientTransferProhibited",
                       "registrant_name=Sampla Teoranta",
                       "name_servers=ns1.example.ie|ns2.example.net",
                       "dnssec=signed"};

    // Regional registries
    const auto net = ObjectKind::IpNetwork;
    // The address and AS rows pass an empty tld, so the form is chosen from the answer's shape and
    // the server, as formChoice checks.
    const auto as = ObjectKind::AutonomousSystem;
    // The answer holds two networks, and only the more specific one's range is expected. origin_as
    // carries two values joined in order.
    QTest::newRow("ARIN, two nets: the most specific")
        << "arin-two-nets.txt" << "" << "whois.arin.net" << reg << net
        << QStringList{"network_start=192.0.2.0",
                       "network_end=192.0.2.255",
                       "network_cidr=192.0.2.0/24",
                       "network_name=EXAMPLE-CUST",
                       "network_handle=NET-192-0-2-0-1",
                       "network_parent=NET-192-0-0-0-1",
                       "network_type=Reassigned",
                       "origin_as=AS64496|AS64497",
                       "holder_organization=Example Customer LLC",
                       "country=US",
                       "abuse_email=abuse@customer.example",
                       "created=2015-06-01",
                       "updated=2021-07-02"};
    // The AS range is kept as one string, "AS64496-AS64511", and as_handle names its first AS.
    QTest::newRow("ARIN AS range")
        << "arin-asn.txt" << "" << "whois.arin.net" << reg << as
        << QStringList{"as_range=AS64496-AS64511",  "as_name=EXAMPLE-AS",
                       "as_handle=AS64496",         "created=2001-02-03",
                       "updated=2024-05-06",        "holder_organization=Example Networks Inc.",
                       "country=US",                "abuse_email=noc@networks.example"};
    // As with the two-network row, only the narrower inetnum's facts may appear: one start, one
    // end and one CIDR.
    QTest::newRow("RIPE, two inetnums: the most specific")
        << "ripe-two-inetnum.txt" << "" << "whois.ripe.net" << reg << net
        << QStringList{"network_start=192.0.2.0",
                       "network_end=192.0.2.255",
                       "network_cidr=192.0.2.0/24",
                       "network_name=EXAMPLE-CUSTOMER-NET",
                       "network_type=ASSIGNED PA",
                       "country=DE",
                       "holder_organization=Example Customer GmbH",
                       "abuse_email=abuse@customer.example",
                       "origin_as=AS64500",
                       "created=2015-03-04T05:06:07Z",
                       "updated=2023-08-09T10:11:12Z"};
    // A single AS gives an as_range holding just that AS, "AS64502".
    QTest::newRow("RIPE aut-num")
        << "ripe-autnum.txt" << "" << "whois.ripe.net" << reg << as
        << QStringList{"as_range=AS64502",
                       "as_name=EXAMPLE-AS",
                       "holder_organization=Example Autonomous Networks AB",
                       "abuse_email=abuse@as.example",
                       "created=2010-10-10T10:10:10Z",
                       "updated=2024-04-04T04:04:04Z"};
    // The CIDR is derived from the range: 2001:db8:1000:: to 2001:db8:1fff:ffff:... fixes 32 bits
    // plus the top 4 bits of the third group, giving /36.
    QTest::newRow("APNIC inet6num with irt")
        << "apnic.txt" << "" << "whois.apnic.net" << reg << net
        << QStringList{"network_start=2001:db8:1000::",
                       "network_end=2001:db8:1fff:ffff:ffff:ffff:ffff:ffff",
                       "network_cidr=2001:db8:1000::/36",
                       "network_name=EXAMPLE-AP-V6",
                       "network_type=ALLOCATED PORTABLE",
                       "country=AU",
                       "holder_organization=Example Pacific Pty Ltd",
                       "abuse_email=abuse@apnic-member.example",
                       "origin_as=AS64501",
                       "updated=2022-02-02T02:02:02Z"};
    // The CIDR follows from the range: .128 to .191 is 64 addresses, 2^6, so the prefix is 32 - 6
    // = 26. network_parent is a range text, not a handle, and no abuse email is expected.
    QTest::newRow("AFRINIC, no abuse contact, holder from descr")
        << "afrinic.txt" << "" << "whois.afrinic.net" << reg << net
        << QStringList{"network_start=192.0.2.128",        "network_end=192.0.2.191",
                       "network_cidr=192.0.2.128/26",      "network_name=EXAMPLE-AF-NET",
                       "holder_organization=Mfano Networks Ltd", "country=KE",
                       "network_type=ASSIGNED PA",         "network_parent=192.0.2.0 - 192.0.2.255"};
    QTest::newRow("LACNIC short prefix")
        << "lacnic.txt" << "" << "whois.lacnic.net" << reg << net
        << QStringList{"network_start=192.0.2.0",
                       "network_end=192.0.2.255",
                       "network_cidr=192.0.2.0/24",
                       "network_type=assigned",
                       "holder_organization=Ejemplo Telecomunicaciones S.A.",
                       "country=AR",
                       "abuse_email=abuse@example.com.ar",
                       "created=2005-01-01",
                       "updated=2020-02-02"};
}

// Parses one fixture and checks its facts, verdict, kind and evidence source against the row.
void TestWhoisFacts::answers()
{
    QFETCH(QString, file);
    QFETCH(QString, tld);
    QFETCH(QString, server);
    QFETCH(Registration, registration);
    QFETCH(ObjectKind, kind);
    QFETCH(QStringList, expected);
    // Lines are given to the reader untrimmed, as fixture split them.
    const QStringList lines = fixture(file);
    // Fails with the fixture path when the file could not be opened; an empty but present file
    // passes this check.
    QVERIFY2(!lines.isEmpty(), qPrintable(fixturePath(file)));
    // The server from the row goes into the base source, so the checks at 806 compare it with what
    // the row's server field says.
    const Record r = facts::readWhoisAnswer(lines, baseFor(server), tld);
    // Sorted, because describe sorts its output and QCOMPARE on lists is order-sensitive.
    expected.sort();
    const QStringList got = describe(r);
    // On a mismatch, every unexpected and every missing entry is printed first, where QCOMPARE
    // alone would report only the first differing index.
    if (got != expected) {
        for (const QString &g : got)
            if (!expected.contains(g))
                qWarning("unexpected: %s", qPrintable(g));
        for (const QString &e : expected)
            if (!got.contains(e))
                qWarning("missing:    %s", qPrintable(e));
    }
    // The actual assertion. Lists must be equal both in size and in each sorted entry.
    QCOMPARE(got, expected);
    QCOMPARE(r.registration, registration);
    QCOMPARE(r.kind, kind);
    // Every row here is a registered answer, so each must cite some evidence.
    QVERIFY(!r.evidence.isEmpty());
    // The evidence source carries the server from baseFor, which shows the verdict came from this
    // answer.
    QCOMPARE(r.evidenceSource.server, server);
}

// Builds one row per .txt file in the fixture directory, sorted by name, so every fixture added
// there is checked here too.
void TestWhoisFacts::sources_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tld");
    // An empty name makes fixturePath return the directory path itself.
    const QDir dir(fixturePath(QString()));
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        // completeBaseName drops ".txt": "jp-cojp.txt" gives "jp-cojp".
        const QString base = QFileInfo(name).completeBaseName();
        // These names mark the address-registry fixtures, which get an empty tld as in
        // answers_data.
        const bool network = base.startsWith(QLatin1String("arin")) || base.startsWith(QLatin1String("ripe"))
            || base == QLatin1String("apnic") || base == QLatin1String("afrinic") || base == QLatin1String("lacnic");
        // Network fixtures get no tld, gtld ones get "com", and the rest use the text before the
        // first dash. "jp-cojp" gives "jp" and "br" gives "br", which differ from the "co.jp" and
        // "com.br" used in answers_data.
        const QString tld = network ? QString() : base.startsWith(QLatin1String("gtld")) ? QStringLiteral("com") : base.section(QLatin1Char('-'), 0, 0);
        // The row name is the file name, so a failure points at the fixture.
        QTest::newRow(qPrintable(name)) << name << tld;
    }
}

// Every fact and unread date names the server and the very line it came from.
void TestWhoisFacts::sources()
{
    QFETCH(QString, file);
    QFETCH(QString, tld);
    const QStringList lines = fixture(file);
    // A port in the server and the role "registrar" differ from baseFor's defaults. The check
    // below then proves that the reader copies whatever the base holds.
    facts::Source base = baseFor(QStringLiteral("whois.example.net:4343"));
    base.role = QStringLiteral("registrar");
    const Record r = facts::readWhoisAnswer(lines, base, tld);
    // Every fixture must give at least one fact, whichever tld the name produced.
    QVERIFY(!r.isEmpty());
    auto check = [&](const facts::Source &s, const QString &what) {
        QVERIFY2(s.server == base.server && s.protocol == base.protocol && s.role == base.role, qPrintable(what));
        // QVERIFY2 returns from the lambda on failure, so the at() on the next line only runs with
        // an index in range.
        QVERIFY2(s.line >= 1 && s.line <= lines.size(), qPrintable(what));
        QVERIFY2(s.lineText == lines.at(s.line - 1).trimmed(), qPrintable(what + QLatin1String(": ") + s.lineText));
    };
    // Every value of every key is checked, not just the first one.
    for (Key k : r.keys())
        for (const facts::Fact &f : r.facts(k)) {
            // The key name labels the failure message.
            check(f.source, QString::fromLatin1(facts::keyName(k)));
            // A value is read from its line: the line holds it (modulo case and
            // the forms dates and names are normalised to) or holds its label.
            if (!f.redacted && k != Key::Created && k != Key::Updated && k != Key::Expires && k != Key::Dnssec
                && k != Key::Status && k != Key::NetworkStart && k != Key::NetworkEnd && k != Key::NetworkCidr
                && k != Key::AsRange && k != Key::OriginAs && k != Key::Country && k != Key::RegistrantCountry)
                QVERIFY2(f.source.lineText.contains(f.value, Qt::CaseInsensitive),
                         qPrintable(f.value + QLatin1String(" / ") + f.source.lineText));
        }
    // Unread dates carry sources too, and their raw text must appear in the cited line.
    for (const facts::Unread &u : r.unread) {
        check(u.source, QStringLiteral("unread"));
        QVERIFY(u.source.lineText.contains(u.text));
    }
    // Every fixture must cite an evidence line, so each is expected to reach a verdict with a
    // source.
    QVERIFY(r.evidenceSource.line >= 1);
}

// The first group must be taken for placeholders; the second holds real values that must not be.
// The empty string counts as no placeholder, and its row is named "empty" because a row needs a
// name.
void TestWhoisFacts::placeholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("placeholder");
    // The row name is the text itself. The list includes case variants and one with extra spaces,
    // "  redacted   for  privacy ", which must still count.
    for (const char *t :
         {"REDACTED FOR PRIVACY", "Redacted for privacy", "Redacted for Privacy Purposes", "REDACTED", "Data Protected",
          "Data Protected, Not Disclosed", "Not Disclosed", "NOT DISCLOSED!",
          "Not Disclosed - Visit www.internet.ee for webbased WHOIS", "GDPR Masked", "Statutory Masking Enabled",
          "Non-Public Data", "Data Redacted", "  redacted   for  privacy ",
          "Please query the RDDS service of the Registrar of Record identified in this output for information on how "
          "to contact the Registrant, Admin, or Tech contacts of the queried domain name.",
          "Not shown, please visit www.dnsbelgium.be for webbased whois.", "not published", "Ano Nymous",
          "Not Available From Registry", "Private Person"})
        QTest::newRow(t) << QString::fromUtf8(t) << true;
    // Disclosed values: a privacy service's name is data.
    for (const char *t : {"Contact Privacy Inc. Customer 0123456789", "Domains By Proxy, LLC",
                          "Privacy service provided by Withheld for Privacy ehf", "Redactor Media GmbH",
                          "Hidden Valley Farms", "Example Charity Foundation", ""})
        QTest::newRow(t[0] ? t : "empty") << QString::fromUtf8(t) << false;
}

// Tests the classifier on bare text, without any answer parsing around it.
void TestWhoisFacts::placeholders()
{
    QFETCH(QString, text);
    QFETCH(bool, placeholder);
    QCOMPARE(facts::isPlaceholder(text), placeholder);
}

// Placeholders in an answer become redacted facts, never values; other values stay.
void TestWhoisFacts::placeholderValues_data()
{
    // line is one labelled answer line; expected is the single fact it should yield, or empty for
    // none.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // A placeholder under a known label becomes the redacted fact for that key.
    QTest::newRow("name redacted") << "Registrant Name: REDACTED FOR PRIVACY" << "registrant_name=(redacted)";
    QTest::newRow("org GDPR masked") << "Registrant Organization: GDPR Masked" << "registrant_organization=(redacted)";
    QTest::newRow("state statutory masking") << "Registrant State/Province: Statutory Masking Enabled"
                                             << "registrant_state=(redacted)";
    QTest::newRow("city non-public") << "Registrant City: Non-Public Data" << "registrant_city=(redacted)";
    QTest::newRow("email notice") << "Registrant Email: Please query the RDDS service of the Registrar of Record "
                                     "identified in this output for information on how to contact the Registrant."
                                  << "registrant_email=(redacted)";
    // A web address in the email field is expected as redacted, though no URL appears in
    // placeholders_data.
    QTest::newRow("email web form") << "Registrant Email: https://www.registrar.example/contact/example.com"
                                    << "registrant_email=(redacted)";
    // A real address is kept as the value.
    QTest::newRow("email disclosed") << "Registrant Email: holder@example.com" << "registrant_email=holder@example.com";
    // Matches placeholders_data: a privacy service's name is data, not a placeholder.
    QTest::newRow("privacy service disclosed") << "Registrant Organization: Domains By Proxy, LLC"
                                               << "registrant_organization=Domains By Proxy, LLC";
    // A label with nothing after it yields no fact at all, neither a value nor a redaction.
    QTest::newRow("empty label is absent") << "Registrant Name: " << "";
    QTest::newRow("country redacted") << "Registrant Country: REDACTED FOR PRIVACY" << "registrant_country=(redacted)";
    // A country written by name is converted to its code: "Netherlands" gives "NL".
    QTest::newRow("country by name") << "Registrant Country: Netherlands" << "registrant_country=NL";
    // An unrecognised country name is kept as written instead of being dropped.
    QTest::newRow("country unknown kept") << "Registrant Country: Atlantis" << "registrant_country=Atlantis";
}

// Reads a two-line answer and checks only what the tested line adds.
void TestWhoisFacts::placeholderValues()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // The domain line comes first. Its fact, "domain=example.com" (lowercased from EXAMPLE.COM),
    // is removed at 915, leaving only the tested line's fact.
    const QStringList lines{QStringLiteral("Domain Name: EXAMPLE.COM"), line};
    QStringList got = describe(facts::readWhoisAnswer(lines, baseFor(QStringLiteral("whois.registrar.example")),
                                                      QStringLiteral("com")));
    got.removeAll(QStringLiteral("domain=example.com"));
    // An empty expected means the tested line must add nothing to the record.
    QCOMPARE(got, expected.isEmpty() ? QStringList() : QStringList{expected});
}

// Each row gives an answer, the verdict expected and the line the verdict must cite.
void TestWhoisFacts::verdicts_data()
{
    QTest::addColumn<QString>("tld");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<Registration>("registration");
    QTest::addColumn<QString>("evidenceLine"); // the line the verdict cites

    // Short names for the four verdicts used below.
    const auto free = Registration::NotRegistered;
    const auto limited = Registration::RateLimited;
    const auto unknown = Registration::Unknown;
    const auto reg = Registration::Registered;

    // Not found, as registries write it
    const struct {
        // An empty tld means no domain form is given, as in the address-registry rows.
        const char *tld;
        const char *text;
    } notFound[] = {
        {"com", "No match for \"EXAMPLE-FREE.COM\"."},
        {"uk", "    No match for \"example-free.co.uk\"."},
        {"no", "% No match"},
        {"jp", "No match!!"},
        {"cn", "No matching record."},
        {"scot", "% no matching objects found"},
        {"info", "NOT FOUND"},
        {"fr", "%% NOT FOUND"},
        {"ca", "Not found: example-free.ca"},
        {"ie", "Not found."},
        {"biz", "No Data Found"},
        {"app", "Domain not found."},
        {"xyz", "DOMAIN NOT FOUND"},
        {"de", "Status: free"},
        {"lv", "Status: free"},
        {"eu", "Status: AVAILABLE"},
        {"lt", "Status:\t\t\tavailable"},
        {"", "%ERROR:101: no entries found"},
        {"cz", "%ERROR:101: no entries found"},
        {"ws", "The queried object does not exist: example-free.ws."},
        {"ru", "No entries found for the selected source(s)."},
        {"is", "% No entries found for query \"example-free.is\"."},
        {"cl", "example-free.cl: no entries found."},
        {"pl", "No information available about domain name example-free.pl in the Registry NASK database."},
        {"hk", "The domain has not been registered."},
        {"tw", "No Found"},
        {"at", "% nothing found"},
        {"kz", "*** Nothing found for this query."},
        {"mx", "Object_Not_Found"},
        {"pe", "No Object Found"},
        {"ht", "Domain Status: No Object Found"},
        {"tr", "No match found for \"example-free.com.tr\""},
        {"ar", "El dominio no se encuentra registrado en NIC Argentina"},
        {"kr", "The requested domain was not found in the Registry or Registrar’s WHOIS Server."},
        {"nl", "example-free.nl is free"},
        {"online", "Domain example-free.online is available for registration"},
        {"pt", "example-free.pt no match"},
        {"se", "domain \"example-free.se\" not found"},
        {"il", "% No data was found to match the request criteria."},
        {"by", "Object does not exist"},
        {"ch", "We do not have an entry in our database matching your query."},
        {"nz", "query_status: 220 Available"},
        {"br", "% No match for domain \"example-free.com.br\""},
        {"bg", "Domain name example-free.bg does not exist in database!"},
        {"com", "The domain you requested is not known in Example Registrar's WHOIS database."},
        {"joburg", "Available"},
        {"kr", "Above domain name is not registered to KRNIC."},
        {"uk", "    This domain name has not been registered."},
        {"pe", "Status: Not Registered"},
    };
    // Each phrase is wrapped between a terms notice and a last-update line, so the reader must
    // find it among other lines. The expected evidence is the phrase trimmed, so the rows with
    // leading spaces must be cited without them. The tld keeps row names apart where texts repeat.
    for (const auto &n : notFound)
        QTest::newRow(qPrintable(QStringLiteral("not found %1: %2").arg(QLatin1String(n.tld), QString::fromUtf8(n.text))))
            << QString::fromLatin1(n.tld)
            << QStringLiteral("%% Terms of use: see the registry's site.\n\n") + QString::fromUtf8(n.text)
                   + QStringLiteral("\n\n>>> Last update of WHOIS database: 2026-12-17T10:00:00Z <<<")
            << free << QString::fromUtf8(n.text).trimmed();
    // .de echoes the name it was asked; the status still says free.
    QTest::newRow("DENIC echo and free") << "de" << "Domain: example-free.de\nStatus: free" << free << "Status: free";
    // The answer contains a domain line and an expiry date, yet the verdict must be free, citing
    // the first line.
    QTest::newRow("NASK free after release, though it looks like a record")
        << "pl"
        << "DOMAIN NAME:           example-free.pl after release from the queue, available for registration\n"
           "expiration date:       2027.01.01 13:00:00"
        << free
        << "DOMAIN NAME:           example-free.pl after release from the queue, available for registration";

    // Limits and refusals: never "not registered"
    const struct {
        // As in notFound, an empty tld means no domain form is given.
        const char *tld;
        const char *text;
    } limits[] = {
        {"", "%ERROR:201: access denied for 192.0.2.99"},
        {"", "%ERROR:201: access control limit reached for 192.0.2.99"},
        {"", "%ERROR:202: access control limit reached for 192.0.2.99"},
        {"", "% Queries from your IP address have passed the daily limit of controlled objects."},
        {"", "Query rate limit exceeded"},
        {"org", "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS"},
        {"org", "WHOIS QUERY RATE LIMIT EXCEEDED"},
        {"com", "Rate limit exceeded. Try again after: 24h0m0s"},
        {"com", "Maximum Daily connection limit reached. Lookup refused."},
        {"com", "WHOIS lookup refused for this IP range."},
        {"cn", "The query frequency too fast, please query later"},
        {"cn", "IP Address Has Reached Rate Limit"},
        {"ru", "You are not allowed to connect due to excessive querying of the WHOIS database."},
        {"cz", "Your connection limit exceeded. Please slow down and try again later."},
        {"com", "Number of allowed queries exceeded."},
        {"de", "% Error: 55000000002 Connection refused; access control limit reached."},
        {"uk", "Error for \"example.co.uk\". This proxy has exceeded its quota for forwarded WHOIS queries."},
        {"be", "-1: Excessive querying, grace period of 60 seconds. Maximum queries per hour exceeded"},
        {"lu", "Maximum query rate reached"},
        {"ch", "Requests of this client are not permitted. Please use https://www.nic.ch/whois/ for queries."},
        {"com", "Server busy, please try again later."},
        {"", "%ERROR:208: exceeded maximum connection limit"},
        {"", "%ERROR:306: connections exceeded"},
        {"com", "Access denied."},
        {"com", "Too many requests from your address."},
        {"com", "Too many connections"},
        {"be", "Excessive querying, grace period of 60 seconds."},
        {"be", "Maximum queries per hour reached."},
        {"com", "Limit exceeded"},
        {"com", "Your request was refused: maximum queries per hour from your network."},
    };
    // Each limit text is the whole answer and is also the expected evidence line.
    for (const auto &l : limits)
        QTest::newRow(qPrintable(QStringLiteral("limit %1: %2").arg(QLatin1String(l.tld), QString::fromUtf8(l.text))))
            << QString::fromLatin1(l.tld) << QString::fromUtf8(l.text) << limited << QString::fromUtf8(l.text);
    // The RIPE refusal comes with a not-found line: still a limit.
    QTest::newRow("limit beats not found")
        << "" << "%ERROR:201: access denied for 192.0.2.99\n%\n%ERROR:101: no entries found" << limited
        << "%ERROR:201: access denied for 192.0.2.99";

    // Phrases inside notices and comments of a registered answer
    QTest::newRow("not-found words inside a notice")
        << "com"
        << "Domain Name: EXAMPLE.COM\nRegistrar: Example Registrar, Inc.\nCreation Date: 1995-08-14T04:00:00Z\n"
           "TERMS OF USE: if a name is not found here, the registry answers No match for it.\n"
           "No match for a name in this notice means nothing."
        << reg << "Domain Name: EXAMPLE.COM";
    // An address answer whose first line is a comment saying "No abuse contact registered" must
    // still be registered, citing the inetnum line.
    QTest::newRow("RIPE: no abuse contact registered")
        << "" << "% No abuse contact registered for 192.0.2.0 - 192.0.2.255\n\ninetnum: 192.0.2.0 - 192.0.2.255\nnetname: EX"
        << reg << "inetnum: 192.0.2.0 - 192.0.2.255";
    // Limit words inside a registered answer's notice must not turn it into RateLimited.
    QTest::newRow("limit words in a registered answer's notice")
        << "com"
        << "Domain Name: EXAMPLE.COM\nRegistrar: Example Registrar, Inc.\n"
           "Rate limit exceeded queries are refused; please try again later."
        << reg << "Domain Name: EXAMPLE.COM";

    // Nothing to go on
    QTest::newRow("empty answer") << "com" << "" << unknown << "";
    // Only comment lines: no verdict, and no evidence.
    QTest::newRow("notice only") << "com" << "% This is a WHOIS server.\n% Use is restricted." << unknown << "";
    // The same phrase in the middle of a line is not a verdict. Phrases count only where a line
    // begins, after leading spaces as in the indented rows.
    QTest::newRow("phrase not at a line's start")
        << "com" << "The server says: No match for \"EXAMPLE.COM\"." << unknown << "";
}

// Runs the reader on one answer and checks the verdict and, when a line is given, its evidence.
void TestWhoisFacts::verdicts()
{
    QFETCH(QString, tld);
    QFETCH(QString, answer);
    QFETCH(Registration, registration);
    QFETCH(QString, evidenceLine);
    // Splitting on '\n' turns the empty answer into one empty line, not an empty list.
    const QStringList lines = answer.split(QLatin1Char('\n'));
    const QString server = QStringLiteral("whois.example.net");
    const Record r = facts::readWhoisAnswer(lines, baseFor(server), tld);
    QCOMPARE(r.registration, registration);
    // An empty evidenceLine means no evidence is expected; the return skips the source checks,
    // which would fail on an empty source.
    if (evidenceLine.isEmpty()) {
        QVERIFY(r.evidence.isEmpty());
        return;
    }
    // The cited line is stored trimmed, so it is compared with the trimmed expectation.
    QCOMPARE(r.evidenceSource.lineText, evidenceLine.trimmed());
    QCOMPARE(r.evidenceSource.server, server);
    QVERIFY(r.evidenceSource.line >= 1);
    // The evidence text ends with the cited line, whatever prefix the verdict adds.
    QVERIFY2(r.evidence.endsWith(evidenceLine.trimmed()), qPrintable(r.evidence));
    // A not-registered verdict quotes the server, e.g. "the server answered: Status: free".
    if (registration == Registration::NotRegistered)
        QVERIFY(r.evidence.startsWith(QLatin1String("the server answered: ")));
    // A limit verdict starts with the server's name, here "whois.example.net". Registered and
    // Unknown verdicts are checked only by their ending.
    if (registration == Registration::RateLimited)
        QVERIFY(r.evidence.startsWith(server));
}

// Each row gives tld, server and the answer's first lines, and the form name whoisFormName must
// pick.
void TestWhoisFacts::formChoice_data()
{
    QTest::addColumn<QString>("tld");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("form");
    // A two-label tld is matched by its last label: "co.uk" gives "uk".
    QTest::newRow("tld") << "co.uk" << "whois.example.net" << "" << "uk";
    // A leading dot and capitals are ignored: ".DE" gives "de".
    QTest::newRow("tld with dot") << ".DE" << "" << "" << "de";
    // A non-ASCII tld maps to its form too, here "ru".
    QTest::newRow("IDN tld") << "рф" << "" << "" << "ru";
    // A generic tld and an unknown one both fall back to "icann".
    QTest::newRow("gTLD") << "com" << "whois.verisign-grs.com" << "" << "icann";
    QTest::newRow("unknown tld") << "example" << "" << "" << "icann";
    // With no tld, the server picks the form, and its port is ignored: "whois.nic.fr:43" gives
    // "fr".
    QTest::newRow("server with port") << "" << "whois.nic.fr:43" << "" << "fr";
    // An RPSL-shaped first line picks "rpsl" even on a server that gives no form of its own.
    QTest::newRow("RPSL shape") << "" << "whois.example.net" << "inetnum: 192.0.2.0 - 192.0.2.255" << "rpsl";
    QTest::newRow("ARIN shape") << "" << "" << "NetRange: 192.0.2.0 - 192.0.2.255" << "arin";
    // A short-prefix inetnum followed by an owner line gives "lacnic", not "rpsl".
    QTest::newRow("LACNIC shape") << "" << "" << "inetnum: 192.0.2/24\nowner: Example" << "lacnic";
    // The answer's shape wins over a server that alone would map to a country form.
    QTest::newRow("shape beats the server (an NIR on a ccTLD's host)")
        << "" << "whois.registro.br" << "inetnum: 192.0.2/24\nowner: Example" << "lacnic";
    // An error line has no shape, so the server alone decides, giving "rpsl".
    QTest::newRow("RIR server without a shape") << "" << "whois.ripe.net" << "%ERROR:101: no entries found"
                                                << "rpsl";
}

// firstLine is split on '\n', so the two-line rows reach the function as two lines, and an empty
// one as [""].
void TestWhoisFacts::formChoice()
{
    QFETCH(QString, tld);
    QFETCH(QString, server);
    QFETCH(QString, firstLine);
    QFETCH(QString, form);
    QCOMPARE(facts::whoisFormName(firstLine.split(QLatin1Char('\n')), baseFor(server), tld), form);
}

// Lines as servers send them, with CR before LF.
void TestWhoisFacts::carriageReturns()
{
    // Uses one fixture as the baseline answer, without carriage returns.
    QStringList lines = fixture(QStringLiteral("gtld-registry.txt"));
    QStringList crlf;
    // Appends '\r' to each line, as a server ending lines with CRLF leaves it after splitting on
    // '\n'.
    for (const QString &l : lines)
        crlf << l + QLatin1Char('\r');
    const auto base = baseFor(QStringLiteral("whois.verisign-grs.com"));
    // Both reads use the same base and tld, so any difference can only come from the '\r'.
    const Record plain = facts::readWhoisAnswer(lines, base, QStringLiteral("com"));
    const Record withCr = facts::readWhoisAnswer(crlf, base, QStringLiteral("com"));
    // The carriage returns must change no fact, no redaction and no unread entry.
    QCOMPARE(describe(withCr), describe(plain));
    // The value itself carries no trailing '\r': it is exactly "example.com".
    QCOMPARE(withCr.value(Key::Domain), QStringLiteral("example.com"));
    // The cited line text is stored trimmed, and trimming removes the '\r' as whitespace.
    QVERIFY(!withCr.facts(Key::Domain).first().source.lineText.contains(QLatin1Char('\r')));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, so no GUI is needed to run these
// tests.
QTEST_GUILESS_MAIN(TestWhoisFacts)
#include "tst_whoisfacts.moc"
