// The servers list file: location, seeding and the grammar of the loader.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "config/corvishconfig.h"
#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "support/testsettings.h"

namespace {
// Writes the given bytes as the servers list at the process-wide path from serversListPath(),
// creating its folder first; Truncate makes sure a shorter document leaves no tail of the previous
// test's file behind.
void writeList(const QByteArray &xml)
{
    const QString path = corvishConfig::serversListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(xml);
}

// Wraps a body in an XML declaration and a corvishconfig root, dated by default; passing an empty
// rootAttrs gives a root with no datetime attribute, which the date tests use to reach the
// fallback date.
QByteArray document(const QByteArray &body, const QByteArray &rootAttrs = "datetime=\"2024-05-06 07:08\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<corvishconfig " + rootAttrs + ">\n" + body
           + "\n</corvishconfig>\n";
}

// Returns the single record of the template or exact list, or null when that list holds zero or
// several records, so a dropped record and an unexpected extra one both read as "not kept".
const whoisServer *onlyRecord(const corvishConfig &c, bool templ)
{
    const QList<const whoisServer *> list = templ ? c.templateServerRecords() : c.exactServerRecords();
    return list.size() == 1 ? list.first() : nullptr;
}
}

// Each test writes a list with writeList, then loads a fresh corvishConfig from it and checks the
// records, lists, super server and date that come out; they share the one file path, so every test
// rewrites the file before it loads.
class tst_ConfigGrammar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test settings come first so that every path computed afterwards points into the test's
        // own locations.
        useTestSettings();
        // No list from an earlier run may exist when the first instance fixes the path.
        QFile::remove(corvishConfig::computeServersListPath());
        // The first instance fixes the path for the whole process.
        corvishConfig first;
        QCOMPARE(corvishConfig::serversListPath(), corvishConfig::computeServersListPath());
        QVERIFY(corvishConfig::serversListPath().endsWith(QStringLiteral("/Tallowmere Pro/serverslist.xml")));
        QVERIFY(corvishConfig::serversListPath().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    }

    // seedServersList copies the first candidate that exists to the target and reports whether it
    // copied; the folder is created even when nothing is copied.
    void seeding()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("data/Tallowmere Pro/serverslist.xml"));
        const QString missing = dir.filePath(QStringLiteral("nowhere/serverslist.xml"));
        const QString seed = dir.filePath(QStringLiteral("installed/serverslist.xml"));

        // No seed anywhere: the folder exists afterwards, the file does not.
        QVERIFY(!corvishConfig::seedServersList(target, {missing}));
        QVERIFY(QFileInfo(QFileInfo(target).absolutePath()).isDir());
        QVERIFY(!QFileInfo::exists(target));

        QDir().mkpath(QFileInfo(seed).absolutePath());
        QFile s(seed);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("seed");
        s.close();
        // The seed is read-only, so the isWritable check on the copy below shows the copy does not
        // carry over the seed's permissions.
        QFile::setPermissions(seed, QFileDevice::ReadOwner); // as installed: read-only
        QVERIFY(corvishConfig::seedServersList(target, {missing, seed}));
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("seed"));
        QVERIFY(QFileInfo(target).isWritable());
        t.close();

        // An existing list is never replaced by the seed.
        QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write("user");
        t.close();
        // False here because the target already exists, even though the seed is present.
        QVERIFY(!corvishConfig::seedServersList(target, {seed}));
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("user"));
    }

    void seedCandidates()
    {
        const QStringList c = corvishConfig::seedFileCandidates();
        QVERIFY(c.size() >= 1);
        // The first place searched for a seed is beside the running executable, which needs the
        // QCoreApplication that the test main creates.
        QCOMPARE(c.first(), QCoreApplication::applicationDirPath() + QStringLiteral("/serverslist.xml"));
    }

    // The root element's name is not checked; a missing datetime and one not in "yyyy-MM-dd HH:mm"
    // both give the fallback date of 1975-01-10 12:20.
    void rootAndDate_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("date");
        const QByteArray body = "<exactservers><server exactname=\"w.example\" type=\"whois\"/></exactservers>";
        QTest::newRow("dated") << document(body) << "2024-05-06 07:08";
        QTest::newRow("other root name")
            << QByteArray("<list datetime=\"2023-01-02 03:04\">" + body + "</list>") << "2023-01-02 03:04";
        QTest::newRow("no datetime") << document(body, "") << "1975-01-10 12:20";
        QTest::newRow("datetime not in format") << document(body, "datetime=\"6 May 2024\"") << "1975-01-10 12:20";
    }
    void rootAndDate()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, date);
        writeList(xml);
        corvishConfig c;
        c.load();
        QVERIFY(c.isLoaded());
        QCOMPARE(c.configurationDate().toString(QStringLiteral("yyyy-MM-dd HH:mm")), date);
        // The server being found shows the body was read under every root name as well, not only
        // the date.
        QVERIFY(c.findServer(QStringLiteral("w.example")));
    }

    // type is the record's enum as an int (whois 0, rwhois 1, httpget 2, httppost 3), with default
    // ports 43, 4321, 80; trunc is -1 when truncdomain is absent or not a number. In rows where
    // kept is false, the columns after kept are never read.
    void record_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isExact");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<bool>("aggressive");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<int>("trunc");
        QTest::addColumn<bool>("super");

        const QByteArray ex = "exactservers", te = "templservers";
        QTest::newRow("plain whois") << ex << QByteArray("<server exactname=\"a\" type=\"whois\"/>")
                                     << true << "a" << true << 0 << 43 << false << false << false << -1 << false;
        QTest::newRow("rwhois default port") << ex << QByteArray("<server exactname=\"a\" type=\"rwhois\"/>")
                                             << true << "a" << true << 1 << 4321 << false << false << false << -1 << false;
        QTest::newRow("httpget default port") << ex << QByteArray("<server exactname=\"a\" type=\"httpget\"/>")
                                              << true << "a" << true << 2 << 80 << false << false << false << -1 << false;
        QTest::newRow("httppost") << ex << QByteArray("<server exactname=\"a\" type=\"httppost\" port=\"8080\"/>")
                                  << true << "a" << true << 3 << 8080 << false << false << false << -1 << false;
        QTest::newRow("type is case-sensitive") << ex << QByteArray("<server exactname=\"a\" type=\"WHOIS\"/>")
                                                << false << "" << true << 0 << 0 << false << false << false << -1 << false;
        QTest::newRow("no type") << ex << QByteArray("<server exactname=\"a\"/>")
                                 << false << "" << true << 0 << 0 << false << false << false << -1 << false;
        QTest::newRow("unknown type") << ex << QByteArray("<server exactname=\"a\" type=\"finger\"/>")
                                      << false << "" << true << 0 << 0 << false << false << false << -1 << false;
        // A port that is not a number falls back to the type's default port rather than dropping
        // the record.
        QTest::newRow("port not a number") << ex << QByteArray("<server exactname=\"a\" type=\"whois\" port=\"x43\"/>")
                                           << true << "a" << true << 0 << 43 << false << false << false << -1 << false;
        // Flag values compare to "true" without regard to case; the row after next shows that
        // other truthy spellings such as "yes", "1" or "on" do not count.
        QTest::newRow("flags in capitals count")
            << ex << QByteArray("<server exactname=\"a\" type=\"whois\" superserver=\"TRUE\" stripHtml=\"True\" utf8=\"TRUE\"/>")
            << true << "a" << true << 0 << 43 << true << false << true << -1 << true;
        // The stripHtml value "Stupid" sets both the plain and the aggressive strip flags.
        QTest::newRow("stripHtml stupid") << ex << QByteArray("<server exactname=\"a\" type=\"httpget\" stripHtml=\"Stupid\"/>")
                                          << true << "a" << true << 2 << 80 << true << true << false << -1 << false;
        QTest::newRow("other flag values") << ex << QByteArray("<server exactname=\"a\" type=\"whois\" superserver=\"yes\" stripHtml=\"1\" utf8=\"on\"/>")
                                           << true << "a" << true << 0 << 43 << false << false << false << -1 << false;
        QTest::newRow("truncdomain") << ex << QByteArray("<server exactname=\"a\" type=\"whois\" truncdomain=\"2\"/>")
                                     << true << "a" << true << 0 << 43 << false << false << false << 2 << false;
        QTest::newRow("truncdomain not a number") << ex << QByteArray("<server exactname=\"a\" type=\"whois\" truncdomain=\"two\"/>")
                                                  << true << "a" << true << 0 << 43 << false << false << false << -1 << false;
        // The name attribute must match the section: exactname under exactservers, regexname under
        // templservers, otherwise the record is dropped.
        QTest::newRow("exact section needs exactname") << ex << QByteArray("<server regexname=\"a.*\" type=\"whois\"/>")
                                                       << false << "" << true << 0 << 0 << false << false << false << -1 << false;
        QTest::newRow("template section needs regexname") << te << QByteArray("<server exactname=\"a\" type=\"whois\"/>")
                                                          << false << "" << true << 0 << 0 << false << false << false << -1 << false;
        QTest::newRow("template") << te << QByteArray("<server regexname=\"whois\\..*\" type=\"whois\"/>")
                                  << true << "whois\\..*" << false << 0 << 43 << false << false << false << -1 << false;
        // With both names present, the record keeps the exact name and is marked exact, yet it is
        // still listed among the template records.
        QTest::newRow("template with both names")
            << te << QByteArray("<server regexname=\"r.*\" exactname=\"e.example\" type=\"rwhois\"/>")
            << true << "e.example" << true << 1 << 4321 << false << false << false << -1 << false;
        QTest::newRow("other element skipped") << ex << QByteArray("<host exactname=\"a\" type=\"whois\"/>")
                                               << false << "" << true << 0 << 0 << false << false << false << -1 << false;
    }
    // Puts one server in one section, then checks the kept record field by field; the sum over
    // both lists also shows that a dropped record does not turn up in the other list.
    void record()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, server);
        QFETCH(bool, kept);
        writeList(document("<" + section + ">" + server + "</" + section + ">"));
        corvishConfig c;
        c.load();
        QVERIFY(c.isLoaded());
        const whoisServer *rec = onlyRecord(c, section == "templservers");
        QCOMPARE(rec != nullptr, kept);
        QCOMPARE(c.exactServerRecords().size() + c.templateServerRecords().size(), kept ? 1 : 0);
        // Dropped rows stop here, so their placeholder columns are never compared.
        if (!rec)
            return;
        QTEST(rec->name, "name");
        QTEST(rec->isExact, "isExact");
        QTEST(int(rec->type), "type");
        QTEST(rec->port, "port");
        QTEST(rec->stripHtml, "strip");
        QTEST(rec->stripHtmlAggressive, "aggressive");
        QTEST(rec->utf8, "utf8");
        QTEST(rec->truncdomain, "trunc");
        QFETCH(bool, super);
        // The super server is compared by pointer: true only when the flagged record itself is the
        // one returned.
        QCOMPARE(c.superServer() == rec, super);
        // Without query elements, both query templates default to "%1", and every other text field
        // stays empty.
        QCOMPARE(rec->domquery, QStringLiteral("%1"));
        QCOMPARE(rec->handlequery, QStringLiteral("%1"));
        QVERIFY(rec->path.isEmpty() && rec->prestrip.isEmpty() && rec->asnprefix.isEmpty());
        QVERIFY(rec->ipadjustment.isEmpty() && !rec->ipadjustmentBackward);
    }

    // Text elements: whitespace inside them is kept, CDATA is joined to the text around it, child
    // markup is dropped while its text is kept, and only the first of a repeated element counts.
    void textElements()
    {
        writeList(document(
            "<exactservers><server exactname=\"a\" type=\"httpget\" asnprefix=\"AS \">"
            "<domquery> domain %1 </domquery><handlequery>-h %1</handlequery>"
            "<path>/cgi/<![CDATA[whois&x]]></path><prestrip><b>(.*)</b></prestrip>"
            "<ipadjustment order=\"Backward\">x (.*)</ipadjustment>"
            "</server>"
            "<server exactname=\"b\" type=\"whois\"><ipadjustment order=\"backward\">y</ipadjustment>"
            "<domquery>first</domquery><domquery>second</domquery></server></exactservers>"));
        corvishConfig c;
        c.load();
        const whoisServer *a = c.findServer(QStringLiteral("a"));
        const whoisServer *b = c.findServer(QStringLiteral("b"));
        QVERIFY(a && b);
        QCOMPARE(a->domquery, QStringLiteral(" domain %1 ")); // not trimmed
        QCOMPARE(a->handlequery, QStringLiteral("-h %1"));
        QCOMPARE(a->path, QStringLiteral("/cgi/whois&x"));   // text and CDATA joined
        QCOMPARE(a->prestrip, QStringLiteral("(.*)"));       // the text below, without markup
        QCOMPARE(a->asnprefix, QStringLiteral("AS "));
        QCOMPARE(a->ipadjustment, QStringLiteral("x (.*)"));
        // The order attribute matches "backward" case-sensitively, so "Backward" leaves the flag
        // off.
        QVERIFY(!a->ipadjustmentBackward); // only "backward" exactly
        QVERIFY(b->ipadjustmentBackward);
        QCOMPARE(b->domquery, QStringLiteral("first"));
    }

    // Each non-blank line is trimmed, then loses its first and last character as delimiters,
    // whatever they are. For example, "abcd" gives "bc", and "  x  " trims to "x" and so gives an
    // empty entry.
    void lists_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("quotes") << QByteArray("\n  \"\\.com\"\n  '\\.net'\n") << QStringList{"\\.com", "\\.net"};
        QTest::newRow("any delimiters") << QByteArray("[abc]\n|x|") << QStringList{"abc", "x"};
        QTest::newRow("blank lines give nothing") << QByteArray("\n\n   \n\t\n") << QStringList{};
        QTest::newRow("one character") << QByteArray("  x  ") << QStringList{""};
        QTest::newRow("two characters") << QByteArray("\"\"") << QStringList{""};
        QTest::newRow("four characters") << QByteArray("abcd") << QStringList{"bc"};
        QTest::newRow("inner white space kept") << QByteArray("\" a b \"") << QStringList{" a b "};
        QTest::newRow("cdata") << QByteArray("<![CDATA[\"a<b\"\n\"c&d\"]]>") << QStringList{"a<b", "c&d"};
    }
    // The same content goes into all six per-server lists and into the top-level notfoundmasks, so
    // the one expected list proves they all share a single grammar.
    void lists()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, entries);
        const QByteArray body = "<exactservers><server exactname=\"a\" type=\"whois\">"
                                "<domains>" + content + "</domains><handles>" + content + "</handles>"
                                "<ipblocks>" + content + "</ipblocks><ip6blocks>" + content + "</ip6blocks>"
                                "<referralmasks>" + content + "</referralmasks><trashmasks>" + content + "</trashmasks>"
                                "</server></exactservers><notfoundmasks>" + content + "</notfoundmasks>";
        writeList(document(body));
        corvishConfig c;
        c.load();
        const whoisServer *a = c.findServer(QStringLiteral("a"));
        QVERIFY(a);
        QCOMPARE(a->domains, entries);
        QCOMPARE(a->handles, entries);
        QCOMPARE(a->ipblocks, entries);
        QCOMPARE(a->ip6blocks, entries);
        QCOMPARE(a->referralmasks, entries);
        QCOMPARE(a->trashmasks, entries);
        QCOMPARE(c.notFoundMasks(), entries);
    }

    // The first record's superserver flag makes it the super server; the second record with the
    // same name then takes its place in lookups.
    void duplicatesAndSuperServer()
    {
        writeList(document(
            "<exactservers>"
            "<server exactname=\"dup\" type=\"whois\" port=\"1\" superserver=\"true\"/>"
            "<server exactname=\"dup\" type=\"whois\" port=\"2\"/>"
            "<server exactname=\"lonely\" type=\"whois\"/>"
            "</exactservers>"
            "<exactservers><server exactname=\"second\" type=\"whois\"/></exactservers>"
            "<notfoundmasks>\"one\"</notfoundmasks><notfoundmasks>\"two\"</notfoundmasks>"));
        corvishConfig c;
        c.load();
        QCOMPARE(c.findServer(QStringLiteral("dup"))->port, 2); // the later record replaces
        // Only the first exactservers section is read, and likewise only the first notfoundmasks.
        QVERIFY(!c.findServer(QStringLiteral("second")));        // second section ignored
        QCOMPARE(c.notFoundMasks(), QStringList{"one"});
        // The replaced record stays the super server, still usable.
        QVERIFY(c.superServer());
        QCOMPARE(c.superServer()->port, 1);
    }

    // Template records are read after exact ones, so the template's superserver flag is the last
    // one set and wins.
    void lastSuperServerWins()
    {
        writeList(document(
            "<templservers><server regexname=\"t.*\" type=\"whois\" superserver=\"true\"/></templservers>"
            "<exactservers><server exactname=\"e1\" type=\"whois\" superserver=\"true\"/>"
            "<server exactname=\"e2\" type=\"whois\" superserver=\"true\"/></exactservers>"));
        corvishConfig c;
        c.load();
        QVERIFY(c.superServer());
        QCOMPARE(c.superServer()->name, QStringLiteral("t.*")); // templates are read after exact servers
        QVERIFY(c.superServer()->domains.isEmpty());
    }

    // load() does nothing on a loaded instance; reload() rereads the file and replaces everything,
    // and keeps the date when the new file cannot be read or has no date.
    void failuresAndReload()
    {
        const QByteArray good = document("<exactservers><server exactname=\"a\" type=\"whois\" superserver=\"true\"/></exactservers>"
                                          "<notfoundmasks>\"nothing\"</notfoundmasks>");
        writeList(good);
        corvishConfig c;
        c.load();
        QVERIFY(c.isLoaded());
        QVERIFY(c.findServer(QStringLiteral("a")));

        // A second load() while loaded does nothing, even with a new file.
        writeList(document("<exactservers><server exactname=\"b\" type=\"whois\"/></exactservers>"));
        c.load();
        QVERIFY(c.findServer(QStringLiteral("a")));
        QVERIFY(!c.findServer(QStringLiteral("b")));
        c.reload();
        QVERIFY(c.findServer(QStringLiteral("b")));
        QVERIFY(!c.findServer(QStringLiteral("a")));
        // The new file flags no super server, so reload leaves none.
        QVERIFY(!c.superServer());

        // Not well-formed: a fresh instance stays unloaded.
        writeList("<corvishconfig><exactservers>");
        corvishConfig broken;
        broken.load();
        QVERIFY(!broken.isLoaded());
        QVERIFY(!broken.findServer(QStringLiteral("b")));

        // Reload after the file went away: empty model, date kept.
        writeList(good);
        c.reload();
        const QDateTime date = c.configurationDate();
        QVERIFY(QFile::remove(corvishConfig::serversListPath()));
        c.reload();
        QVERIFY(!c.isLoaded());
        QVERIFY(!c.findServer(QStringLiteral("a")));
        QVERIFY(!c.superServer());
        // With the file gone there are no masks, so this answer no longer counts as not-found,
        // while a blank answer still does.
        QVERIFY(!c.isNotFoundAnswer({QStringLiteral("nothing here")}));
        QVERIFY(c.isNotFoundAnswer({QStringLiteral("  ")}));
        QCOMPARE(c.configurationDate(), date);

        // A later file without a date keeps the previous one.
        writeList(document("<exactservers/>", ""));
        c.reload();
        QVERIFY(c.isLoaded());
        QCOMPARE(c.configurationDate(), date);
    }

    // The parser on its own: a model, or null and the reason.
    void parserResults()
    {
        // The error text is written only on failure; on success it keeps whatever it held before.
        QString error = QStringLiteral("untouched");
        // The declared ISO-8859-1 encoding decodes byte E9 as é, as the lookup below shows.
        std::shared_ptr<const ServersModel> m = ServersListParser::parse(
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<list><exactservers>"
            "<server exactname=\"whois.caf\xe9.example\" type=\"whois\"/></exactservers></list>", &error);
        QVERIFY(m);
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(m->findServer(QStringLiteral("whois.caf\u00e9.example"))); // decoded by its declaration
        QVERIFY(!m->hasDateAttribute());
        QCOMPARE(m->configurationDate().toString(QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("1975-01-10 12:20"));

        QVERIFY(!ServersListParser::parse("<corvishconfig>\n<exactservers>", &error));
        QVERIFY2(error.contains(QStringLiteral("line 2")), qPrintable(error));
        // Empty input fails too, and still gives a reason.
        QVERIFY(!ServersListParser::parse(QByteArray(), &error));
        QVERIFY(!error.isEmpty());

        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-folder/serverslist.xml"));
        // parseFile reports a missing file by its path, and accepts no error pointer at all.
        QVERIFY(!ServersListParser::parseFile(missing, &error));
        QVERIFY2(error.contains(missing), qPrintable(error));
        QVERIFY(!ServersListParser::parseFile(missing)); // the reason is optional
    }

    // clear() is a no-op on an unloaded instance; after a load it drops the records and the loaded
    // state but keeps the configuration date.
    void clearKeepsDate()
    {
        writeList(document("<exactservers><server exactname=\"a\" type=\"whois\"/></exactservers>"));
        corvishConfig c;
        c.clear(); // unloaded: nothing to do
        c.load();
        const QDateTime date = c.configurationDate();
        c.clear();
        QVERIFY(!c.isLoaded());
        QVERIFY(c.exactServerRecords().isEmpty());
        QCOMPARE(c.configurationDate(), date);
    }
};

// The GUI-less test main builds a QCoreApplication, which applicationDirPath in seedCandidates
// relies on.
QTEST_GUILESS_MAIN(tst_ConfigGrammar)
#include "tst_configgrammar.moc"
