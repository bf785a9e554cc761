// A request's answers in the window, asked of loopback RDAP and WHOIS
// servers: each chunk headed by its server's part and name, the first
// answer's top in view, the raw tab's answers apart with their bytes whole.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextTable>
#include <QtTest>

#include "config/rdapbootstrapstore.h"
#include "core/settings.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/rawtextview.h"
#include "gui/form/savedialogs.h"
#include "net/answercharset.h"
#include "support/gobutton.h"
#include "support/rdapfixtureserver.h"
#include "support/serverslists.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// Many lines, so that one answer is taller than the view.
QByteArray manyLines(const QByteArray &what, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += what + " remark " + QByteArray::number(i) + ": some text to fill the line\r\n";
    return out;
}

QByteArray rdapDomain(const QByteArray &name, const QByteArray &related, int remarks)
{
    QByteArray description;
    for (int i = 0; i < remarks; ++i)
        description += (i ? "," : "") + QByteArray("\"remark line ") + QByteArray::number(i) + "\"";
    QByteArray links;
    if (!related.isEmpty())
        links = R"(,"links":[{"rel":"related","type":"application/rdap+json","href":")" + related + R"("}])";
    return R"({"objectClassName":"domain","ldhName":")" + name + R"(","status":["active"],)"
        + R"("remarks":[{"title":"Remarks","description":[)" + description + "]}]" + links + "}";
}

} // namespace

class TestAnswerChunks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void headersNameRoles_data();
    void headersNameRoles();
    void firstAnswerTopInView_data();
    void firstAnswerTopInView();
    void userScrollingIsLeftAlone();
    void rawAnswersApartAndWhole_data();
    void rawAnswersApartAndWhole();

private:
    struct Parts {
        QComboBox *query;
        QPushButton *go;
        QTextBrowser *answer;
        RawTextView *raw;
    };
    static Parts parts(QWhoisRequestForm &f)
    {
        return {f.findChild<QComboBox *>("queryCombo"), f.findChild<QPushButton *>("pb_Go"),
                f.findChild<QTextBrowser *>("answerTextBrowser"), f.findChild<RawTextView *>("rawTextBrowser")};
    }
    static QStringList headers(QTextDocument *doc);
    // Asks the query automatically and waits until both tabs are complete.
    static void ask(QWhoisRequestForm &f, const QString &query);
    QString fill(QString text) const;

    RdapFixtureServer rdap;
    WhoisFixtureServer registry, registrar, third, fallback;
};

void TestAnswerChunks::initTestCase()
{
    useTestSettings();
    QVERIFY(rdap.start());
    QVERIFY(registry.start(QHostAddress("127.0.0.41")));
    QVERIFY(registrar.start(QHostAddress("127.0.0.42")));
    QVERIFY(third.start(QHostAddress("127.0.0.43")));
    QVERIFY(fallback.start(QHostAddress("127.0.0.44")));

    // RDAP for .test (registry, then the registrar it links to) and for
    // .broken (a server error: WHOIS is the fallback); none for .whois.
    const QByteArray base = rdap.url("/rdap/").toUtf8();
    rdap.setScript("/bootstrap/dns.json",
                   {Answer::json(R"({"version":"1.0","publication":"2099-01-01T00:00:00Z","services":[[["test"],[")"
                                 + base + R"("]],[["broken"],[")" + rdap.url("/broken/").toUtf8() + R"("]]]})")});
    const QByteArray registrarUrl = rdap.url("/registrar/domain/ok.test").toUtf8();
    rdap.setScript("/rdap/domain/ok.test", {Answer::json(rdapDomain("ok.test", registrarUrl, 120))});
    rdap.setScript("/registrar/domain/ok.test", {Answer::json(rdapDomain("ok.test", QByteArray(), 40))});
    rdap.setScript("/broken/domain/down.broken", {Answer::json(R"({"errorCode":500})", 500)});
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();

    registry.setAnswer("two.whois", "Domain Name: TWO.WHOIS\r\n" + manyLines("registry", 120)
                                        + "Registrar WHOIS Server: 127.0.0.42\r\n");
    registry.setAnswer("three.whois", "Domain Name: THREE.WHOIS\r\nRegistrar WHOIS Server: 127.0.0.42\r\n");
    registry.setAnswer("down.broken", "Domain Name: DOWN.BROKEN\r\n");
    // Latin-1 in one answer, UTF-8 in the other, control bytes and no line end at the end.
    registry.setAnswer("bytes.whois", "Domain Name: BYTES.WHOIS\nRegistrant: M\xfcller\n"
                                      "Registrar WHOIS Server: 127.0.0.42\n");
    registrar.setAnswer("two.whois", "Domain Name: two.whois\r\n" + manyLines("registrar", 40));
    registrar.setAnswer("three.whois", "Domain Name: three.whois\r\nReferral: 127.0.0.43\r\n");
    registrar.setAnswer("bytes.whois", QByteArray("Registrant: Jos\xc3\xa9\n\x01\x7f tail \xff"));
    third.setDefaultAnswer("Domain Name: from the third server\r\n");
    fallback.setDefaultAnswer("Domain Name: from the fallback server\r\n");

    const QString list = fill(R"XML(<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2099-01-01 00:00">
  <exactservers>
    <server exactname="127.0.0.41" port="{registry}" type="whois">
      <domains>
        "\.whois"
        "\.broken"
      </domains>
      <referralmasks>
        "Registrar WHOIS Server:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="127.0.0.42" port="{registrar}" type="whois">
      <referralmasks>
        "^Referral:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="127.0.0.43" port="{third}" type="whois"></server>
  </exactservers>
  <notfoundmasks>
    "No match for"
  </notfoundmasks>
</corvishconfig>
)XML");
    QVERIFY(ServersLists::write(list.toUtf8()));
}

