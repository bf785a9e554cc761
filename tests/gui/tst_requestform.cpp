/*
 * Tests QWhoisRequestForm from the outside: child widgets are found by object name, answers come
 * either from real clicks against local WhoisFixtureServer instances or straight from calls to the
 * form's whoisAnswer and whoisLog slots with prepared events, and results are read back from the
 * answer browser's document (a header table per answer, then its lines), the raw view, the log and
 * the stored settings. Settings are cleared before each test, so stored servers or splitter state
 * are seen only within the test that stored them. Waits use goIsBack and answerPending, because
 * requests and long answers finish in the event loop.
 */
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QtTest>

#include "config/corvishconfig.h"
#include "gui/app/displaystyles.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/rawtextview.h"
#include "gui/form/savedialogs.h"
#include "core/settings.h"
#include "support/answerevents.h"
#include "support/gobutton.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

class TestRequestForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void serverBoxText_data();
    void serverBoxText();
    void goFollowsTexts();
    void directRequestShowsLogAnswerAndRaw();
    void goIsStopWhileRequestRuns();
    void failedRequestThenNextGoWorks();
    void enterAddsQueryOnce();
    void chunkHeaderIsEscaped();
    void answerTextShownAsPlainToHtml_data();
    void answerTextShownAsPlainToHtml();
    void remoteAnswerIsText_data();
    void remoteAnswerIsText();
    void nestedTablesFromServerShownAsText();
    void bigAnswerWholeInRawAndSaved_data();
    void bigAnswerWholeInRawAndSaved();
    void focusTogglesPasteActions();
    void destroyedFormIgnoresFocusChanges();
    void clearing();
    void splitterStateRoundTrip();
    void printCurrentTab();
    void rawTextKeptUpToItsLimit_data();
    void rawTextKeptUpToItsLimit();

private:
    // The form's widgets, looked up by object name in parts(); a name the form lacks gives a null
    // pointer.
    struct Parts {
        QComboBox *query, *server;
        QPushButton *go;
        QTextBrowser *answer;
        RawTextView *raw;
        QTextBrowser *log;
    };
    static Parts parts(QWhoisRequestForm &f);
    static QList<QTextTable *> tables(QTextDocument *doc);
    static int allFrames(QTextFrame *frame);
    static QString cellText(QTextTable *t);
    static QString textAfter(QTextTable *t);
    static void runDirect(QWhoisRequestForm &f, const QString &server, const QString &query);
};

void TestRequestForm::initTestCase()
{
    useTestSettings();
}

void TestRequestForm::init()
{
    // Each test starts from empty settings, so stored user servers and splitter state don't carry
    // over; the timeout is set again because the clear removed it.
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
}

TestRequestForm::Parts TestRequestForm::parts(QWhoisRequestForm &f)
{
    return {f.findChild<QComboBox *>("queryCombo"), f.findChild<QComboBox *>("serverCombo"),
            f.findChild<QPushButton *>("pb_Go"),    f.findChild<QTextBrowser *>("answerTextBrowser"),
            f.findChild<RawTextView *>("rawTextBrowser"), f.findChild<QTextBrowser *>("logTextBrowser")};
}

// Only tables directly under the root frame are returned; a table nested inside another isn't
// counted.
QList<QTextTable *> TestRequestForm::tables(QTextDocument *doc)
{
    QList<QTextTable *> out;
    for (QTextFrame *frame : doc->rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(frame))
            out << t;
    return out;
}

// Counts every frame below frame at any depth, not frame itself: a root holding just a header
// table and a content table gives 2.
int TestRequestForm::allFrames(QTextFrame *frame)
{
    int n = 0;
    for (QTextFrame *child : frame->childFrames())
        n += 1 + allFrames(child);
    return n;
}

