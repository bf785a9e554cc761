/*
 * Tests QWhoisRequestForm::plainToHtml, which turns plain answer text into HTML, and findLinks,
 * which finds web and mail addresses in that text. Fixed rows pin the exact output for escaping,
 * spaces and tabs, line feeds and paragraphs, control characters and each kind of link;
 * lineBreaksOnly covers the third argument, which keeps everything in one paragraph. Two property
 * tests follow. One checks that links never overlap or nest over random texts. The other checks
 * that output and links do not change when the same text starts at another offset or has more text
 * after it.
 */
#include <QtTest>

#include "gui/form/linkify.h"
#include "gui/form/qwhoisrequestform.h"

#include <QRandomGenerator>

class TestPlainToHtml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convert_data();
    void convert();
    void lineBreaksOnly_data();
    void lineBreaksOnly();
    void links_data();
    void links();
    void linksNeverNest();
    void sameAtEveryOffset_data();
    void sameAtEveryOffset();
};

void TestPlainToHtml::convert_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("html");

    // Empty text gives only the opening "<p>", with no closing tag.
    QTest::newRow("empty") << "" << "" << "<p>";
    QTest::newRow("styled paragraph") << "a" << "font-size: 9pt;" << "<p style=\"font-size: 9pt;\">a</p>";
    // Each space becomes &nbsp; so runs of spaces survive HTML's collapsing, and "<", ">" and "&"
    // are escaped.
    QTest::newRow("markup shown literally, spaces kept")
        << "x  <b>&" << "" << "<p>x&nbsp;&nbsp;&lt;b&gt;&amp;</p>";
    // A line feed becomes " <br>\n", with a space before the tag.
    QTest::newRow("single line feed is a break") << "a\nb" << "" << "<p>a <br>\nb</p>";
    QTest::newRow("trailing line feed has no closing tag") << "a\n" << "" << "<p>a <br>\n";
    // A blank line closes the paragraph and opens a new one; a third line feed adds one " <br>\n"
    // between them.
    QTest::newRow("two line feeds start a paragraph") << "a\n\nb" << "" << "<p>a </p>\n <p>b</p>";
    QTest::newRow("three line feeds add one break") << "a\n\n\nb" << "s" << "<p style=\"s\">a </p>\n <br>\n <p style=\"s\">b</p>";
    QTest::newRow("tab at line start is eight spaces")
        << "\tx" << "" << QString("<p>") + QString("&nbsp;").repeated(8) + "x</p>";
    // Tab stops fall every eight columns: "abc" ends at column 3, so the tab fills 8 − 3 = 5
    // spaces.
    QTest::newRow("tab after three characters is five")
        << "abc\tx" << "" << QString("<p>abc") + QString("&nbsp;").repeated(5) + "x</p>";
    // "a", then seven spaces to column 8, where "b" sits, then seven more to column 16.
    QTest::newRow("tabs after a tab")
        << "a\tb\tc" << "" << QString("<p>a") + QString("&nbsp;").repeated(7) + "b" + QString("&nbsp;").repeated(7) + "c</p>";
    // The carriage return becomes one &nbsp; ahead of the break for the line feed.
    QTest::newRow("carriage return is a space") << "a\r\nb" << "" << "<p>a&nbsp; <br>\nb</p>";
    QTest::newRow("web link anywhere")
        << "see http://example.com/x" << ""
        << "<p>see&nbsp;<a href=\"http://example.com/x\">http://example.com/x</a></p>";
    // The address ends at the space, and the rest of the line stays text.
    QTest::newRow("web link path stops at white space")
        << "u: http://example.com/a b\nnext" << ""
        << "<p>u:&nbsp;<a href=\"http://example.com/a\">http://example.com/a</a>&nbsp;b <br>\nnext</p>";
    QTest::newRow("www at the start of a line after a break")
        << "x\nwww.example.org" << ""
        << "<p>x <br>\n<a href=\"http://www.example.org\">www.example.org</a></p>";
    QTest::newRow("www inside a line") << "see www.example.org" << ""
                                       << "<p>see&nbsp;<a href=\"http://www.example.org\">www.example.org</a></p>";
    QTest::newRow("https link") << "https://example.com/x" << ""
                                << "<p><a href=\"https://example.com/x\">https://example.com/x</a></p>";
    QTest::newRow("web link then mail link, neither inside the other")
        << "URL: http://www.example.com/ mail: a@example.com" << ""
        << "<p>URL:&nbsp;<a href=\"http://www.example.com/\">http://www.example.com/</a>&nbsp;mail:&nbsp;"
           "<a href=\"mailto:a@example.com\">a@example.com</a></p>";
    // The "&" is escaped both in the href and in the shown text.
    QTest::newRow("ampersand in an address escaped in both places")
        << "https://example.com/?a=1&b=2" << ""
        << "<p><a href=\"https://example.com/?a=1&amp;b=2\">https://example.com/?a=1&amp;b=2</a></p>";
    // The escaped "<" and ">" around the address are not taken into it.
    QTest::newRow("markup around an address stays text")
        << "<https://example.com/>" << ""
        << "<p>&lt;<a href=\"https://example.com/\">https://example.com/</a>&gt;</p>";
    // C0 controls and DEL appear as their characters from the Unicode control pictures block, so
    // they are shown rather than acted on.
    QTest::newRow("control characters shown, not obeyed")
        << QString::fromLatin1("a\x1b[1mb\x07" "c\x7f\x0c") << ""
        << QString::fromUtf8("<p>a\u241b[1mb\u2407c\u2421\u240c</p>");
    // C1 controls and bidi overrides or isolates are written as an escaped "<U+XXXX>", so none of
    // them can reorder or hide the visible text.
    QTest::newRow("C1 control shown by code") << QString::fromUtf16(u"x\u0085y") << "" << "<p>x&lt;U+0085&gt;y</p>";
    QTest::newRow("bidi override and isolate shown by code")
        << QString::fromUtf16(u"moc.\u202Eexample\u2069") << ""
        << "<p>moc.&lt;U+202E&gt;example&lt;U+2069&gt;</p>";
    // The zero-width non-joiner inside this word passes through unchanged.
    QTest::newRow("joiners in scripts that need them kept") << QString::fromUtf16(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645") << ""
        << QString::fromUtf16(u"<p>\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645</p>");
    QTest::newRow("mail link") << "abuse@example.net" << ""
                               << "<p><a href=\"mailto:abuse@example.net\">abuse@example.net</a></p>";
    QTest::newRow("mailto prefix kept in text only")
        << "mailto:abuse@example.net" << ""
        << "<p><a href=\"mailto:abuse@example.net\">mailto:abuse@example.net</a></p>";
    // The link ends at the double quote, so the quote and everything after it stay text outside
    // the href.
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

// How long answers are appended, slice by slice: one paragraph, every line
// feed a break, and still escaped and linked.
void TestPlainToHtml::lineBreaksOnly_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");
    // With the flag set, two line feeds give two breaks rather than a new paragraph.
    QTest::newRow("two line feeds stay in one paragraph") << "a\n\nb" << "<p style=\"s\">a <br>\n <br>\nb</p>";
    // A leading line feed still gives its break.
    QTest::newRow("leading empty line kept") << "\nb" << "<p style=\"s\"> <br>\nb</p>";
    QTest::newRow("markup escaped, links made")
        << "<b>x</b>\nhttp://example.com/"
        << "<p style=\"s\">&lt;b&gt;x&lt;/b&gt; <br>\n<a href=\"http://example.com/\">http://example.com/</a></p>";
}

