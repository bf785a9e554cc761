// RDAP bootstrap: matching by the rules of IANA's five files, the shipped
// snapshot, and the per-user copy that a refresh may replace but never spoil.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "config/rdapbootstrap.h"
#include "config/rdapbootstrapfetch.h"
#include "config/rdapbootstrapstore.h"
#include "core/stopflag.h"
#include "net/rdaphttp.h"
#include "engine/rdapquery.h"
#include "support/httpfixtureserver.h"
#include "support/testsettings.h"

namespace {

// The entries cover two TLDs sharing one service, a TLD with a deeper suffix under it, an ACE TLD,
// an http-only base, an http and https pair, and a base missing its trailing slash. The last entry
// is the root entry that catches names no other entry matches.
const QByteArray dnsJson = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["com","net"],["https://rdap.verisign.example/com/v1/"]],
  [["uk"],["https://rdap.nominet.example/uk/"]],
  [["co.uk"],["https://rdap.nominet.example/co-uk/"]],
  [["xn--p1ai"],["https://rdap.rf.example/"]],
  [["kg"],["http://rdap.kg.example/"]],
  [["both"],["http://rdap.both.example/","https://rdap.both.example/"]],
  [["noslash"],["https://rdap.noslash.example/rdap"]],
  [[""],["https://root.example/"]]
]})";

// Without a root entry, a name that matches no TLD gets an empty list instead of a fallback.
const QByteArray dnsWithoutRoot = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["com"],["https://rdap.verisign.example/com/v1/"]]
]})";

// The first service has two /8 blocks and two bases. The /24 sits inside one of those /8s, so a
// lookup must prefer the longer prefix.
const QByteArray ipv4Json = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["192.0.0.0/8","198.0.0.0/8"],["https://rdap.arin.example/registry/","http://rdap.arin.example/registry/"]],
  [["192.0.2.0/24"],["https://rdap.doc.example/"]],
  [["41.0.0.0/8"],["https://rdap.afrinic.example/rdap/"]]
]})";

// Each of the first three services pairs a /23 with a /12, and the /24 lies inside the 2a00::/12
// block to test longest-prefix matching in IPv6.
const QByteArray ipv6Json = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["2001:4200::/23","2c00::/12"],["https://rdap.afrinic.example/rdap/"]],
  [["2001:400::/23","2600::/12"],["https://rdap.arin.example/registry/"]],
  [["2001:600::/23","2a00::/12"],["https://rdap.ripe.example/"]],
  [["2a00:1000::/24"],["https://rdap.narrow.example/"]]
]})";

// Ranges are inclusive "low-high" strings, and one service may hold several of them; "2018" is a
// single number with no range.
const QByteArray asnJson = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["36864-37887","327680-328703"],["https://rdap.afrinic.example/rdap/"]],
  [["1-1876","2018"],["https://rdap.arin.example/registry/"]],
  [["196608-213403"],["https://rdap.ripe.example/"]]
]})";

// Object-tag services have three arrays rather than two: contacts, then tags, then bases. Lookups
// match the tag against the end of a handle.
const QByteArray tagsJson = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
  [["info@arin.example"],["ARIN"],["https://rdap.arin.example/registry/","http://rdap.arin.example/registry/"]],
  [["ripe-dbm@ripe.example"],["RIPE"],["https://rdap.ripe.example/"]]
]})";

