// User servers, the offered servers list and the fallback server, with the
// settings store in Qt's test mode.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "config/corvishconfig.h"
#include "config/serverslistparser.h"
#include "config/serversettings.h"
#include "core/regexhelpers.h"
#include "core/hostport.h"
#include "support/testsettings.h"

namespace {
// The fixture list that initTestCase writes to the servers list path and loads. whois.alpha sets
// every field a fallback copy may borrow, plus asnprefix and a backward ipadjustment, which copies
// must not take. whois.super is the super server. pref.one and pref.three match the
// preferred-servers variable. The two HTTP entries test that such servers are never offered. The
// rwhois template gives type 1 to hosts such as rwhois.example.
const QByteArray fixtureList = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2024-01-01 00:00">
  <exactservers>
    <server exactname="whois.alpha" type="whois" utf8="true" truncdomain="1" asnprefix="AS">
      <domquery>dom %1</domquery>
      <handlequery>h %1</handlequery>
      <domains>"\.com"</domains>
      <handles>".+-A"</handles>
      <referralmasks>"refer: (\S+)"</referralmasks>
      <trashmasks>"junk"</trashmasks>
      <ipadjustment order="backward">(.*)</ipadjustment>
    </server>
    <server exactname="whois.super" type="whois" superserver="true"/>
    <server exactname="pref.one" type="whois"/>
    <server exactname="pref.three" type="whois"/>
    <server exactname="rwhois.beta" type="rwhois"/>
    <server exactname="web.gamma" type="httpget"/>
    <server exactname="post.gamma" type="httppost"/>
  </exactservers>
  <templservers>
    <server regexname="rwhois\..*" type="rwhois">
      <domains>"\.test"</domains>
    </server>
  </templservers>
</corvishconfig>
)xml";

// Reads the host entries of the whois/userservers settings array in stored order, straight from
// the settings store. Tests can therefore check what was persisted, apart from anything a
// corvishConfig holds in memory.
QStringList storedUserServers()
{
    QSettings s;
    QStringList list;
    const int n = s.beginReadArray(QStringLiteral("whois/userservers"));
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        list << s.value(QStringLiteral("host")).toString();
    }
    s.endArray();
    return list;
}

// A null string removes the key, so the "absent" rows test a missing setting. Any other string,
// even an empty one, is stored as given.
void setFallbackSetting(const QString &value)
{
    QSettings s;
    if (value.isNull())
        s.remove(QStringLiteral("whois/fallbackserver"));
    else
        s.setValue(QStringLiteral("whois/fallbackserver"), value);
}
}

// One config is loaded from the fixture for the whole run and shared by every test function.
// Settings are wiped before each function and each data row, so only the loaded list carries over.
class tst_ConfigUserServers : public QObject
{
    Q_OBJECT

    corvishConfig *config = nullptr;

private Q_SLOTS:
    // The preferred-servers variable is set before the config is built and loaded. Its entries
    // have stray spaces and one has no port. serversList expects them in reverse order:
    // pref.three, pref.two, pref.one.
    void initTestCase()
    {
        // routing service, first proxy, second proxy
        qputenv("TALLOWMERE_PREFERRED_SERVERS", "pref.one:43, pref.two ,pref.three:43");
        useTestSettings();
        config = new corvishConfig;
        const QString path = corvishConfig::serversListPath();
        // The settings test mode may point at a directory that does not exist yet. Truncate drops
        // any list left by an earlier run so only the fixture is parsed.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fixtureList);
        f.close();
        config->load();
        QVERIFY(config->isLoaded());
    }
    void cleanupTestCase() { delete config; }
    // QSettings::clear runs before every function and data row, so stored user servers, the
    // fallback setting and the exclusive flag never leak between rows.
    void init() { QSettings().clear(); }

