// The front end through real proxies (danted for SOCKS5, tinyproxy for HTTP
// CONNECT, with and without a password) inside a network namespace whose
// firewall rejects every connection this process and its children open to
// anything but the proxies: a request that bypasses the proxy fails. Then
// port 43 dropped while HTTP goes out, and proxies that are down.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "support/httpfixtureserver.h"
#include "support/programrun.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

const QString User = QStringLiteral("tlwproxy");
const QString Password = QStringLiteral("pw-Geheim-42");
const QString WrongPassword = QStringLiteral("wrong-Passwort-7");

enum ProxyPort : quint16 { SocksOpen = 1080, SocksAuth = 1081, HttpOpen = 8888, HttpAuth = 8889 };

// New connections of uid 0 (this test and the front end) to any port but
// the proxies' are refused at once; the proxies run as nobody.
const QByteArray ProxiesOnly = "table inet tlwproxytest {\n"
                               "  chain out {\n"
                               "    type filter hook output priority 0; policy accept;\n"
                               "    meta skuid 0 tcp dport != { 1080, 1081, 8888, 8889 } "
                               "tcp flags & (syn|ack) == syn reject with tcp reset\n"
                               "  }\n"
                               "}\n";
// A network that lets HTTP out and silently drops port 43.
const QByteArray Port43Dropped = "table inet tlwproxytest {\n"
                                 "  chain out {\n"
                                 "    type filter hook output priority 0; policy accept;\n"
                                 "    meta skuid 0 tcp dport 43 tcp flags & (syn|ack) == syn drop\n"
                                 "  }\n"
                                 "}\n";

} // namespace

class TestProxies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void throughProxies_data();
    void throughProxies();
    void proxyFromSettingsAndEnvironment_data();
    void proxyFromSettingsAndEnvironment();
    void proxyDown_data();
    void proxyDown();
    void port43Dropped_data();
    void port43Dropped();

private:
    bool startProxy(const QString &name, const QString &program, const QStringList &args, quint16 port);
    bool applyRules(const QByteArray &rules);
    FrontEndRun run(const QStringList &args, const QStringList &extraEnv = {});
    void addProtocolRows(const QString &prefix, const QString &proxy, const QString &password, bool ok,
                         const QString &error);

    QString program;
    QTemporaryDir home;
    QTemporaryDir work;
    WhoisFixtureServer whois;
    RdapFixtureServer rdap;
    HttpFixtureServer gateway;
    std::vector<std::unique_ptr<QProcess>> proxies;
    QString skipWhy;
};

