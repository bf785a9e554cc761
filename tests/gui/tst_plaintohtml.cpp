#include <QtTest>

#include "gui/form/linkify.h"
#include "gui/form/qwhoisrequestform.h"

#include <QRandomGenerator>
#include <QRegularExpression>

class TestPlainToHtml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convert_data();
    void convert();
    void linksMatchTheirPatterns();
};

void TestPlainToHtml::convert_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("html");

    QTest::newRow("empty") << "" << "" << "<p>";
    QTest::newRow("styled paragraph") << "a" << "font-size: 9pt;" << "<p style=\"font-size: 9pt;\">a</p>";
    QTest::newRow("markup shown literally, spaces kept")
        << "x  <b>&" << "" << "<p>x&nbsp;&nbsp;&lt;b&gt;&amp;</p>";
    QTest::newRow("single line feed is a break") << "a\nb" << "" << "<p>a <br>\nb</p>";
    QTest::newRow("trailing line feed has no closing tag") << "a\n" << "" << "<p>a <br>\n";
    QTest::newRow("two line feeds start a paragraph") << "a\n\nb" << "" << "<p>a </p>\n <p>b</p>";
    QTest::newRow("three line feeds add one break") << "a\n\n\nb" << "s" << "<p style=\"s\">a </p>\n <br>\n <p style=\"s\">b</p>";
    QTest::newRow("tab at line start is eight spaces")
        << "\tx" << "" << QString("<p>") + QString("&nbsp;").repeated(8) + "x</p>";
    QTest::newRow("tab after three characters is five")
        << "abc\tx" << "" << QString("<p>abc") + QString("&nbsp;").repeated(5) + "x</p>";
    QTest::newRow("carriage return is a space") << "a\r\nb" << "" << "<p>a&nbsp; <br>\nb</p>";
    QTest::newRow("web link anywhere")
        << "see http://example.com/x" << ""
        << "<p>see&nbsp;<a href=\"http://example.com/x\">http://example.com/x</a></p>";
    QTest::newRow("web link path stops at the end of line")
        << "u: http://example.com/a b\nnext" << ""
        << "<p>u:&nbsp;<a href=\"http://example.com/a&nbsp;b\">http://example.com/a&nbsp;b</a> <br>\nnext</p>";
    QTest::newRow("www at the start of a line after a break")
        << "x\nwww.example.org" << ""
        << "<p>x <br><a href=\"http://www.example.org\">www.example.org</a></p>";
    QTest::newRow("www inside a line is no link") << "see www.example.org" << ""
                                                   << "<p>see&nbsp;www.example.org</p>";
    QTest::newRow("mail link") << "abuse@example.net" << ""
                               << "<p><a href=\"mailto:abuse@example.net\">abuse@example.net</a></p>";
    QTest::newRow("mailto prefix kept in text only")
        << "mailto:abuse@example.net" << ""
        << "<p><a href=\"mailto:abuse@example.net\">mailto:abuse@example.net</a></p>";
    QTest::newRow("quote cannot break out of a link")
        << "http://example.com/a\"onclick=x" << ""
        << "<p><a href=\"http://example.com/a\">http://example.com/a</a>\"onclick=x</p>";
}

void TestPlainToHtml::convert()
{
    QFETCH(QString, plain);
    QFETCH(QString, style);
    QFETCH(QString, html);
    QCOMPARE(QWhoisRequestForm::plainToHtml(plain, style), html);
}

// The link scanners must do exactly what the three replacements they stand
// for do; compare on random text made of the characters that matter.
void TestPlainToHtml::linksMatchTheirPatterns()
{
    static const QRegularExpression web(QStringLiteral("(http://[a-zA-Z0-9._-]+(/[^\\s<\"]*)?)"));
    static const QRegularExpression www(QStringLiteral("\\s(www\\.[a-zA-Z0-9._-]+(/[^\\s<\"]*)?)"));
    static const QRegularExpression mail(QStringLiteral("((mailto:)?([a-zA-Z0-9._-]+@[a-zA-Z0-9._-]+))"));
    const QStringList pieces{"http://", "www.", "mailto:", "@", "a", "b.c", "-", "/", "/x", " ", "\n", "<", "\"",
                             "&nbsp;", ":", "w", "ht", "tp", "_", "@@", "<br>\n"};
    QRandomGenerator rng(20261216);
    for (int round = 0; round < 4000; ++round) {
        QString text;
        const int n = int(rng.bounded(1, 14));
        for (int i = 0; i < n; ++i)
            text += pieces.at(int(rng.bounded(pieces.size())));
        QString expected = text;
        expected.replace(web, QStringLiteral("<a href=\"\\1\">\\1</a>"));
        expected.replace(www, QStringLiteral("<a href=\"http://\\1\">\\1</a>"));
        expected.replace(mail, QStringLiteral("<a href=\"mailto:\\3\">\\1</a>"));
        QCOMPARE(makeLinks(text), expected);
    }
}

QTEST_GUILESS_MAIN(TestPlainToHtml)
#include "tst_plaintohtml.moc"