// A DNS file for the one TLD "test", so a store test can tell copies apart by the base that
// "a.test" resolves to and order them by publication.
QByteArray dnsPublished(const char *when, const char *base)
{
    return QByteArray("{\"version\":\"1.0\",\"publication\":\"") + when
           + "\",\"services\":[[[\"test\"],[\"" + base + "\"]]]}";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, which then fails the comparison or the
    // parse instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so the write succeeds even where no folder exists yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// The tests share one fixture HTTP server and a fetch counter. Before each test, init empties both
// the on-disk cache and the store's in-memory tables, so every store test starts with no copy at
// all.
class TestRdapBootstrap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void domains_data();
    void domains();
    void domainsWithoutRootEntry();
    void addresses_data();
    void addresses();
    void asNumbers_data();
    void asNumbers();
    void entities_data();
    void entities();
    void malformedFiles_data();
    void malformedFiles();
    void queriesAndPaths_data();
    void queriesAndPaths();
    void lifetime_data();
    void lifetime();

    // The tests from here on go through RdapBootstrapStore, its cache folder and the fixture
    // server.
    void shippedSnapshotIsFound();
    void freshCopyIsUsedWithoutFetching();
    void staleCopyIsRefreshed();
    void badRefreshKeepsTheCopy_data();
    void badRefreshKeepsTheCopy();
    void stoppedRefreshIsTriedAgain();
    void olderDownloadDoesNotReplaceNewerCopy();
    void fetchingCanBeTurnedOff();
    void defaultSourceIsIana();

private:
    RdapBootstrapStore::Fetched fetch(const QUrl &url);
    void putCache(RdapBootstrap::Registry r, const QByteArray &json, qint64 freshForSecs);

    // Started once in initTestCase; each test sets the response for the path it needs.
    HttpFixtureServer http;
    // Counts calls to fetch, so a test can prove that the store did not download; reset in init.
    int fetches = 0;
};

void TestRdapBootstrap::initTestCase()
{
    useTestSettings();
    QVERIFY(http.start());
}

void TestRdapBootstrap::init()
{
    // Both the folder and the in-memory tables are cleared, so no file or loaded table from an
    // earlier test is left behind.
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();
    RdapBootstrapStore::clearMemory();
    // Reset in every init because the last two tests change or unset this variable. With it set,
    // the store's requests go to the fixture server's /bootstrap/ path.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", http.url(QStringLiteral("/bootstrap/")).toUtf8());
    fetches = 0;
}

RdapBootstrapStore::Fetched TestRdapBootstrap::fetch(const QUrl &url)
{
    // Counted before the request, so a failed download still counts as an attempt.
    ++fetches;
    // No stop flag is given here, unlike in the stopped-refresh test, which passes its own.
    RdapHttp client(nullptr, 5000, 1024 * 1024);
    const RdapHttp::Response r = client.get(url, "application/json");
    RdapBootstrapStore::Fetched f;
    // Only an Ok outcome with status 200 counts. A 503 or a transport error gives ok false, with
    // the status and error text in error, and the body is passed on either way.
    f.ok = r.outcome == RdapHttp::Response::Ok && r.status == 200;
    f.error = f.ok ? QString() : QStringLiteral("status %1 %2").arg(r.status).arg(r.errorText);
    f.body = r.body;
    // The caching headers are handed to the store along with the body.
    f.cacheControl = QString::fromLatin1(r.header("Cache-Control"));
    f.expires = QString::fromLatin1(r.header("Expires"));
    return f;
}

void TestRdapBootstrap::putCache(RdapBootstrap::Registry r, const QByteArray &json, qint64 freshForSecs)
{
    // Through the store's own refresh, so the state is what it writes.
    http.setResponse("/bootstrap/" + RdapBootstrap::fileName(r).toLatin1(),
                     HttpFixtureServer::Response::page(json, 200, "application/json"));
    // init left no copy, so this call must download and store the file; refreshed confirms that
    // the new file was taken.
    const auto result = RdapBootstrapStore::table(r, [this](const QUrl &u) { return fetch(u); });
    // A failing QVERIFY here returns from putCache only, but the test is already marked as failed.
    QVERIFY2(result.refreshed, qPrintable(result.problem));
    Q_UNUSED(freshForSecs);
}

