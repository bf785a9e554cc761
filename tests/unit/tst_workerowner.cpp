#include <QPointer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>

#include "core/threadretirement.h"
#include "core/workerowner.h"
#include "support/testsettings.h"

namespace {
// A worker whose run() ends only when the test opens its gate, whatever
// stop() says: an owner that joined it would block in its destructor until
// the gate's time-out, and the worker would be seen to have ended by then.
class GatedWorker : public QThread
{
    Q_OBJECT

public:
    ~GatedWorker() override
    {
        gate.release();
        wait();
    }

    void stop()
    {
        ++stops;
        stopThread = QThread::currentThread();
    }
    void open() { gate.release(); }
    bool waitUntilRunning() { return inRun.tryAcquire(1, 5000); }

    std::atomic<int> stops{0};
    std::atomic<QThread *> stopThread{nullptr};
    std::atomic<bool> ended{false};

Q_SIGNALS:
    void report();

protected:
    void run() override
    {
        inRun.release();
        // Bounded, so that a faulty owner costs seconds, not the whole run.
        gate.tryAcquire(1, 10000);
        Q_EMIT report();
        ended = true;
    }

private:
    QSemaphore gate;
    QSemaphore inRun;
};

// Counts the reports that reach it.
class Receiver : public QObject
{
public:
    int reports = 0;
    void listen(GatedWorker *w)
    {
        connect(w, &GatedWorker::report, this, [this] { ++reports; });
    }
};
} // namespace

// WorkerOwner with real QThreads: letting go of a worker never joins it in
// the owner's thread, and the thread object goes once its thread has ended.
class TestWorkerOwner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void destroyedWhileWorkerRuns();
    void disconnectsOnlyItsOwner();
    void movedOwnerKeepsTheWorker();
    void moveAssignmentRetiresTheOldWorker();
    void resetTakesANewWorker();
    void workerThatIsNotRunning_data();
    void workerThatIsNotRunning();
};

void TestWorkerOwner::initTestCase()
{
    useTestSettings();
}

void TestWorkerOwner::cleanupTestCase()
{
    // Every worker of these cases has been deleted already.
    QCOMPARE(finishRetiredThreads(), 0);
}

void TestWorkerOwner::destroyedWhileWorkerRuns()
{
    // As in a window: the owner object is also the worker's parent, and it
    // goes right after the owner.
    auto receiver = std::make_unique<Receiver>();
    auto *w = new GatedWorker;
    w->setParent(receiver.get());
    QPointer<GatedWorker> alive(w);
    receiver->listen(w);
    {
        WorkerOwner<GatedWorker> owner(w, receiver.get());
        w->start();
        QVERIFY(w->waitUntilRunning());
    }
    // Asked to stop, from this thread, and not waited for: run() is still
    // inside its gate.
    QCOMPARE(w->stops.load(), 1);
    QCOMPARE(w->stopThread.load(), QThread::currentThread());
    QVERIFY(!w->ended);
    QVERIFY(alive);
    receiver.reset();
    QVERIFY(alive); // the parent's end does not take the running thread along

    w->open();
    // The thread ends and its object is deleted from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
}

void TestWorkerOwner::disconnectsOnlyItsOwner()
{
    // What the worker says after the owner let go reaches other listeners,
    // never the owner object.
    Receiver owned, other;
    auto *w = new GatedWorker;
    QPointer<GatedWorker> alive(w);
    owned.listen(w);
    other.listen(w);
    {
        WorkerOwner<GatedWorker> owner(w, &owned);
        w->start();
        QVERIFY(w->waitUntilRunning());
    }
    w->open();
    QTRY_COMPARE(other.reports, 1);
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
    QCOMPARE(owned.reports, 0);
}

