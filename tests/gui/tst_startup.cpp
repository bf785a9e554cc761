/*
 * Tests how the program starts: how Startup::parseQuery reads the command line, how
 * Startup::answerInfoOptions answers options that need no window, how Startup::openFirstWindow
 * behaves with and without a query, and where Help and About send the user with and without a site
 * URL. initTestCase starts one WhoisFixtureServer for the whole run and writes the servers list so
 * queries reach it. cleanup deletes the main windows and sets TALLOWMERE_SITE_URL again after each
 * test. The last test runs the built program as a child process and reads the dynamic loader's log
 * to see what was opened before the first window showed.
 */
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBrowser>
#include <QtTest>

#include "buildsettings.h"
#include "config/serverslistfile.h"
#include "core/installpaths.h"
#include "gui/app/aboutdialog.h"
#include "gui/app/corvish.h"
#include "gui/app/startup.h"
#include "gui/synopsis/tlwsynopsiswidget.h"
#include "support/gobutton.h"
#include "support/guidecopy.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// Receives the URLs the program asks the desktop to open.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in arrival order, and the tests compare the whole list, so an extra or repeated open
    // fails the comparison.
    QList<QUrl> urls;
public Q_SLOTS:
    // The name must match the "open" string given to QDesktopServices::setUrlHandler, which calls
    // this slot by name.
    void open(const QUrl &url) { urls << url; }
};

