// Server selection over a small servers list: domains, addresses, handles,
// host names and not-found answers.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "config/corvishconfig.h"
#include "config/serverslistfile.h"
#include "support/testsettings.h"

namespace {
// Four exact servers and nine templates, set up for the rows below. Gamma holds malformed
// ipblocks: an empty length, an octet above 255, a length above 32 and a trailing slash. It also
// holds an unbalanced handle. Gamma and zeta both list domain and ipblock defaults, and beta lists
// the handle default. Beta and gamma both list \.org, so ties can be tested, and one not-found
// mask is unbalanced.
const QByteArray fixtureList = R"(<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2024-01-01 00:00">
  <exactservers>
    <server exactname="whois.alpha" type="whois">
      <domains>
        "\.com"
        "\.net"
      </domains>
      <ipblocks>
        "10.0.0.0/8"
      </ipblocks>
      <handles>
        ".+-ALPHA"
      </handles>
    </server>
    <server exactname="whois.beta" type="whois">
      <domains>
        "\.example\.com"
        "\.org"
      </domains>
      <ipblocks>
        "10.1.0.0/16"
        "1.2.3.0/24"
      </ipblocks>
      <handles>
        "default"
      </handles>
    </server>
    <server exactname="whois.gamma" type="whois">
      <domains>
        "\.org"
        "default"
        "\.(co|ac)\.zz"
      </domains>
      <ipblocks>
        "20.0.0.0/"
        "300.0.0.0/8"
        "1.2.3.0/40"
        "30.0.0.0/08/"
        "default"
      </ipblocks>
      <handles>
        ".*ALPHA"
        "[0-9]+"
        "(broken"
      </handles>
    </server>
    <server exactname="whois.zeta" type="whois">
      <domains>
        "default"
      </domains>
      <ipblocks>
        "default"
      </ipblocks>
    </server>
  </exactservers>
  <templservers>
    <server regexname="rwhois\..*" type="rwhois">
      <domains>
        "\.test"
        "\.com"
      </domains>
      <ipblocks>
        "30.0.0.0/8"
        "10.1.2.0/24"
      </ipblocks>
      <handles>
        ".+-TEMPL"
      </handles>
    </server>
    <server regexname="whois\.[a-z]+\.zz" type="whois">
      <domains>
        "\.deep\.example\.com"
      </domains>
    </server>
    <server regexname="ab?c\.q" type="whois"/>
    <server regexname="(foo|bar)\.x" type="whois"/>
    <server regexname="mx|rwx\.q" type="whois"/>
    <server regexname="w\d+\.zz" type="whois"/>
    <server regexname="a{0,1}b\.zz" type="whois"/>
    <server regexname="a+b\.yy" type="whois"/>
    <server regexname="c\.d*\.e" type="whois"/>
  </templservers>
  <notfoundmasks>
    "no match for"
    "(unbalanced"
    "^%ERROR:101"
    "domain:.*status:\s*available"
  </notfoundmasks>
</corvishconfig>
)";

// Turns a null lookup result into an empty string, so rows that expect no server write "" in their
// server column.
QString nameOf(const whoisServer *s)
{
    return s ? s->name : QString();
}
}

// Every case reads one configuration, loaded once from the fixture and kept until cleanupTestCase
// deletes it.
class tst_ConfigLookups : public QObject
{
    Q_OBJECT