QString TestRequestForm::cellText(QTextTable *t)
{
    // From the first to the last cursor position of cell (0, 0): the header's text without the
    // cell boundaries.
    QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
    c.setPosition(t->cellAt(0, 0).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
}

// What follows the table to the end: the answer's lines.
QString TestRequestForm::textAfter(QTextTable *t)
{
    QTextCursor c(t->document());
    // One past the table's last position is the first block after it; selectedText gives line
    // breaks inside a block as U+2028, block ends as U+2029 and non-breaking spaces as U+00A0.
    c.setPosition(t->lastPosition() + 1);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    return c.selectedText();
}

void TestRequestForm::runDirect(QWhoisRequestForm &f, const QString &server, const QString &query)
{
    Parts p = parts(f);
    p.server->setEditText(server);
    p.query->setEditText(query);
    QVERIFY(p.go->isEnabled());
    QTest::mouseClick(p.go, Qt::LeftButton);
}

// The server box reads its text as --server does (HostPort): an IPv6
// address in brackets is asked at the port after them; text that names no
// server is neither asked nor stored, and the line under the boxes says why.
void TestRequestForm::serverBoxText_data()
{
    // Placeholders are swapped for the fixtures' ports in the test; a row with an empty asked
    // column must be refused, with logged then a fragment of the reason and nothing stored.
    QTest::addColumn<QString>("text"); // {v4} and {v6}: the fixtures' ports
    QTest::addColumn<QString>("asked"); // "v4", "v6" or "" for none
    QTest::addColumn<QString>("logged"); // "host=..., port=..." of the log, or a part of the reason
    QTest::addColumn<QString>("stored"); // the user server stored by Enter

    QTest::newRow("IPv6 in brackets with a port") << "[::1]:{v6}" << "v6" << "host=::1, port={v6}" << "[::1]:{v6}";
    // Spaces around the text are dropped: the request goes to ::1 and "[::1]:port" is what gets
    // stored.
    QTest::newRow("IPv6 in brackets, spaces around") << " [::1]:{v6} " << "v6" << "host=::1, port={v6}"
                                                     << "[::1]:{v6}";
    QTest::newRow("IPv4 and port") << "127.0.0.1:{v4}" << "v4" << "host=127.0.0.1, port={v4}" << "127.0.0.1:{v4}";
    // A space before the colon is accepted and left out of the stored text.
    QTest::newRow("space before the colon") << "127.0.0.1 :{v4}" << "v4" << "host=127.0.0.1, port={v4}"
                                            << "127.0.0.1:{v4}";
    QTest::newRow("letters for port") << "127.0.0.1:abc" << "" << "port" << "";
    QTest::newRow("port zero") << "127.0.0.1:0" << "" << "port" << "";
    QTest::newRow("port beyond 16 bits") << "127.0.0.1:70000" << "" << "port" << "";
    QTest::newRow("nothing after the colon") << "127.0.0.1:" << "" << "port" << "";
    QTest::newRow("no host") << ":{v4}" << "" << "no host" << "";
    QTest::newRow("IPv6 bracket not closed") << "[::1:{v6}" << "" << "]" << "";
    QTest::newRow("IPv6 with a port, no brackets") << "::1::{v6}" << "" << "brackets" << "";
    QTest::newRow("name in brackets") << "[localhost]:{v4}" << "" << "brackets" << "";
}

void TestRequestForm::serverBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, asked);
    QFETCH(QString, logged);
    QFETCH(QString, stored);
    WhoisFixtureServer v4, v6;
    QVERIFY(v4.start());
    v4.setDefaultAnswer("Domain Name: V4.TEST\n");
    // Only rows that actually connect over IPv6 need ::1; refused IPv6 texts still run where it is
    // missing, since nothing is asked.
    const bool needsV6 = text.contains("{v6}") && !asked.isEmpty();
    if (!v6.start(QHostAddress::LocalHostIPv6)) {
        if (needsV6)
            QSKIP("no IPv6 loopback (::1) here");
    }
    v6.setDefaultAnswer("Domain Name: V6.TEST\n");
    // asked stays as it is: it names a fixture, not a port.
    for (QString *t : {&text, &logged, &stored}) {
        t->replace("{v4}", QString::number(v4.port()));
        t->replace("{v6}", QString::number(v6.port()));
    }

    QWhoisRequestForm f;
    Parts p = parts(f);
    auto *reason = f.findChild<QLabel *>("goReasonLabel");
    // A valid query is set first, so the server text alone decides whether Go is enabled.
    p.query->setEditText("v.test");
    p.server->setEditText(text);
    // Enter in the server box stores the server and asks it.
    QTest::keyClick(p.server->lineEdit(), Qt::Key_Return);
    // Enter stores the normalized text as the only user server, or stores nothing for a refused
    // text.
    QCOMPARE(Settings::value(Settings::Keys::userServers), stored.isEmpty() ? QStringList() : QStringList{stored});
    if (asked.isEmpty()) {
        QVERIFY(!p.go->isEnabled());
        QVERIFY(reason->isVisibleTo(&f));
        QVERIFY2(reason->text().contains(logged), qPrintable(reason->text()));
        QCOMPARE(p.go->toolTip(), reason->text());
        // Clicking the disabled Go must change nothing: no request and the same reason in the
        // tooltip.
        QTest::mouseClick(p.go, Qt::LeftButton);
        // A request would have taken the query into the box's history.
        QCOMPARE(p.query->count(), 0);
        QCOMPARE(p.go->toolTip(), reason->text());
        QVERIFY(v4.queries().isEmpty() && v6.queries().isEmpty());
        return;
    }
    QVERIFY(!reason->isVisibleTo(&f));
    QTRY_VERIFY(goIsBack(p.go));
    const QString log = p.log->toPlainText();
    // The log names an IPv6 host without brackets, while the header and the stored text keep them.
    QVERIFY2(log.contains("> Starting whois request: " + logged + ", query=v.test"), qPrintable(log));
    QVERIFY2(log.contains("> Request completed succesfully"), qPrintable(log));
    WhoisFixtureServer &server = asked == "v6" ? v6 : v4;
    const WhoisFixtureServer &other = asked == "v6" ? v4 : v6;
    // Exactly one query, to the fixture the text names, and none to the other.
    QCOMPARE(server.queries(), QList<QByteArray>{"v.test"});
    QVERIFY(other.queries().isEmpty());
    // The answer's header names the host, and the port as it is not 43; an
    // IPv6 address in brackets before it.
    const QList<QTextTable *> chunk = tables(p.answer->document());
    QVERIFY(!chunk.isEmpty());
    QCOMPARE(cellText(chunk[0]), asked == "v6" ? QString("[::1]:%1").arg(v6.port()) : QString("127.0.0.1:%1").arg(v4.port()));
}

