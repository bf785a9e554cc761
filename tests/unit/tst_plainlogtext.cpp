#include <QtTest>

#include "engine/plainlogtext.h"

class TestPlainLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainText_data();
    void plainText();
    void terminalSafe_data();
    void terminalSafe();
};

void TestPlainLogText::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("no markup") << "> Querying whois.example.net" << "> Querying whois.example.net";
    QTest::newRow("styled line, prefix kept")
        << "<span style=\"color:#808080\">&gt; Querying <b>whois.example.net</b>:43</span>"
        << "> Querying whois.example.net:43";
    QTest::newRow("escaped server text decoded once")
        << "&gt; Referral to &lt;rwhois://a.example&gt; &quot;x&quot; &amp;lt;"
        << "> Referral to <rwhois://a.example> \"x\" &lt;";
    QTest::newRow("non-breaking space is a space") << "a&nbsp;b" << "a b";
    QTest::newRow("numeric references") << "&#65;&#x2014;&#39;" << QStringLiteral("A\u2014'");
    QTest::newRow("unknown and invalid references stay") << "&bogus; &#0; a & b" << "&bogus; &#0; a & b";
}

void TestPlainLogText::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(plainLogText(html), text);
}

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