void TestAnswerChunks::init()
{
    Settings::setValue(Settings::Keys::timeout, 5000); // generous for a loaded machine
    Settings::setValue(Settings::Keys::fallbackServer, fill("127.0.0.44:{fallback}"));
    registrar.setDelay(0);
}

QString TestAnswerChunks::fill(QString text) const
{
    text.replace("{rdap}", QString::number(rdap.port()));
    text.replace("{registry}", QString::number(registry.port()));
    text.replace("{registrar}", QString::number(registrar.port()));
    text.replace("{third}", QString::number(third.port()));
    text.replace("{fallback}", QString::number(fallback.port()));
    return text;
}

QStringList TestAnswerChunks::headers(QTextDocument *doc)
{
    QStringList out;
    for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
        if (auto *t = qobject_cast<QTextTable *>(frame)) {
            QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
            c.setPosition(t->cellAt(0, 0).lastCursorPosition().position(), QTextCursor::KeepAnchor);
            out << c.selectedText();
        }
    }
    return out;
}

void TestAnswerChunks::ask(QWhoisRequestForm &f, const QString &query)
{
    Parts p = parts(f);
    p.query->setEditText(query);
    QVERIFY(p.go->isEnabled());
    QTest::mouseClick(p.go, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(p.go), 20000);
    QTRY_VERIFY(!f.answerPending());
}

void TestAnswerChunks::headersNameRoles_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // {name}: that fixture's port
    QTest::newRow("RDAP registry and registrar, one server")
        << "ok.test" << QStringList{"Registry \u2014 127.0.0.1:{rdap}", "Registrar \u2014 127.0.0.1:{rdap}"};
    QTest::newRow("WHOIS registry and registrar")
        << "two.whois" << QStringList{"Registry \u2014 127.0.0.41:{registry}", "Registrar \u2014 127.0.0.42:{registrar}"};
    QTest::newRow("WHOIS referral past the registrar")
        << "three.whois"
        << QStringList{"Registry \u2014 127.0.0.41:{registry}", "Registrar \u2014 127.0.0.42:{registrar}",
                       "Referral \u2014 127.0.0.43:{third}"};
    QTest::newRow("WHOIS after RDAP failed") << "down.broken" << QStringList{"Fallback \u2014 127.0.0.41:{registry}"};
    QTest::newRow("fallback server, no server for the name")
        << "lost.nowhere" << QStringList{"Fallback \u2014 127.0.0.44:{fallback}"};
}

// Each chunk says whose answer it is, in the formatted tab and in the raw
// tab's header line.
void TestAnswerChunks::headersNameRoles()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    for (QString &e : expected)
        e = fill(e);
    QWhoisRequestForm f;
    ask(f, query);
    Parts p = parts(f);
    QCOMPARE(headers(p.answer->document()), expected);
    QStringList rawHeaders;
    for (const QString &line : p.raw->toPlainText().split('\n')) {
        if (line.startsWith("--- "))
            rawHeaders << line.mid(4, line.lastIndexOf(" (") - 4);
    }
    QCOMPARE(rawHeaders, expected);
}

void TestAnswerChunks::firstAnswerTopInView_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("firstLine"); // of the first answer
    QTest::newRow("RDAP") << "ok.test" << "ok.test";
    QTest::newRow("WHOIS") << "two.whois" << "TWO.WHOIS";
}