bool TestProxies::startProxy(const QString &name, const QString &program, const QStringList &args, quint16 port)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(work.filePath(name + ".out"));
    p->start(program, args);
    if (!p->waitForStarted(5000))
        return false;
    proxies.push_back(std::move(p));
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (probe.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool TestProxies::applyRules(const QByteArray &rules)
{
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!nft.waitForStarted(5000))
        return false;
    nft.write("flush ruleset\n" + rules);
    nft.closeWriteChannel();
    return nft.waitForFinished(10000) && nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

void TestProxies::initTestCase()
{
    useTestSettings();
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable("no program at " + program));
    for (const char *tool : {"danted", "tinyproxy", "nft", "unshare", "openssl"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()
            && QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
            skipWhy = QStringLiteral("SKIP: %1 not found (packages dante-server, tinyproxy, nftables)").arg(tool);
    }
    if (!skipWhy.isEmpty())
        QSKIP(qPrintable(skipWhy));
    QVERIFY(home.isValid() && work.isValid());

    // WHOIS on the well-known port, reached by name through the proxies.
    QVERIFY2(whois.start(QHostAddress::LocalHost, 43), "cannot listen on port 43");
    whois.setDefaultAnswer("domain: ok.test\nremark: from the whois fixture\n");
    QVERIFY(rdap.start());
    const QString rdapBase = QStringLiteral("http://rdap.proxy.test:%1").arg(rdap.port());
    rdap.setScript("/bootstrap/dns.json",
                   {Answer::json("{\"version\":\"1.0\",\"publication\":\"2099-01-01T00:00:00Z\",\"services\":[[[\"test\"],[\""
                                 + rdapBase.toUtf8() + "/rdap/\"]]]}")});
    rdap.setScript("/rdap/domain/ok.test",
                   {Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"ok.test\",\"port43\":\"via-rdap\"}")});
    QVERIFY(gateway.start());
    gateway.setDefaultResponse(HttpFixtureServer::Response::page("Domain: page.web\nStatus: from the gateway\n", 200,
                                                                 "text/plain"));

    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile list(data + "/serverslist.xml");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("<corvishconfig><exactservers>"
                              "<server exactname=\"whois.proxy.test\" port=\"43\" type=\"whois\">"
                              "<domains>\n\"\\.test\"\n</domains></server>"
                              "<server exactname=\"gw.proxy.test\" port=\"%1\" type=\"httpget\">"
                              "<path>/whois</path><domquery>domain=%2</domquery>"
                              "<domains>\n\"\\.web\"\n</domains></server>"
                              "</exactservers></corvishconfig>")
                   .arg(gateway.port())
                   .arg(QStringLiteral("%1"))
                   .toUtf8());
    list.close();

    // SOCKS5 proxies: open, and one that checks a user of its own. The user
    // lives in copies of passwd and shadow bound over the real ones in a
    // mount namespace of danted's alone.
    const QString log = work.filePath(QStringLiteral("danted.log"));
    auto dantedConf = [&](quint16 port, bool auth) {
        const QString path = work.filePath(QStringLiteral("danted-%1.conf").arg(port));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(QStringLiteral("logoutput: %1\ninternal: 127.0.0.1 port = %2\nexternal: 127.0.0.1\n"
                               "clientmethod: none\nsocksmethod: %3\nuser.privileged: root\n"
                               "user.unprivileged: nobody\n"
                               "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                               "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n")
                    .arg(log)
                    .arg(port)
                    .arg(auth ? "username" : "none")
                    .toUtf8());
        return path;
    };
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {"passwd", "-6", Password});
    QVERIFY(hash.waitForFinished(10000));
    const QByteArray crypted = hash.readAllStandardOutput().trimmed();
    QVERIFY(crypted.startsWith("$6$"));
    QFile passwd(QStringLiteral("/etc/passwd")), shadow(QStringLiteral("/etc/shadow"));
    QVERIFY(passwd.open(QIODevice::ReadOnly) && shadow.open(QIODevice::ReadOnly));
    QFile myPasswd(work.filePath("passwd")), myShadow(work.filePath("shadow"));
    QVERIFY(myPasswd.open(QIODevice::WriteOnly) && myShadow.open(QIODevice::WriteOnly));
    myPasswd.write(passwd.readAll() + User.toUtf8() + ":x:65533:65534::/nonexistent:/usr/sbin/nologin\n");
    myShadow.write(shadow.readAll() + User.toUtf8() + ":" + crypted + ":19000:0:99999:7:::\n");
    myPasswd.close();
    myShadow.close();
    QVERIFY(startProxy("danted-open", "danted", {"-f", dantedConf(SocksOpen, false)}, SocksOpen));
    QVERIFY(startProxy("danted-auth", "unshare",
                       {"--mount", "sh", "-c",
                        QStringLiteral("mount --bind '%1' /etc/passwd && mount --bind '%2' /etc/shadow && "
                                       "exec danted -f '%3'")
                            .arg(myPasswd.fileName(), myShadow.fileName(), dantedConf(SocksAuth, true))},
                       SocksAuth));

    auto tinyConf = [&](quint16 port, bool auth) {
        const QString path = work.filePath(QStringLiteral("tinyproxy-%1.conf").arg(port));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(QStringLiteral("User nobody\nGroup nogroup\nPort %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                               "LogLevel Info\nAllow 127.0.0.1\n%2")
                    .arg(port)
                    .arg(auth ? QStringLiteral("BasicAuth %1 %2\n").arg(User, Password) : QString())
                    .toUtf8());
        return path;
    };
    QVERIFY(startProxy("tinyproxy-open", "tinyproxy", {"-d", "-c", tinyConf(HttpOpen, false)}, HttpOpen));
    QVERIFY(startProxy("tinyproxy-auth", "tinyproxy", {"-d", "-c", tinyConf(HttpAuth, true)}, HttpAuth));
}