void TestRequestForm::goFollowsTexts()
{
    QWhoisRequestForm f;
    Parts p = parts(f);
    // The first server entry is the automatic choice; with it, only the query's text turns Go on
    // or off.
    QCOMPARE(p.server->itemText(0), QString("Smart (Automatic)"));
    QVERIFY(!p.go->isEnabled());
    p.query->setEditText("example.com");
    QVERIFY(p.go->isEnabled());
    p.query->setEditText("");
    QVERIFY(!p.go->isEnabled());
}

void TestRequestForm::directRequestShowsLogAnswerAndRaw()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setAnswer("example.com", "Domain Name: EXAMPLE.COM\nRegistrar URL: http://registrar.example\n");
    QWhoisRequestForm f;
    Parts p = parts(f);
    runDirect(f, server.hostPort(), "example.com");
    // Straight after the click the button shows Stop, before any answer has arrived.
    QVERIFY(showsStop(p.go));
    QTRY_VERIFY(goIsBack(p.go));

    const QString log = p.log->toPlainText();
    QVERIFY2(log.contains(QString("> Starting whois request: host=127.0.0.1, port=%1, query=example.com").arg(server.port())),
             qPrintable(log));
    QVERIFY(log.contains("> Request completed succesfully"));
    QCOMPARE(tables(p.log->document()).size(), 3); // the separator lines

    const QList<QTextTable *> chunk = tables(p.answer->document());
    QCOMPARE(chunk.size(), 1); // the header row; the lines follow it
    QCOMPARE(cellText(chunk[0]), QString("127.0.0.1:%1").arg(server.port()));
    // Each space of the answer is shown as U+00A0 and each line break as U+2028 within one block;
    // the answer's final line feed adds no break.
    QCOMPARE(textAfter(chunk[0]), QString("Domain\u00a0Name:\u00a0EXAMPLE.COM\u2028Registrar\u00a0URL:\u00a0http://registrar.example"));
    // The link is made from the URL in the text itself.
    QVERIFY(p.answer->toHtml().contains("href=\"http://registrar.example\""));
    // The raw tab puts a header naming server and size before the bytes: 25 bytes for the first
    // line and 40 for the second make the 65.
    QCOMPARE(p.raw->toPlainText(), QString("--- 127.0.0.1:%1 (65 bytes) ---\n"
                                           "Domain Name: EXAMPLE.COM\nRegistrar URL: http://registrar.example\n")
                                       .arg(server.port()));
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
}

void TestRequestForm::goIsStopWhileRequestRuns()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    // The delay keeps the request running while the edit and the Enter below happen.
    server.setDelay(500);
    server.setDefaultAnswer("late\n");
    QWhoisRequestForm f;
    Parts p = parts(f);
    runDirect(f, server.hostPort(), "example.com");
    p.query->setEditText("example.org"); // editing must not bring Go back
    QVERIFY(showsStop(p.go));
    // Enter in the box neither starts a second request nor stops this one.
    QTest::keyClick(p.query->lineEdit(), Qt::Key_Return);
    QVERIFY(showsStop(p.go));
    QTRY_VERIFY(goIsBack(p.go));
    // Only the first query reached the server; the edited text was never sent.
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
    QCOMPARE(p.raw->toPlainText(), QString("--- %1 (5 bytes) ---\nlate\n").arg(server.hostPort()));
}

