// One check and one display rule for domain names on every path: RDAP in
// automatic mode, WHOIS only, a direct request, and WHOIS after RDAP failed.
// Loopback fixtures record what each was sent.
#include <QDir>
#include <QtTest>

#include "config/rdapbootstrapstore.h"
#include "config/serverslistparser.h"
#include "core/idnames.h"
#include "core/settings.h"
#include "engine/rdapquery.h"
#include "engine/requestengine.h"
#include "support/collectingsink.h"
#include "support/loopbackfixture.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// Joins runs of one repeated character as labels, then the top-level label: {{'a', 2}, {'b', 3}}
// with "test" gives "aa.bbb.test". The length cases below are built this way.
QString labels(std::initializer_list<std::pair<char, int>> parts, const QString &tld)
{
    QStringList out;
    for (const auto &[c, n] : parts)
        out << QString(n, QLatin1Char(c));
    out << tld;
    return out.join('.');
}

} // namespace

// The fixtures and the parsed model are members, so every data row reuses the same servers and the
// counts they record keep growing across rows.
class TestIdnPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void names_data();
    void names();
    void rdapQueryReadsNamesAlike_data();
    void rdapQueryReadsNamesAlike();

private:
    RdapFixtureServer rdap;
    WhoisFixtureServer whois;
    // Parsed once in initTestCase and handed to a fresh engine in each row.
    std::shared_ptr<const ServersModel> model;
};

// Starts both fixtures, serves a bootstrap that sends .test to the RDAP fixture and .down to a
// closed loopback port, and parses a server list that sends both names to the WHOIS fixture; every
// row of names() shares this state.
void TestIdnPaths::initTestCase()
{
    useTestSettings();
    Settings::setValue(Settings::Keys::timeout, 5000);
    QVERIFY(rdap.start());
    QVERIFY(whois.start());
    whois.setDefaultAnswer("domain: from whois\n");
    // .test has RDAP here; .down names an RDAP server nobody listens on, so
    // automatic mode falls back to WHOIS. Published after the shipped
    // snapshot and before today.
    const QByteArray dns = R"({"version":"1.0","publication":"2026-12-10T00:00:00Z","services":[
        [["test"],[")" + rdap.url("/rdap/").toUtf8() + R"("]],
        [["down"],["http://127.0.0.1:)" + QByteArray::number(closedLoopbackPort()) + R"(/"]]]})";
    // Serves the bootstrap from the RDAP fixture; the variable below points the bootstrap fetch at
    // it.
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
    // Removes any cached bootstrap so the engine fetches the one above and not one left by an
    // earlier run.
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();

    // One WHOIS superserver on the fixture's port takes both .test and .down; the domains are
    // patterns, so the dots are escaped.
    const QString list = QStringLiteral("<corvishconfig><exactservers>"
                                        "<server exactname=\"127.0.0.1\" port=\"%1\" type=\"whois\" superserver=\"true\">"
                                        "<domains>\n\"\\.test\"\n\"\\.down\"\n</domains></server>"
                                        "</exactservers></corvishconfig>")
                             .arg(whois.port());
    QString error;
    model = ServersListParser::parse(list.toUtf8(), &error);
    // On failure parse gives a null model and fills error, which becomes the failure message.
    QVERIFY2(model, qPrintable(error));
}