void TestProxies::cleanupTestCase()
{
    applyRules(QByteArray());
    for (auto &p : proxies) {
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void TestProxies::init()
{
    QVERIFY(applyRules(ProxiesOnly));
    // No earlier run's bootstrap: every RDAP run fetches it, through the proxy.
    QDir(home.path() + "/cache").removeRecursively();
    QFile::remove(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\ntimeout=3000\n");
}

FrontEndRun TestProxies::run(const QStringList &args, const QStringList &extraEnv)
{
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.insert("TALLOWMERE_RDAP_BOOTSTRAP_URL", QStringLiteral("http://rdap.proxy.test:%1/bootstrap/").arg(rdap.port()));
    for (const char *name : {"all_proxy", "ALL_PROXY", "http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy",
                             "NO_PROXY", "TALLOWMERE_PROXY_PASSWORD"})
        env.remove(QString::fromLatin1(name));
    for (const QString &v : extraEnv)
        env.insert(v.section('=', 0, 0), v.section('=', 1));
    // The log lines name the proxy and the causes these rows look for.
    return runFrontEnd(program, QStringList{"--verbose"} + args, env, 60000);
}

// One row per protocol: WHOIS to port 43, RDAP (bootstrap and answer), an
// HTTP gateway.
void TestProxies::addProtocolRows(const QString &prefix, const QString &proxy, const QString &password, bool ok,
                                  const QString &error)
{
    const QStringList proxyArgs = proxy.isEmpty() ? QStringList{"--no-proxy"} : QStringList{"--proxy", proxy};
    const QStringList env = password.isEmpty() ? QStringList{} : QStringList{"TALLOWMERE_PROXY_PASSWORD=" + password};
    QTest::newRow(qPrintable(prefix + ", WHOIS"))
        << proxyArgs + QStringList{"--whois", "--server", "whois.proxy.test", "ok.test"} << env << ok
        << (ok ? "remark: from the whois fixture" : QString()) << error;
    QTest::newRow(qPrintable(prefix + ", RDAP"))
        << proxyArgs + QStringList{"--rdap", "ok.test"} << env << ok << (ok ? "WHOIS server: via-rdap" : QString())
        << error;
    QTest::newRow(qPrintable(prefix + ", HTTP gateway"))
        << proxyArgs + QStringList{"--whois", "page.web"} << env << ok << (ok ? "Status: from the gateway" : QString())
        << error;
}

void TestProxies::throughProxies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");

    const QString socksOpen = QStringLiteral("socks5h://127.0.0.1:%1").arg(SocksOpen);
    const QString socksAuth = QStringLiteral("socks5h://%1@127.0.0.1:%2").arg(User).arg(SocksAuth);
    const QString httpOpen = QStringLiteral("http://127.0.0.1:%1").arg(HttpOpen);
    const QString httpAuth = QStringLiteral("http://%1@127.0.0.1:%2").arg(User).arg(HttpAuth);
    const QString rejected = QStringLiteral("rejected the user name and password");
    const QString required = QStringLiteral("requires authentication");

    addProtocolRows("SOCKS5, no authentication", socksOpen, QString(), true, QString());
    addProtocolRows("SOCKS5, socks5:// taken as socks5h", QStringLiteral("socks5://127.0.0.1:%1").arg(SocksOpen),
                    QString(), true, QString());
    addProtocolRows("SOCKS5, good password", socksAuth, Password, true, QString());
    addProtocolRows("SOCKS5, bad password", socksAuth, WrongPassword, false, rejected);
    addProtocolRows("SOCKS5, password wanted, none given",
                    QStringLiteral("socks5h://127.0.0.1:%1").arg(SocksAuth), QString(), false, required);
    addProtocolRows("HTTP CONNECT, no authentication", httpOpen, QString(), true, QString());
    addProtocolRows("HTTP CONNECT, good password", httpAuth, Password, true, QString());
    addProtocolRows("HTTP CONNECT, bad password", httpAuth, WrongPassword, false, rejected);
    addProtocolRows("HTTP CONNECT, password wanted, none given", QStringLiteral("http://127.0.0.1:%1").arg(HttpAuth),
                    QString(), false, required);
    // The firewall is real: without the proxy nothing gets through.
    addProtocolRows("no proxy: the direct way is blocked", QString(), QString(), false,
                    QStringLiteral("Connection refused"));
}

void TestProxies::throughProxies()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(bool, ok);
    QFETCH(QString, answer);
    QFETCH(QString, error);

    const FrontEndRun r = run(args, env);
    const QString both = r.out + r.err;
    QVERIFY2(ok ? r.exitCode == 0 : r.exitCode == 2, qPrintable(QString::number(r.exitCode) + "\n" + both));
    if (ok) {
        QVERIFY2(r.out.contains(answer), qPrintable(both));
        if (!args.contains("--no-proxy"))
            QVERIFY2(r.err.contains("> Connections go through the proxy "), qPrintable(r.err));
    } else {
        QVERIFY2(r.err.contains(error), qPrintable(both));
        // What to do about it, where a proxy failed or port 43 was refused.
        if (!args.contains("--no-proxy") || args.contains("--server"))
            QVERIFY2(r.err.contains(QString::fromUtf8("Preferences \u2192 Network")), qPrintable(r.err));
    }
    QVERIFY2(!both.contains(Password) && !both.contains(WrongPassword), qPrintable(both));
}

void TestProxies::proxyFromSettingsAndEnvironment_data()
{
    QTest::addColumn<QByteArray>("settings"); // added to the settings file
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // in standard output or error

    const QByteArray manual = "[network]\nproxyMode=2\nproxyKind=0\nproxyHost=127.0.0.1\nproxyPort=1081\nproxyUser="
                              + User.toUtf8() + "\nproxyPassword=" + Password.toUtf8() + "\n";
    const QString allProxy = QStringLiteral("all_proxy=socks5h://%1:%2@127.0.0.1:%3").arg(User, Password).arg(SocksAuth);
    const QStringList direct{"--whois", "--server", "whois.proxy.test", "ok.test"};
    QTest::newRow("settings: manual SOCKS5 with password")
        << manual << QStringList{} << direct << 0 << "remark: from the whois fixture";
    QTest::newRow("settings: the log shows the proxy, not its password")
        << manual << QStringList{} << direct << 0
        << QStringLiteral("> Connections go through the proxy socks5h://%1:***@127.0.0.1:1081").arg(User);
    QTest::newRow("settings: --no-proxy wins") << manual << QStringList{} << QStringList{"--no-proxy"} + direct << 2
                                               << "Connection refused";
    QTest::newRow("environment: all_proxy with password, WHOIS")
        << QByteArray() << QStringList{allProxy} << direct << 0 << "remark: from the whois fixture";
    QTest::newRow("environment: all_proxy with password, RDAP")
        << QByteArray() << QStringList{allProxy} << QStringList{"--rdap", "ok.test"} << 0 << "WHOIS server: via-rdap";
    QTest::newRow("environment: https_proxy is not for http")
        << QByteArray() << QStringList{QStringLiteral("https_proxy=http://127.0.0.1:%1").arg(HttpOpen)}
        << QStringList{"--rdap", "ok.test"} << 2 << "Connection refused";
    QTest::newRow("environment: http_proxy for an http RDAP service")
        << QByteArray() << QStringList{QStringLiteral("http_proxy=http://127.0.0.1:%1").arg(HttpOpen)}
        << QStringList{"--rdap", "ok.test"} << 0 << "WHOIS server: via-rdap";
    // no_proxy exempts the whois server: it is asked directly, which the
    // firewall refuses, while the proxy still carries RDAP.
    QTest::newRow("environment: no_proxy exempts the WHOIS server")
        << QByteArray() << QStringList{allProxy, "no_proxy=whois.proxy.test"} << direct << 2
        << QString::fromUtf8("Connection refused; if this network blocks the port, set a proxy in Preferences "
                             "\u2192 Network");
    QTest::newRow("environment: no_proxy for another domain")
        << QByteArray() << QStringList{allProxy, "no_proxy=example.test,.other.test"} << direct << 0
        << "remark: from the whois fixture";
    QTest::newRow("environment: no_proxy leaves RDAP to the proxy")
        << QByteArray() << QStringList{allProxy, "no_proxy=whois.proxy.test"} << QStringList{"--rdap", "ok.test"} << 0
        << "WHOIS server: via-rdap";
}

void TestProxies::proxyFromSettingsAndEnvironment()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, env);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    if (!settings.isEmpty()) {
        QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
        QVERIFY(conf.open(QIODevice::Append));
        conf.write(settings);
    }
    const FrontEndRun r = run(args, env);
    const QString both = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + "\n" + both));
    QVERIFY2(both.contains(expected), qPrintable(both));
    QVERIFY2(!both.contains(Password), qPrintable(both));
}

