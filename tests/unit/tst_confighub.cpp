// The process-wide change hub: fan-out to every provider, the shared object's
// life, and delivery across threads.
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

#include "config/pimplglobalsignalprovider.h"
#include "config/qglobalwhoissignalprovider.h"
#include "support/testsettings.h"

class tst_ConfigHub : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    void init()
    {
        // Each case starts with no provider alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!pimplGlobalSignalProvider::instance());
    }

    void everyProviderEmits_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("serversListChanged") << 0;
        QTest::newRow("fallbackExclusiveChanged") << 1;
        QTest::newRow("fallbackHostChanged") << 2;
        QTest::newRow("colorsWasChanged") << 3;
    }
    void everyProviderEmits()
    {
        QFETCH(int, which);
        QGlobalWhoisSignalProvider a, b, c;
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (QGlobalWhoisSignalProvider *p : {&a, &b, &c}) {
            spies << std::make_shared<QSignalSpy>(p, &QGlobalWhoisSignalProvider::serversListChanged)
                  << std::make_shared<QSignalSpy>(p, &QGlobalWhoisSignalProvider::fallbackExclusiveChanged)
                  << std::make_shared<QSignalSpy>(p, &QGlobalWhoisSignalProvider::fallbackHostChanged)
                  << std::make_shared<QSignalSpy>(p, &QGlobalWhoisSignalProvider::colorsWasChanged);
        }
        switch (which) {
        case 0: b.emitServersListChanged(); break;
        case 1: b.emitFallbackExclusiveChanged(); break;
        case 2: b.emitFallbackHostChanged(); break;
        case 3: b.emitColorsWasChanged(); break;
        }
        // Same thread: all delivered before the call returned, the emitter
        // included, and only the signal asked for.
        for (int i = 0; i < spies.size(); ++i)
            QCOMPARE(spies.at(i)->count(), i % 4 == which ? 1 : 0);
    }

    void sharedObjectLife()
    {
        auto first = std::make_unique<QGlobalWhoisSignalProvider>();
        auto second = std::make_unique<QGlobalWhoisSignalProvider>();
        pimplGlobalSignalProvider *shared = pimplGlobalSignalProvider::instance();
        QVERIFY(shared);
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 2);
        first.reset();
        QCOMPARE(pimplGlobalSignalProvider::instance(), shared);
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 1);
        QSignalSpy survivor(second.get(), &QGlobalWhoisSignalProvider::colorsWasChanged);
        second->emitColorsWasChanged();
        QCOMPARE(survivor.count(), 1);
        second.reset();
        QVERIFY(!pimplGlobalSignalProvider::instance());

        // A later provider starts a fresh shared object with count 1.
        QGlobalWhoisSignalProvider fresh;
        QVERIFY(pimplGlobalSignalProvider::instance());
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 1);
        QSignalSpy spy(&fresh, &QGlobalWhoisSignalProvider::serversListChanged);
        fresh.emitServersListChanged();
        QCOMPARE(spy.count(), 1);
    }

    void workerEmissionArrivesQueued()
    {
        QGlobalWhoisSignalProvider listener;
        QGlobalWhoisSignalProvider emitter; // e.g. a download worker's member
        QThread *receivedIn = nullptr;
        int received = 0;
        connect(&listener, &QGlobalWhoisSignalProvider::serversListChanged, this, [&] {
            receivedIn = QThread::currentThread();
            ++received;
        });
        std::unique_ptr<QThread> worker(QThread::create([&emitter] { emitter.emitServersListChanged(); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCOMPARE(received, 0); // queued, not run in the worker
        QTRY_COMPARE_WITH_TIMEOUT(received, 1, 5000);
        QCOMPARE(receivedIn, QThread::currentThread());
    }

    void providerMadeInWorker()
    {
        // The first provider of the process may be made in a worker; the
        // shared object still belongs to the application's thread.
        QGlobalWhoisSignalProvider *made = nullptr;
        QThread *sharedThread = nullptr;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            made = new QGlobalWhoisSignalProvider;
            sharedThread = pimplGlobalSignalProvider::instance()->thread();
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCOMPARE(sharedThread, QThread::currentThread());
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 1);

        QGlobalWhoisSignalProvider here;
        QSignalSpy spy(&here, &QGlobalWhoisSignalProvider::fallbackHostChanged);
        made->emitFallbackHostChanged();
        QCOMPARE(spy.count(), 1);

        // Destroyed in another worker while a provider remains, then the
        // last one goes here.
        std::unique_ptr<QThread> destroyer(QThread::create([made] { delete made; }));
        destroyer->start();
        QVERIFY(destroyer->wait(10000));
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 1);
    }

    void lastProviderGoneInWorker()
    {
        auto *p = new QGlobalWhoisSignalProvider;
        QVERIFY(pimplGlobalSignalProvider::instance());
        std::unique_ptr<QThread> worker(QThread::create([p] { delete p; }));
        worker->start();
        QVERIFY(worker->wait(10000));
        // Gone for new providers at once; its memory goes with the event loop.
        QVERIFY(!pimplGlobalSignalProvider::instance());
        QGlobalWhoisSignalProvider next;
        QCOMPARE(pimplGlobalSignalProvider::providerCount(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ConfigHub)
#include "tst_confighub.moc"
