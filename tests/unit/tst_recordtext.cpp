// The record for a reader (--summary) and as the JSON line.
#include <QJsonDocument>
#include <QtTest>

#include "core/factrecord.h"
#include "engine/recordtext.h"

class TestRecordText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void distances_data();
    void distances();
    void summaries_data();
    void summaries();
    void json_data();
    void json();
};

namespace {

const QDate today(2026, 12, 17);

facts::Source src(const QString &server, const QString &protocol, int line = 0)
{
    facts::Source s;
    s.server = server;
    s.protocol = protocol;
    s.role = QStringLiteral("registry");
    s.line = line;
    if (protocol == QLatin1String("rdap"))
        s.url = QStringLiteral("https://") + server + QStringLiteral("/domain/example.com");
    return s;
}

void put(facts::Record &r, facts::Key k, const QString &v, const facts::Source &s)
{
    r.add(k, facts::Fact{v, false, s});
}

facts::Record domainRecord()
{
    const facts::Source rdap = src(QStringLiteral("rdap.example"), QStringLiteral("rdap"));
    const facts::Source whois = src(QStringLiteral("whois.example"), QStringLiteral("whois"), 12);
    facts::Record r;
    r.query = QStringLiteral("www.example.com");
    r.kind = facts::ObjectKind::Domain;
    r.registration = facts::Registration::Registered;
    r.evidence = QStringLiteral("rdap.example answered with the domain's record");
    r.evidenceSource = rdap;
    put(r, facts::Key::Domain, QStringLiteral("example.com"), rdap);
    put(r, facts::Key::Registrar, QStringLiteral("Example Registrar, Inc."), rdap);
    put(r, facts::Key::RegistrarIanaId, QStringLiteral("1068"), rdap);
    put(r, facts::Key::Created, QStringLiteral("2001-03-01T23:30:00Z"), rdap);
    put(r, facts::Key::Expires, QStringLiteral("2028-09-13"), rdap);
    put(r, facts::Key::Status, QStringLiteral("clientTransferProhibited"), rdap);
    put(r, facts::Key::Status, QStringLiteral("serverHold"), rdap);
    put(r, facts::Key::NameServers, QStringLiteral("a.ns.example"), rdap);
    put(r, facts::Key::NameServers, QStringLiteral("b.ns.example"), rdap);
    put(r, facts::Key::Dnssec, QStringLiteral("unsigned"), rdap);
    r.add(facts::Key::RegistrantName, facts::Fact{QString(), true, rdap});
    put(r, facts::Key::RegistrantOrganization, QStringLiteral("Example\tHoldings\nLLC"), rdap);
    r.unread << facts::Unread{facts::Key::Updated, QStringLiteral("last Tuesday"), whois};
    return r;
}

} // namespace

void TestRecordText::distances_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("future, years and months") << QDate(2028, 9, 13) << "in 1 year 8 months";
    QTest::newRow("past, years and months") << QDate(2001, 3, 1) << "25 years 9 months ago";
    QTest::newRow("today") << today << "today";
    QTest::newRow("tomorrow") << QDate(2026, 12, 18) << "in 1 day";
    QTest::newRow("days ahead") << QDate(2026, 12, 29) << "in 12 days";
    QTest::newRow("a month not complete") << QDate(2027, 1, 16) << "in 30 days";
    QTest::newRow("a month complete") << QDate(2027, 1, 17) << "in 1 month";
    QTest::newRow("whole years") << QDate(2028, 12, 17) << "in 2 years";
    QTest::newRow("a day short of a year") << QDate(2025, 12, 18) << "11 months ago";
    QTest::newRow("leap day") << QDate(2024, 2, 29) << "2 years 9 months ago";
    QTest::newRow("end of a longer month") << QDate(2026, 10, 31) << "1 month ago";
}

void TestRecordText::distances()
{
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QCOMPARE(facts::distanceText(date, today), text);
}

