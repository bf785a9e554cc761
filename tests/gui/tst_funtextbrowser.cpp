/*
 * Tests how FunTextBrowser handles links. A link whose path is execscript.fun and that has a
 * non-empty "name" query item becomes a posted ExecScript signal carrying that name and the other
 * query items, and the shown document stays as it was. Every other link goes to QDesktopServices,
 * which here routes empty-scheme and http links to a UrlRecorder. When the system cannot open a
 * link, the browser loads it itself. initTestCase installs the handlers and cleanupTestCase
 * removes them, the file scheme included.
 */
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/testsettings.h"
#include "gui/synopsis/funtextbrowser.h"

using Params = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Params)

// Stands in for the system's URL handler; its slot records what it got.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in order; the rows share it, so scriptLinks clears it first.
    QList<QUrl> opened;
public Q_SLOTS:
    // Called by name: the string "open" in setUrlHandler must match this slot.
    void open(const QUrl &url) { opened << url; }
};

class tst_FunTextBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        qRegisterMetaType<Params>();
        // Scheme-less links and web links reach the recorder instead of a
        // real browser.
        QDesktopServices::setUrlHandler(QString(), &recorder, "open");
        // Relative links such as execscript.fun have an empty scheme, hence the handler for
        // QString().
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QString());
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void scriptLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("isScript");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Params>("params");

        // The path matches case-insensitively but the "name" key does not. The name is taken out
        // of params: "name=changedns&idx=2&name=other" gives changedns with params idx=2 and
        // name=other.
        QTest::newRow("changesynopsis") << "execscript.fun?name=changesynopsis&idx=1" << true << "changesynopsis"
                                        << Params{{"idx", "1"}};
        QTest::newRow("path in capitals") << "EXECSCRIPT.FUN?name=changedns&idx=0" << true << "changedns"
                                          << Params{{"idx", "0"}};
        QTest::newRow("no name") << "execscript.fun?idx=1" << false << "" << Params{};
        QTest::newRow("empty name") << "execscript.fun?name=&idx=1" << false << "" << Params{};
        QTest::newRow("key in capitals is not the name") << "execscript.fun?Name=changedns&idx=1" << false << ""
                                                         << Params{};
        QTest::newRow("two names, first wins") << "execscript.fun?name=changedns&idx=2&name=other" << true
                                               << "changedns" << Params{{"idx", "2"}, {"name", "other"}};
        QTest::newRow("other path") << "script.fun?name=changedns&idx=1" << false << "" << Params{};
        QTest::newRow("map link") << "http://www.tallowmere.example/map/?rec=a&ip=192.0.2.1&lat=1&lon=2" << false
                                  << "" << Params{};
    }

    void scriptLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, isScript);
        QFETCH(QString, name);
        QFETCH(Params, params);

        recorder.opened.clear();
        FunTextBrowser browser;
        browser.setHtml(QStringLiteral("<p>document</p>"));
        QSignalSpy spy(&browser, &FunTextBrowser::ExecScript);

        browser.setSource(QUrl(link));
        // The signal comes from a posted event, never from inside setSource.
        QCOMPARE(spy.count(), 0);
        // Delivers the posted event; only now may the signal arrive.
        QCoreApplication::processEvents();

        if (isScript) {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), name);
            QCOMPARE(spy.at(0).at(1).value<Params>(), params);
            QVERIFY(recorder.opened.isEmpty());
            // A script link does not navigate: the document text is still the one set above.
            QCOMPARE(browser.toPlainText(), QStringLiteral("document"));
        } else {
            QCOMPARE(spy.count(), 0);
            // A non-script link reaches the system handler exactly once, unchanged.
            QCOMPARE(recorder.opened, QList<QUrl>{QUrl(link)});
        }
    }

    // Clicking a link in the document takes the same road as setSource.
    void clickedLinkEmitsSignal()
    {
        FunTextBrowser browser;
        browser.resize(300, 100);
        browser.setHtml(QStringLiteral("<a href=\"execscript.fun?name=changesynopsis&idx=3\">row</a>"));
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QSignalSpy spy(&browser, &FunTextBrowser::ExecScript);

        // The cursor at the document start marks the first glyph of the link; moving 4 pixels
        // right lands the click inside the anchor text.
        const QPoint at = browser.cursorRect(QTextCursor(browser.document())).center() + QPoint(4, 0);
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, at);
        // The signal arrives through a posted event after the click, so the check polls for up to
        // 2000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("changesynopsis"));
        QCOMPARE(spy.at(0).at(1).value<Params>(), (Params{{"idx", "3"}}));
    }

    // When the system cannot open a link the browser shows it itself.
    void failedSystemHandlerNavigates()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile page(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<p>navigated here</p>");
        page.close();

        // A handler slot that does not exist makes openUrl report failure.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "noSuchSlot");
        FunTextBrowser browser;
        browser.setHtml(QStringLiteral("<p>document</p>"));
        browser.setSource(QUrl::fromLocalFile(page.fileName()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // The failed openUrl made the browser load the file, so its text replaced the document.
        QCOMPARE(browser.toPlainText(), QStringLiteral("navigated here"));
    }

private:
    // Lives for the whole run, because the registered handlers point at it until cleanupTestCase.
    UrlRecorder recorder;
};

QTEST_MAIN(tst_FunTextBrowser)
#include "tst_funtextbrowser.moc"
