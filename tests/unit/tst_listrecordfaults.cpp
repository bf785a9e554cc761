// Records of a servers list that cannot be used as written, and patterns that
// would cost without end: what the loader makes of them, what it says, and
// what a request then sends and shows.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "config/corvishconfig.h"
#include "core/regexhelpers.h"
#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "cli/serverslistsource.h"
#include "engine/requestengine.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

QByteArray document(const QString &servers, const QString &notFound = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<corvishconfig>\n"
                          "<exactservers>\n%1\n</exactservers>\n<notfoundmasks>\n%2\n</notfoundmasks>\n"
                          "</corvishconfig>\n")
        .arg(servers, notFound)
        .toUtf8();
}

// Log lines and chunks of one engine run, as plain text.
class Recorder final : public RequestSink
{
public:
    void log(const LogEvent &e) override { logLines << e.text(); }
    void answer(const AnswerEvent &a) override
    {
        if (a.shown)
            chunks << a.heading + "|" + a.lines.join('|');
    }

    QStringList logLines;
    QStringList chunks;
};

// Qt's own warnings while a test runs (QString::arg without a marker warns).
QStringList toolkitWarnings;
QtMessageHandler previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        toolkitWarnings << text;
    previousHandler(type, context, text);
}

} // namespace

class TestListRecordFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ports_data();
    void ports();
    void queryTemplates_data();
    void queryTemplates();
    void referralMaskThatBacktracks();
    void notFoundMasks_data();
    void notFoundMasks();
    void trashMasksKeepLongLines();
    void shippedListHasNoNotes();

private:
    WhoisFixtureServer server;
};

void TestListRecordFaults::initTestCase()
{
    useTestSettings();
    QVERIFY(server.start());
    server.setDefaultAnswer("domain: answered\n");
    previousHandler = qInstallMessageHandler(recordWarnings);
}

void TestListRecordFaults::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestListRecordFaults::ports_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("used");
    QTest::addColumn<bool>("noted");
    QTest::newRow("43") << "whois" << "43" << 43 << false;
    QTest::newRow("1") << "whois" << "1" << 1 << false;
    QTest::newRow("65535") << "whois" << "65535" << 65535 << false;
    QTest::newRow("4343") << "whois" << "4343" << 4343 << false;
    QTest::newRow("99999 would wrap to 34463") << "whois" << "99999" << 43 << true;
    QTest::newRow("65536 would wrap to 0") << "whois" << "65536" << 43 << true;
    QTest::newRow("-1 would wrap to 65535") << "whois" << "-1" << 43 << true;
    QTest::newRow("0") << "whois" << "0" << 43 << true;
    QTest::newRow("text") << "whois" << "whois" << 43 << true;
    QTest::newRow("empty") << "whois" << "" << 43 << true;
    QTest::newRow("huge") << "whois" << "99999999999999999999" << 43 << true;
    // Other types keep their own port, as a record without one has.
    QTest::newRow("rwhois, 0") << "rwhois" << "0" << 4321 << true;
    QTest::newRow("gateway, 70000") << "httpget" << "70000" << 80 << true;
}

void TestListRecordFaults::ports()
{
    QFETCH(QString, type);
    QFETCH(QString, port);
    QFETCH(int, used);
    QFETCH(bool, noted);
    QString error;
    const auto model = ServersListParser::parse(
        document(QStringLiteral("<server exactname=\"whois.port.example\" type=\"%1\" port=\"%2\"/>").arg(type, port)),
        &error);
    QVERIFY2(model, qPrintable(error));
    const whoisServer *rec = model->findServer("whois.port.example");
    QVERIFY(rec);
    QCOMPARE(rec->port, used);
    if (noted) {
        QCOMPARE(model->notes().size(), 1);
        QCOMPARE(model->notes().first(),
                 QStringLiteral("Server whois.port.example in the servers list: port \"%1\" is not a number from 1 to "
                                "65535; port %2 is used")
                     .arg(port)
                     .arg(used));
    } else {
        QVERIFY(model->notes().isEmpty());
    }
}