void TestRecordText::summaries_data()
{
    QTest::addColumn<facts::Record>("record");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("domain: lists, dates, redacted, not read")
        << domainRecord()
        << QStringList{
               "Registration:            registered",
               "Evidence:                rdap.example answered with the domain's record",
               "Domain:                  example.com",
               "Registrar:               Example Registrar, Inc.",
               "Registrar IANA ID:       1068",
               "Created:                 2001-03-01 (25 years 9 months ago)",
               "Expires:                 2028-09-13 (in 1 year 8 months)",
               "Status:                  clientTransferProhibited",
               "                         serverHold",
               "Name servers:            a.ns.example",
               "                         b.ns.example",
               "DNSSEC:                  unsigned",
               "Registrant name:         redacted",
               "Registrant organization: Example Holdings LLC",
               "Not read:                Updated \"last Tuesday\" (whois.example, line 12)",
           };

    facts::Record net;
    net.kind = facts::ObjectKind::IpNetwork;
    net.registration = facts::Registration::Registered;
    const facts::Source arin = src(QStringLiteral("rdap.arin.example"), QStringLiteral("rdap"));
    put(net, facts::Key::NetworkCidr, QStringLiteral("192.0.2.0/24"), arin);
    put(net, facts::Key::HolderOrganization, QStringLiteral("Example Networks"), arin);
    put(net, facts::Key::AbuseEmail, QStringLiteral("abuse@example.net"), arin);
    put(net, facts::Key::OriginAs, QStringLiteral("AS64496"), arin);
    put(net, facts::Key::Updated, QStringLiteral("2026-12-16T23:59:59Z"), arin);
    QTest::newRow("network without evidence") << net
                                              << QStringList{
                                                     "Registration: registered",
                                                     "Updated:      2026-12-16 (1 day ago)",
                                                     "CIDR:         192.0.2.0/24",
                                                     "Holder:       Example Networks",
                                                     "Abuse e-mail: abuse@example.net",
                                                     "Origin AS:    AS64496",
                                                 };

    facts::Record limited;
    limited.registration = facts::Registration::RateLimited;
    limited.evidence = QStringLiteral("whois.example refused the query: Query rate limit exceeded");
    QTest::newRow("rate limited, no facts")
        << limited
        << QStringList{"Registration: rate limited",
                       "Evidence:     whois.example refused the query: Query rate limit exceeded"};
}

void TestRecordText::summaries()
{
    QFETCH(facts::Record, record);
    QFETCH(QStringList, lines);
    const QStringList got = facts::summaryLines(record, today);
    for (int i = 0; i < std::min(got.size(), lines.size()); ++i)
        QCOMPARE(got.at(i), lines.at(i));
    QCOMPARE(got.size(), lines.size());
}

void TestRecordText::json_data()
{
    QTest::addColumn<facts::Record>("record");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("domain")
        << domainRecord()
        << QByteArray(
               R"({"created":"2001-03-01T23:30:00Z","dnssec":"unsigned","domain":"example.com",)"
               R"("evidence":"rdap.example answered with the domain's record","expires":"2028-09-13",)"
               R"("name_servers":["a.ns.example","b.ns.example"],"object":"domain","query":"www.example.com",)"
               R"("redacted":["registrant_name"],"registrant_organization":"Example\tHoldings\nLLC",)"
               R"("registrar":"Example Registrar, Inc.","registrar_iana_id":"1068","registration":"registered",)"
               R"("sources":{"created":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("dnssec":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("domain":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("expires":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("name_servers":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("registrant_name":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("registrant_organization":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("registrar":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("registrar_iana_id":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"},)"
               R"("status":{"protocol":"rdap","role":"registry","server":"rdap.example","url":"https://rdap.example/domain/example.com"}},)"
               R"("status":["clientTransferProhibited","serverHold"],"type":"record",)"
               R"("unread":[{"key":"updated","line":12,"protocol":"whois","role":"registry","server":"whois.example","text":"last Tuesday"}]})");

    facts::Record notFound;
    notFound.query = QStringLiteral("free.example");
    notFound.registration = facts::Registration::NotRegistered;
    notFound.evidence = QStringLiteral("whois.example answered: No match for \"FREE.EXAMPLE\".");
    QTest::newRow("not registered: no fact keys, no empty strings")
        << notFound
        << QByteArray(R"({"evidence":"whois.example answered: No match for \"FREE.EXAMPLE\".","object":"unknown",)"
                      R"("query":"free.example","registration":"not registered","type":"record"})");
}

void TestRecordText::json()
{
    QFETCH(facts::Record, record);
    QFETCH(QByteArray, line);
    QCOMPARE(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact), line);
}

QTEST_GUILESS_MAIN(TestRecordText)
#include "tst_recordtext.moc"