// After a query with two long answers both tabs show the registry's
// answer from its top, with the registrar's below.
void TestAnswerChunks::firstAnswerTopInView()
{
    QFETCH(QString, query);
    QFETCH(QString, firstLine);
    QWhoisRequestForm f;
    f.resize(700, 500);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    Parts p = parts(f);
    // A previous answer scrolled to its end does not carry over either.
    ask(f, "two.whois");
    p.answer->verticalScrollBar()->setValue(p.answer->verticalScrollBar()->maximum());
    ask(f, query);
    // The tab a query opens on may be the Summary: the user turns to WhoIs.
    auto *tabs = f.findChild<QTabWidget *>("tabWidget");
    tabs->setCurrentIndex(QWhoisRequestForm::WhoisTab);
    QCoreApplication::processEvents(); // laid out
    QCOMPARE(headers(p.answer->document()).size(), 2);
    QVERIFY2(p.answer->verticalScrollBar()->maximum() > 0, "the answers fit the view: nothing to scroll");
    QCOMPARE(p.answer->verticalScrollBar()->value(), 0);
    QVERIFY(p.answer->toPlainText().contains(firstLine));
    // What brings the view's cursor into sight (a search from it, keyboard
    // navigation) shows the top too: the cursor did not go along to the end.
    p.answer->ensureCursorVisible();
    QCOMPARE(p.answer->verticalScrollBar()->value(), 0);
    tabs->setCurrentIndex(QWhoisRequestForm::RawTab);
    QCoreApplication::processEvents();
    QVERIFY(p.raw->verticalScrollBar()->maximum() > 0);
    QCOMPARE(p.raw->verticalScrollBar()->value(), 0);
    p.raw->ensurePositionVisible(p.raw->cursorPosition());
    QCOMPARE(p.raw->verticalScrollBar()->value(), 0);
    QVERIFY(p.raw->rowText(p.raw->rowOf(p.raw->positionAt(QPoint(2, 2)))).startsWith("--- Registry"));
}

// A place the user scrolled to while the request runs stays where it is
// when the next answer comes.
void TestAnswerChunks::userScrollingIsLeftAlone()
{
    registrar.setDelay(1500);
    QWhoisRequestForm f;
    f.resize(700, 500);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    Parts p = parts(f);
    p.query->setEditText("two.whois");
    QTest::mouseClick(p.go, Qt::LeftButton);
    // The registry's answer is in; the registrar's is still on its way.
    QTRY_VERIFY_WITH_TIMEOUT(p.answer->toPlainText().contains("registry remark 119"), 10000);
    QTRY_VERIFY(!f.answerPending());
    QCOMPARE(headers(p.answer->document()).size(), 1);
    QScrollBar *bar = p.answer->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const int place = bar->maximum() / 2;
    bar->setValue(place);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(p.go), 20000);
    QTRY_VERIFY(!f.answerPending());
    QCoreApplication::processEvents();
    QCOMPARE(headers(p.answer->document()).size(), 2);
    QCOMPARE(bar->value(), place);
}

void TestAnswerChunks::rawAnswersApartAndWhole_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::newRow("two RDAP documents")
        << "ok.test" << QStringList{"Registry \u2014 127.0.0.1:{rdap}", "Registrar \u2014 127.0.0.1:{rdap}"}
        << QList<QByteArray>{rdapDomain("ok.test", rdap.url("/registrar/domain/ok.test").toUtf8(), 120),
                             rdapDomain("ok.test", QByteArray(), 40)};
    QTest::newRow("WHOIS in Latin-1 and in UTF-8 with control bytes")
        << "bytes.whois" << QStringList{"Registry \u2014 127.0.0.41:{registry}", "Registrar \u2014 127.0.0.42:{registrar}"}
        << QList<QByteArray>{"Domain Name: BYTES.WHOIS\nRegistrant: M\xfcller\nRegistrar WHOIS Server: 127.0.0.42\n",
                             QByteArray("Registrant: Jos\xc3\xa9\n\x01\x7f tail \xff")};
}

// The raw tab: each answer under its header line, a blank line between,
// never one answer's bytes run into the next. The file saved from it has
// each answer's bytes exactly as the server sent them.
void TestAnswerChunks::rawAnswersApartAndWhole()
{
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    QFETCH(QList<QByteArray>, bodies);
    QWhoisRequestForm f;
    ask(f, query);
    Parts p = parts(f);

    QString shown;
    QByteArray saved;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QString header = QStringLiteral("--- %1 (%2 bytes) ---\n").arg(fill(titles[i])).arg(bodies[i].size());
        const QString text = AnswerCharset::decode(bodies[i]);
        const QByteArray lineEnd = bodies[i].endsWith('\n') ? "" : "\n";
        shown += (i ? "\n" : "") + header + text + lineEnd;
        saved += (i ? "\n" : "") + header.toUtf8() + bodies[i] + lineEnd;
    }
    QCOMPARE(p.raw->toPlainText(), shown);

    QTemporaryDir dir;
    const QString path = dir.filePath("raw.txt");
    QStringList warnings;
    SaveDialogs::setFileNameHook([&](QWidget *, const QString &, const QString &, const QString &) { return path; });
    SaveDialogs::setWarningHook([&](QWidget *, const QString &, const QString &w) { warnings << w; });
    f.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(QWhoisRequestForm::RawTab);
    f.saveAnswer();
    SaveDialogs::setFileNameHook({});
    SaveDialogs::setWarningHook({});
    QVERIFY(warnings.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith("Query: " + query.toUtf8() + "\nDate: "), bytes.left(100).constData());
    QVERIFY2(bytes.endsWith("\n\n" + saved), "an answer's bytes differ from what the server sent");
}

QTEST_MAIN(TestAnswerChunks)
#include "tst_answerchunks.moc"
