#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "config/corvishconfig.h"
#include "config/pimplwhoisconfigupdatethread.h"
#include "config/serverslistdownload.h"
#include "config/whoisconfigupdatethread.h"
#include "core/clientidstring.h"
#include "engine/whoisthread.h"
#include "support/httpfixtureserver.h"
#include "support/serverslists.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Response = HttpFixtureServer::Response;
Q_DECLARE_METATYPE(HttpFixtureServer::Response)

// The servers list download against a loopback copy of the product web site,
// reached through TALLOWMERE_SITE_URL: what replaces the user's list, what
// leaves it alone, the notifications, and the shared worker.
class TestServersListUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void goodListReplacesTheFile();
    void refusedAnswersKeepTheOldFile_data();
    void refusedAnswersKeepTheOldFile();
    void unwritableTargetIsAWriteFailure();
    void startDuringADownloadStartsNoSecondOne();
    void requestThreadUsesTheNewListAtItsNextRequest();

private:
    HttpFixtureServer site;
    const QByteArray oldList = ServersLists::document(
        "2020-01-01 00:00", ServersLists::server("whois.old.example", 43, "\\.old"));
    const QByteArray newList = ServersLists::document(
        "2031-02-03 04:05", ServersLists::server("whois.fresh.example", 43, "\\.fresh"));
};

void TestServersListUpdate::initTestCase()
{
    useTestSettings();
    QVERIFY(site.start());
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
}

void TestServersListUpdate::init()
{
    QSettings().clear();
    QVERIFY(ServersLists::write(oldList));
    site.setResponse("/servers/", Response::page(newList, 200, "text/xml"));
}

void TestServersListUpdate::cleanup()
{
    // Every test let go of its notifiers, so the worker is gone.
    QCOMPARE(pimplWhoIsConfigUpdateThread::instance(), nullptr);
}

void TestServersListUpdate::goodListReplacesTheFile()
{
    QGlobalWhoisSignalProvider hub;
    QStringList order;
    WhoIsConfigUpdateThread updater;
    connect(&hub, &QGlobalWhoisSignalProvider::serversListChanged, this, [&] { order << "serversListChanged"; });
    connect(&updater, &WhoIsConfigUpdateThread::finished, this, [&] {
        order << "finished";
        // The file is complete by the time anyone hears of it.
        QCOMPARE(ServersLists::read(), newList);
    });
    const int before = site.requestCount();
    updater.startUpdate();
    QTRY_COMPARE(order, (QStringList{"serversListChanged", "finished"}));
    QCOMPARE(updater.lastResult().outcome, ServersListUpdateResult::Replaced);
    QCOMPARE(ServersLists::read(), newList);

    // The request the site sees.
    QCOMPARE(site.requestCount(), before + 1);
    const HttpFixtureServer::Request req = site.requests().constLast();
    QCOMPARE(req.method, QByteArray("GET"));
    QCOMPARE(req.target, QByteArray("/servers/"));
    QCOMPARE(req.header("Host"), site.hostPort().toUtf8());
    QCOMPARE(req.header("User-Agent"), clientIdString(false).toUtf8());
    QCOMPARE(req.header("Connection").toLower(), QByteArray("keep-alive"));

    // A configuration loaded now sees the new list.
    corvishConfig config;
    config.load();
    QVERIFY(config.findServer("whois.fresh.example"));
    QCOMPARE(config.configurationDate(), QDateTime(QDate(2031, 2, 3), QTime(4, 5)));
}

void TestServersListUpdate::refusedAnswersKeepTheOldFile_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("outcome");

    const QByteArray xhtml = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Sign in</title></head>"
                             "<body><p>Please log in to use this network.</p></body></html>\n";
    QTest::newRow("XHTML page from a captive portal")
        << Response::page(xhtml, 200, "application/xhtml+xml") << int(ServersListUpdateResult::NotAServersList);
    QTest::newRow("HTML error page, not well-formed")
        << Response::page("<html><body><p>Proxy error<br></body></html>", 200)
        << int(ServersListUpdateResult::NotAServersList);
    QTest::newRow("well-formed XML of another kind")
        << Response::page("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>", 200, "text/xml")
        << int(ServersListUpdateResult::NotAServersList);
    QTest::newRow("empty body") << Response::page(QByteArray(), 200, "text/xml")
                                << int(ServersListUpdateResult::NotAServersList);

    // Cut short, the connection closing before the announced length...
    Response cutWithLength = Response::page(newList.left(newList.size() / 2), 200, "text/xml");
    cutWithLength.headers.append({"Content-Length", QByteArray::number(newList.size())});
    cutWithLength.withoutLength = true;
    QTest::newRow("truncated body, length announced") << cutWithLength
                                                       << int(ServersListUpdateResult::DownloadFailed);
    // ...or without a length, so only the document shows it.
    Response cutWithoutLength = Response::page(newList.left(newList.size() / 2), 200, "text/xml");
    cutWithoutLength.withoutLength = true;
    QTest::newRow("truncated body, no length") << cutWithoutLength
                                                << int(ServersListUpdateResult::NotAServersList);

    // A server error is not the list, even when its body would pass for one.
    QTest::newRow("HTTP 500 with a list as body")
        << Response::page(newList, 500, "text/xml") << int(ServersListUpdateResult::HttpError);
    QTest::newRow("HTTP 500 with an error page")
        << Response::page("<html><body>Internal Server Error</body></html>", 500)
        << int(ServersListUpdateResult::HttpError);
    QTest::newRow("HTTP 404") << Response::page("<html><body>Not Found</body></html>", 404)
                              << int(ServersListUpdateResult::HttpError);
    QTest::newRow("connection dropped") << Response::dropped() << int(ServersListUpdateResult::DownloadFailed);
}

