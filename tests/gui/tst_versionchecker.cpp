/*
 * Drives VersionChecker against an HttpFixtureServer on loopback. Each test points
 * TALLOWMERE_SITE_URL at the fixture, registers canned responses per request target, calls
 * checkVersion() and waits in the event loop for the VersionChecked or VersionCheckError signal,
 * which a Reports receiver counts. The data rows pin down how isNewerVersion compares a version
 * line and a build line against this build, and how redirects, statuses, body size and line ends
 * shape the report. Other tests cover request headers, a refused connection, a missing temporary
 * folder, the watchdog and destroying the checker during a request or from its own signal.
 */
#include <QtTest>

#include <memory>

#include "core/clientidstring.h"
#include "gui/update/versionchecker.h"
#include "support/httpfixtureserver.h"
#include "support/testsettings.h"

using Response = HttpFixtureServer::Response;
using ResponseList = QList<QPair<QByteArray, Response>>;
// Registered as a metatype so the list of (target, response) pairs can be a QTest data column and
// be read back with QFETCH.
Q_DECLARE_METATYPE(ResponseList)

// What a checker reported, counted by a receiver that outlives it.
struct Reports : QObject
{
    // Number of VersionChecked signals; together with errors it lets a test assert that one check
    // gave exactly one report.
    int checked = 0;
    int errors = 0;
    // Arguments of the last VersionChecked, kept as emitted, line ends included.
    QString verstr;
    QString build;
    // Text of the last VersionCheckError.
    QString errorText;

    // This object is the context of both connections, so the lambdas are disconnected when Reports
    // is destroyed even if the checker lives on; call it once per checker, or each signal is
    // counted twice.
    void listen(VersionChecker *checker)
    {
        connect(checker, &VersionChecker::VersionChecked, this, [this](const QString &v, const QString &b) {
            ++checked;
            verstr = v;
            build = b;
        });
        connect(checker, &VersionChecker::VersionCheckError, this, [this](const QString &text) {
            ++errors;
            errorText = text;
        });
    }
    int total() const { return checked + errors; }
};

// The version checker against a loopback fixture of the product web site,
// reached through TALLOWMERE_SITE_URL as a user's mirror would be.
class TestVersionChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void isNewerVersion_data();
    void isNewerVersion();
    void check_data();
    void check();
    void requestHeaders();
    void refusedConnection();
    void noTemporaryFileSendsNothing();
    void stalledServerEndsByWatchdog();
    void watchdogCoversTheRedirects();
    void destroyedDuringRequestEmitsNothing();
    void receiverMayDestroyTheChecker();
};

void TestVersionChecker::initTestCase()
{
    useTestSettings();
}

void TestVersionChecker::cleanup()
{
    // The default watchdog interval is static and shared by every checker, so a short interval set
    // by one test is put back to 0 after each test function and does not carry into later ones.
    VersionChecker::setDefaultWatchdogInterval(0);
}