void TestRequestForm::failedRequestThenNextGoWorks()
{
    // The first request goes to this port, and the checks below expect it to end with a socket
    // error.
    const quint16 deadPort = closedLoopbackPort();

    QWhoisRequestForm f;
    Parts p = parts(f);
    runDirect(f, QString("127.0.0.1:%1").arg(deadPort), "example.com");
    QTRY_VERIFY(goIsBack(p.go));
    QVERIFY(p.log->toPlainText().contains("Socket error: "));
    // The failure line also appears in the log's HTML with the colour #cc0000.
    QVERIFY(p.log->toHtml().contains("#cc0000"));
    // A failed request writes the same three separator tables as a successful one; the second
    // request adds three more, making 6, since the log is kept across requests.
    QCOMPARE(tables(p.log->document()).size(), 3);

    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("works\n");
    runDirect(f, server.hostPort(), "example.com");
    QTRY_VERIFY(goIsBack(p.go));
    // After the failure the same form asks the next server normally.
    QCOMPARE(p.raw->toPlainText(), QString("--- %1 (6 bytes) ---\nworks\n").arg(server.hostPort()));
    QCOMPARE(tables(p.log->document()).size(), 6);
}

void TestRequestForm::enterAddsQueryOnce()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("x\n");
    QWhoisRequestForm f;
    Parts p = parts(f);
    p.server->setEditText(server.hostPort());
    // The history is emptied first, so the counts below start at zero.
    p.query->clear();
    p.query->setEditText("example.com");
    QTest::keyClick(p.query->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY(goIsBack(p.go));
    // Enter both started the request and took the query into the history.
    QCOMPARE(p.query->count(), 1);
    QCOMPARE(p.query->itemText(0), QString("example.com"));
    QTest::mouseClick(p.go, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(p.go));
    // Going again with the same text adds no second history entry, though the server is asked
    // twice.
    QCOMPARE(p.query->count(), 1);
    QCOMPARE(server.queries().size(), 2);
}

void TestRequestForm::chunkHeaderIsEscaped()
{
    QWhoisRequestForm f;
    Parts p = parts(f);
    const QStringList answer{"% answer", "a  <b>x</b> & y"};
    // whoisAnswer is called by name on the form's own thread, so it has run when invokeMethod
    // returns and the document can be read at once.
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, makeAnswer("<b>evil</b>", answer))));
    const QList<QTextTable *> chunk = tables(p.answer->document());
    QCOMPARE(chunk.size(), 1);
    // The header text is shown literally, tags included.
    QCOMPARE(cellText(chunk[0]), QString("<b>evil</b>"));
    // Markup in a plain answer is shown as text, both spaces kept, in the
    // content's colours.
    QCOMPARE(textAfter(chunk[0]), QString("%\u00a0answer\u2028a\u00a0\u00a0<b>x</b>\u00a0&\u00a0y"));
    // The expected colours are read from the style settings under the chunk content keys.
    const QColor background = readStyleColor(Settings::Keys::chunkContentBG);
    const QColor foreground = readStyleColor(Settings::Keys::chunkContentFG);
    // The first block after the header table holds the answer's lines; its background and every
    // fragment's foreground must use those colours.
    const QTextBlock content = p.answer->document()->findBlock(chunk[0]->lastPosition() + 1);
    QVERIFY(content.isValid());
    QCOMPARE(content.blockFormat().background().color(), background);
    for (auto it = content.begin(); !it.atEnd(); ++it)
        QCOMPARE(it.fragment().charFormat().foreground().color(), foreground);
}

void TestRequestForm::answerTextShownAsPlainToHtml_data()
{
    QTest::addColumn<QStringList>("answer");
    // Tabs follow 0, 1, 8 and 7 characters of their line, so they fall at different columns.
    QTest::newRow("tabs at every column") << QStringList{"\tkey:\tvalue", "a\tb", "abcdefgh\tx", "1234567\ty"};
    QTest::newRow("C0, DEL and CR") << QStringList{QString("bell\x07 esc\x1b[31m del\x7f end\r")};
    QTest::newRow("C1 and bidirectional controls")
        << QStringList{QString::fromUtf16(u"next\u0085line \u202Eevil\u202C \u2067iso\u2069 em\u2003space")};
    QTest::newRow("links among text") << QStringList{"see http://a.example/x, www.b.example and c@d.example.", "<http://e.example>"};
    // The empty last line makes the joined text end in a line feed, which the test removes before
    // building the reference.
    QTest::newRow("blank lines") << QStringList{"a", "", "", "b", ""};
}