    corvishConfig *config = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Test settings go in first; the configuration and its list path are only asked for after.
        useTestSettings();
        config = new corvishConfig;
        const QString path = corvishConfig::serversListPath();
        // QFile does not create missing folders, so the list's folder is made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // Truncate drops any longer list already at the path, which would otherwise trail the
        // fixture's end.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fixtureList);
        f.close();
        // load reads the file just written; every later case relies on isLoaded being true here.
        config->load();
        QVERIFY(config->isLoaded());
    }
    void cleanupTestCase() { delete config; }

    void domain_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("acceptDefault");
        QTest::addColumn<bool>("includeTemplates");
        QTest::addColumn<QString>("server");
        QTest::newRow("final label") << "foo.com" << true << false << "whois.alpha";
        QTest::newRow("longest entry wins") << "www.example.com" << true << false << "whois.beta";
        QTest::newRow("longer entry needs its dot") << "example.com" << true << false << "whois.alpha";
        QTest::newRow("equal length: first name") << "x.org" << true << false << "whois.beta";
        QTest::newRow("pattern entry") << "a.co.zz" << true << false << "whois.gamma";
        QTest::newRow("pattern must end the query") << "a.co.zzz" << true << false << "whois.zeta";
        QTest::newRow("last default wins") << "unknown.zz" << true << false << "whois.zeta";
        QTest::newRow("no default asked") << "unknown.zz" << false << false << "";
        QTest::newRow("case-sensitive") << "FOO.COM" << true << false << "whois.zeta";
        QTest::newRow("case-sensitive, no default") << "FOO.COM" << false << false << "";
        QTest::newRow("white space never matches") << "a b.com" << true << false << "whois.zeta";
        QTest::newRow("trailing newline never matches") << "a.com\n" << false << false << "";
        QTest::newRow("empty query") << "" << true << false << "whois.zeta";
        QTest::newRow("templates ignored") << "host.test" << true << false << "whois.zeta";
        // With templates, a template entry counts like an exact one and is named by its regexname:
        // host.test is matched only by the rwhois template's \.test. An equal-length template
        // entry loses to the exact one (x.com gives alpha). A longer template entry wins
        // (\.deep\.example\.com beats beta). A longer exact entry wins back (b.example.com).
        QTest::newRow("template entry") << "host.test" << true << true << "rwhois\\..*";
        QTest::newRow("template equal length loses") << "x.com" << true << true << "whois.alpha";
        QTest::newRow("template longer wins") << "a.deep.example.com" << true << true << "whois\\.[a-z]+\\.zz";
        QTest::newRow("exact longer beats template") << "b.example.com" << true << true << "whois.beta";
    }
    // Arguments follow the row's columns: the query, whether a default may answer, and whether
    // templates join the search.
    void domain()
    {
        QFETCH(QString, query);
        QFETCH(bool, acceptDefault);
        QFETCH(bool, includeTemplates);
        QTEST(nameOf(config->serverForDomain(query, acceptDefault, includeTemplates)), "server");
    }

    void ipv4_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("acceptDefault");
        QTest::addColumn<bool>("includeTemplates");
        QTest::addColumn<QString>("server");
        QTest::newRow("/8") << "10.2.3.4" << true << false << "whois.alpha";
        QTest::newRow("/16 beats /8") << "10.1.2.3" << true << false << "whois.beta";
        QTest::newRow("edge of /16") << "10.1.255.255" << true << false << "whois.beta";
        QTest::newRow("just outside /16") << "10.2.0.0" << true << false << "whois.alpha";
        QTest::newRow("empty length never wins") << "20.1.2.3" << true << false << "whois.zeta";
        QTest::newRow("empty length, no default") << "20.1.2.3" << false << false << "";
        QTest::newRow("octet above 255 reads as 0") << "0.9.9.9" << true << false << "whois.gamma";
        QTest::newRow("length above 32 ignored") << "1.2.3.4" << true << false << "whois.beta";
        QTest::newRow("length above 32 catches nothing") << "99.1.1.1" << true << false << "whois.zeta";
        QTest::newRow("not an address reads as 0") << "10.1.2.300" << true << false << "whois.gamma";
        QTest::newRow("templates only when nothing found") << "10.1.2.3" << true << true << "whois.beta";
        QTest::newRow("template block") << "30.1.1.1" << true << true << "rwhois\\..*";
        QTest::newRow("template block ignored") << "30.1.1.1" << true << false << "whois.zeta";
    }
    void ipv4()
    {
        QFETCH(QString, query);
        QFETCH(bool, acceptDefault);
        QFETCH(bool, includeTemplates);
        QTEST(nameOf(config->serverForIPv4(query, acceptDefault, includeTemplates)), "server");
    }

    // Handle patterns must match the whole handle and ignore case. JD1-ALPHA matches alpha's
    // .+-ALPHA and gamma's .*ALPHA, and alpha, the first name, wins. ALPHA lacks the dash, so only
    // gamma's matches. JD1-ALPHAX matches neither and falls to beta's default. Gamma's (broken is
    // skipped, and template handles are never searched, so X-TEMPL finds nothing without a
    // default.
    void handle_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<bool>("acceptDefault");
        QTest::addColumn<QString>("server");
        QTest::newRow("suffix") << "JD1-ALPHA" << true << "whois.alpha";
        QTest::newRow("ignores case") << "jd1-alpha" << true << "whois.alpha";
        QTest::newRow("first name wins") << "X-ALPHA" << true << "whois.alpha";
        QTest::newRow("whole match only") << "JD1-ALPHAX" << true << "whois.beta";
        QTest::newRow("other server's pattern") << "ALPHA" << true << "whois.gamma";
        QTest::newRow("digits") << "3333" << true << "whois.gamma";
        QTest::newRow("default") << "SOMETHING" << true << "whois.beta";
        QTest::newRow("no default asked") << "SOMETHING" << false << "";
        QTest::newRow("templates not searched") << "X-TEMPL" << false << "";
    }
    void handle()
    {
        QFETCH(QString, handle);
        QFETCH(bool, acceptDefault);
        QTEST(nameOf(config->serverForHandle(handle, acceptDefault)), "server");
    }

    // Exact names compare case-sensitively. A template's regexname must match the whole host, and
    // the template comes back under that pattern as its name, so xrwhois.example.net fails on its
    // leading x.
    void findServer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("server");
        QTest::newRow("exact") << "whois.alpha" << "whois.alpha";
        QTest::newRow("exact is case-sensitive") << "WHOIS.ALPHA" << "";
        QTest::newRow("template") << "rwhois.example.net" << "rwhois\\..*";
        QTest::newRow("template, whole match") << "xrwhois.example.net" << "";
        QTest::newRow("second template") << "whois.nic.zz" << "whois\\.[a-z]+\\.zz";
        QTest::newRow("unknown") << "whois.example" << "";
        // Names whose start is optional, alternative or a class.
        QTest::newRow("optional letter") << "ac.q" << "ab?c\\.q";
        QTest::newRow("alternative group") << "bar.x" << "(foo|bar)\\.x";
        // The whole-match rule covers the full alternation, so rwx.q matches through the second
        // branch.
        QTest::newRow("alternative at the top") << "rwx.q" << "mx|rwx\\.q";
        QTest::newRow("class after a letter") << "w12.zz" << "w\\d+\\.zz";
        QTest::newRow("counted letter") << "b.zz" << "a{0,1}b\\.zz";
        QTest::newRow("repeated letter") << "aab.yy" << "a+b\\.yy";
        // c..e matches with d* taking nothing between the two escaped dots; cx.e fails because \.
        // is a literal dot, not any character.
        QTest::newRow("escaped dot, then any") << "c..e" << "c\\.d*\\.e";
        QTest::newRow("escaped dot is a dot") << "cx.e" << "";
    }
    void findServer()
    {
        QFETCH(QString, host);
        QTEST(nameOf(config->findServer(host)), "server");
    }

    // A direct request's model: the one record findServer gives, without
    // the rest of the list, from a configuration that has not loaded it.
    void findServerAlone_data() { findServer_data(); }
    // Runs every findServer row against a model built for that host alone; the result must agree
    // with the full list's.
    void findServerAlone()
    {
        QFETCH(QString, host);
        corvishConfig fresh;
        // modelForServer leaves the configuration unloaded, as the next check shows; its model
        // holds at most the one record, yet carries the full list's date and notes.
        const std::shared_ptr<const ServersModel> model = fresh.modelForServer(host);
        QVERIFY(!fresh.isLoaded());
        QTEST(nameOf(model->findServer(host)), "server");
        // Counting exact and template records together, the model holds one record when the host
        // is found and none otherwise.
        QCOMPARE(model->exactServers().size() + model->templateServers().size(), model->findServer(host) ? 1 : 0);
        QCOMPARE(model->configurationDate(), config->configurationDate());
        QCOMPARE(model->notes(), config->model()->notes());
    }

    // A request to a named server reads that record alone: what had to be
    // changed in other records is no concern of its log.
    void directModelNotesItsOwnRecord()
    {
        // Two records carry ports that are not numbers, so a whole load notes both, while
        // whois.good needs no note.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("servers.xml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"(<?xml version="1.0"?>
<corvishconfig>
  <exactservers>
    <server exactname="whois.bad-a" type="whois" port="x"/>
    <server exactname="whois.bad-b" type="whois" port="y"/>
    <server exactname="whois.good" type="whois"/>
  </exactservers>
</corvishconfig>
)");
        f.close();
        auto notesOf = [](const ServersListFile::Loaded &l) { return l.model->notes().join(QLatin1Char('\n')); };

        // Loading without a name reads every record, so notes for both bad ports appear.
        const ServersListFile::Loaded whole = ServersListFile::load(path, {});
        QVERIFY(whole.loaded);
        QVERIFY(notesOf(whole).contains(QLatin1String("Server whois.bad-a in the servers list: port")));
        QVERIFY(notesOf(whole).contains(QLatin1String("Server whois.bad-b in the servers list: port")));

        const QString badA = QStringLiteral("whois.bad-a");
        // Passing a name limits the load to that record: bad-a's port note stays and bad-b is
        // never mentioned.
        const ServersListFile::Loaded a = ServersListFile::load(path, {}, &badA);
        QCOMPARE(nameOf(a.model->findServer(badA)), badA);
        QVERIFY(notesOf(a).contains(QLatin1String("Server whois.bad-a in the servers list: port")));
        QVERIFY(!notesOf(a).contains(QLatin1String("whois.bad-b")));

        const QString good = QStringLiteral("whois.good");
        // The good record's own load has no notes, though the file holds two bad records.
        const ServersListFile::Loaded g = ServersListFile::load(path, {}, &good);
        QCOMPARE(nameOf(g.model->findServer(good)), good);
        QVERIFY(g.model->notes().isEmpty());
    }

    // An answer with no lines, or only blank ones, counts as not found whether or not masks exist.
    // Masks match anywhere in the answer and ignore case. The answer is matched as one text, so ^
    // anchors only at its start, and %ERROR:101 after a banner line is missed. The unbalanced mask
    // is skipped.
    void notFound_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<bool>("notFound");
        QTest::newRow("no lines") << QStringList{} << true;
        QTest::newRow("blank lines") << QStringList{"", "  ", "\t"} << true;
        QTest::newRow("mask ignores case") << QStringList{"% header", "No match for \"X.COM\"."} << true;
        QTest::newRow("mask anywhere") << QStringList{"xx no MATCH FOR yy"} << true;
        QTest::newRow("anchored mask at text start") << QStringList{"%ERROR:101: no entries found"} << true;
        QTest::newRow("anchored mask later") << QStringList{"% banner", "%ERROR:101: no entries found"} << false;
        QTest::newRow("records") << QStringList{"Domain Name: X.COM", "Registrar: Y"} << false;
        // Masks follow the rule of every list pattern: "." crosses line ends.
        QTest::newRow("mask across lines") << QStringList{"Domain: example.eu", "Status:     AVAILABLE"} << true;
        QTest::newRow("mask across lines, other status")
            << QStringList{"Domain: example.eu", "Status:     REGISTERED"} << false;
    }
    void notFound()
    {
        QFETCH(QStringList, answer);
        QTEST(config->isNotFoundAnswer(answer), "notFound");
    }

    // An unloaded configuration still treats blank answers as not found and any text as a record;
    // every lookup gives null even when defaults and templates are allowed.
    void blankWithoutMasks()
    {
        corvishConfig empty; // never loaded: no masks at all
        QVERIFY(empty.isNotFoundAnswer({QStringLiteral(" "), QString()}));
        QVERIFY(!empty.isNotFoundAnswer({QStringLiteral("text")}));
        QVERIFY(!empty.serverForDomain(QStringLiteral("a.com"), true, true));
        QVERIFY(!empty.serverForIPv4(QStringLiteral("10.0.0.1"), true, true));
        QVERIFY(!empty.serverForHandle(QStringLiteral("X"), true));
    }

    // The mask has the top length bits set: 20 gives twenty ones then twelve zeros, 0xFFFFF000.
    // Lengths above 32 or below 0 give 0, like length 0.
    void prefixToMask_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<quint32>("mask");
        QTest::newRow("0") << 0 << 0u;
        QTest::newRow("1") << 1 << 0x80000000u;
        QTest::newRow("8") << 8 << 0xFF000000u;
        QTest::newRow("20") << 20 << 0xFFFFF000u;
        QTest::newRow("31") << 31 << 0xFFFFFFFEu;
        QTest::newRow("32") << 32 << 0xFFFFFFFFu;
        // The ipv4 rows show a /40 block catching nothing, so the lookup does not use such an
        // entry as the match-all mask 0.
        QTest::newRow("33") << 33 << 0u;
        QTest::newRow("negative") << -1 << 0u;
    }
    void prefixToMask()
    {
        QFETCH(int, length);
        QTEST(corvishConfig::prefixToMask(length), "mask");
    }

    // Only the two unbalanced regular expressions are reported, each as its owner, a colon and the
    // pattern; the malformed ipblocks are not counted here.
    void invalidPatternsReported()
    {
        const QStringList bad = config->invalidPatterns();
        QCOMPARE(bad.size(), 2);
        QVERIFY(bad.contains(QStringLiteral("whois.gamma: (broken")));
        QVERIFY(bad.contains(QStringLiteral("notfoundmasks: (unbalanced")));
    }
};

QTEST_GUILESS_MAIN(tst_ConfigLookups)
#include "tst_configlookups.moc"