void TestVersionChecker::isNewerVersion_data()
{
    // verstr and build are the two lines of the site's answer; newer is the expected result
    // against this build, 2.2 build 177.
    QTest::addColumn<QString>("verstr");
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("newer");
    // This build is 2.2 build 177.
    QTest::newRow("newer minor") << "2.3" << "180" << true;
    QTest::newRow("same") << "2.2" << "177" << false;
    // Same version, so the build decides: 178 > 177 is newer, 176 is not.
    QTest::newRow("newer build") << "2.2" << "178" << true;
    QTest::newRow("older build") << "2.2" << "176" << false;
    // An empty build line is accepted when the version alone is newer.
    QTest::newRow("newer major, no build line") << "3.0" << "" << true;
    // Parts compare as numbers: minor 10 > 2, so 2.10 is newer than 2.2, although as text it would
    // sort before it.
    QTest::newRow("numbers, not text") << "2.10" << "" << true;
    // Version is compared before build: 1.9 is older, so build 999 does not make it newer.
    QTest::newRow("older minor, big build") << "1.9" << "999" << false;
    QTest::newRow("older minor of same major") << "2.1" << "999" << false;
    // The separator matches any character, so 2x3 reads as 2.3.
    QTest::newRow("full stop is any character") << "2x3" << "" << true;
    // No trimming: a leading space or a trailing letter makes the line unreadable, which counts as
    // not newer.
    QTest::newRow("leading space") << " 2.3" << "180" << false;
    QTest::newRow("trailing letter") << "2.3a" << "180" << false;
    // A trailing CR LF is accepted on both lines; 2.2 with build 180 beats 177.
    QTest::newRow("CR LF line ends") << "2.2\r\n" << "180\r\n" << true;
    QTest::newRow("CR LF, same build") << "2.2\r\n" << "177\r\n" << false;
    QTest::newRow("build not a number") << "2.2" << "abc" << false;
    QTest::newRow("negative build") << "2.2" << "-1" << false;
    // The build is read as an unsigned 32-bit number: 4294967296 = 2^32 does not fit and counts as
    // not newer, while 4294967295 = 2^32 − 1 fits and is newer.
    QTest::newRow("build beyond 32 bits") << "2.2" << "4294967296" << false;
    QTest::newRow("largest build") << "2.2" << "4294967295" << true;
    // A major that overflows int reads as 0, giving 0.0, which is older than 2.2.
    QTest::newRow("major beyond int reads as 0") << "99999999999.0" << "" << false;
    QTest::newRow("empty line") << "" << "" << false;
    // Both major and minor are required.
    QTest::newRow("no minor") << "3." << "" << false;
    // A line break inside the version line makes it unreadable.
    QTest::newRow("two lines in one") << "2.3\n4" << "" << false;
}

void TestVersionChecker::isNewerVersion()
{
    QFETCH(QString, verstr);
    QFETCH(QString, build);
    QFETCH(bool, newer);
    QCOMPARE(VersionChecker::isNewerVersion(verstr, build), newer);
}