void TestRdapBootstrap::domains_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("bases");
    const QStringList com{"https://rdap.verisign.example/com/v1/"};
    const QStringList root{"https://root.example/"};
    QTest::newRow("registered name") << "example.com" << com;
    QTest::newRow("deeper name, label-wise") << "a.b.example.com" << com;
    QTest::newRow("the TLD itself") << "com" << com;
    // Matching is label by label, so "xcom" does not end in the label "com" and falls to the root
    // entry.
    QTest::newRow("xcom is not com") << "xcom" << root;
    QTest::newRow("suffix without a dot is no match") << "examplecom" << root;
    // Both "co.uk" and "uk" match; the entry with more labels wins.
    QTest::newRow("co.uk wins over uk") << "bbc.co.uk" << QStringList{"https://rdap.nominet.example/co-uk/"};
    QTest::newRow("uk alone") << "parliament.uk" << QStringList{"https://rdap.nominet.example/uk/"};
    // Trailing dot and letter case are normalized before matching.
    QTest::newRow("trailing dot") << "example.com." << com;
    QTest::newRow("upper case") << "EXAMPLE.COM" << com;
    QTest::newRow("IDN TLD in ACE") << "xn--e1afmkfd.xn--p1ai" << QStringList{"https://rdap.rf.example/"};
    // The Unicode TLD is converted to its ACE form and then matches the xn--p1ai entry.
    QTest::newRow("IDN TLD in Unicode") << QString::fromUtf8("пример.рф") << QStringList{"https://rdap.rf.example/"};
    // Base choice: an http base is kept when it is the only one, https is preferred when both
    // exist, and a missing trailing slash is added so that paths can be appended.
    QTest::newRow("http only is used when alone") << "a.kg" << QStringList{"http://rdap.kg.example/"};
    QTest::newRow("https preferred") << "a.both" << QStringList{"https://rdap.both.example/"};
    QTest::newRow("missing slash added") << "a.noslash" << QStringList{"https://rdap.noslash.example/rdap/"};
    QTest::newRow("unknown TLD goes to the root entry") << "example.zz" << root;
}

void TestRdapBootstrap::domains()
{
    QFETCH(QString, query);
    QFETCH(QStringList, bases);
    QString error;
    // parse gives a result that tests false and fills error when the file is unusable. The error
    // argument is optional, as the next test shows.
    const auto table = RdapBootstrap::parse(RdapBootstrap::Dns, dnsJson, &error);
    QVERIFY2(table, qPrintable(error));
    QCOMPARE(table->forDomain(query), bases);
}

void TestRdapBootstrap::domainsWithoutRootEntry()
{
    const auto table = RdapBootstrap::parse(RdapBootstrap::Dns, dnsWithoutRoot);
    QVERIFY(table);
    QVERIFY(table->forDomain("example.zz").isEmpty());
    QVERIFY(table->forDomain("xcom").isEmpty());
    // The com entry still matches, so only the fallback is gone.
    QCOMPARE(table->forDomain("www.example.com").size(), 1);
}

void TestRdapBootstrap::addresses_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("bases");
    const QStringList arin{"https://rdap.arin.example/registry/"};
    const QStringList doc{"https://rdap.doc.example/"};
    QTest::newRow("/8") << "192.0.3.1" << arin;
    QTest::newRow("/24 wins over /8") << "192.0.2.1" << doc;
    QTest::newRow("network inside the /24") << "192.0.2.128/25" << doc;
    // A /16 is wider than the /24, so only the /8 contains the whole network.
    QTest::newRow("network wider than the /24 only fits the /8") << "192.0.0.0/16" << arin;
    QTest::newRow("network wider than every entry") << "192.0.0.0/7" << QStringList();
    QTest::newRow("first address of a block") << "41.0.0.0" << QStringList{"https://rdap.afrinic.example/rdap/"};
    QTest::newRow("no entry") << "10.1.2.3" << QStringList();
    // The mapped address is classified into the IPv4 registry and matched as 192.0.2.7.
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.0.2.7" << doc;
    QTest::newRow("IPv6 /12") << "2a01::1" << QStringList{"https://rdap.ripe.example/"};
    QTest::newRow("IPv6 longer prefix wins") << "2a00:1000::1" << QStringList{"https://rdap.narrow.example/"};
    QTest::newRow("IPv6 /23") << "2001:4200::1" << QStringList{"https://rdap.afrinic.example/rdap/"};
    // A /23 fixes the top 7 bits of the second group, so it covers 0x4200 to 0x43ff, and
    // 2001:4400:: lies just outside.
    QTest::newRow("IPv6 just past a /23") << "2001:4400::1" << QStringList();
    QTest::newRow("IPv6 network") << "2600:1f00::/24" << arin;
    // 2001:db8::1 falls in none of the listed blocks.
    QTest::newRow("documentation prefix has no entry") << "2001:db8::1" << QStringList();
}