void TestProxies::proxyDown_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QString socks = QStringLiteral("The SOCKS5 proxy 127.0.0.1:1 cannot be reached: Connection refused");
    const QString http = QStringLiteral("The HTTP proxy 127.0.0.1:1 cannot be reached: Connection refused");
    QTest::newRow("SOCKS5 down, WHOIS") << QStringList{"--proxy", "socks5h://127.0.0.1:1", "--whois", "--server",
                                                       "whois.proxy.test", "ok.test"}
                                        << socks;
    QTest::newRow("SOCKS5 down, RDAP") << QStringList{"--proxy", "socks5h://127.0.0.1:1", "--rdap", "ok.test"} << socks;
    QTest::newRow("HTTP proxy down, WHOIS") << QStringList{"--proxy", "http://127.0.0.1:1", "--whois", "--server",
                                                           "whois.proxy.test", "ok.test"}
                                            << http;
    QTest::newRow("HTTP proxy down, gateway") << QStringList{"--proxy", "http://127.0.0.1:1", "--whois", "page.web"}
                                              << http;
    // The proxy is up, the server behind it is not.
    QTest::newRow("SOCKS5 up, server refuses")
        << QStringList{"--proxy", "socks5h://127.0.0.1:1080", "--whois", "--server", "whois.proxy.test:9", "ok.test"}
        << "could not connect to whois.proxy.test:9: connection refused";
    QTest::newRow("HTTP proxy up, server refuses")
        << QStringList{"--proxy", "http://127.0.0.1:8888", "--whois", "--server", "whois.proxy.test:9", "ok.test"}
        << "refused to connect to whois.proxy.test:9";
}