void TestVersionChecker::check_data()
{
    // Per row: the fixture's responses by target, whether VersionChecked (true) or
    // VersionCheckError is expected, the expected lines or error text, and the exact sequence of
    // targets the fixture must be asked for.
    QTest::addColumn<ResponseList>("responses");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("verstr");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QByteArrayList>("targets");
    QTest::addColumn<QString>("error");

    const QByteArray vc = "/versioncheck/";
    // Only the first two lines are reported, with their line ends; the third is dropped.
    QTest::newRow("200") << ResponseList{{vc, Response::page("2.3\r\n180\r\nignored\n", 200, "text/plain")}}
                         << true << "2.3\r\n" << "180\r\n" << QByteArrayList{vc} << QString();
    // check() swaps @SITE@ for the fixture's address, giving an absolute http Location; the second
    // request then goes to /moved/.
    QTest::newRow("302 then 200") << ResponseList{{vc, Response::redirect(302, "@SITE@/moved/")},
                                                  {"/moved/", Response::page("2.2\n177\n", 200, "text/plain")}}
                                  << true << "2.2\n" << "177\n" << QByteArrayList{vc, "/moved/"} << QString();
    {
        // Five redirects are followed; the sixth answer is the one reported.
        ResponseList chain{{vc, Response::redirect(301, "/r1")}};
        // Builds /versioncheck/ → /r1 → … → /r5: the first hop is 301, then i = 1 gives a 302 from
        // /r1 to /r2, i = 2 a 301 to /r3, and so on up to /r4 → /r5, so both codes are followed.
        for (int i = 1; i < 5; ++i)
            chain.append({"/r" + QByteArray::number(i), Response::redirect(i % 2 ? 302 : 301, "/r" + QByteArray::number(i + 1))});
        chain.append({"/r5", Response::page("3.0\n", 200, "text/plain")});
        QTest::newRow("five redirects")
            << chain << true << "3.0\n" << "" << QByteArrayList{vc, "/r1", "/r2", "/r3", "/r4", "/r5"} << QString();
        // Turns /r5 into a sixth redirect: the checker must stop without asking for /r6, so the
        // target list still ends at /r5.
        chain.last() = {"/r5", Response::redirect(302, "/r6")};
        chain.append({"/r6", Response::page("3.0\n", 200, "text/plain")});
        QTest::newRow("six redirects fail") << chain << false << "" << ""
                                            << QByteArrayList{vc, "/r1", "/r2", "/r3", "/r4", "/r5"}
                                            << QString("The site redirects more than 5 times");
    }
    QTest::newRow("404") << ResponseList{{vc, Response::page("2.3\n180\n", 404, "text/plain")}} << false << ""
                         << "" << QByteArrayList{vc} << QString("The site answered with status 404");
    QTest::newRow("500") << ResponseList{{vc, Response::page("2.3\n180\n", 500, "text/plain")}} << false << ""
                         << "" << QByteArrayList{vc} << QString("The site answered with status 500");
    // 303 is not followed but is reported like any other status that is not 200.
    QTest::newRow("303 is not followed") << ResponseList{{vc, Response::redirect(303, "/moved/")}} << false << ""
                                         << "" << QByteArrayList{vc} << QString("The site answered with status 303");
    // Response::page gives the 302 status with no Location header at all.
    QTest::newRow("302 without location") << ResponseList{{vc, Response::page("", 302, "text/plain")}} << false
                                          << "" << "" << QByteArrayList{vc}
                                          << QString("The site's redirect (302) names no address");
    // A Location outside http and https is refused without any further request.
    QTest::newRow("302 to another scheme")
        << ResponseList{{vc, Response::redirect(302, "file:///etc/hostname")}} << false << "" << ""
        << QByteArrayList{vc} << QString("The site redirects to an address that is not http or https");
    // An empty 200 body is a success with both lines empty, not an error.
    QTest::newRow("empty body") << ResponseList{{vc, Response::page("", 200, "text/plain")}} << true << "" << ""
                                << QByteArrayList{vc} << QString();
    QTest::newRow("one line, no line end") << ResponseList{{vc, Response::page("2.4", 200, "text/plain")}} << true
                                           << "2.4" << "" << QByteArrayList{vc} << QString();
    // Lines are cut at 1023 characters: the first 1023 'a's are the version line, and the
    // remaining 477 (1500 − 1023) plus the newline become the build line, so the 180 line is never
    // reported.
    QTest::newRow("first line longer than 1023 bytes")
        << ResponseList{{vc, Response::page(QByteArray(1500, 'a') + "\n180\n", 200, "text/plain")}} << true
        << QString(1023, 'a') << QString(477, 'a') + "\n" << QByteArrayList{vc} << QString();
    // A byte above 0x7F arrives as the Latin-1 character of the same value.
    QTest::newRow("8-bit text") << ResponseList{{vc, Response::page("2.\xe9\n", 200, "text/plain")}} << true
                                << QString::fromLatin1("2.\xe9\n") << "" << QByteArrayList{vc} << QString();
    // Reading stops at the cap; what came before it is the answer.
    QTest::newRow("body past the cap")
        << ResponseList{{vc, Response::page("2.5\n181\n" + QByteArray(4 * 1024 * 1024, 'x'), 200, "text/plain")}}
        << true << "2.5\n" << "181\n" << QByteArrayList{vc} << QString();
    // Response::dropped makes the fixture abort the socket after reading the request, so no status
    // line ever arrives.
    QTest::newRow("connection dropped") << ResponseList{{vc, Response::dropped()}} << false << "" << ""
                                        << QByteArrayList{vc} << QString("Connection closed");
}

