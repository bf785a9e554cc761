// The window's log lines made of the engine's events: the same HTML the log
// has always shown, styles from the settings, every value escaped.
#include <QApplication>
#include <QSettings>
#include <QtTest>

#include "gui/app/displaystyles.h"
#include "gui/form/logrendering.h"
#include "support/testsettings.h"

class TestLogRendering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void init() { QSettings().clear(); }

    void styledLine_data();
    void styledLine();
    void defaultStyles();
    void requestEnd();
};

void TestLogRendering::styledLine_data()
{
    QTest::addColumn<LogEvent>("event");
    QTest::addColumn<QString>("html");
    const QString info = "font-size: 7pt; color: #010203;";
    const QString warn = "font-size: 8pt; color: #040506;";
    const QString err = "font-family: 'Mono'; font-size: 9pt; color: #123456;";
    QTest::newRow("start: bold, escaped") << LogEvent(LogEvent::SmartStart).withQuery("a&b.test")
                                          << "> <b>Starting smart whois request: query=a&amp;b.test</b>";
    QTest::newRow("start: direct") << LogEvent(LogEvent::DirectStart).withServer("127.0.0.1").withPort("43").withQuery("x")
                                   << "> <b>Starting whois request: host=127.0.0.1, port=43, query=x</b>";
    QTest::newRow("server: italic")
        << LogEvent(LogEvent::ServerStart).withProtocol("WHOIS").withServer("w.example").withPort("43").withQuery("<x>")
        << "> <i>Starting WHOIS request: host=w.example, port=43, query=&lt;x&gt;</i>";
    QTest::newRow("server: RDAP") << LogEvent(LogEvent::RdapServerStart).withDetail("https://r.example/domain/x")
                                  << "> <i>Starting RDAP request: url=https://r.example/domain/x</i>";
    QTest::newRow("referral: information style") << LogEvent(LogEvent::ReferralFound).withDetail("whois.b.example")
                                                 << "> <span style=\"" + info + "\">Referral found: whois.b.example</span>";
    QTest::newRow("disambiguation: information style") << LogEvent(LogEvent::DisambiguationFollowed)
                                                       << "> <span style=\"" + info + "\">Disambiguation request...</span>";
    QTest::newRow("information: plain") << LogEvent(LogEvent::FallbackServer).withServer("f.example")
                                        << "> Querying fallback server f.example";
    QTest::newRow("information: not followed, plain")
        << LogEvent(LogEvent::ReferralAskedAlready).withDetail("a.example")
        << "> Referral to a.example not followed: that server was asked already";
    QTest::newRow("warning") << LogEvent(LogEvent::RdapFailed).withDetail("server error 503")
                             << "> <span style=\"" + warn + "\">RDAP request failed: server error 503</span>";
    // The one warning line whose style has never ended in a semicolon.
    QTest::newRow("warning: no records") << LogEvent(LogEvent::NoRecords)
                                         << "> <span style=\"font-size: 8pt; color: #040506\">No records found.</span>";
    QTest::newRow("warning: a list's note, escaped")
        << LogEvent(LogEvent::Note).withDetail("/home/<u>/list.xml: the file is empty")
        << "> <span style=\"" + warn + "\">/home/&lt;u&gt;/list.xml: the file is empty</span>";
    QTest::newRow("error, escaped") << LogEvent(LogEvent::SocketError).withDetail("<refused & gone>")
                                    << "> <span style=\"" + err + "\">Socket error: &lt;refused &amp; gone&gt;</span>";
    QTest::newRow("error: ambiguous") << LogEvent(LogEvent::Ambiguous).withQuery("HANDLE-X")
                                      << "> <span style=\"" + err + "\">Ambiguous query: HANDLE-X</span>";
    QTest::newRow("done: direct, plain") << LogEvent(LogEvent::DirectDone) << "> Request completed succesfully";
    QTest::newRow("done: smart, italic") << LogEvent(LogEvent::ServerDone) << "> <i>Request completed succesfully</i>";
    QTest::newRow("a value with %1 stays") << LogEvent(LogEvent::Note).withDetail("%1 %2")
                                           << "> <span style=\"" + warn + "\">%1 %2</span>";
}

void TestLogRendering::styledLine()
{
    QFETCH(LogEvent, event);
    QFETCH(QString, html);
    QSettings s;
    s.setValue("palette/infMsgColor", 0xff010203u);
    s.setValue("palette/wrnMsgColor", 0xff040506u);
    s.setValue("palette/errMsgColor", 0x00123456u); // alpha 0 is read as opaque
    s.setValue("fonts/infMsg", "font-size: 7pt;");
    s.setValue("fonts/wrnMsg", "font-size: 8pt;");
    s.setValue("fonts/errMsg", "font-family: 'Mono'; font-size: 9pt;");
    s.sync(); // the settings module reads the file
    QCOMPARE(logLineHtml(event, LogStyles::fromSettings()), html);
}

void TestLogRendering::defaultStyles()
{
    // Nothing stored: the application font, green referral, blue warning
    // and red error lines.
    const LogStyles styles = LogStyles::fromSettings();
    const QString font = fontStyleSheet(QApplication::font());
    QCOMPARE(styles.information.font, font);
    QCOMPARE(styles.error.font, font);
    QCOMPARE(logLineHtml(LogEvent(LogEvent::ReferralFound).withDetail("b"), styles),
             "> <span style=\"" + font + " color: #007a00;\">Referral found: b</span>");
    QCOMPARE(logLineHtml(LogEvent(LogEvent::RateLimited).withServer("r").withExtra("2"), styles),
             "> <span style=\"" + font + " color: #0000ff;\">Rate limited by r; asking again in 2 s</span>");
    QCOMPARE(logLineHtml(LogEvent(LogEvent::CannotHandle), styles),
             "> <span style=\"" + font + " color: #cc0000;\">Unable to determine how to handle request</span>");
}

void TestLogRendering::requestEnd()
{
    const QStringList lines = requestEndLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("<table width=\"100%\" height=\"5\">"));
    QVERIFY(lines[1].contains("bgcolor=\"black\""));
}

QTEST_MAIN(TestLogRendering)
#include "tst_logrendering.moc"