void TestPlainToHtml::lineBreaksOnly()
{
    QFETCH(QString, plain);
    QFETCH(QString, html);
    QCOMPARE(QWhoisRequestForm::plainToHtml(plain, "s", true), html);
}

void TestPlainToHtml::links_data()
{
    QTest::addColumn<QString>("text");
    // Each expected link is its shown text and its href joined by "|", in the same form links()
    // builds.
    QTest::addColumn<QStringList>("links"); // "text|href"

    QTest::newRow("http and https") << "a http://x.example/p b https://y.example"
                                    << QStringList{"http://x.example/p|http://x.example/p", "https://y.example|https://y.example"};
    // An unmatched ")" after the address is left out, a matched pair inside it is kept, and a
    // final "." is dropped.
    QTest::newRow("closing bracket left out") << "(see https://example.com/x)"
                                              << QStringList{"https://example.com/x|https://example.com/x"};
    QTest::newRow("bracket pair inside kept") << "https://en.example.org/wiki/A_(b)."
                                              << QStringList{"https://en.example.org/wiki/A_(b)|https://en.example.org/wiki/A_(b)"};
    QTest::newRow("square brackets") << "[https://example.com/]" << QStringList{"https://example.com/|https://example.com/"};
    QTest::newRow("quotes left out") << "\"https://example.com/q\" and 'http://example.net'"
                                     << QStringList{"https://example.com/q|https://example.com/q", "http://example.net|http://example.net"};
    QTest::newRow("sentence punctuation left out") << "See https://example.com/a, or https://example.com/b."
                                                   << QStringList{"https://example.com/a|https://example.com/a",
                                                                  "https://example.com/b|https://example.com/b"};
    QTest::newRow("port, user and IPv6 host") << "http://u@[2001:db8::1]:8080/x"
                                              << QStringList{"http://u@[2001:db8::1]:8080/x|http://u@[2001:db8::1]:8080/x"};
    // An "@" inside a web address starts no separate mail link.
    QTest::newRow("mail inside a web address is part of it")
        << "http://user@example.com/ x" << QStringList{"http://user@example.com/|http://user@example.com/"};
    QTest::newRow("mail with trailing dot") << "Write to abuse@example.net."
                                            << QStringList{"abuse@example.net|mailto:abuse@example.net"};
    QTest::newRow("mail with plus") << "a+tag@example.org" << QStringList{"a+tag@example.org|mailto:a+tag@example.org"};
    QTest::newRow("mailto kept in text only") << "mailto:x@example.org"
                                              << QStringList{"mailto:x@example.org|mailto:x@example.org"};
    // Non-ASCII hosts are linked as typed, and the href keeps them unconverted.
    QTest::newRow("Unicode host") << "info@müller.de https://müller.de/"
                                  << QStringList{"info@müller.de|mailto:info@müller.de", "https://müller.de/|https://müller.de/"};
    QTest::newRow("inside a word: no link") << "xhttp://a.example foo.www.example" << QStringList{};
    QTest::newRow("scheme alone: no link") << "http:// and www. and @x" << QStringList{};
    // The scan only stops at h, w, m and "@": what it must still get right.
    QTest::newRow("upper-case scheme and www") << "HTTPS://A.example WWW.B.example"
                                               << QStringList{"HTTPS://A.example|HTTPS://A.example",
                                                              "WWW.B.example|http://WWW.B.example"};
    // The long s case-folds to "s", so "httpſ" matches "https" and is linked.
    QTest::newRow("long s folds to s") << QString::fromUtf16(u"httpſ://a.example")
                                       << QStringList{QString::fromUtf16(u"httpſ://a.example|httpſ://a.example")};
    // Once "mailto:" fails to give a mail address, the http address in the same word is not linked
    // either.
    QTest::newRow("failed mailto skips its word") << "mailto:http://a.example" << QStringList{};
    // A mail name may start right after a colon, even inside "xmailto:".
    QTest::newRow("mail name after a colon") << "xmailto:a@b.example" << QStringList{"a@b.example|mailto:a@b.example"};
    QTest::newRow("mail name starting with h") << "(hostmaster@b.example)"
                                               << QStringList{"hostmaster@b.example|mailto:hostmaster@b.example"};
    // A "/" right before the name makes it part of a word, so no link is made.
    QTest::newRow("mail name inside a word") << "a/b@c.example" << QStringList{};
    QTest::newRow("mail right after a link") << "http://a.example/ b@c.example"
                                             << QStringList{"http://a.example/|http://a.example/", "b@c.example|mailto:b@c.example"};
    // The mail name ends at the second "@", which gives "a@b".
    QTest::newRow("second @ starts no name") << "a@b@c.example" << QStringList{"a@b|mailto:a@b"};
}