void TestRdapBootstrap::addresses()
{
    QFETCH(QString, query);
    QFETCH(QStringList, bases);
    const auto v4 = RdapBootstrap::parse(RdapBootstrap::Ipv4, ipv4Json);
    const auto v6 = RdapBootstrap::parse(RdapBootstrap::Ipv6, ipv6Json);
    QVERIFY(v4 && v6);
    const RdapQuery q = RdapQuery::classify(query);
    QCOMPARE(q.kind, RdapQuery::Ip);
    // The table is chosen by the registry the classifier reports, which is how the mapped IPv6 row
    // reaches the IPv4 table.
    const auto &table = q.registry == RdapBootstrap::Ipv4 ? *v4 : *v6;
    QCOMPARE(q.basesIn(table), bases);
    // The table itself reads the same text alike.
    QCOMPARE(table.forAddress(query), bases);
}

void TestRdapBootstrap::asNumbers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("bases");
    const QStringList afrinic{"https://rdap.afrinic.example/rdap/"};
    const QStringList arin{"https://rdap.arin.example/registry/"};
    // Both range ends are inclusive: 36864 and 37887 match, and 37888 does not.
    QTest::newRow("range low edge") << "36864" << afrinic;
    QTest::newRow("range high edge") << "37887" << afrinic;
    QTest::newRow("just past the range") << "37888" << QStringList();
    QTest::newRow("AS prefix") << "AS327680" << afrinic;
    // The AS prefix is read without regard to case.
    QTest::newRow("as prefix in lower case") << "as1" << arin;
    QTest::newRow("bare number entry") << "2018" << arin;
    QTest::newRow("beside a bare number") << "2019" << QStringList();
    // 213403 is the top of the 196608-213403 range and is above 65535, so it needs four bytes.
    QTest::newRow("four-byte number") << "AS213403" << QStringList{"https://rdap.ripe.example/"};
}

void TestRdapBootstrap::asNumbers()
{
    QFETCH(QString, query);
    QFETCH(QStringList, bases);
    const auto table = RdapBootstrap::parse(RdapBootstrap::Asn, asnJson);
    QVERIFY(table);
    const RdapQuery q = RdapQuery::classify(query);
    QCOMPARE(q.kind, RdapQuery::Autnum);
    QCOMPARE(q.basesIn(*table), bases);
}

void TestRdapBootstrap::entities_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QStringList>("bases");
    QTest::newRow("RIPE tag") << "OPS4-RIPE" << QStringList{"https://rdap.ripe.example/"};
    QTest::newRow("tag in lower case") << "ops4-ripe" << QStringList{"https://rdap.ripe.example/"};
    // Only the text after the last dash is the tag, so this handle matches even though it has
    // dashes before the tag.
    QTest::newRow("text after the last dash") << "NET-192-0-2-0-ARIN" << QStringList{"https://rdap.arin.example/registry/"};
    QTest::newRow("unknown tag") << "FOO-BAR" << QStringList();
    // The last part is the tag and no service lists it; a known word before the dash does not
    // count.
    QTest::newRow("tag is the last part only") << "RIPE-NCC" << QStringList();
}

void TestRdapBootstrap::entities()
{
    QFETCH(QString, handle);
    QFETCH(QStringList, bases);
    const auto table = RdapBootstrap::parse(RdapBootstrap::ObjectTags, tagsJson);
    QVERIFY(table);
    QCOMPARE(table->forEntity(handle), bases);
}