void TestWorkerOwner::movedOwnerKeepsTheWorker()
{
    Receiver receiver;
    auto *w = new GatedWorker;
    QPointer<GatedWorker> alive(w);
    receiver.listen(w);
    WorkerOwner<GatedWorker> target;
    {
        WorkerOwner<GatedWorker> source(w, &receiver);
        w->start();
        QVERIFY(w->waitUntilRunning());
        WorkerOwner<GatedWorker> middle(std::move(source));
        QVERIFY(!source);
        QCOMPARE(source.get(), nullptr);
        target = std::move(middle);
        QVERIFY(!middle);
    } // the emptied owners let go of nothing
    QCOMPARE(target.get(), w);
    QCOMPARE(target.ownerObject(), &receiver);
    QCOMPARE(w->stops.load(), 0);

    // Still connected: a report reaches the receiver.
    w->open();
    QTRY_COMPARE(receiver.reports, 1);
    QVERIFY(w->wait(5000));
    QVERIFY(alive);

    // The moved-to owner still ends it: a finished thread goes at once.
    target.reset();
    QVERIFY(alive.isNull());
}

void TestWorkerOwner::moveAssignmentRetiresTheOldWorker()
{
    Receiver receiver;
    auto *old = new GatedWorker;
    auto *next = new GatedWorker;
    QPointer<GatedWorker> oldAlive(old), nextAlive(next);
    receiver.listen(old);
    WorkerOwner<GatedWorker> owner(old, &receiver);
    old->start();
    QVERIFY(old->waitUntilRunning());

    owner = WorkerOwner<GatedWorker>(next, &receiver);
    QCOMPARE(old->stops.load(), 1);
    QVERIFY(!old->ended);
    QCOMPARE(owner.get(), next);
    QCOMPARE(next->stops.load(), 0);

    old->open();
    QTRY_VERIFY_WITH_TIMEOUT(oldAlive.isNull(), 5000);
    QCOMPARE(receiver.reports, 0);
    QVERIFY(nextAlive);
}

void TestWorkerOwner::resetTakesANewWorker()
{
    Receiver receiver;
    auto *first = new GatedWorker;
    auto *second = new GatedWorker;
    QPointer<GatedWorker> firstAlive(first), secondAlive(second);
    receiver.listen(first);
    WorkerOwner<GatedWorker> owner(first, &receiver);
    first->start();
    QVERIFY(first->waitUntilRunning());

    owner.reset(second);
    receiver.listen(second);
    second->start();
    QVERIFY(second->waitUntilRunning());
    // The first is stopped and cut off, not waited for; the second runs on.
    QCOMPARE(first->stops.load(), 1);
    QVERIFY(!first->ended);
    QCOMPARE(owner.get(), second);
    QCOMPARE(second->stops.load(), 0);

    first->open();
    second->open();
    // Only the second one's report arrives; the first one's object goes.
    QTRY_COMPARE(receiver.reports, 1);
    QTRY_VERIFY_WITH_TIMEOUT(firstAlive.isNull(), 5000);
    QVERIFY(secondAlive);

    // The same worker again is no change.
    owner.reset(second);
    QCOMPARE(second->stops.load(), 0);
    QVERIFY(secondAlive);
    owner.reset();
    QTRY_VERIFY_WITH_TIMEOUT(secondAlive.isNull(), 5000);
}

void TestWorkerOwner::workerThatIsNotRunning_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("finished") << true;
    QTest::newRow("never started") << false;
}

void TestWorkerOwner::workerThatIsNotRunning()
{
    QFETCH(bool, started);
    QObject parent; // a parent is let go of too: the owner deletes it
    auto *w = new GatedWorker;
    w->setParent(&parent);
    QPointer<GatedWorker> alive(w);
    WorkerOwner<GatedWorker> owner(w, &parent);
    if (started) {
        w->open();
        w->start();
        QVERIFY(w->wait(5000));
        QVERIFY(w->isFinished());
    }
    owner.reset();
    // Deleted on the spot, without the event loop.
    QVERIFY(alive.isNull());
    QVERIFY(parent.children().isEmpty());
    QVERIFY(!owner);
}

QTEST_GUILESS_MAIN(TestWorkerOwner)
#include "tst_workerowner.moc"
