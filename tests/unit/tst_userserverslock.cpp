// Running copies of the program adding user servers at the same moment: every
// server is kept, once, and nothing else appears in the list.
//
// The test starts this same program again as the other copies: with
// "--add-user-server HOST" it adds that server the way a window does and
// exits.
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "config/corvishconfig.h"
#include "core/settings.h"
#include "support/testsettings.h"

namespace {
const char AddOption[] = "--add-user-server";
}

class TestUserServersLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void tenCopiesAddAtOnce_data();
    void tenCopiesAddAtOnce();
};

void TestUserServersLock::tenCopiesAddAtOnce_data()
{
    QTest::addColumn<QStringList>("stored"); // user servers before
    QTest::newRow("empty list") << QStringList{};
    QTest::newRow("list with entries") << QStringList{"whois.one.example:43", "whois.two.example:4343"};
}

void TestUserServersLock::tenCopiesAddAtOnce()
{
    QFETCH(QStringList, stored);
    Settings::setValue(Settings::Keys::userServers, stored);
    QStringList expected = stored;

    // All ten wait on one file, then go together.
    const QString go = QDir::temp().filePath(QStringLiteral("tst_userserverslock-%1.go").arg(QCoreApplication::applicationPid()));
    QFile::remove(go);
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 10; ++i) {
        const QString host = QStringLiteral("whois.copy%1.example:43").arg(i);
        expected << host;
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TALLOWMERE_TEST_GO_FILE", go);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(), {AddOption, host});
        QVERIFY(p->waitForStarted());
        copies.push_back(std::move(p));
    }
    QFile signal(go);
    QVERIFY(signal.open(QIODevice::WriteOnly));
    signal.close();
    for (auto &p : copies) {
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    QFile::remove(go);

    QSettings settings;
    settings.sync();
    QStringList now = Settings::value(Settings::Keys::userServers);
    QCOMPARE(now.size(), expected.size());
    now.sort();
    expected.sort();
    QCOMPARE(now, expected);
    // No entry beyond the array's size, no stray key in the group.
    settings.beginGroup(QStringLiteral("whois/userservers"));
    QStringList keys = settings.childKeys() + settings.childGroups();
    settings.endGroup();
    QStringList wanted{QStringLiteral("size")};
    for (int i = 1; i <= expected.size(); ++i)
        wanted << QString::number(i);
    keys.sort();
    wanted.sort();
    QCOMPARE(keys, wanted);
}

// One other copy: waits for the start signal, adds its server, exits 0 when
// the server was stored.
static int addUserServer(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setApplicationIdentity();
    const QString go = qEnvironmentVariable("TALLOWMERE_TEST_GO_FILE");
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(go)) {
        if (waited.elapsed() > 20000)
            return 3;
        QThread::usleep(200);
    }
    corvishConfig config;
    config.load();
    return config.storeUserServer(QString::fromLocal8Bit(argv[2])) ? 0 : 2;
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], AddOption) == 0)
        return addUserServer(argc, argv);
    QCoreApplication app(argc, argv);
    TestUserServersLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_userserverslock.moc"