void TestRdapBootstrap::malformedFiles_data()
{
    QTest::addColumn<int>("registry");
    QTest::addColumn<QByteArray>("json");
    // Half of a valid file fails JSON parsing; the other rows parse as JSON but break the file's
    // rules.
    QTest::newRow("truncated") << int(RdapBootstrap::Dns) << dnsJson.left(dnsJson.size() / 2);
    QTest::newRow("HTML page") << int(RdapBootstrap::Dns) << QByteArray("<html><body>Too many requests</body></html>");
    QTest::newRow("no services") << int(RdapBootstrap::Dns) << QByteArray(R"({"version":"1.0"})");
    // 300 is outside the 0–255 range of an IPv4 octet.
    QTest::newRow("bad prefix") << int(RdapBootstrap::Ipv4) << QByteArray(R"({"services":[[["300.0.0.0/8"],["https://x/"]]]})");
    // A prefix of the wrong address family is rejected, not skipped.
    QTest::newRow("IPv6 prefix in the IPv4 file") << int(RdapBootstrap::Ipv4) << QByteArray(R"({"services":[[["2001::/16"],["https://x/"]]]})");
    // A range whose low end is above its high end is rejected.
    QTest::newRow("bad AS range") << int(RdapBootstrap::Asn) << QByteArray(R"({"services":[[["10-5"],["https://x/"]]]})");
}

void TestRdapBootstrap::malformedFiles()
{
    QFETCH(int, registry);
    QFETCH(QByteArray, json);
    QString error;
    // The registry travels through the data table as an int and is cast back. Every rejection must
    // also say why in error.
    QVERIFY(!RdapBootstrap::parse(RdapBootstrap::Registry(registry), json, &error));
    QVERIFY(!error.isEmpty());
}

void TestRdapBootstrap::queriesAndPaths_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    // Domain paths are lower-cased and lose the trailing dot.
    QTest::newRow("domain") << "Example.COM." << int(RdapQuery::Domain) << "domain/example.com";
    // IDNs are sent in ACE form, and the ß is encoded rather than turned into plain ASCII.
    QTest::newRow("IDN domain in ACE") << QString::fromUtf8("faß.de") << int(RdapQuery::Domain) << "domain/xn--fa-hia.de";
    // The "nameserver" word is dropped and the host is lower-cased.
    QTest::newRow("nameserver") << "nameserver NS1.example.com" << int(RdapQuery::Nameserver) << "nameserver/ns1.example.com";
    QTest::newRow("IPv4") << "192.0.2.1" << int(RdapQuery::Ip) << "ip/192.0.2.1";
    QTest::newRow("IPv4 network") << "192.0.2.0/24" << int(RdapQuery::Ip) << "ip/192.0.2.0/24";
    // An IPv6 address keeps all its colons; it is not split into a host and a port.
    QTest::newRow("IPv6 is not cut at a colon") << "2001:db8::1" << int(RdapQuery::Ip) << "ip/2001:db8::1";
    QTest::newRow("IPv6 network") << "2001:DB8::/32" << int(RdapQuery::Ip) << "ip/2001:db8::/32";
    // A mapped IPv6 address is sent in its plain IPv4 form.
    QTest::newRow("mapped IPv4") << "::ffff:192.0.2.7" << int(RdapQuery::Ip) << "ip/192.0.2.7";
    QTest::newRow("AS number") << "AS64496" << int(RdapQuery::Autnum) << "autnum/64496";
    // A bare number is taken as an AS number, and the path carries the number without the AS
    // prefix.
    QTest::newRow("bare number") << "64496" << int(RdapQuery::Autnum) << "autnum/64496";
    QTest::newRow("reverse v4 name") << "2.0.192.in-addr.arpa" << int(RdapQuery::Domain) << "domain/2.0.192.in-addr.arpa";
    // Entity handles keep their case. A "/" inside a handle is percent-encoded as %2F, so it
    // cannot add a path segment.
    QTest::newRow("entity") << "OPS4-RIPE" << int(RdapQuery::Entity) << "entity/OPS4-RIPE";
    QTest::newRow("entity with odd characters") << "A/B-RIPE" << int(RdapQuery::Entity) << "entity/A%2FB-RIPE";
    QTest::newRow("a word") << "hello" << int(RdapQuery::None) << "";
    QTest::newRow("words") << "two words" << int(RdapQuery::None) << "";
    // 99999999999 exceeds 32 bits, so it is no AS number, and a None query gives an empty path.
    QTest::newRow("AS number too large") << "AS99999999999" << int(RdapQuery::None) << "";
}

void TestRdapBootstrap::queriesAndPaths()
{
    QFETCH(QString, query);
    QFETCH(int, kind);
    QFETCH(QString, path);
    const RdapQuery q = RdapQuery::classify(query);
    QCOMPARE(int(q.kind), kind);
    QCOMPARE(q.path(), path);
    // A None query has no path, so there is nothing to join.
    if (kind == RdapQuery::None)
        return;
    // Joined by text: QUrl::resolved() would drop the base's last segment.
    QCOMPARE(RdapQuery::join("https://rdap.fi/rdap/rdap", q.path()).toString(QUrl::FullyEncoded),
             "https://rdap.fi/rdap/rdap/" + path);
}

void TestRdapBootstrap::lifetime_data()
{
    QTest::addColumn<QString>("cacheControl");
    QTest::addColumn<QString>("expires");
    QTest::addColumn<qint64>("secs");
    // Without either header the default lifetime applies. max-age is clamped between
    // MinLifetimeSecs and MaxLifetimeSecs, as the next rows show.
    QTest::newRow("nothing said") << "" << "" << RdapBootstrapStore::DefaultLifetimeSecs;
    QTest::newRow("max-age") << "public, max-age=7200" << "" << qint64(7200);
    QTest::newRow("max-age too short") << "max-age=0" << "" << RdapBootstrapStore::MinLifetimeSecs;
    QTest::newRow("max-age too long") << "max-age=99999999" << "" << RdapBootstrapStore::MaxLifetimeSecs;
    // An Expires six hours after the fixed now gives 6 × 3600 = 21600 seconds.
    QTest::newRow("Expires") << "" << "Thu, 01 Jan 2026 06:00:00 GMT" << qint64(6 * 3600);
    // max-age is used over Expires: 10800 seconds wins over the 21600 that Expires alone would
    // give.
    QTest::newRow("max-age before Expires") << "max-age=10800" << "Thu, 01 Jan 2026 06:00:00 GMT" << qint64(10800);
    // An Expires value that is not a date falls back to the default, as if no header had been
    // sent.
    QTest::newRow("unreadable Expires") << "" << "soon" << RdapBootstrapStore::DefaultLifetimeSecs;
}

void TestRdapBootstrap::lifetime()
{
    QFETCH(QString, cacheControl);
    QFETCH(QString, expires);
    QFETCH(qint64, secs);
    // A fixed now makes the Expires arithmetic exact.
    const QDateTime now(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QCOMPARE(RdapBootstrapStore::lifetimeSecs(cacheControl, expires, now), secs);
}

void TestRdapBootstrap::shippedSnapshotIsFound()
{
    // The build copies data/rdap beside the program, as it does the servers list.
    const QString folder = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/rdap";
    // The snapshot is parsed from the source tree, while the built copy is only checked to exist.
    const QString source = qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + "/data/rdap";
    for (int r = 0; r < RdapBootstrap::RegistryCount; ++r) {
        const auto registry = RdapBootstrap::Registry(r);
        QString error;
        const auto table = RdapBootstrap::parse(registry, readFile(source + "/" + RdapBootstrap::fileName(registry)), &error);
        QVERIFY2(table, qPrintable(RdapBootstrap::fileName(registry) + ": " + error));
        // Each shipped file must list at least five services.
        QVERIFY(table->serviceCount() >= 5);
        // Undated (the hand-made subset) or IANA's own date, never one ahead.
        QVERIFY(table->publication().isEmpty()
                || QDateTime::fromString(table->publication(), Qt::ISODate) <= QDateTime::currentDateTimeUtc());
        // A copy must exist beside the built program for every registry.
        QVERIFY(QFileInfo(folder + "/" + RdapBootstrap::fileName(registry)).isFile());
    }
    // A few facts users rely on.
    const auto dns = RdapBootstrap::parse(RdapBootstrap::Dns, readFile(source + "/dns.json"));
    // These lookups use the real snapshot files, so a refreshed snapshot that moved these entries
    // would fail here.
    QCOMPARE(dns->forDomain("example.com"), QStringList{"https://rdap.verisign.com/com/v1/"});
    const auto v6 = RdapBootstrap::parse(RdapBootstrap::Ipv6, readFile(source + "/ipv6.json"));
    QCOMPARE(v6->forAddress("2a00:1450::1"), QStringList{"https://rdap.db.ripe.net/"});
    const auto tags = RdapBootstrap::parse(RdapBootstrap::ObjectTags, readFile(source + "/object-tags.json"));
    QCOMPARE(tags->forEntity("OPS4-RIPE"), QStringList{"https://rdap.db.ripe.net/"});
}

void TestRdapBootstrap::freshCopyIsUsedWithoutFetching()
{
    // The first call downloads, so fetches is 1 afterwards.
    putCache(RdapBootstrap::Dns, dnsPublished("2026-02-01T00:00:00Z", "https://one.example/"), 0);
    QCOMPARE(fetches, 1);
    const auto result = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    // Still 1: the stored copy is fresh, so the second call reads it without fetching.
    QCOMPARE(fetches, 1);
    QVERIFY(!result.refreshAttempted);
    QVERIFY(result.table);
    QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://one.example/"});
    // freshUntil must lie more than 23 hours ahead of now.
    QVERIFY(RdapBootstrapStore::freshUntil(RdapBootstrap::Dns) > QDateTime::currentDateTimeUtc().addSecs(23 * 3600));
}

void TestRdapBootstrap::staleCopyIsRefreshed()
{
    // Starts from a stored copy in which "a.test" resolves to the first base.
    putCache(RdapBootstrap::Dns, dnsPublished("2026-02-01T00:00:00Z", "https://one.example/"), 0);
    // Make it stale by its state, as a day passing would.
    const QString state = RdapBootstrapStore::cacheFolder() + "/dns.json.state";
    QVERIFY(writeFile(state, R"({"freshUntil":"2000-01-01T00:00:00Z"})"));
    http.setResponse("/bootstrap/dns.json",
                     HttpFixtureServer::Response::page(dnsPublished("2026-03-01T00:00:00Z", "https://two.example/"), 200,
                                                       "application/json"));
    const auto result = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    QVERIFY(result.refreshAttempted);
    QVERIFY2(result.refreshed, qPrintable(result.problem));
    // The result reports the URL it fetched, which is the fixture's dns.json under the base set in
    // init.
    QCOMPARE(result.url.toString(), http.url("/bootstrap/dns.json"));
    QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://two.example/"});
    // publication comes from the newly stored file, not from the old one.
    QCOMPARE(result.publication, QString("2026-03-01T00:00:00Z"));
}

void TestRdapBootstrap::badRefreshKeepsTheCopy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // A server error, a 200 body cut to 40 bytes, and a 200 HTML page must all be refused.
    QTest::newRow("failed refresh") << 503 << QByteArray("Service Unavailable");
    QTest::newRow("truncated file") << 200 << dnsPublished("2026-03-01T00:00:00Z", "https://two.example/").left(40);
    QTest::newRow("HTML page") << 200 << QByteArray("<!DOCTYPE html><html><body>Rate limited</body></html>");
}

void TestRdapBootstrap::badRefreshKeepsTheCopy()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QByteArray good = dnsPublished("2026-02-01T00:00:00Z", "https://one.example/");
    putCache(RdapBootstrap::Dns, good, 0);
    const QString file = RdapBootstrapStore::cacheFolder() + "/dns.json";
    QCOMPARE(readFile(file), good);
    QVERIFY(writeFile(file + ".state", R"({"freshUntil":"2000-01-01T00:00:00Z"})"));
    // Every row is served as text/html, including the ones with status 200.
    http.setResponse("/bootstrap/dns.json", HttpFixtureServer::Response::page(body, status, "text/html"));

    const auto result = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    QVERIFY(result.refreshAttempted);
    // refreshed is false and problem explains why, while the table still comes from the old copy.
    QVERIFY(!result.refreshed);
    QVERIFY(!result.problem.isEmpty());
    QCOMPARE(readFile(file), good); // byte for byte
    QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://one.example/"});

    // No new attempt right after a failure: an offline user is not made to
    // wait for every request.
    const int before = fetches;
    const auto again = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    QVERIFY(!again.refreshAttempted);
    QCOMPARE(fetches, before);
}

// A user's Stop during the download says nothing about the server: the
// next request fetches again rather than waiting out a failure's back-off.
void TestRdapBootstrap::stoppedRefreshIsTriedAgain()
{
    const QByteArray good = dnsPublished("2026-02-01T00:00:00Z", "https://one.example/");
    putCache(RdapBootstrap::Dns, good, 0);
    const QString file = RdapBootstrapStore::cacheFolder() + "/dns.json";
    QVERIFY(writeFile(file + ".state", R"({"freshUntil":"2000-01-01T00:00:00Z"})"));
    http.setResponse("/bootstrap/dns.json",
                     HttpFixtureServer::Response::page(dnsPublished("2026-03-01T00:00:00Z", "https://two.example/"), 200,
                                                       "application/json"));
    StopFlag stop;
    // The stop is requested before the call, so the download is stopped at once.
    stop.request();
    const auto stopped = RdapBootstrapStore::table(RdapBootstrap::Dns, [&stop](const QUrl &u) {
        RdapHttp client(&stop, 5000, 1024 * 1024);
        bool wasStopped = false;
        const RdapBootstrapStore::Fetched f = fetchBootstrapFile(client, u, &wasStopped);
        return f;
    });
    QVERIFY(stopped.refreshAttempted);
    QVERIFY(!stopped.refreshed);
    // The stopped download leaves the stored file as it was.
    QCOMPARE(readFile(file), good);
    QCOMPARE(stopped.table->forDomain("a.test"), QStringList{"https://one.example/"});

    const auto again = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    // Unlike after a failed download, the next call tries again at once and takes the new file.
    QVERIFY(again.refreshAttempted);
    QVERIFY2(again.refreshed, qPrintable(again.problem));
    QCOMPARE(again.table->forDomain("a.test"), QStringList{"https://two.example/"});
}

void TestRdapBootstrap::olderDownloadDoesNotReplaceNewerCopy()
{
    const QByteArray newer = dnsPublished("2026-05-01T00:00:00Z", "https://new.example/");
    // The stored copy carries the later publication.
    putCache(RdapBootstrap::Dns, newer, 0);
    const QString file = RdapBootstrapStore::cacheFolder() + "/dns.json";
    QVERIFY(writeFile(file + ".state", R"({"freshUntil":"2000-01-01T00:00:00Z"})"));
    http.setResponse("/bootstrap/dns.json",
                     HttpFixtureServer::Response::page(dnsPublished("2026-01-01T00:00:00Z", "https://old.example/"), 200,
                                                       "application/json"));
    const auto result = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    QVERIFY(result.refreshAttempted);
    // The download succeeded but carries an older publication, so refreshed stays false and the
    // newer file stays on disk.
    QVERIFY(!result.refreshed);
    QCOMPARE(readFile(file), newer);
    QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://new.example/"});
    // It was asked, so the copy counts as fresh again.
    QVERIFY(RdapBootstrapStore::freshUntil(RdapBootstrap::Dns) > QDateTime::currentDateTimeUtc());
}

void TestRdapBootstrap::fetchingCanBeTurnedOff()
{
    // The value "none" turns downloads off: baseUrl is empty, and table neither tries nor fetches.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "none");
    QVERIFY(RdapBootstrapStore::baseUrl().isEmpty());
    const auto result = RdapBootstrapStore::table(RdapBootstrap::Dns, [this](const QUrl &u) { return fetch(u); });
    QVERIFY(!result.refreshAttempted);
    QCOMPARE(fetches, 0);
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "http://127.0.0.1:9/base");
    // A base without a trailing slash gets one, so file names can be appended to it.
    QCOMPARE(RdapBootstrapStore::baseUrl(), QString("http://127.0.0.1:9/base/"));
}

void TestRdapBootstrap::defaultSourceIsIana()
{
    // What this build fetches from when nothing is set: the compiled default
    // (CTest sets the variable to "none" for every test, so it goes here).
    qunsetenv("TALLOWMERE_RDAP_BOOTSTRAP_URL");
    QCOMPARE(RdapBootstrapStore::baseUrl(), QString("https://data.iana.org/rdap/"));
    // An empty value counts as unset and gives the default.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "");
    QCOMPARE(RdapBootstrapStore::baseUrl(), QString("https://data.iana.org/rdap/"));
    // The off switch ignores letter case.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "NONE");
    QVERIFY(RdapBootstrapStore::baseUrl().isEmpty());
}

// Builds a main that runs these tests without a GUI application object.
QTEST_GUILESS_MAIN(TestRdapBootstrap)
#include "tst_rdapbootstrap.moc"