    // Valid host texts are trimmed and get the default port 43, and IPv6 addresses get brackets.
    // "Smart (Automatic)" passes through. Text that is not a valid host:port (non-digit, empty,
    // zero or over-16-bit port, extra colons) is only trimmed, as the empty-port row shows.
    void normalizeServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        QTest::newRow("smart unchanged") << "Smart (Automatic)" << "Smart (Automatic)";
        QTest::newRow("bare host") << "whois.example" << "whois.example:43";
        QTest::newRow("bare host trimmed") << "  whois.example \t" << "whois.example:43";
        QTest::newRow("host and port") << "whois.example:4321" << "whois.example:4321";
        QTest::newRow("space before colon") << "whois.example :80" << "whois.example:80";
        QTest::newRow("high port") << "whois.example:65535" << "whois.example:65535";
        QTest::newRow("bare IPv6") << "::1" << "[::1]:43";
        QTest::newRow("IPv6 in brackets") << "[2001:db8::43]:4343" << "[2001:db8::43]:4343";
        // Text that names no server (HostPort) is not made into one.
        QTest::newRow("letters for port") << "whois.example:abc" << "whois.example:abc";
        QTest::newRow("empty port") << " whois.example: " << "whois.example:";
        QTest::newRow("port beyond 16 bits") << "whois.example:70000" << "whois.example:70000";
        QTest::newRow("port zero") << "whois.example:0" << "whois.example:0";
        QTest::newRow("two colons, no address") << "a:1:2" << "a:1:2";
    }
    void normalizeServer()
    {
        QFETCH(QString, text);
        // normalizeServer is static, so these rows do not depend on the loaded list.
        QTEST(corvishConfig::normalizeServer(text), "normal");
    }

    void serversList()
    {
        {
            // The array is written directly rather than through addUserServer, so no normalizing
            // or duplicate check happens. This lets whois.alpha:43 duplicate a list entry.
            QSettings s;
            s.beginWriteArray(QStringLiteral("whois/userservers"));
            const QStringList users{"zz.user:43", "pref.two:43", "whois.alpha:43", "aa.user:4321"};
            for (int i = 0; i < users.size(); ++i) {
                s.setArrayIndex(i);
                s.setValue(QStringLiteral("host"), users.at(i));
            }
            s.endArray();
        }
        // Starting with "stale" shows that serversList replaces the list's contents instead of
        // appending.
        QStringList list{"stale"};
        config->serversList(list);
        // Preferred servers first (second proxy, first proxy, routing), then
        // the rest sorted; HTTP servers are not offered; a user server that is
        // also in the list appears twice.
        const QStringList expected{"pref.three:43", "pref.two:43", "pref.one:43",
                                   "aa.user:4321", "rwhois.beta:4321", "whois.alpha:43", "whois.alpha:43",
                                   "whois.super:43", "zz.user:43"};
        // pref.two comes only from the user servers, yet it shows once, at the head with the
        // preferred entries. rwhois.beta is offered on 4321 while whois servers get 43. The
        // template is not offered.
        QCOMPARE(list, expected);
        // userServerList keeps the stored order, unlike the sorted offered list.
        QCOMPARE(config->userServerList(), (QStringList{"zz.user:43", "pref.two:43", "whois.alpha:43", "aa.user:4321"}));
    }

    // An empty stored list means nothing may be written and no signal sent. That covers a host
    // already offered at the same port, the smart entry, blank text, a bare port, port 0 and
    // malformed text. The same host on another port counts as a new server.
    void addUserServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("new host") << "whois.new" << QStringList{"whois.new:43"};
        QTest::newRow("new host and port") << "whois.new:4343" << QStringList{"whois.new:4343"};
        QTest::newRow("already in the list") << "whois.alpha" << QStringList{};
        QTest::newRow("listed on another port") << "whois.alpha:4343" << QStringList{"whois.alpha:4343"};
        QTest::newRow("smart") << "Smart (Automatic)" << QStringList{};
        QTest::newRow("no host") << "   " << QStringList{};
        QTest::newRow("only a port") << ":80" << QStringList{};
        QTest::newRow("bad port") << "whois.new:0" << QStringList{};
        QTest::newRow("two colons, no address") << "a:1:2" << QStringList{};
        QTest::newRow("bare IPv6") << "::1" << QStringList{"[::1]:43"};
        QTest::newRow("IPv6 in brackets with port") << "[::1]:4343" << QStringList{"[::1]:4343"};
    }
    void addUserServer()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, stored);
        QGlobalWhoisSignalProvider listener;
        // The spy watches a separate provider instance, so the signal is counted only if it
        // reaches every provider, not just one tied to config.
        QSignalSpy spy(&listener, &QGlobalWhoisSignalProvider::serversListChanged);
        config->addUserServer(text);
        QCOMPARE(storedUserServers(), stored);
        QCOMPARE(spy.count(), stored.isEmpty() ? 0 : 1); // delivered before the call returns

        // A second time it is already offered (as a user server now).
        config->addUserServer(text);
        QCOMPARE(storedUserServers(), stored);
        QCOMPARE(spy.count(), stored.isEmpty() ? 0 : 1);
    }

    // An unloaded corvishConfig offers only user servers, so its list shows exactly what config
    // stored. Each instance sees the other's additions without reloading, and storeUserServer
    // returns false for an entry already stored. The array ends with the two servers in the order
    // they were added.
    void userServersReachOtherInstances()
    {
        config->addUserServer(QStringLiteral("one.user"));
        corvishConfig other; // not loaded: user servers only
        QStringList list;
        other.serversList(list);
        QCOMPARE(list, QStringList{"one.user:43"});
        other.addUserServer(QStringLiteral("two.user:99"));
        config->serversList(list);
        QVERIFY(list.contains(QStringLiteral("two.user:99")));
        QVERIFY(!config->storeUserServer(QStringLiteral("two.user:99")));
        QCOMPARE(storedUserServers(), (QStringList{"one.user:43", "two.user:99"}));
    }

    // The array is deleted behind the config's back, then loadUserServers rereads it as empty. The
    // next add must write an array of size one, with no leftover a.user or b.user entries.
    void shrinkingArray()
    {
        config->addUserServer(QStringLiteral("a.user"));
        config->addUserServer(QStringLiteral("b.user"));
        QSettings().remove(QStringLiteral("whois/userservers"));
        config->loadUserServers();
        QVERIFY(config->userServerList().isEmpty());
        config->addUserServer(QStringLiteral("c.user"));
        QCOMPARE(storedUserServers(), QStringList{"c.user:43"});
    }

    // The type column is 0 for whois and 1 for rwhois, as the template row shows. Kinds: "super"
    // is the super server's own record, "record" the list's exact record, "copy" a new record
    // borrowing from the host's record or a template, "plain" a new record with defaults, and
    // "none" no record.
    void fallbackServer_data()
    {
        QTest::addColumn<QString>("setting"); // null: absent
        QTest::addColumn<QString>("name");     // empty: no record
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("kind"); // "record", "super", "copy", "plain" or "none"
        QTest::newRow("absent") << QString() << "whois.super" << 43 << 0 << "super";
        QTest::newRow("default") << "default" << "whois.super" << 43 << 0 << "super";
        QTest::newRow("exact record") << "whois.alpha:43" << "whois.alpha" << 43 << 0 << "record";
        QTest::newRow("bare exact host") << "whois.alpha" << "whois.alpha" << 43 << 0 << "record";
        QTest::newRow("other port borrows") << "whois.alpha:4321" << "whois.alpha" << 4321 << 0 << "copy";
        QTest::newRow("template borrows") << "rwhois.example:4321" << "rwhois.example" << 4321 << 1 << "copy";
        QTest::newRow("unknown host") << "whois.elsewhere:4343" << "whois.elsewhere" << 4343 << 0 << "plain";
        QTest::newRow("empty host") << ":43" << "" << 0 << 0 << "none";
        QTest::newRow("bad port") << "whois.alpha:0" << "" << 0 << 0 << "none";
        QTest::newRow("IPv6 in brackets") << "[::1]:4343" << "::1" << 4343 << 0 << "plain";
        QTest::newRow("bare IPv6") << "::1" << "::1" << 43 << 0 << "plain";
    }
    void fallbackServer()
    {
        QFETCH(QString, setting);
        QFETCH(QString, name);
        QFETCH(int, port);
        QFETCH(int, type);
        QFETCH(QString, kind);
        setFallbackSetting(setting);

        // The test checks fallbackHostPort against whatever record comes back, also when it is
        // null (empty text).
        const whoisServer *rec = config->fallbackServer();
        // The text the form shows is the record's host:port, worked out
        // without touching the record.
        QCOMPARE(config->fallbackHostPort(), rec ? HostPort::format(rec->name, quint16(rec->port)) : QString());
        // An empty host or an invalid port such as 0 yields no record, even when the host itself
        // is listed.
        if (kind == QLatin1String("none")) {
            QVERIFY(!rec);
            return;
        }
        QVERIFY(rec);
        QCOMPARE(rec->name, name);
        QCOMPARE(rec->port, port);
        QCOMPARE(int(rec->type), type);
        // Every returned record is marked exact, including copies built from a template.
        QVERIFY(rec->isExact);
        if (kind == QLatin1String("super"))
            QCOMPARE(rec, config->superServer());
        if (kind == QLatin1String("record"))
            QCOMPARE(rec, config->findServer(name));
        if (kind == QLatin1String("copy") || kind == QLatin1String("plain"))
            QVERIFY(rec != config->findServer(name));
        // whois.alpha on 4321 gets a new record that copies queries, utf8, truncdomain, domains,
        // handles and both mask lists from the listed whois.alpha.
        if (kind == QLatin1String("copy") && type == 0) {
            const whoisServer *alpha = config->findServer(QStringLiteral("whois.alpha"));
            QCOMPARE(rec->domquery, alpha->domquery);
            QCOMPARE(rec->handlequery, alpha->handlequery);
            QCOMPARE(rec->utf8, true);
            QCOMPARE(rec->truncdomain, 1);
            QCOMPARE(rec->domains, alpha->domains);
            QCOMPARE(rec->handles, alpha->handles);
            QCOMPARE(rec->referralmasks, alpha->referralmasks);
            QCOMPARE(rec->trashmasks, alpha->trashmasks);
            // Never borrowed.
            QVERIFY(rec->asnprefix.isEmpty());
            QVERIFY(rec->ipadjustment.isEmpty());
            QVERIFY(!rec->ipadjustmentBackward);
        }
        // An unknown host gets defaults: a domain query of just "%1", truncdomain -1, and no
        // domains or masks.
        if (kind == QLatin1String("plain")) {
            QCOMPARE(rec->domquery, QStringLiteral("%1"));
            QCOMPARE(rec->truncdomain, -1);
            QVERIFY(rec->domains.isEmpty() && rec->referralmasks.isEmpty());
        }
    }

    // An unloaded config has no super server, and the cleared settings select the default. So
    // there is neither a record nor host:port text.
    void fallbackWithoutSuperServer()
    {
        corvishConfig unloaded;
        QVERIFY(!unloaded.fallbackServer());
        QVERIFY(unloaded.fallbackHostPort().isEmpty());
    }

    // A record already handed out keeps its name and port after the setting changes and
    // fallbackHostPort runs. fallbackHostPort reads the new setting without rebuilding that
    // record.
    void fallbackHostPortLeavesRecordAlone()
    {
        setFallbackSetting(QStringLiteral("whois.alpha:4321"));
        const whoisServer *inUse = config->fallbackServer();
        QVERIFY(inUse);
        setFallbackSetting(QStringLiteral("whois.other:99"));
        QCOMPARE(config->fallbackHostPort(), QStringLiteral("whois.other:99"));
        QCOMPARE(inUse->name, QStringLiteral("whois.alpha")); // still what the request asks
        QCOMPARE(inUse->port, 4321);
    }

    // The fallback record as a value: each call gives its own record, which
    // no later call rewrites; a record of the model keeps the model alive.
    void fallbackAsValue()
    {
        // The fixture is parsed again into a model shared by pointer, apart from config.
        std::shared_ptr<const ServersModel> model = ServersListParser::parseFile(corvishConfig::serversListPath());
        QVERIFY(model);

        setFallbackSetting(QStringLiteral("whois.alpha:4321"));
        const std::shared_ptr<const whoisServer> first = ServerSettings::fallbackServer(model);
        setFallbackSetting(QStringLiteral("whois.other:99"));
        const std::shared_ptr<const whoisServer> second = ServerSettings::fallbackServer(model);
        QVERIFY(first && second);
        QCOMPARE(first->name, QStringLiteral("whois.alpha"));
        QCOMPARE(first->port, 4321);
        QCOMPARE(second->name, QStringLiteral("whois.other"));
        QCOMPARE(second->port, 99);
        // fallbackHostPort follows the current setting, not the last record built.
        QCOMPARE(ServerSettings::fallbackHostPort(*model), QStringLiteral("whois.other:99"));

        // The borrowed masks come compiled; ipadjustment is never borrowed.
        QCOMPARE(first->patterns().referralmasks.size(), 1);
        QCOMPARE(first->patterns().referralmasks.at(0).match(QStringLiteral("refer: whois.x")).captured(1),
                 QStringLiteral("whois.x"));
        QVERIFY(first->patterns().trashmasks.at(0).match(QStringLiteral("JUNK")).hasMatch());
        QVERIFY(!RegexHelpers::matchesWhole(first->patterns().ipadjustment, QStringLiteral("anything")));
        QVERIFY(second->patterns().referralmasks.isEmpty());

        setFallbackSetting(QStringLiteral("whois.alpha:43"));
        std::shared_ptr<const whoisServer> record = ServerSettings::fallbackServer(model);
        // For an exact host and port, and for "default", the returned pointer is the model's own
        // record, not a copy.
        QCOMPARE(record.get(), model->findServer(QStringLiteral("whois.alpha")));
        setFallbackSetting(QStringLiteral("default"));
        std::shared_ptr<const whoisServer> super = ServerSettings::fallbackServer(model);
        QCOMPARE(super.get(), model->superServer());

        // After the test drops its model pointer, the two aliased records still keep the model
        // alive. It expires only when both are released, although first and second are still held,
        // so copies do not hold the model.
        std::weak_ptr<const ServersModel> watch = model;
        model.reset();
        QVERIFY(!watch.expired()); // held through the records
        QCOMPARE(record->name, QStringLiteral("whois.alpha"));
        QCOMPARE(super->name, QStringLiteral("whois.super"));
        record.reset();
        QVERIFY(!watch.expired());
        super.reset();
        QVERIFY(watch.expired());

        // No model at all: no record, also for "default".
        QVERIFY(!ServerSettings::fallbackServer(nullptr));
    }

    // The super server at its own port, written with or without :43, is stored as "default". On
    // any other port the text is stored as written.
    void setFallbackServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("super server's host and port") << "whois.super:43" << "default";
        QTest::newRow("super server's bare host") << "whois.super" << "default";
        QTest::newRow("super server on another port") << "whois.super:4343" << "whois.super:4343";
        QTest::newRow("other server") << "whois.alpha:43" << "whois.alpha:43";
        QTest::newRow("default") << "default" << "default";
    }
    void setFallbackServer()
    {
        QFETCH(QString, text);
        QGlobalWhoisSignalProvider listener;
        QSignalSpy spy(&listener, &QGlobalWhoisSignalProvider::fallbackHostChanged);
        config->setFallbackServer(text);
        QTEST(QSettings().value(QStringLiteral("whois/fallbackserver")).toString(), "stored");
        QCOMPARE(spy.count(), 1);
        // fallbackHostChanged fires on every call, even when the stored value does not change.
        config->setFallbackServer(text); // unchanged value: announced all the same
        QCOMPARE(spy.count(), 2);
    }

    // The flag is absent and read as false. It is stored as 1 or 0, and changed is emitted only
    // when the value flips: setting false while false gives 0 signals, true twice gives 1. A
    // second instance sees and changes the same setting, and its signal reaches this listener.
    // config rereads the store on each call, since it sees the other's change and a raw 7.
    void fallbackExclusive()
    {
        QGlobalWhoisSignalProvider listener;
        QSignalSpy spy(&listener, &QGlobalWhoisSignalProvider::fallbackExclusiveChanged);
        QVERIFY(!config->fallbackExclusive()); // absent
        config->setFallbackExclusive(false);
        QCOMPARE(spy.count(), 0);
        config->setFallbackExclusive(true);
        config->setFallbackExclusive(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("whois/fallbackexclusive")).toInt(), 1);
        corvishConfig other;
        QVERIFY(other.fallbackExclusive());
        other.setFallbackExclusive(false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(QSettings().value(QStringLiteral("whois/fallbackexclusive")).toInt(), 0);
        QVERIFY(!config->fallbackExclusive());
        QSettings().setValue(QStringLiteral("whois/fallbackexclusive"), 7); // any non-zero
        QVERIFY(config->fallbackExclusive());
    }
};

// The tests need no GUI, so no GUI application object is created.
QTEST_GUILESS_MAIN(tst_ConfigUserServers)
#include "tst_configuserservers.moc"