void TestVersionChecker::check()
{
    QFETCH(ResponseList, responses);
    QFETCH(bool, ok);
    QFETCH(QString, verstr);
    QFETCH(QString, build);
    QFETCH(QByteArrayList, targets);
    QFETCH(QString, error);

    // Each test owns its fixture, and its destructor stops it at the end of the function.
    HttpFixtureServer site;
    QVERIFY(site.start());
    // r is a copy, so the substitution below leaves the row data unchanged.
    for (auto r : responses) {
        // "@SITE@" in a location stands for the fixture's own address.
        for (auto &field : r.second.headers)
            field.second.replace("@SITE@", site.url(QString()).toUtf8());
        site.setResponse(r.first, r.second);
    }
    // The checker is expected to take the site address from this variable.
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());

    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    // Nothing is reported from inside checkVersion().
    QCOMPARE(reports.total(), 0);
    // Spins the event loop for up to 10 s until the single report comes in.
    QTRY_COMPARE_WITH_TIMEOUT(reports.total(), 1, 10000);
    QCOMPARE(reports.checked, ok ? 1 : 0);
    if (ok) {
        QCOMPARE(reports.verstr, verstr);
        QCOMPARE(reports.build, build);
    } else {
        QCOMPARE(reports.errorText, error);
    }
    // Exactly one report per check, and no request after it.
    QTest::qWait(200);
    QCOMPARE(reports.total(), 1);
    // Compares the targets the fixture recorded, in order, so each redirect hop and the absence of
    // any extra request are both checked.
    QByteArrayList asked;
    for (const auto &request : site.requests())
        asked << request.target;
    QCOMPARE(asked, targets);
}

void TestVersionChecker::requestHeaders()
{
    HttpFixtureServer site;
    QVERIFY(site.start());
    site.setResponse("/versioncheck/", Response::page("2.2\n177\n", 200, "text/plain"));
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());

    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    QTRY_COMPARE(reports.checked, 1);
    QCOMPARE(site.requestCount(), 1);
    const HttpFixtureServer::Request request = site.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/versioncheck/"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.header("User-Agent"), clientIdString(false).toLatin1());
    // Case is ignored in the Connection value.
    QCOMPARE(request.header("Connection").toLower(), QByteArray("keep-alive"));
    // The site is on a port of its own here, so the port goes with the host.
    QCOMPARE(request.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(site.port()));
    // Host, User-Agent and Connection in this order (others may come between).
    QByteArrayList order;
    // Picks out the three names case-insensitively, in the order they were received.
    for (const auto &field : request.headers) {
        const QByteArray name = field.first.toLower();
        if (name == "host" || name == "user-agent" || name == "connection")
            order << name;
    }
    QCOMPARE(order, (QByteArrayList{"host", "user-agent", "connection"}));
}

void TestVersionChecker::refusedConnection()
{
    // Points the site at closedLoopbackPort(), where the test expects nothing to listen, so the
    // connection is refused.
    qputenv("TALLOWMERE_SITE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(closedLoopbackPort()));
    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    QTRY_COMPARE(reports.errors, 1);
    QCOMPARE(reports.checked, 0);
    QCOMPARE(reports.errorText, QString("Connection refused"));
}

void TestVersionChecker::noTemporaryFileSendsNothing()
{
    HttpFixtureServer site;
    QVERIFY(site.start());
    site.setResponse("/versioncheck/", Response::page("2.3\n180\n", 200, "text/plain"));
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
    // A temporary folder that is a file: no temporary file can be made
    // there, not even by root.
    QTemporaryFile notAFolder;
    QVERIFY(notAFolder.open());
    // Keeps the old TMPDIR to restore it later; isNull() tells an unset variable apart from an
    // empty one.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Points TMPDIR at a regular file, so a temporary file cannot be created under it.
    qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));

    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    QTRY_COMPARE(reports.errors, 1);
    // Restored before the comparisons below, which return early on failure and would otherwise
    // leave TMPDIR broken for later tests.
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    QCOMPARE(reports.checked, 0);
    QVERIFY2(reports.errorText.startsWith("Cannot make a temporary file ("), qPrintable(reports.errorText));
    // No request reaches the fixture: the failed temporary file ends the check before anything is
    // sent.
    QCOMPARE(site.requestCount(), 0);
}