void TestIdnPaths::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sent");  // the name a server got; empty: refused, nothing sent
    QTest::addColumn<QString>("forms"); // in the log and the chunk header; empty: none
    QTest::addColumn<QString>("error"); // the refusal line's reason

    struct Case {
        const char *name;
        QString query, sent, forms, error;
    };
    // 63+63+63+56 letters, four dots and "test" make exactly 253 octets, the largest name allowed.
    const QString n253 = labels({{'a', 63}, {'b', 63}, {'c', 63}, {'d', 56}}, "test");
    // 189 letters, 50 'ä' and three dots: 247 characters typed. The last label grows to 56 octets
    // in ACE (n253uAce), so the name reaches 253.
    const QString n253u = labels({{'a', 63}, {'b', 63}, {'c', 63}}, QString(50, QChar(0xE4)) + ".test");
    const QString n253uAce = labels({{'a', 63}, {'b', 63}, {'c', 63}}, "xn--4ca" + QString(49, 'a') + ".test");
    // Fifteen cases: the ones with an empty sent value must be refused with the given reason, and
    // the rest must reach a server.
    const QList<Case> cases{
        {"plain name", "example.test", "example.test", "", ""},
        {"homograph typed in ACE", "xn--80ak6aa92e.test", "xn--80ak6aa92e.test",
         QStringLiteral("xn--80ak6aa92e.test = аррӏе.test"), ""},
        {"Cyrillic a among Latin letters", QStringLiteral("pаypal.test"), "xn--pypal-4ve.test",
         QStringLiteral("pаypal.test = xn--pypal-4ve.test"), ""},
        {"emoji", QStringLiteral("😀.test"), "", "", "string contains a disallowed character"},
        {"zero-width joiner", QStringLiteral("pay\u200Dpal.test"), "", "",
         "string contains a forbidden context-j character"},
        {"emoji typed in ACE", "xn--e28h.test", "", "", "xn--e28h is not a valid A-label: string contains a disallowed character"},
        {"A-label that is no punycode", "xn--zzzz.test", "", "",
         "xn--zzzz is not a valid A-label: string contains invalid punycode data"},
        {"empty A-label", "xn--.test", "", "", "xn-- is not a valid A-label: string contains invalid punycode data"},
        {"label of 63 octets and name of 253", n253, n253, "", ""},
        {"label of 64 octets", labels({{'a', 64}}, "test"), "", "", "a label of 64 octets in ACE, more than 63"},
        {"name of 254 octets", labels({{'a', 63}, {'b', 63}, {'c', 63}, {'d', 57}}, "test"), "", "",
         "254 octets in ACE, more than 253"},
        {"name of 300 characters", labels({{'a', 59}, {'b', 59}, {'c', 59}, {'d', 59}, {'e', 55}}, "test"), "", "",
         "300 octets in ACE, more than 253"},
        // Lengths count in ACE: 247 characters typed, 253 octets in ACE.
        {"Unicode name of 253 octets in ACE", n253u, n253uAce, n253u + " = " + n253uAce, ""},
        {"Unicode name of 254 octets in ACE", labels({{'a', 63}, {'b', 63}, {'c', 63}}, QString(51, QChar(0xE4)) + ".test"),
         "", "", "more than 253 octets in ACE"},
        {"Unicode label of 64 octets in ACE", QString(58, QChar(0xE4)) + ".test", "", "",
         "a label of more than 63 octets in ACE"},
    };
    // Each case runs on all four paths, giving 60 rows. Rows are named "path, case".
    for (const char *path : {"rdap", "whois", "direct", "fallback"}) {
        for (const Case &c : cases) {
            // The fallback path uses .down, whose RDAP server is unreachable, so automatic mode
            // has to fall back to WHOIS.
            const QString tld = QString::fromLatin1(path) == "fallback" ? "down" : "test";
            // Rewrites ".test" in the query, the sent name and the forms. Empty strings stay
            // empty, and the error text is left as it is.
            auto onPath = [&](QString s) { return s.replace(".test", "." + tld); };
            QTest::addRow("%s, %s", path, c.name)
                << QString::fromLatin1(path) << onPath(c.query) << onPath(c.sent) << onPath(c.forms) << c.error;
        }
    }
}

