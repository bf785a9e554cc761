/*
 * Table-driven test of QueryCheck::of, which decides whether a typed query may be sent and, if
 * not, which Fault and one-line reason to show. check_data lists accepted forms (names, IDNs,
 * URLs, e-mail, addresses, prefixes, AS numbers, handles, server flags) with Fault None and an
 * empty fragment. It then lists rejected inputs, each with the expected Fault and a fragment of
 * the reason. check runs each row through QueryCheck::of and holds the reason to its own rules:
 * empty on success, and on failure a single line under 160 characters.
 */
#include <QtTest>

#include "engine/querycheck.h"
#include "../support/testsettings.h"

// Registers the enum with Qt's meta-type system, which addColumn and QFETCH need to store a
// QueryCheck::Fault in the data table.
Q_DECLARE_METATYPE(QueryCheck::Fault)

class TestQueryCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any row, so the check reads the test settings rather than the user's.
    void initTestCase() { useTestSettings(); }

    void check_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QueryCheck::Fault>("fault");
        QTest::addColumn<QString>("reasonPart"); // a fragment the reason must hold

        // label63 is the longest label the check accepts; label64 is one octet past it and is used
        // for the LabelTooLong row.
        const QString label63 = QString(63, QLatin1Char('a'));
        const QString label64 = QString(64, QLatin1Char('a'));
        // 4 labels of 63 and the dots: 255 octets; three and one of 59: 251.
        const QString name251 = QStringList{label63, label63, label63, QString(59, QLatin1Char('b'))}.join('.');
        // 251 + 2 = 253 octets, the longest name that passes; name254 adds one more octet and must
        // fail as NameTooLong, both alone and inside a URL.
        const QString name253 = name251 + QStringLiteral(".c");
        const QString name254 = name251 + QStringLiteral(".cc");

        // What must pass: every kind the engine asks today.
        QTest::newRow("name") << "example.com" << QueryCheck::None << "";
        QTest::newRow("name with root dot") << "example.com." << QueryCheck::None << "";
        // Leading and trailing spaces are tolerated, while a string of nothing but spaces is
        // Empty.
        QTest::newRow("name with spaces around") << "  example.com  " << QueryCheck::None << "";
        QTest::newRow("service label") << "_dmarc.example.com" << QueryCheck::None << "";
        QTest::newRow("IDN") << "müller.de" << QueryCheck::None << "";
        // The ideographic full stop is taken as a label separator, like an ASCII dot.
        QTest::newRow("IDN full-width dot") << "例え。テスト" << QueryCheck::None << "";
        QTest::newRow("A-label") << "xn--mller-kva.de" << QueryCheck::None << "";
        QTest::newRow("63-octet label") << label63 + ".com" << QueryCheck::None << "";
        QTest::newRow("253-octet name") << name253 << QueryCheck::None << "";
        QTest::newRow("URL") << "https://www.example.com/path?x=1" << QueryCheck::None << "";
        QTest::newRow("IDN URL") << "http://müller.de/" << QueryCheck::None << "";
        QTest::newRow("e-mail") << "user@example.com" << QueryCheck::None << "";
        QTest::newRow("mailto") << "mailto:user@example.com" << QueryCheck::None << "";
        QTest::newRow("host and port") << "example.com:8080" << QueryCheck::None << "";
        QTest::newRow("IPv4") << "192.0.2.1" << QueryCheck::None << "";
        QTest::newRow("IPv4 network") << "192.0.2.0/24" << QueryCheck::None << "";
        QTest::newRow("IPv6") << "2001:db8::1" << QueryCheck::None << "";
        QTest::newRow("IPv6 prefix") << "2001:db8::/32" << QueryCheck::None << "";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.0.2.1" << QueryCheck::None << "";
        QTest::newRow("IPv6 with port") << "[2001:db8::1]:43" << QueryCheck::None << "";
        QTest::newRow("AS number") << "AS3333" << QueryCheck::None << "";
        QTest::newRow("AS number lower case") << "as64496" << QueryCheck::None << "";
        // A bare number passes here; the three-number "1.2.3" below is read as a broken IPv4
        // address instead.
        QTest::newRow("bare number") << "64496" << QueryCheck::None << "";
        // 4294967295 is 2^32 − 1, the largest value that fits in 32 bits; one more is rejected as
        // BadAsNumber below.
        QTest::newRow("largest AS number") << "AS4294967295" << QueryCheck::None << "";
        QTest::newRow("maintainer") << "RIPE-NCC-HM-MNT" << QueryCheck::None << "";
        QTest::newRow("person handle") << "JD123-ARIN" << QueryCheck::None << "";
        QTest::newRow("RPSL set") << "AS3333:AS-CUSTOMERS" << QueryCheck::None << "";
        QTest::newRow("name server form") << "nameserver ns1.example.com" << QueryCheck::None << "";
        QTest::newRow("server flags") << "-B 193.0.0.0" << QueryCheck::None << "";
        QTest::newRow("ARIN prefix") << "! NET-192-0-2-0-1" << QueryCheck::None << "";
        QTest::newRow("word") << "example" << QueryCheck::None << "";

        // What must not go out.
        QTest::newRow("empty") << "" << QueryCheck::Empty << "empty";
        QTest::newRow("spaces") << "   " << QueryCheck::Empty << "empty";
        // A URL or e-mail whose host part is missing is reported as Empty, with a reason saying
        // nothing is left, not as a bad name.
        QTest::newRow("URL without host") << "http://" << QueryCheck::Empty << "nothing is left";
        QTest::newRow("e-mail without domain") << "user@" << QueryCheck::Empty << "nothing is left";
        // A line break inside the query is a ControlCharacters fault, so a second line cannot ride
        // along with the first.
        QTest::newRow("line break") << "example.com\nsecond" << QueryCheck::ControlCharacters << "control";
        // These three rows share NotQuery, and each checks a different fragment of the reason.
        QTest::newRow("garbage") << "!!!@@@###" << QueryCheck::NotQuery << "e-mail";
        QTest::newRow("punctuation") << "!!!###" << QueryCheck::NotQuery << "is not a domain name, address";
        QTest::newRow("dashes") << "----" << QueryCheck::NotQuery << "handle";
        QTest::newRow("bad IPv6") << "2001:db8::1::2" << QueryCheck::BadAddress << "IPv6";
        QTest::newRow("bad IPv4") << "192.0.2.300" << QueryCheck::BadAddress << "IPv4";
        QTest::newRow("prefix over 32") << "192.0.2.0/33" << QueryCheck::BadAddress << "IPv4";
        QTest::newRow("three numbers") << "1.2.3" << QueryCheck::BadAddress << "IPv4";
        QTest::newRow("prefix too long") << "192.0.2.0/333" << QueryCheck::BadAddress << "IPv4";
        QTest::newRow("AS number over 32 bits") << "AS4294967296" << QueryCheck::BadAsNumber << "AS number";
        QTest::newRow("empty label") << "example..com" << QueryCheck::BadName << "empty label";
        QTest::newRow("leading dot") << ".com" << QueryCheck::BadName << "empty label";
        QTest::newRow("slash in name") << "example.com/x" << QueryCheck::BadName << "\"/\" is not allowed";
        QTest::newRow("bad A-label") << "xn--zzzz.com" << QueryCheck::BadName << "A-label";
        QTest::newRow("emoji label") << "\U0001F600.com" << QueryCheck::BadName << "not a valid domain name";
        QTest::newRow("64-octet label") << label64 + ".com" << QueryCheck::LabelTooLong << "64 octets";
        // The reason quotes the real label length, 3000, rather than the limit.
        QTest::newRow("3000-character label") << QString(3000, QLatin1Char('x')) + ".com" << QueryCheck::LabelTooLong
                                              << "3000 octets";
        // 70 characters of ü in one label come out as BadName, not LabelTooLong, with 63 named in
        // the reason.
        QTest::newRow("long IDN label") << QString(70, QChar(0xFC)) + ".de" << QueryCheck::BadName << "63";
        QTest::newRow("254-octet name") << name254 << QueryCheck::NameTooLong << "254 octets";
        QTest::newRow("254-octet name in a URL") << "https://" + name254 + "/" << QueryCheck::NameTooLong << "254";
        // With no dot this is judged as a handle, so the reason counts characters rather than
        // octets.
        QTest::newRow("3000-character handle") << QString(3000, QLatin1Char('x')) << QueryCheck::NameTooLong
                                               << "3000 characters";
    }

    void check()
    {
        QFETCH(QString, query);
        QFETCH(QueryCheck::Fault, fault);
        QFETCH(QString, reasonPart);

        const QueryCheck c = QueryCheck::of(query);
        QCOMPARE(c.fault, fault);
        // ok() must agree with the fault on every row, so neither can change without the other.
        QCOMPARE(c.ok(), fault == QueryCheck::None);
        if (fault == QueryCheck::None) {
            // Passing the reason as the message shows the unexpected text when this check fails.
            QVERIFY2(c.reason.isEmpty(), qPrintable(c.reason));
            // Success rows stop here; the fragment, single-line and length checks below apply only
            // to rejections.
            return;
        }
        QVERIFY2(c.reason.contains(reasonPart), qPrintable(c.reason));
        // One line, short enough for a line under the query box.
        QVERIFY(!c.reason.contains(QLatin1Char('\n')));
        QVERIFY2(c.reason.size() < 160, qPrintable(c.reason));
    }
};

// Builds a main that runs these tests without a GUI application object.
QTEST_GUILESS_MAIN(TestQueryCheck)
#include "tst_querycheck.moc"