// The answer tab writes text itself rather than parse HTML: what it shows
// is what plainToHtml's paragraph gives, character for character.
void TestRequestForm::answerTextShownAsPlainToHtml()
{
    QFETCH(QStringList, answer);
    QWhoisRequestForm f;
    Parts p = parts(f);
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, makeAnswer("h", answer))));
    const QList<QTextTable *> chunk = tables(p.answer->document());
    QCOMPARE(chunk.size(), 1);

    // The reference is plainToHtml's HTML parsed by a separate document; the form has to give the
    // same characters without parsing HTML.
    QTextDocument html;
    QString text = answer.join('\n');
    if (text.endsWith('\n'))
        text.chop(1); // the block's end ends the last line
    html.setHtml(QWhoisRequestForm::plainToHtml(text, QString(), true));
    // toRawText keeps U+2028, U+2029 and U+00A0 as they are, which matches how textAfter reports
    // the form's text.
    QString expected = html.toRawText();
    expected.replace(QString(" \u2028"), QString("\u2028")); // the space written before each <br>
    // Trailing separators and spaces carry no text, so both sides drop them before comparing.
    while (expected.endsWith(QChar(0x2029)) || expected.endsWith(QLatin1Char(' ')))
        expected.chop(1);
    QString shown = textAfter(chunk[0]);
    while (shown.endsWith(QChar(0x2029)))
        shown.chop(1);
    QCOMPARE(shown, expected);

    // Anchors where plainToHtml puts them.
    QStringList expectedLinks, shownLinks;
    // Links are compared as href plus visible text, in order, between the reference and the form's
    // blocks after the header table.
    for (QTextBlock b = html.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                expectedLinks << it.fragment().charFormat().anchorHref() + " " + it.fragment().text();
    for (QTextBlock b = p.answer->document()->findBlock(chunk[0]->lastPosition() + 1); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                shownLinks << it.fragment().charFormat().anchorHref() + " " + it.fragment().text();
    QCOMPARE(shownLinks, expectedLinks);
}

void TestRequestForm::remoteAnswerIsText_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("answer");
    // Four answers written as markup: a whole page, a link whose text names another address, 4000
    // nested tables, and hidden or oversized content.
    const QStringList page{"<!DOCTYPE html>", "<html><body><b>bold</b></body></html>"};
    const QStringList spoof{"<a href=\"http://evil.example/login\">https://registrar.example/renew</a>"};
    // Deep enough to overflow the stack of Qt's text layout when rendered.
    const QStringList nested{"<html><body>" + QString("<table><tr><td>").repeated(4000) + "deep"};
    const QStringList hidden{"<p style=\"display:none\">hidden</p><span style=\"font-size:400px\">HUGE</span>",
                             "<font color=\"#ffffff\" size=\"7\">white</font><img src=\"http://evil.example/t.png\">"};
    // Each answer is tried under both protocols, gateway and whois, so neither path may treat the
    // text as markup.
    for (const auto &[name, protocol] : {std::pair{"gateway", AnswerEvent::HttpGateway}, std::pair{"whois", AnswerEvent::Whois}}) {
        const QByteArray s(name);
        QTest::newRow(s + ": page") << int(protocol) << page;
        QTest::newRow(s + ": spoofed link") << int(protocol) << spoof;
        QTest::newRow(s + ": 4000 nested tables") << int(protocol) << nested;
        QTest::newRow(s + ": hidden text and huge fonts") << int(protocol) << hidden;
    }
}

// Nothing a server sends is markup: every answer is shown as the text it is,
// in the chunk's two tables, with links only where the text names them.
void TestRequestForm::remoteAnswerIsText()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, answer);
    QWhoisRequestForm f;
    Parts p = parts(f);
    QVERIFY(QMetaObject::invokeMethod(
        &f, "whoisAnswer",
        Q_ARG(AnswerEvent, makeAnswer("gw", answer, answer.join('\n'), AnswerEvent::Protocol(protocol)))));
    // The form is shown and painted, so the checks below run on a laid-out document.
    f.resize(700, 500);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QTRY_VERIFY(!f.answerPending());
    QCoreApplication::processEvents(); // laid out and painted

    // The header table and the content (a table, or paragraphs for a long
    // answer); no frame from the answer.
    QVERIFY(allFrames(p.answer->document()->rootFrame()) <= 2);
    const QString shown = p.answer->toPlainText();
    // The first 40 characters of every line must appear as text, tags and all.
    for (const QString &line : answer)
        QVERIFY2(shown.contains(line.left(40)), qPrintable(shown.left(200)));
    // The document keeps few formats whatever the answer holds.
    QVERIFY(p.answer->document()->allFormats().size() < 30);
    for (QTextBlock b = p.answer->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat fmt = it.fragment().charFormat();
            // No image and no point size of 40 or more: the <img>, the 400px font and the size 7
            // font are not applied.
            QVERIFY(!fmt.isImageFormat());
            QVERIFY2(fmt.fontPointSize() < 40, qPrintable(it.fragment().text()));
            // Links come only from the text: each shows where it leads.
            if (fmt.isAnchor())
                QVERIFY2(fmt.anchorHref().startsWith(it.fragment().text().left(12)),
                         qPrintable(fmt.anchorHref() + " shown as " + it.fragment().text()));
        }
    }
}