void TestIdnPaths::names()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, sent);
    QFETCH(QString, forms);
    QFETCH(QString, error);

    // RDAP asks the registry about the registered name (two labels under
    // .test); WHOIS gets the whole name.
    const QString registered = sent.section('.', -2);
    const QByteArray rdapPath = "/rdap/domain/" + registered.toUtf8();
    // A refused row scripts nothing, because no request may arrive.
    if (!sent.isEmpty())
        rdap.setScript(rdapPath,
                       {Answer::json(R"({"objectClassName":"domain","ldhName":")" + registered.toUtf8() + "\"}")});
    // Requests for names, the bootstrap's left out (it is fetched once).
    const auto nameRequests = [this] {
        QList<QByteArray> targets;
        for (const RdapFixtureServer::Request &r : rdap.requests()) {
            if (!r.target.startsWith("/bootstrap/"))
                targets << r.target;
        }
        return targets;
    };
    // The fixtures keep a record across rows, so each check below compares against these counts
    // taken before the run.
    const qsizetype rdapBefore = rdap.requests().size();
    const qsizetype namesBefore = nameRequests().size();
    const qsizetype whoisBefore = whois.queries().size();

    CollectingSink sink;
    RequestEngine engine(sink);
    engine.useModel(model);
    // WHOIS only for the whois path. Automatic mode tries RDAP first for rdap, direct and
    // fallback.
    engine.setProtocol(path == "whois" ? Settings::ProtocolWhoisOnly : Settings::ProtocolAutomatic);
    QString errorText;
    int code = 0;
    const bool direct = path == "direct";
    // The direct path names the WHOIS fixture as host and port. The other paths pass no server, so
    // the engine chooses one from the model.
    engine.run(direct ? QStringLiteral("127.0.0.1") : QString(), direct ? whois.port() : RequestEngine::NoPort, query,
               errorText, code);
    QStringList log;
    for (const QString &m : sink.messages())
        log << m;
    const QString all = log.join('\n');

    // A refused name must reach neither fixture and must produce no answer chunk.
    if (sent.isEmpty()) {
        QVERIFY(engine.wasRefused());
        QCOMPARE(rdap.requests().size(), rdapBefore);
        QCOMPARE(whois.queries().size(), whoisBefore);
        QVERIFY(sink.chunks().isEmpty());
        // The refusal calls the name internationalised when the query has non-ASCII characters or
        // an "xn--" label, e.g. "xn--zzzz.test".
        const QString kind = Idn::hasNonAscii(query) || query.contains("xn--") ? "internationalised domain name"
                                                                                 : "domain name";
        // For "xn--.test" the line must start "> xn--.test is not a valid internationalised domain
        // name (", contain the reason and end "); nothing was sent".
        const QString start = QStringLiteral("> %1 is not a valid %2 (").arg(query, kind);
        QVERIFY2(std::any_of(log.cbegin(), log.cend(),
                             [&](const QString &l) {
                                 return l.startsWith(start) && l.contains(error) && l.endsWith("); nothing was sent");
                             }),
                 qPrintable(all));
        return;
    }

    QVERIFY2(!engine.wasRefused(), qPrintable(all));
    QString server = "127.0.0.1";
    // RDAP must be asked exactly once, for /rdap/domain/<registered>, and WHOIS not at all. The
    // header's server then carries the RDAP fixture's port.
    if (path == "rdap") {
        QCOMPARE(nameRequests().size(), namesBefore + 1);
        QCOMPARE(nameRequests().constLast(), rdapPath);
        QCOMPARE(whois.queries().size(), whoisBefore);
        server += ":" + QString::number(rdap.port());
    } else {
        // WHOIS, direct and fallback must send WHOIS exactly the checked name, in ACE when it is
        // internationalised.
        QCOMPARE(whois.queries().size(), whoisBefore + 1);
        QCOMPARE(whois.queries().constLast(), sent.toUtf8());
    }
    if (path == "fallback")
        QVERIFY2(all.contains("> Falling back to WHOIS for " + query), qPrintable(all));

    // The name's forms, once, and in the answer's header.
    const QString formsLine = "> Internationalised domain name: " + forms;
    // The forms line appears exactly once for an internationalised name and not at all otherwise;
    // the next check rules out any partial mention.
    QCOMPARE(int(log.count(formsLine)), forms.isEmpty() ? 0 : 1);
    if (forms.isEmpty())
        QVERIFY2(!all.contains("Internationalised domain name"), qPrintable(all));
    QCOMPARE(sink.chunks().size(), 1);
    QCOMPARE(sink.chunks().constFirst().first, forms.isEmpty() ? server : server + " (" + forms + ")");
}

void TestIdnPaths::rdapQueryReadsNamesAlike_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value"); // empty: the name is refused
    // Upper-case Unicode is folded before encoding, giving the lower-case ACE form.
    QTest::newRow("Unicode name") << QStringLiteral("MÜLLER.test") << int(RdapQuery::Domain) << "xn--mller-kva.test";
    QTest::newRow("ideographic full stop") << QStringLiteral("例え。test") << int(RdapQuery::Domain) << "xn--r8jz45g.test";
    // An ACE name in upper case with a trailing dot comes back in lower case with the dot removed.
    QTest::newRow("ACE in upper case") << "XN--MLLER-KVA.TEST." << int(RdapQuery::Domain) << "xn--mller-kva.test";
    // A refused name is still classified as a domain, but with an empty value.
    QTest::newRow("emoji") << QStringLiteral("😀.test") << int(RdapQuery::Domain) << "";
    QTest::newRow("name server with a Unicode name") << QStringLiteral("nameserver ns.müller.test")
                                                     << int(RdapQuery::Nameserver) << "ns.xn--mller-kva.test";
    QTest::newRow("name server with a bad A-label") << "nameserver ns.xn--zzzz.test" << int(RdapQuery::Nameserver) << "";
    // A lone dot is no query of any kind.
    QTest::newRow("a lone dot") << "." << int(RdapQuery::None) << "";
}

void TestIdnPaths::rdapQueryReadsNamesAlike()
{
    QFETCH(QString, query);
    QFETCH(int, kind);
    QFETCH(QString, value);
    // classify must apply the same name check as the engine paths in names(): it lowercases,
    // encodes to ACE and refuses the same names.
    const RdapQuery q = RdapQuery::classify(query);
    QCOMPARE(int(q.kind), kind);
    QCOMPARE(q.value, value);
    // With kind None there is no name to check. Otherwise name.ok() holds exactly when a value was
    // produced.
    if (kind != RdapQuery::None)
        QCOMPARE(q.name.ok(), !value.isEmpty());
}

QTEST_GUILESS_MAIN(TestIdnPaths)
#include "tst_idnpaths.moc"