// tallowmere-pro [QUERY], and the outside links of the main window.
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        // The server lives in the whois member for the whole run, so later tests can count its
        // connections and read the queries it received.
        QVERIFY(whois.start());
        // Returned for any query that has no answer of its own; queryOnTheCommandLineRuns waits
        // for the registrar line in the answer pane.
        whois.setDefaultAnswer("Domain Name: FIXTURE.TEST\r\nRegistrar: Startup Fixture Registrar\r\n");
        // The user's servers list sends every query to the fixture, so the
        // command line's query runs as a smart request would.
        const QString path = ServersListFile::computePath();
        // QSaveFile does not create missing directories, so the parent is made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // QSaveFile writes to a temporary file and only replaces the path on commit, so the list
        // is either whole or unchanged.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // %1 takes the fixture's port, so this runs only after start() has succeeded.
        file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<corvishconfig datetime=\"2025-01-01 00:00\"><exactservers>\n"
                                  "<server exactname=\"127.0.0.1\" port=\"%1\" type=\"whois\" superserver=\"true\">\n"
                                  "<domains>\n\"default\"\n</domains>\n"
                                  "</server>\n</exactservers></corvishconfig>\n")
                       .arg(whois.port())
                       .toUtf8());
        // commit() returns false if any write failed, and then nothing reaches the path.
        QVERIFY(file.commit());
    }

    void cleanup()
    {
        // QPointer turns null if deleting one window also deletes another, so qDeleteAll never
        // deletes the same window twice. The windows are collected first so none is deleted while
        // topLevelWidgets() is still being walked.
        QList<QPointer<corvish>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<corvish *>(w))
                windows << c;
        qDeleteAll(windows);
        // Set again after every test, so the qunsetenv in withoutSiteHelpOpensTheUserGuide does
        // not carry over to the tests after it.
        qputenv("TALLOWMERE_SITE_URL", "http://127.0.0.1:9");
    }

    void parseQuery_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("query");
        QTest::newRow("no query") << QStringList{"tallowmere-pro"} << true << "";
        QTest::newRow("domain") << QStringList{"tallowmere-pro", "example.com"} << true << "example.com";
        QTest::newRow("trimmed") << QStringList{"tallowmere-pro", "  192.0.2.1 "} << true << "192.0.2.1";
        QTest::newRow("query with a dash after --") << QStringList{"tallowmere-pro", "--", "-HANDLE"} << true
                                                    << "-HANDLE";
        QTest::newRow("unknown option") << QStringList{"tallowmere-pro", "--bogus", "x"} << false << "";
        QTest::newRow("two queries") << QStringList{"tallowmere-pro", "a.example", "b.example"} << false << "";
        QTest::newRow("a lone dash is a query") << QStringList{"tallowmere-pro", "-"} << true << "-";
    }

    void parseQuery()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, query);
        QString parsed;
        QString error;
        // On success only the parsed query is checked; on failure only that some error text was
        // given.
        QCOMPARE(Startup::parseQuery(arguments, &parsed, &error), ok);
        if (ok)
            QCOMPARE(parsed, query);
        else
            QVERIFY(!error.isEmpty());
    }

    void infoOptionsNeedNoWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        // 0 where the option is answered without a window; -1 where start-up must go on. This
        // includes "--help" after "--", which is read as a query.
        QTest::newRow("help") << QStringList{"tallowmere-pro", "--help"} << 0;
        QTest::newRow("version") << QStringList{"tallowmere-pro", "-v"} << 0;
        QTest::newRow("query") << QStringList{"tallowmere-pro", "example.com"} << -1;
        QTest::newRow("help after -- is a query") << QStringList{"tallowmere-pro", "--", "--help"} << -1;
    }

    void infoOptionsNeedNoWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QList<QByteArray> bytes;
        QList<char *> argv;
        // The UTF-8 copies are all made before any pointer is taken, and the second loop goes by
        // reference. The char pointers then point into the list's own arrays, which do not move
        // while argv is in use.
        for (const QString &a : arguments)
            bytes << a.toUtf8();
        for (QByteArray &b : bytes)
            argv << b.data();
        QCOMPARE(Startup::answerInfoOptions(int(argv.size()), argv.data()), status);
    }

    void queryOnTheCommandLineRuns_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("address") << "192.0.2.77";
        QTest::newRow("domain") << "startup.example";
    }

    void queryOnTheCommandLineRuns()
    {
        QFETCH(QString, query);
        QString parsed;
        QString error;
        QVERIFY(Startup::parseQuery({"tallowmere-pro", query}, &parsed, &error));
        // The query goes through the servers list written in initTestCase, so it reaches the
        // fixture on its own.
        corvish *window = Startup::openFirstWindow(parsed);
        QVERIFY(window->isVisible());
        auto *answer = window->findChild<QTextBrowser *>("answerTextBrowser");
        // The answer arrives asynchronously, so this polls for up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(answer->toPlainText().contains("Startup Fixture Registrar"), 60000);
        // The fixture must have received exactly the typed bytes, not a changed form of the query.
        QVERIFY(whois.queries().contains(query.toUtf8()));
        QCOMPARE(window->findChild<QComboBox *>("queryCombo")->currentText(), query);
        // Waiting for Go to come back lets the request finish before cleanup deletes the window.
        QTRY_VERIFY_WITH_TIMEOUT(goIsBack(window->findChild<QPushButton *>("pb_Go")), 60000);
    }

    void noQueryRunsNothing()
    {
        // Counted before the window opens, so only connections made by this test would change it.
        const int before = whois.connections();
        corvish *window = Startup::openFirstWindow(QString());
        QVERIFY(window->isVisible());
        // 200 ms gives any request that was started time to connect before the count is compared.
        QTest::qWait(200);
        QCOMPARE(whois.connections(), before);
        QVERIFY(window->findChild<QTextBrowser *>("answerTextBrowser")->toPlainText().isEmpty());
    }

    void withoutSiteHelpOpensTheUserGuide()
    {
        // The build-time site URL must be empty; only then do Help and About fall back to the
        // local guide.
        if (QByteArray(TALLOWMERE_DEFAULT_SITE_URL).isEmpty() == false)
            QSKIP("this build has a product site");
        // Removes the site URL that cleanup sets, so the build default applies.
        qunsetenv("TALLOWMERE_SITE_URL");
        // Returns the path of the copied guide, or an empty string if copying failed.
        const QString guide = putGuideBesideTest();
        QVERIFY(!guide.isEmpty());

        LinkCatcher catcher;
        // Catching all three schemes means a web page opened instead of the guide shows up as a
        // wrong URL in catcher.urls.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        // A top-level window, so cleanup deletes it after the test.
        auto *w = new corvish(0);
        w->findChild<QAction *>("actionHelp")->trigger();
        w->findChild<QAction *>("actionAbout")->trigger();
        auto *box = w->findChild<AboutDialog *>();
        QVERIFY(box);
        // With no site, About hides its link button.
        QVERIFY(!box->findChild<QPushButton *>("pushButton")->isVisible());
        // Unset before the comparisons, because a failing check returns early and would leave
        // handlers pointing at the catcher on the stack.
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        // The copy stays: other test programs beside this one read it.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(guide)});
        // The built guide page must exist in the build tree under TALLOWMERE_BINARY_DIR with its
        // title and contents.
        QFile page(qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/help/user-guide.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        QVERIFY(html.contains("<title>Tallowmere Pro user guide</title>"));
        QVERIFY(html.contains("tallowmere-whois"));
    }

    void withSiteHelpAndAboutOpenTheSite()
    {
        qputenv("TALLOWMERE_SITE_URL", "https://site.test:8443/");
        LinkCatcher catcher;
        // Only https is caught, because both Help and the About link open https URLs here.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        auto *w = new corvish(0);
        w->findChild<QAction *>("actionHelp")->trigger();
        w->findChild<QAction *>("actionAbout")->trigger();
        auto *box = w->findChild<AboutDialog *>();
        auto *link = box->findChild<QPushButton *>("pushButton");
        QVERIFY(link->isVisible());
        QCOMPARE(link->text(), QString("https://site.test:8443"));
        QTest::mouseClick(link, Qt::LeftButton);
        // Unset before the comparison for the same reason as above.
        QDesktopServices::unsetUrlHandler("https");
        // Help opens the site with "help/" appended, and the About link then opens the site
        // without its slash, in that order.
        QCOMPARE(catcher.urls, (QList<QUrl>{QUrl("https://site.test:8443/help/"), QUrl("https://site.test:8443")}));
    }

    // What only some work needs is opened when that work first comes, not
    // before the first window is shown. The program says "shown" once its
    // window is (TALLOWMERE_STARTUP_PROBE) and leaves; the dynamic loader's
    // log (LD_DEBUG=files, on the same pipe) names what was opened by then.
    void firstWindowOpensOnlyWhatItShows_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("absent");
        // The libraries of gateway pages, HTTP and names, and the image
        // format plugins (every image the window shows is a PNG).
        const QStringList later{"libxml2", "libcurl", "libidn2", "libpsl", "/imageformats/"};
        // Both rows expect the same libraries to be absent, with and without a query.
        QTest::newRow("no query") << QStringList{} << later;
        QTest::newRow("a domain to look up") << QStringList{"startup.example"} << later;
    }

    void firstWindowOpensOnlyWhatItShows()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, absent);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_DEBUG", "files");
        env.insert("TALLOWMERE_STARTUP_PROBE", "1");
        // The offscreen platform lets the window "show" without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        // Merging the channels puts the loader log and the "shown" line into one stream, so their
        // order tells what was opened before the window showed.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-pro", arguments);
        // Fails if the program runs longer than 60 s.
        QVERIFY2(program.waitForFinished(60000), "the program did not end");
        const QByteArray out = program.readAll();
        QCOMPARE(program.exitCode(), 0);
        // The leading newline matches "shown " only at the start of a line. A result of -1 (not
        // found) or 0 fails the check below.
        const qsizetype shown = out.indexOf("\nshown ");
        // On failure, prints the last 2000 bytes of output.
        QVERIFY2(shown > 0, out.right(2000).constData());
        const QByteArray beforeShown = out.left(shown);
        // These two checks give the absence checks meaning: with no loader log, every name would
        // look absent.
        QVERIFY2(beforeShown.contains("calling init:"), "no loader log: LD_DEBUG is not honoured here");
        QVERIFY2(beforeShown.contains("libQt6Widgets"), "the loader log does not name the libraries");
        // Each name is matched as a substring, so "/imageformats/" catches any plugin loaded from
        // that directory.
        for (const QString &name : absent)
            QVERIFY2(!beforeShown.contains(name.toUtf8()), qPrintable(name + " opened before the window was shown"));
    }

private:
    // Created with the test object and started in initTestCase.
    WhoisFixtureServer whois;
};

// Creates the QApplication and runs the private slots in declaration order, each _data function
// giving its test one run per row.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