void TestListRecordFaults::queryTemplates_data()
{
    QTest::addColumn<QString>("element"); // the record's domquery, or none
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("noted");
    QTest::newRow("no element") << QString() << "example.test" << false;
    QTest::newRow("marker") << "<domquery>-T dn %1</domquery>" << "-T dn example.test" << false;
    QTest::newRow("marker twice") << "<domquery>%1 %1</domquery>" << "example.test example.test" << false;
    QTest::newRow("no marker") << "<domquery>-T dn</domquery>" << "example.test" << true;
    QTest::newRow("%10 is not the marker") << "<domquery>x %10</domquery>" << "example.test" << true;
    QTest::newRow("%2 alone") << "<domquery>x %2</domquery>" << "example.test" << true;
    QTest::newRow("empty") << "<domquery></domquery>" << "example.test" << true;
}

void TestListRecordFaults::queryTemplates()
{
    QFETCH(QString, element);
    QFETCH(QString, sent);
    QFETCH(bool, noted);
    // The list as the user has it: the front end's source reads and reports it.
    const QString path = corvishConfig::computeServersListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(document(QStringLiteral("<server exactname=\"127.0.0.1\" port=\"%1\" type=\"whois\">%2"
                                    "<domains>\"\\.test\"</domains></server>")
                         .arg(server.port())
                         .arg(element)));
    f.close();

    const int before = int(server.queries().size());
    toolkitWarnings.clear();
    Recorder sink;
    RequestEngine engine(sink);
    ServersListSource list(sink);
    engine.setModelSource(list.source());
    QString errorText;
    int errorCode = 0;
    QCOMPARE(engine.run(QString(), RequestEngine::NoPort, "example.test", errorText, errorCode), 0);
    QCOMPARE(server.queries().size(), before + 1);
    QCOMPARE(QString::fromUtf8(server.queries().constLast()), sent);
    QCOMPARE(sink.chunks, QStringList{"127.0.0.1|domain: answered|"});
    QVERIFY2(toolkitWarnings.isEmpty(), qPrintable(toolkitWarnings.join('\n')));

    const QString note = "> Server 127.0.0.1 in the servers list: domquery \"";
    QCOMPARE(sink.logLines.first().startsWith(note), noted);
    if (noted)
        QVERIFY2(sink.logLines.first().endsWith("\" has no %1 for the query; queries are sent as typed"),
                 qPrintable(sink.logLines.first()));
    QCOMPARE(sink.logLines.filter(note).size(), noted ? 1 : 0);
    // Reported at the first run only.
    sink.logLines.clear();
    engine.run(QString(), RequestEngine::NoPort, "example.test", errorText, errorCode);
    QVERIFY(sink.logLines.filter(note).isEmpty());
}

