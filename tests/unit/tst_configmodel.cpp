// The loaded model shared by pointer: lookups from several threads at once,
// and a reload that swaps models while an older one is still held.
#include <atomic>
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include "config/corvishconfig.h"
#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "support/testsettings.h"

namespace {
// Absent results become "-", so each lookup still adds one entry and result lists stay aligned for
// comparison.
QString nameOf(const whoisServer *s)
{
    return s ? s->name : QStringLiteral("-");
}

// Writes to the configuration's own list path, replacing older content; the file closes when f
// leaves scope, before any load reads it.
void writeList(const QByteArray &xml)
{
    const QString path = corvishConfig::serversListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(xml);
}

// One server listing \.com, with a referral mask that captures the word after "refer:" and a
// not-found mask naming the server. Each model can thus be told apart by its date, its port, the
// name a.com finds and the answer that counts as not found.
QByteArray smallList(const QByteArray &server, int port, const QByteArray &date)
{
    return "<corvishconfig datetime=\"" + date + "\"><exactservers>"
           "<server exactname=\"" + server + "\" type=\"whois\" port=\"" + QByteArray::number(port) + "\">"
           "<domains>\"\\.com\"</domains><referralmasks>\"refer: (\\S+)\"</referralmasks></server>"
           "</exactservers><notfoundmasks>\"nothing from " + server + "\"</notfoundmasks></corvishconfig>";
}

// Every kind of lookup over a fixed set of inputs, with the records' own
// compiled referral masks, as one list of results.
struct Workload
{
    // Filled once in initTestCase and only read afterwards, so threads share it by reference.
    QStringList domains, addresses, handles, hosts;
    // Each entry is one whole answer, given as lines.
    QList<QStringList> answers;
    QStringList referralLines;

    // Results come in a fixed order, so two runs compare element by element. Each domain and each
    // address gives two results: first with defaults allowed and no templates, then with no
    // default and templates. A found host adds, for each valid referral mask of its record, the
    // first capture from every referral line, empty when the line does not match.
    QStringList run(const ServersModel &m) const
    {
        QStringList out;
        // The reserve leaves out referral captures, whose count depends on the records found.
        out.reserve(domains.size() * 2 + addresses.size() * 2 + handles.size() + hosts.size() + answers.size());
        for (const QString &q : domains) {
            out << nameOf(m.serverForDomain(q, true, false)) << nameOf(m.serverForDomain(q, false, true));
        }
        for (const QString &q : addresses)
            out << nameOf(m.serverForIPv4(q, true, false)) << nameOf(m.serverForIPv4(q, false, true));
        for (const QString &q : handles)
            out << nameOf(m.serverForHandle(q, true));
        for (const QString &h : hosts) {
            const whoisServer *rec = m.findServer(h);
            out << nameOf(rec);
            if (!rec)
                continue;
            // patterns() hands out the record's compiled masks, which the model compiles on first
            // use.
            for (const QRegularExpression &mask : rec->patterns().referralmasks) {
                for (const QString &line : referralLines) {
                    // Invalid masks add nothing, the same way on every run.
                    if (mask.isValid())
                        out << mask.match(line).captured(1);
                }
            }
        }
        for (const QStringList &a : answers)
            out << (m.isNotFoundAnswer(a) ? QStringLiteral("nf") : QStringLiteral("rec"));
        return out;
    }
};
}

class tst_ConfigModel : public QObject
{
    Q_OBJECT