void TestPlainToHtml::links()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QStringList got;
    // href takes the whole text because start and length index into it.
    for (const TextLink &l : findLinks(text))
        got << text.mid(l.start, l.length) + "|" + l.href(text);
    QCOMPARE(got, links);
}

// However the pieces fall, links are in order, never overlap, and every
// anchor in the HTML closes before the next opens.
void TestPlainToHtml::linksNeverNest()
{
    // The pieces hold the start of each link kind along with brackets, quotes and separators, so
    // random joins often set candidates against each other.
    const QStringList pieces{"http://", "https://", "www.", "mailto:", "@", "a", "b.c", "-", "/", "/x", " ", "\n", "<",
                             "\"", "'", ")", "(", "]", ":", ".", "&", "w", "ht", "tp", "_", "@@", "\x1b"};
    // A fixed seed gives the same 4000 texts on every run, so any failure can be reproduced.
    QRandomGenerator rng(20261216);
    for (int round = 0; round < 4000; ++round) {
        QString text;
        // bounded excludes its upper limit, so each text has 1 to 13 pieces.
        const int n = int(rng.bounded(1, 14));
        for (int i = 0; i < n; ++i)
            text += pieces.at(int(rng.bounded(pieces.size())));
        qsizetype end = 0;
        for (const TextLink &l : findLinks(text)) {
            // Each link starts no earlier than the previous one ended, is never empty, and stays
            // within the text.
            QVERIFY2(l.start >= end && l.length > 0 && l.start + l.length <= text.size(), qPrintable(text));
            end = l.start + l.length;
        }
        const QString html = QWhoisRequestForm::plainToHtml(text, QString());
        qsizetype from = 0;
        bool open = false;
        // Walks the HTML from left to right, taking whichever of "<a " and "</a>" comes first; "<"
        // in the text is always escaped, so each such tag came from a link.
        for (;;) {
            const qsizetype a = html.indexOf("<a ", from);
            const qsizetype close = html.indexOf("</a>", from);
            if (a < 0 && close < 0)
                break;
            if (a >= 0 && (close < 0 || a < close)) {
                // An opening tag while another is still open would mean nesting.
                QVERIFY2(!open, qPrintable(html));
                open = true;
                from = a + 3;
            } else {
                QVERIFY2(open, qPrintable(html));
                open = false;
                from = close + 4;
            }
        }
        // The last anchor must also be closed.
        QVERIFY2(!open, qPrintable(html));
    }
}