// The same through a real server: a direct request whose answer is a page
// of nested tables shows it as text, and the window lives on.
void TestRequestForm::nestedTablesFromServerShownAsText()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    // One line of 4000 nested table openings, sent as bytes by the fixture.
    const QByteArray deep = "<html><body>" + QByteArray("<table><tr><td>").repeated(4000) + "deep\n";
    server.setDefaultAnswer(deep);
    QWhoisRequestForm f;
    f.show();
    Parts p = parts(f);
    runDirect(f, server.hostPort(), "example.com");
    QTRY_VERIFY(goIsBack(p.go));
    QTRY_VERIFY(!f.answerPending());
    QCoreApplication::processEvents();
    QVERIFY(allFrames(p.answer->document()->rootFrame()) <= 2);
    // The markup is readable as text in the answer tab.
    QVERIFY(p.answer->toPlainText().contains("<table><tr><td><table>"));
    QVERIFY(p.answer->toPlainText().contains("deep"));
    // A line this long is shown in pieces; nothing of it is lost.
    const QString header = QString("--- %1 (%2 bytes) ---\n").arg(server.hostPort()).arg(deep.size());
    QVERIFY(p.raw->toPlainText().startsWith(header));
    // With every line feed removed from both sides, the raw text after the header equals the bytes
    // sent, however the long line is split.
    QCOMPARE(p.raw->toPlainText().mid(header.size()).remove('\n').toUtf8(), QByteArray(deep).replace("\n", ""));
}

void TestRequestForm::destroyedFormIgnoresFocusChanges()
{
    // Deleting the window moves focus away from its browser; the form must
    // not handle that once its own destructor has run.
    auto *f = new QWhoisRequestForm;
    f->show();
    QVERIFY(QTest::qWaitForWindowActive(f));
    Parts p = parts(*f);
    p.answer->setFocus();
    QTRY_VERIFY(p.answer->hasFocus());
    int emitted = 0;
    QObject watcher;
    // The watcher outlives the form, so a signal sent while the form is being deleted would still
    // be counted.
    connect(f, &QWhoisRequestForm::setPasteEnabled, &watcher, [&] { ++emitted; });
    delete f;
    QCOMPARE(emitted, 0);
}

void TestRequestForm::focusTogglesPasteActions()
{
    QWhoisRequestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    Parts p = parts(f);
    QSignalSpy spy(&f, &QWhoisRequestForm::setPasteEnabled);
    p.query->lineEdit()->setFocus();
    QTRY_VERIFY(p.query->lineEdit()->hasFocus());
    // Emissions from focusing the query field are dropped, so only the later focus moves count.
    spy.clear();
    p.answer->setFocus();
    QTRY_COMPARE(spy.size(), 1);
    // From an edit field to a browser, the signal is sent once, with false.
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);
    p.log->setFocus(); // browser to browser: nothing
    QTRY_VERIFY(p.log->hasFocus());
    QCOMPARE(spy.size(), 0);
    p.server->lineEdit()->setFocus();
    QTRY_COMPARE(spy.size(), 1);
    // Back to an edit field, it is sent once, with true.
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
}

void TestRequestForm::clearing()
{
    QWhoisRequestForm f;
    Parts p = parts(f);
    // An answer with raw text and a log note, so each clear can be seen to touch only its own
    // panes.
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, makeAnswer("h", {"x"}, "raw"))));
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisLog", Q_ARG(LogEvent, LogEvent(LogEvent::Note).withDetail("line"))));
    // clearAnswer empties the answer and raw tabs and leaves the log.
    f.clearAnswer();
    QVERIFY(p.answer->toPlainText().isEmpty());
    QVERIFY(p.raw->toPlainText().isEmpty());
    QVERIFY(!p.log->toPlainText().isEmpty());
    f.clearLog();
    QVERIFY(p.log->toPlainText().isEmpty());
    // Lines after a clear still carry the pane's font size.
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisLog", Q_ARG(LogEvent, LogEvent(LogEvent::Note).withDetail("again"))));
    // QString::number with 'g' and 6 digits drops trailing zeros: a 9-point font gives
    // "font-size:9pt".
    QVERIFY(p.log->toHtml().contains(QString("font-size:%1pt").arg(QString::number(f.font().pointSizeF(), 'g', 6))));
}

void TestRequestForm::splitterStateRoundTrip()
{
    QList<int> sizes;
    {
        QWhoisRequestForm f;
        f.resize(600, 500);
        f.show();
        auto *splitter = f.findChild<QSplitter *>("splitter");
        splitter->setSizes({150, 300});
        // The sizes are read back after setSizes, since the splitter fits them to its space; the
        // values read are what a restore must give.
        sizes = splitter->sizes();
        // The state is saved while the first form exists; the form is destroyed at the closing
        // brace.
        f.saveSplitterState();
    }
    QWhoisRequestForm g;
    // The second form gets the same size, so the restored sizes can come out equal.
    g.resize(600, 500);
    g.show();
    g.restoreSplitterState();
    QCOMPARE(g.findChild<QSplitter *>("splitter")->sizes(), sizes);
}

