#include <QJsonDocument>
#include <QtTest>

#include "cli/plainlogtext.h"

class TestPlainLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainText_data();
    void plainText();
    void terminalSafe_data();
    void terminalSafe();
    void terminalSafeJson_data();
    void terminalSafeJson();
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
    // A tag is "<" to the first ">" after it, across lines too.
    QTest::newRow("unclosed tag stays") << "a <b>x</b> < c" << "a x < c";
    QTest::newRow("lone closing bracket stays") << "a > b <i>c</i>" << "a > b c";
    QTest::newRow("tag ends at its first bracket") << "<<b>>x<a\nb>y" << ">xy";
    QTest::newRow("only tags") << "<b></b><br/>" << "";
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
    QTest::newRow("escape sequence") << "a\x1b[2Jb" << QStringLiteral("a\u241B[2Jb");
    QTest::newRow("window title") << "\x1b]0;owned\x07" << QStringLiteral("\u241B]0;owned\u2407");
    QTest::newRow("backspace and bell") << "x\by\a" << QStringLiteral("x\u2408y\u2407");
    QTest::newRow("NUL") << QString(QChar(0)) + "x" << QStringLiteral("\u2400x");
    QTest::newRow("delete and C1 CSI") << QString("a\x7f") + QChar(0x9b) + "b" << QStringLiteral("a\u2421<U+009B>b");
    QTest::newRow("letters beyond ASCII kept") << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac");
    QTest::newRow("CR inside a line") << "Registrant: Evil Corp\rRegistrant: Good Corp"
                                      << QStringLiteral("Registrant: Evil Corp\u240DRegistrant: Good Corp");
    QTest::newRow("CR at the end, CR before CRLF") << "a\r\r\nb\r" << QStringLiteral("a\u240D\r\nb\u240D");
    QTest::newRow("overrides and embeddings") << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee")
                                              << "<U+202A>a<U+202B>b<U+202C>c<U+202D>d<U+202E>e";
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069") << "<U+2066>a<U+2067>b<U+2068>c<U+2069>";
    QTest::newRow("marks") << QStringLiteral("\u200Ea\u200Fb\u061Cc") << "<U+200E>a<U+200F>b<U+061C>c";
    QTest::newRow("Hebrew and Arabic letters kept") << QStringLiteral("\u05D0\u0627") << QStringLiteral("\u05D0\u0627");
    QTest::newRow("zero-width joiner kept (emoji sequences)") << QStringLiteral("a\u200Db") << QStringLiteral("a\u200Db");
}

void TestPlainLogText::terminalSafeJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("safe");
    QTest::newRow("nothing to escape") << R"({"a":"b\r\n\u001b"})" << R"({"a":"b\r\n\u001b"})";
    QTest::newRow("override") << QStringLiteral("{\"a\":\"x\u202Ey\"}") << R"({"a":"x\u202ey"})";
    QTest::newRow("isolate and mark") << QStringLiteral("[\"\u2066\u200F\"]") << R"(["\u2066\u200f"])";
    QTest::newRow("DEL and C1") << QString("[\"\x7f") + QChar(0x85) + "\"]" << R"(["\u007f\u0085"])";
}

void TestPlainLogText::terminalSafeJson()
{
    QFETCH(QString, json);
    QFETCH(QString, safe);
    QCOMPARE(::terminalSafeJson(json), safe);
    // Still JSON, meaning the same.
    const QJsonDocument before = QJsonDocument::fromJson(json.toUtf8());
    QVERIFY(!before.isNull());
    QCOMPARE(QJsonDocument::fromJson(safe.toUtf8()), before);
}

void TestPlainLogText::terminalSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(terminalSafeText(text), safe);
}

QTEST_GUILESS_MAIN(TestPlainLogText)
#include "tst_plainlogtext.moc"