void TestVersionChecker::stalledServerEndsByWatchdog()
{
    HttpFixtureServer site;
    QVERIFY(site.start());
    site.setResponse("/versioncheck/", Response::stalled());
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
    // 300 ms watchdog; the error text gives it in seconds, as 0.3 s.
    VersionChecker::setDefaultWatchdogInterval(300);

    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    // Waits until the request has reached the fixture, so it is the watchdog and not a connection
    // failure that ends the check.
    QVERIFY(site.waitForRequests(1));
    QTRY_COMPARE_WITH_TIMEOUT(reports.errors, 1, 10000);
    QCOMPARE(reports.checked, 0);
    QCOMPARE(reports.errorText, QString("No answer from 127.0.0.1 within 0.3 s"));
    // The watchdog does not fire again into a second report.
    QTest::qWait(700);
    QCOMPARE(reports.total(), 1);
    // The watchdog ends the check without a retry.
    QCOMPARE(site.requestCount(), 1);
}

void TestVersionChecker::watchdogCoversTheRedirects()
{
    // Each answer comes well within the watchdog, the chain of them does not.
    HttpFixtureServer site;
    QVERIFY(site.start());
    Response first = Response::redirect(302, "/r1");
    first.delayMs = 250;
    Response second = Response::redirect(302, "/r2");
    second.delayMs = 250;
    Response last = Response::page("3.0\n", 200, "text/plain");
    last.delayMs = 250;
    site.setResponse("/versioncheck/", first);
    site.setResponse("/r1", second);
    site.setResponse("/r2", last);
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
    // Three answers at 250 ms each take about 750 ms, more than the 600 ms watchdog, so the
    // watchdog is expected to time the whole chain rather than restart for each answer.
    VersionChecker::setDefaultWatchdogInterval(600);

    VersionChecker checker;
    Reports reports;
    reports.listen(&checker);
    checker.checkVersion();
    QTRY_COMPARE_WITH_TIMEOUT(reports.total(), 1, 10000);
    QCOMPARE(reports.errors, 1);
    QCOMPARE(reports.errorText, QString("No answer from 127.0.0.1 within 0.6 s"));
}

void TestVersionChecker::destroyedDuringRequestEmitsNothing()
{
    HttpFixtureServer site;
    QVERIFY(site.start());
    site.setResponse("/versioncheck/", Response::stalled());
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
    // 200 ms watchdog; the 600 ms wait below is three times that.
    VersionChecker::setDefaultWatchdogInterval(200);

    Reports reports;
    auto checker = std::make_unique<VersionChecker>();
    reports.listen(checker.get());
    checker->checkVersion();
    QVERIFY(site.waitForRequests(1));
    // Destroys the checker while its request is stalled in the fixture.
    checker.reset();
    // Past the watchdog of the destroyed checker: still nothing.
    QTest::qWait(600);
    QCOMPARE(reports.total(), 0);
}

void TestVersionChecker::receiverMayDestroyTheChecker()
{
    HttpFixtureServer site;
    QVERIFY(site.start());
    site.setResponse("/versioncheck/", Response::page("2.3\n180\n", 200, "text/plain"));
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());

    // Reports come from the event loop, not from inside the network reply,
    // so a receiver may destroy the checker on the spot (as a dialog closed
    // by its result does); the checker touches nothing of itself afterwards.
    Reports reports;
    auto *checker = new VersionChecker;
    // The QPointer becomes null once the checker is deleted, which shows that the deleting slot
    // ran.
    QPointer<VersionChecker> guard(checker);
    reports.listen(checker);
    // Connected after listen(), so Reports counts the signal before this slot deletes the checker.
    connect(checker, &VersionChecker::VersionChecked, &reports, [checker] { delete checker; });
    checker->checkVersion();
    QTRY_VERIFY(guard.isNull());
    // Gives any late signal or event from the deleted checker time to show up in the counts.
    QTest::qWait(200);
    QCOMPARE(reports.checked, 1);
    QCOMPARE(reports.errors, 0);
}

// Creates a QCoreApplication only, with no GUI application object.
QTEST_GUILESS_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