void TestProxies::proxyDown()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QElapsedTimer clock;
    clock.start();
    const FrontEndRun r = run(args);
    QVERIFY2(r.exitCode == 2, qPrintable(QString::number(r.exitCode) + "\n" + r.err));
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QVERIFY2(r.err.contains(QString::fromUtf8("check the proxy in Preferences \u2192 Network")), qPrintable(r.err));
    // Named at once, not after a time-out.
    QVERIFY2(!r.err.contains("timed out") && !r.err.contains("within"), qPrintable(r.err));
}

void TestProxies::port43Dropped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("automatic: RDAP instead, and the log says so")
        << QStringList{"--no-proxy", "--server", "whois.proxy.test", "ok.test"} << 0
        << QStringList{"> Port 43 to whois.proxy.test is not reachable; asked RDAP instead", "WHOIS server: via-rdap"};
    QTest::newRow("WHOIS only: the cause and the fix")
        << QStringList{"--no-proxy", "--whois", "--server", "whois.proxy.test", "ok.test"} << 2
        << QStringList{"No answer to the connection to whois.proxy.test:43 within 3 s (a firewall may drop it)",
                       QString::fromUtf8("set a proxy in Preferences \u2192 Network, or use tallowmere-whois --proxy")};
    QTest::newRow("through the proxy port 43 is fine")
        << QStringList{"--proxy", "socks5h://127.0.0.1:1080", "--server", "whois.proxy.test", "ok.test"} << 0
        << QStringList{"remark: from the whois fixture"};
}

void TestProxies::port43Dropped()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QVERIFY(applyRules(Port43Dropped));
    const FrontEndRun r = run(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + "\n" + r.out + r.err));
    for (const QString &e : expected)
        QVERIFY2((r.out + r.err).contains(e), qPrintable(e + " not in:\n" + r.out + r.err));
}

QTEST_GUILESS_MAIN(TestProxies)
#include "tst_proxies.moc"
