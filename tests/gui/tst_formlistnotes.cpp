// The request form names a servers list that cannot be used in its log, once,
// as soon as the window is there.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QtTest>

#include "config/corvishconfig.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/testsettings.h"

class TestFormListNotes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void brokenListIsNamedOnce_data();
    void brokenListIsNamedOnce();
};

void TestFormListNotes::brokenListIsNamedOnce_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("shown"); // empty: nothing in the log
    QTest::newRow("not well-formed") << QByteArray("<corvishconfig>\n<exactservers>\n<server>")
                                     << ": not well-formed XML at line 3";
    QTest::newRow("empty") << QByteArray() << ": the file is empty";
    QTest::newRow("a usable list") << QByteArray("<corvishconfig><exactservers/></corvishconfig>") << QString();
}

void TestFormListNotes::brokenListIsNamedOnce()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, shown);
    const QString path = corvishConfig::computeServersListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(list);
    f.close();

    QWhoisRequestForm form;
    auto *log = form.findChild<QTextBrowser *>("logTextBrowser");
    QVERIFY(log);
    const QString text = log->toPlainText();
    if (shown.isEmpty()) {
        QVERIFY2(!text.contains("servers list"), qPrintable(text));
        return;
    }
    QCOMPARE(text.count("The servers list cannot be used: " + path + shown), 1);
    QCOMPARE(text.count("cannot be used"), 1);
    // The file itself is left as it was.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), list);
}

QTEST_MAIN(TestFormListNotes)
#include "tst_formlistnotes.moc"