    std::shared_ptr<const ServersModel> shipped;
    // Its inputs come from the shipped list, so most domain and host lookups hit real records.
    Workload work;

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        corvishConfig first; // fixes the list's path
        QString error;
        // The shipped list comes from the source directory named by an environment variable; a
        // parse failure stops the case with the parser's message.
        shipped = ServersListParser::parseFile(
            qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/data/serverslist.xml"), &error);
        QVERIFY2(shipped, qPrintable(error));
        QVERIFY(!shipped->exactServers().isEmpty());

        // A fixed seed gives the same addresses and handles on every run.
        QRandomGenerator rng(20250115);
        for (const whoisServer *s : shipped->exactServers()) {
            work.hosts << s->name;
            for (const QString &d : s->domains) {
                QString literal = d;
                literal.remove(QLatin1Char('\\'));
                work.domains << QStringLiteral("www.x") + literal << literal.mid(1) << QStringLiteral("x y") + literal;
            }
        }
        // A near miss, a deep name and an empty query.
        work.domains << QStringLiteral("example.comm") << QStringLiteral("a.b.c.example.co.uk") << QString();
        for (int i = 0; i < 1500; ++i) {
            // One random 32-bit value split high byte first: 0x0A010203 gives 10.1.2.3.
            const quint32 a = rng.generate();
            work.addresses << QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255);
        }
        for (int i = 0; i < 1500; ++i)
            work.handles << QString::number(rng.bounded(400000));
        work.handles << QStringLiteral("JD123-RIPE") << QStringLiteral("ABUSE3850-ARIN") << QStringLiteral("AS-GOOGLE");
        // One host for the template search and one that no record names.
        work.hosts << QStringLiteral("rwhois.cogentco.com") << QStringLiteral("whois.unknown.example");
        // Referral lines in several layouts, for the records' referral masks to capture from.
        work.referralLines = QStringList{QStringLiteral("refer:        whois.nic.zz"),
                                         QStringLiteral("   Registrar WHOIS Server: whois.markmonitor.com"),
                                         QStringLiteral("ReferralServer:  whois://whois.ripe.net"),
                                         QStringLiteral("%referral rwhois://root.rwhois.net:4321/auth-area=.")};
        work.answers = {{QStringLiteral("No match for \"X.COM\".")},
                        {QStringLiteral("%ERROR:101: no entries found")},
                        {QStringLiteral("Domain: denic.de"), QStringLiteral("Status: connect")},
                        {QStringLiteral("  ")}};
    }

    // Lookups share one model: threads running all of them at once get what
    // one thread alone gets, also when they race to compile the lookups'
    // patterns and the records' referral masks, which a model compiles on
    // first use.
    void lookupsFromSeveralThreads_data()
    {
        QTest::addColumn<bool>("untouched");
        QTest::newRow("patterns used before") << false;
        QTest::newRow("threads use them first") << true;
    }

    void lookupsFromSeveralThreads()
    {
        QFETCH(bool, untouched);
        // Computed on this thread before any worker starts; for the first row this also compiles
        // the shipped model's patterns, so the threads only read them.
        const QStringList expected = work.run(*shipped);
        // Addresses alone give 3000 results and handles over 1500 more, so the threads have plenty
        // of work to overlap.
        QVERIFY(expected.size() > 5000);
        std::shared_ptr<const ServersModel> model = shipped;
        // The second row parses a fresh model whose patterns nothing has compiled, so the threads
        // race to compile them; its results must still equal the shipped model's.
        if (untouched) {
            QString error;
            model = ServersListParser::parseFile(
                qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/data/serverslist.xml"), &error);
            QVERIFY2(model, qPrintable(error));
        }

        constexpr int threadCount = 4;
        constexpr int rounds = 8;
        // Workers spin until go is set, so all four begin their lookups together rather than one
        // by one as they are started.
        std::atomic<bool> go{false};
        std::atomic<int> mismatches{0};
        std::atomic<int> completed{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            // Each thread holds its own pointer, as a request would.
            std::shared_ptr<const ServersModel> mine = model;
            // mine is copied into the lambda; work, expected and the counters are taken by
            // reference, which holds because each thread is waited for before they leave scope.
            threads.emplace_back(QThread::create([&, mine] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int r = 0; r < rounds; ++r) {
                    if (work.run(*mine) != expected)
                        ++mismatches;
                    ++completed;
                }
            }));
            threads.back()->start();
        }
        go = true;
        for (auto &t : threads)
            QVERIFY(t->wait(240000));
        // Four threads times eight rounds gives 32 completed runs.
        QCOMPARE(completed.load(), threadCount * rounds);
        QCOMPARE(mismatches.load(), 0);
    }

    // A reload swaps in a new model; the one a request still holds keeps its
    // records, unchanged, for as long as it is held.
    void reloadWhileOldModelHeld()
    {
        // The first list: whois.old on port 43.
        writeList(smallList("whois.old", 43, "2024-01-01 00:00"));
        corvishConfig config;
        config.load();
        // held shares the loaded model, as a request would.
        std::shared_ptr<const ServersModel> held = config.model();
        const whoisServer *oldRecord = held->serverForDomain(QStringLiteral("a.com"), false, false);
        QVERIFY(oldRecord);
        // The configuration answers from its current model, so it returns the very record that
        // held's lookup returned.
        QCOMPARE(config.serverForDomain(QStringLiteral("a.com"), false, false), oldRecord);

        writeList(smallList("whois.new", 4343, "2024-02-02 00:00"));
        // reload reads the rewritten file and installs a new model; held still points at the old
        // one.
        config.reload();
        QVERIFY(config.model() != held);
        QCOMPARE(nameOf(config.serverForDomain(QStringLiteral("a.com"), false, false)), QStringLiteral("whois.new"));
        QCOMPARE(config.configurationDate().toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("2024-02-02"));
        QVERIFY(config.isNotFoundAnswer({QStringLiteral("nothing from whois.new")}));

        // The held model and its records are as they were.
        QCOMPARE(held->serverForDomain(QStringLiteral("a.com"), false, false), oldRecord);
        QCOMPARE(held->findServer(QStringLiteral("whois.old")), oldRecord);
        QVERIFY(!held->findServer(QStringLiteral("whois.new")));
        QCOMPARE(oldRecord->name, QStringLiteral("whois.old"));
        QCOMPARE(oldRecord->port, 43);
        // The raw mask text and its compiled form both survive the swap.
        QCOMPARE(oldRecord->referralmasks, QStringList{QStringLiteral("refer: (\\S+)")});
        QCOMPARE(oldRecord->patterns().referralmasks.value(0).match(QStringLiteral("refer: whois.x")).captured(1),
                 QStringLiteral("whois.x"));
        QVERIFY(held->isNotFoundAnswer({QStringLiteral("nothing from whois.old")}));
        QVERIFY(!held->isNotFoundAnswer({QStringLiteral("nothing from whois.new")}));
        QCOMPARE(held->configurationDate().toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("2024-01-01"));

        // A reload that fails leaves an empty model, never a null one; the
        // held one is still untouched.
        writeList("<corvishconfig><exactservers>");
        // The written XML ends inside exactservers, so parsing fails.
        config.reload();
        QVERIFY(!config.isLoaded());
        QVERIFY(config.model());
        QVERIFY(config.model()->isEmpty());
        QCOMPARE(held->findServer(QStringLiteral("whois.old")), oldRecord);

        // The last holder lets go: the records go with the model.
        std::weak_ptr<const ServersModel> watch = held;
        // The configuration has moved on twice, so held is the last owner and the weak pointer
        // expires at once.
        held.reset();
        QVERIFY(watch.expired());
    }

    // model() from a request thread while the owner reloads: every model it
    // gets is a whole one, old or new.
    void modelTakenWhileOwnerReloads()
    {
        writeList(smallList("whois.old", 43, "2024-01-01 00:00"));
        corvishConfig config;
        config.load();
        std::atomic<bool> stop{false};
        std::atomic<int> seen{0};
        std::atomic<int> torn{0};
        // The request thread reads the date and the domain lookup through one pointer; a pair that
        // mixes the two lists counts as torn.
        std::unique_ptr<QThread> request(QThread::create([&] {
            do {
                // Each pass takes a fresh pointer, which keeps that model alive for the pass even
                // if a reload replaces it meanwhile.
                const std::shared_ptr<const ServersModel> m = config.model();
                const QString date = m->configurationDate().toString(QStringLiteral("yyyy-MM-dd"));
                const QString name = nameOf(m->serverForDomain(QStringLiteral("a.com"), false, false));
                const bool whole = (date == QLatin1String("2024-01-01") && name == QLatin1String("whois.old"))
                                || (date == QLatin1String("2024-02-02") && name == QLatin1String("whois.new"));
                if (!whole)
                    ++torn;
                ++seen;
            } while (!stop.load());
        }));
        request->start();
        for (int i = 0; i < 40; ++i) {
            // Even passes write the new list and odd ones the old, so 40 reloads alternate 20
            // times each and end on the old list.
            writeList(i % 2 ? smallList("whois.old", 43, "2024-01-01 00:00") : smallList("whois.new", 4343, "2024-02-02 00:00"));
            config.reload();
            // Each rewrite is whole before reload reads it, so every reload must succeed.
            QVERIFY(config.isLoaded());
        }
        stop = true;
        QVERIFY(request->wait(60000));
        // The do-while runs at least once, so seen is positive once the thread has finished.
        QVERIFY(seen.load() > 0);
        QCOMPARE(torn.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ConfigModel)
#include "tst_configmodel.moc"