// The scans read eight characters at a time: what they find must not depend
// on where the text falls against those blocks, nor on what follows it.
void TestPlainToHtml::sameAtEveryOffset_data()
{
    QTest::addColumn<QString>("piece");
    QTest::newRow("aligned record line") << "inetnum:        193.0.0.0 - 193.0.7.255";
    QTest::newRow("links of every kind")
        << "see http://a.example/x(y) and WWW.b.example, mailto:c@d.example or hostmaster@e.example.";
    QTest::newRow("markup, tabs and controls")
        << QString::fromUtf16(u"<b>x</b>&amp;\tmnt-by:\tM\x1b[1m\x7f\u0085\u202Eevil\u2069 caf\u00e9 \r");
    QTest::newRow("links back to back and at the end")
        << "http://a.example/ b@c.example http://d.example/eeeeeeeeeeeeeeeeeeeee";
    QTest::newRow("long plain run then a link") << QString("abcdefgh").repeated(9) + " https://f.example/";
    QTest::newRow("candidates inside words") << "xhttp://a.example ahh mmm www www.w Wham @@ a@b@c";
}

void TestPlainToHtml::sameAtEveryOffset()
{
    QFETCH(QString, piece);
    const QString html = QWhoisRequestForm::plainToHtml(piece, QString());
    // Dropping "<p>" lets the piece's own HTML be matched after a prefix line.
    const QString body = html.mid(3); // after "<p>"
    QList<TextLink> links = findLinks(piece);
    // The prefix is k + 1 characters long, so k from 0 to 17 puts the piece at every position
    // within an eight-character block, over more than two blocks.
    for (int k = 0; k <= 17; ++k) {
        // A line of its own before it: the tab stops stay where they were.
        const QString prefix = QString(k, QLatin1Char('z')) + QLatin1Char('\n');
        // The tail is either nothing or a second line of twenty z's.
        for (const QString &tail : {QString(), QStringLiteral("\nzzzzzzzzzzzzzzzzzzzz")}) {
            const QString text = prefix + piece + tail;
            const QString got = QWhoisRequestForm::plainToHtml(text, QString());
            // The output must start with "<p>", k z's and " <br>\n", then the piece's body; with a
            // tail the paragraph goes on, so the body's four-character "</p>" is chopped first.
            QVERIFY2(got.startsWith("<p>" + QString(k, QLatin1Char('z')) + " <br>\n" + (tail.isEmpty() ? body : body.chopped(4))),
                     qPrintable(QStringLiteral("offset %1: %2").arg(k).arg(got)));
            QStringList shifted, found;
            for (const TextLink &l : links)
                shifted << QStringLiteral("%1+%2 %3").arg(l.start + prefix.size()).arg(l.length).arg(l.href(piece));
            for (const TextLink &l : findLinks(text))
                found << QStringLiteral("%1+%2 %3").arg(l.start).arg(l.length).arg(l.href(text));
            QCOMPARE(found, shifted);
        }
    }
}

QTEST_GUILESS_MAIN(TestPlainToHtml)
#include "tst_plaintohtml.moc"