void TestListRecordFaults::referralMaskThatBacktracks()
{
    // "(a+)+$" against a line of a's that ends in something else tries every
    // way to split the run: without a bound, 2^40 steps on this line alone.
    // Bounded, the mask just does not match, and the good mask after it
    // still finds the referral on the line above.
    WhoisFixtureServer first, second;
    QVERIFY(first.start(QHostAddress("127.0.0.31")));
    QVERIFY(second.start(QHostAddress("127.0.0.32")));
    QByteArray answer = "domain: slow.test\nrefer: 127.0.0.32\n";
    for (int i = 0; i < 50; ++i)
        answer += QByteArray(40, 'a') + "b\n";
    // A line longer than patterns look at: its tail is not searched.
    answer += QByteArray(5000, 'x') + " refer: 127.0.0.33\n";
    first.setDefaultAnswer(answer);
    second.setDefaultAnswer("registrant: found\n");

    const QString list = QStringLiteral(
        "<server exactname=\"127.0.0.31\" port=\"%1\" type=\"whois\"><domains>\"\\.test\"</domains>"
        "<referralmasks>\n\"(a+)+$\"\n\"^refer:\\s*(\\S+)\"\n\"refer: (\\S+)$\"\n</referralmasks></server>"
        "<server exactname=\"127.0.0.32\" port=\"%2\" type=\"whois\"/>")
                             .arg(first.port())
                             .arg(second.port());
    QString error;
    const auto model = ServersListParser::parse(document(list), &error);
    QVERIFY2(model, qPrintable(error));
    Recorder sink;
    RequestEngine engine(sink);
    engine.useModel(model);
    QString errorText;
    int errorCode = 0;
    QCOMPARE(engine.run(QString(), RequestEngine::NoPort, "slow.test", errorText, errorCode), 0);
    QCOMPARE(sink.chunks.size(), 2);
    QVERIFY(sink.chunks[0].startsWith("127.0.0.31|domain: slow.test|refer: 127.0.0.32|"));
    QCOMPARE(sink.chunks[1], QString("127.0.0.32|registrant: found|"));
    QVERIFY(sink.logLines.contains("> Referral found: 127.0.0.32"));
    QCOMPARE(second.queries(), QList<QByteArray>{"slow.test"});
}

void TestListRecordFaults::notFoundMasks_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<bool>("notFound");
    QStringList lines(2000, QString(40, 'x') + "y");
    QTest::newRow("backtracking mask, many lines") << "(x+x+)+z" << lines << false;
    QStringList longAnswer(100000, QStringLiteral("remarks: nothing to see here"));
    longAnswer << "No match for \"EXAMPLE.TEST\".";
    QTest::newRow("plain mask at the end of a long answer") << "(?m)^No match for\\b" << longAnswer << true;
    QTest::newRow("mask across lines") << "Status:\\s*free" << QStringList{"Domain: a.test", "Status:", "  free"} << true;
    QStringList hidden{QString(5000, ' ') + "No match for a.test"};
    QTest::newRow("beyond the first 4 KiB of a line") << "No match for" << hidden << false;
}

void TestListRecordFaults::notFoundMasks()
{
    QFETCH(QString, mask);
    QFETCH(QStringList, answer);
    QFETCH(bool, notFound);
    QString error;
    const auto model = ServersListParser::parse(document(QString(), "\"" + mask.toHtmlEscaped() + "\""), &error);
    QVERIFY2(model, qPrintable(error));
    QCOMPARE(model->notFoundMasks(), QStringList{mask});
    QCOMPARE(model->isNotFoundAnswer(answer), notFound);
}

void TestListRecordFaults::trashMasksKeepLongLines()
{
    whoisServer rec;
    rec.trashmasks = {QStringLiteral("^% NOTICE.*?END\\n"), QStringLiteral("(a+)+$")};
    rec.compilePatterns();
    const QString longLine = "% NOTICE " + QString(5000, 'n') + " END";
    const QStringList answer{"% notice: terms", "% end", "domain: a.test", longLine, "% NOTICE again", "END",
                             "status: ok", QString(40, 'a') + "!"};
    const QStringList kept = RegexHelpers::removeMatches(answer, rec.patterns().trashmasks);
    // Removed across lines on both sides of the long line, which stays whole.
    QCOMPARE(kept, (QStringList{"domain: a.test", longLine, "status: ok", QString(40, 'a') + "!"}));
}

void TestListRecordFaults::shippedListHasNoNotes()
{
    const QString shipped = qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + "/data/serverslist.xml";
    QString error;
    const auto model = ServersListParser::parseFile(shipped, &error);
    QVERIFY2(model, qPrintable(error));
    QVERIFY2(model->notes().isEmpty(), qPrintable(model->notes().join('\n')));
}

QTEST_GUILESS_MAIN(TestListRecordFaults)
#include "tst_listrecordfaults.moc"
