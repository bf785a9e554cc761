// Host name look-ups of whois servers and gateways against dnsmasq (run
// inside a network namespace by netns-run.sh): a name server that never
// answers ends the exchange after the time-out, and the error says the
// look-up timed out rather than that the host does not exist.

#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>

#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/requestengine.h"
#include "support/collectingsink.h"
#include "support/httpfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "synopsis/hostresolver.h"

namespace {

// Runs f in a thread without an event loop, as the request thread does.
void inWorker(const std::function<void()> &f)
{
    std::unique_ptr<QThread> worker(QThread::create(f));
    worker->start();
    // Events of this thread (a test's timers) go on while it waits.
    while (!worker->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents();
}

} // namespace

class TestLookupTimeout : public QObject
{
    Q_OBJECT

private:
    // The silent name server behind silent.test: it takes the questions
    // dnsmasq passes on and answers none.
    QUdpSocket silent;

private Q_SLOTS:
    void initTestCase()
    {
        // The system resolver would give up after the namespace's 2 s itself;
        // here it waits longer than the request's time-out.
        qputenv("RES_OPTIONS", "timeout:8 attempts:1");
        useTestSettings();
        QVERIFY(silent.bind(QHostAddress::LocalHost, 5399));
    }

    void init() { Settings::setValue(Settings::Keys::timeout, 2000); }

    void lookups_data()
    {
        QTest::addColumn<bool>("gateway");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("error");
        QTest::newRow("whois server, silent name server")
            << false << "whois.silent.test" << false << "Host name lookup of whois.silent.test timed out after 2 s";
        QTest::newRow("gateway, silent name server")
            << true << "gw.silent.test" << false << "Host name lookup of gw.silent.test timed out after 2 s";
        QTest::newRow("whois server, no such name") << false << "nothing.local.test" << false << "Host not found";
        QTest::newRow("gateway, no such name")
            << true << "nothing.local.test" << false << "Host nothing.local.test not found";
        QTest::newRow("whois server found") << false << "whois.local.test" << true << "";
        QTest::newRow("gateway found") << true << "gw.local.test" << true << "";
    }

    void lookups()
    {
        QFETCH(bool, gateway);
        QFETCH(QString, host);
        QFETCH(bool, answered);
        QFETCH(QString, error);
        WhoisFixtureServer whois;
        QVERIFY(whois.start());
        whois.setDefaultAnswer("domain: a.example\r\n");
        HttpFixtureServer http;
        QVERIFY(http.start());
        http.setDefaultResponse(HttpFixtureServer::Response::page("domain: a.example\n", 200, "text/plain"));

        CollectingSink sink;
        RequestEngine engine(sink);
        int status = 1;
        QString errorText;
        int errorCode = 0;
        QStringList lines;
        inWorker([&] {
            status = gateway ? engine.httpGetRequest(host, http.port(), QStringLiteral("/w?q=a.example"), errorText,
                                                     errorCode, lines)
                             : engine.tcpRequest(host, whois.port(), QStringLiteral("a.example"), errorText,
                                                 errorCode, lines);
        });
        if (answered) {
            QCOMPARE(status, 0);
            QCOMPARE(lines.value(0).trimmed(), QStringLiteral("domain: a.example"));
            return;
        }
        QVERIFY(status != 0);
        QCOMPARE(errorText, error);
        QVERIFY(lines.isEmpty() || lines == QStringList{QString()});
    }

    // The synopsis' own look-ups: bounded the same way, and a stop ends the
    // wait at once.
    void synopsisLookups_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("address");
        using L = HostResolver::Lookup;
        QTest::newRow("name, silent name server") << "host.silent.test" << false << int(L::TimedOut) << "";
        QTest::newRow("address, silent name server") << "192.0.3.7" << false << int(L::TimedOut) << "";
        QTest::newRow("name, stopped") << "host.silent.test" << true << int(L::Stopped) << "";
        QTest::newRow("no such name") << "nothing.local.test" << false << int(L::NotFound) << "";
        QTest::newRow("name found") << "whois.local.test" << false << int(L::Found) << "127.0.0.1";
    }

    void synopsisLookups()
    {
        QFETCH(QString, query);
        QFETCH(bool, stopped);
        QFETCH(int, outcome);
        QFETCH(QString, address);
        StopFlag stop;
        if (stopped)
            QTimer::singleShot(300, [&stop] { stop.request(); });
        HostResolver::Entry entry;
        quint32 raw = 0;
        HostResolver::Lookup got = HostResolver::Lookup::NotFound;
        // The stop comes from this thread's event loop while the worker waits.
        inWorker([&] {
            got = HostResolver::parseAddress(query, &raw) ? HostResolver::lookupAddress(raw, &entry, 2000, &stop)
                                                          : HostResolver::lookupName(query, &entry, 2000, &stop);
        });
        QCOMPARE(int(got), outcome);
        if (!address.isEmpty())
            QCOMPARE(entry.addresses.value(0), address);
    }
};

QTEST_GUILESS_MAIN(TestLookupTimeout)
#include "tst_lookuptimeout.moc"