void TestRequestForm::printCurrentTab()
{
    QWhoisRequestForm f;
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, makeRawOnly("raw answer text"))));
    // Index 1 is the raw tab, as in bigAnswerWholeInRawAndSaved, so the raw answer is what gets
    // printed.
    f.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
    QTemporaryDir dir;
    QPrinter printer(QPrinter::ScreenResolution);
    // PDF output to a file, so no printer is needed and the result can be checked on disk.
    printer.setOutputFormat(QPrinter::PdfFormat);

    // Schedules an accept or a reject of whatever modal dialog is active 200 ms later, which by
    // then is the dialog printCurrentTab opened.
    auto answerDialog = [](bool accept) {
        QTimer::singleShot(200, [accept] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                accept ? d->accept() : d->reject();
        });
    };
    const QString cancelled = dir.filePath("cancelled.pdf");
    printer.setOutputFileName(cancelled);
    answerDialog(false);
    f.printCurrentTab(&printer);
    // A cancelled dialog writes no file.
    QVERIFY(!QFile::exists(cancelled));

    const QString printed = dir.filePath("raw.pdf");
    printer.setOutputFileName(printed);
    answerDialog(true);
    f.printCurrentTab(&printer);
    QFile pdf(printed);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // An accepted dialog writes a file that starts with the PDF signature.
    QVERIFY(pdf.read(5) == "%PDF-");
}

void TestRequestForm::bigAnswerWholeInRawAndSaved_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("linesShownWhole"); // no line longer than the raw tab shows in one row
    QByteArray lines;
    // Lines are added until the answer reaches 4 MiB, each carrying a URL.
    for (int i = 0; lines.size() < 4 * 1024 * 1024; ++i)
        lines += "remarks:        line " + QByteArray::number(i) + " of a long answer, see http://www.example.net/x\n";
    QTest::newRow("4 MiB of lines") << lines << true;
    QByteArray oneLine(4 * 1024 * 1024, 'x');
    // Every eighth byte is a space, so the 4 MiB have words but no line feed, and the raw tab has
    // to split the line into rows.
    for (int i = 7; i < oneLine.size(); i += 8)
        oneLine[i] = ' ';
    QTest::newRow("4 MiB in one line") << oneLine << false;
    // Only line feeds: 200 000 empty lines, each a row of its own.
    QTest::newRow("200000 empty lines") << QByteArray(200000, '\n') << true;
}

// A long answer is all in the raw tab and in the file saved from it; the
// formatted tab shows its start and says where the rest is.
void TestRequestForm::bigAnswerWholeInRawAndSaved()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, linesShownWhole);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer(answer);
    QWhoisRequestForm f;
    f.resize(700, 500);
    f.show();
    Parts p = parts(f);
    runDirect(f, server.hostPort(), "example.com");
    // Two long waits: the request ends first, and the form may still be working on the answer
    // afterwards, which answerPending reports.
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(p.go), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.answerPending(), 180000);

    const QString header = QString("--- %1 (%2 bytes) ---\n").arg(server.hostPort()).arg(answer.size());
    // A line feed ends an answer without one.
    const QString text = header + QString::fromLatin1(answer) + (answer.endsWith('\n') ? "" : "\n");
    const QString raw = p.raw->toPlainText();
    // Sizes are compared first, so a mismatch reports two numbers; the strings are then compared
    // with QVERIFY, which doesn't print them.
    QCOMPARE(raw.size(), text.size());
    QVERIFY(raw == text);
    // A longer line is shown in rows of the view's width, at most
    // RawShownLineChars; every row is in the view.
    const qsizetype rowChars = p.raw->rowChars();
    // The row width lies between the view's minimum and the form's limit for a shown line.
    QVERIFY(rowChars >= RawTextView::MinRowChars && rowChars <= QWhoisRequestForm::RawShownLineChars);
    qsizetype longest = 0;
    for (qsizetype row = 0; row < p.raw->rowCount(); ++row)
        longest = qMax(longest, p.raw->rowText(row).size());
    // No row is longer than that width.
    QVERIFY(longest <= rowChars);
    if (!linesShownWhole)
        QVERIFY(p.raw->rowCount() > answer.size() / rowChars);
    // At least one row per line feed, plus the last row.
    QVERIFY(p.raw->rowCount() >= text.count('\n') + 1);

    const QString formatted = p.answer->toPlainText();
    QVERIFY2(formatted.contains("The Raw tab has the whole answer"), qPrintable(formatted.right(300)));
    // (each shown line ends in a space before its break)
    QVERIFY2(formatted.size() < QWhoisRequestForm::FormattedCharLimit + QWhoisRequestForm::FormattedLineLimit + 4096,
             qPrintable(QString::number(formatted.size())));
    // The formatted tab still starts with the answer's first 40 bytes.
    QVERIFY(formatted.contains(QString::fromLatin1(answer.left(40))));

    QTemporaryDir dir;
    QString chosen;
    // The hooks replace the file dialog and the warning box; chosen is captured by reference, so
    // setting it before each saveAnswer picks that save's file.
    SaveDialogs::setFileNameHook([&](QWidget *, const QString &, const QString &, const QString &) { return chosen; });
    QStringList warnings;
    SaveDialogs::setWarningHook([&](QWidget *, const QString &, const QString &w) { warnings << w; });
    auto *tabs = f.findChild<QTabWidget *>("tabWidget");
    // Index 1 saves the raw tab, index 0 the formatted one.
    tabs->setCurrentIndex(1);
    chosen = dir.filePath("raw.txt");
    f.saveAnswer();
    tabs->setCurrentIndex(0);
    chosen = dir.filePath("formatted.txt");
    f.saveAnswer();
    SaveDialogs::setFileNameHook({});
    SaveDialogs::setWarningHook({});
    // Neither save raised a warning.
    QVERIFY(warnings.isEmpty());
    QFile rawFile(dir.filePath("raw.txt"));
    QVERIFY(rawFile.open(QIODevice::ReadOnly));
    const QByteArray saved = rawFile.readAll();
    // After the file's prelude, the header and the bytes; a line feed ends an answer without one.
    const QByteArray expected = "\n\n" + header.toUtf8() + answer + (answer.endsWith('\n') ? "" : "\n");
    QVERIFY2(saved.endsWith(expected), "the saved raw answer differs from what the server sent");
    QFile formattedFile(dir.filePath("formatted.txt"));
    QVERIFY(formattedFile.open(QIODevice::ReadOnly));
    // The formatted file carries the note that points to the raw save.
    QVERIFY(formattedFile.readAll().contains("Save Result on the Raw tab writes all of it"));
}