void TestServersListUpdate::refusedAnswersKeepTheOldFile()
{
    QFETCH(Response, response);
    QFETCH(int, outcome);
    site.setResponse("/servers/", response);

    QGlobalWhoisSignalProvider hub;
    QSignalSpy listChanged(&hub, &QGlobalWhoisSignalProvider::serversListChanged);
    WhoIsConfigUpdateThread updater;
    QSignalSpy finished(&updater, &WhoIsConfigUpdateThread::finished);
    updater.startUpdate();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(int(updater.lastResult().outcome), outcome);
    QVERIFY(!updater.lastResult().detail.isEmpty() || outcome == ServersListUpdateResult::HttpError);
    QCOMPARE(ServersLists::read(), oldList); // byte for byte
    // Everyone is still told, and reloads the unchanged list.
    QCOMPARE(listChanged.count(), 1);
}

void TestServersListUpdate::unwritableTargetIsAWriteFailure()
{
    const ServersListUpdateResult r = ServersListDownload::apply(newList, "/proc/tallowmere-none/serverslist.xml");
    QCOMPARE(r.outcome, ServersListUpdateResult::WriteFailed);
    QVERIFY(!r.detail.isEmpty());
    // The checks alone, without the network.
    QVERIFY(ServersListDownload::isServersList(newList));
    QString why;
    QVERIFY(!ServersListDownload::isServersList("<html/>", &why));
    QVERIFY(why.contains("html"));
}

void TestServersListUpdate::startDuringADownloadStartsNoSecondOne()
{
    Response slow = Response::page(newList, 200, "text/xml");
    slow.delayMs = 600;
    site.setResponse("/servers/", slow);
    const int before = site.requestCount();

    WhoIsConfigUpdateThread a, b;
    QSignalSpy finishedA(&a, &WhoIsConfigUpdateThread::finished);
    QSignalSpy finishedB(&b, &WhoIsConfigUpdateThread::finished);
    a.startUpdate();
    QVERIFY(site.waitForRequests(before + 1));
    b.startUpdate(); // while the first download runs
    QTRY_COMPARE(finishedA.count(), 1);
    QTRY_COMPARE(finishedB.count(), 1);
    QTest::qWait(200); // a second download would have been asked for by now
    QCOMPARE(site.requestCount(), before + 1);
    QCOMPARE(finishedA.count(), 1);

    // Once the worker waits again, a start is a new download.
    b.startUpdate();
    QTRY_COMPARE(finishedB.count(), 2);
    QCOMPARE(site.requestCount(), before + 2);
    QCOMPARE(finishedA.count(), 2);
}

void TestServersListUpdate::requestThreadUsesTheNewListAtItsNextRequest()
{
    WhoisFixtureServer whois;
    QVERIFY(whois.start());
    whois.setDefaultAnswer("Domain Name: A.FRESH\n");
    site.setResponse("/servers/",
                     Response::page(ServersLists::document("2031-02-03 04:05",
                                                           ServersLists::server("127.0.0.1", whois.port(), "\\.fresh")),
                                    200, "text/xml"));

    whoisThread thread; // loads the old list, which knows no ".fresh" server
    int finished = 0;
    connect(&thread, &whoisThread::requestFinished, this, [&] { ++finished; });
    thread.request(QString(), whoisThread::NoPort, "a.fresh");
    QTRY_COMPARE(finished, 1);
    QVERIFY(whois.queries().isEmpty());

    // The download is started elsewhere; the thread hears of it through its
    // own notifier and reloads, with no form to refill anything.
    {
        WhoIsConfigUpdateThread updater;
        QSignalSpy done(&updater, &WhoIsConfigUpdateThread::finished);
        updater.startUpdate();
        QTRY_COMPARE(done.count(), 1);
    }
    thread.request(QString(), whoisThread::NoPort, "a.fresh");
    QTRY_COMPARE(finished, 2);
    QCOMPARE(whois.queries(), QList<QByteArray>{"a.fresh"});
}

QTEST_GUILESS_MAIN(TestServersListUpdate)
#include "tst_serverslistupdate.moc"
