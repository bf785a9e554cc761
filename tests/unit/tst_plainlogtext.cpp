#include <QtTest>

#include "engine/plainlogtext.h"

class TestPlainLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminalSafe_data();
    void terminalSafe();
};

void TestPlainLogText::terminalSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain answer unchanged") << "domain: x\tok\r\nnext\n" << "domain: x\tok\r\nnext\n";
    QTest::newRow("escape sequence") << "a\x1b[2Jb" << "a?[2Jb";
    QTest::newRow("window title") << "\x1b]0;owned\x07" << "?]0;owned?";
    QTest::newRow("backspace and bell") << "x\by\a" << "x?y?";
    QTest::newRow("delete and C1 CSI") << QString("a\x7f") + QChar(0x9b) + "b" << "a??b";
    QTest::newRow("letters beyond ASCII kept") << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac");
}

void TestPlainLogText::terminalSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(terminalSafeText(text), safe);
}

QTEST_GUILESS_MAIN(TestPlainLogText)
#include "tst_plainlogtext.moc"