void TestRequestForm::rawTextKeptUpToItsLimit_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");
    const qsizetype limit = QWhoisRequestForm::RawCharLimit;
    // Sizes are characters per answer: 8 << 20 is 8 MiB and 12 << 20 is 12 MiB of text, each plus
    // its header line.
    QTest::newRow("both answers within it") << QList<qsizetype>{8 << 20, 8 << 20};
    QTest::newRow("the second answer past it") << QList<qsizetype>{12 << 20, 12 << 20};
    QTest::newRow("one answer past it") << QList<qsizetype>{limit + 1000};
    QTest::newRow("the limit reached by a header") << QList<qsizetype>{limit - 10, 100};
}

// The raw tab keeps a request's answers up to RawCharLimit characters and
// then says the rest was not kept; nothing after that is added.
void TestRequestForm::rawTextKeptUpToItsLimit()
{
    QFETCH(QList<qsizetype>, sizes);
    const qsizetype limit = QWhoisRequestForm::RawCharLimit;
    QWhoisRequestForm f;
    Parts p = parts(f);
    QString whole;
    for (qsizetype size : sizes) {
        // A line feed at every 64th character, at 63, 127 and so on, gives 63-character lines; a
        // size divisible by 64 ends with a line feed.
        QString text(size, 'a');
        for (qsizetype i = 63; i < size; i += 64)
            text[i] = '\n';
        const AnswerEvent e = makeRawOnly(text);
        QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, e)));
        // whole is what the raw tab should hold: each answer as its header line, a line feed, its
        // text and a final line feed if missing, with an empty line between answers.
        whole += (whole.isEmpty() ? "" : "\n")
                 + QWhoisRequestForm::rawHeaderLine(QWhoisRequestForm::chunkTitle(e), size, size) + "\n" + text
                 + (text.endsWith('\n') ? "" : "\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.answerPending(), 20000);
    const QString raw = p.raw->toPlainText();
    const QString note = "[This request's answers exceed 20.0 MiB; the rest was not kept.]\n";
    // Within the limit, the raw text is exactly whole.
    if (whole.size() <= limit) {
        QVERIFY(raw == whole);
        return;
    }
    QVERIFY(raw.left(limit) == whole.left(limit));
    // Past it, exactly the first limit characters are kept, then a line feed unless the cut fell
    // right after one, then the note.
    QCOMPARE(raw.mid(limit), (whole.at(limit - 1) == '\n' ? "" : "\n") + note);
    // A later answer adds nothing.
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, makeRawOnly("late\n"))));
    // A later answer leaves the size unchanged.
    QCOMPARE(p.raw->size(), raw.size());
}

QTEST_MAIN(TestRequestForm)
#include "tst_requestform.moc"
