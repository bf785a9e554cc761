#include <QtTest>

#include "engine/htmltext.h"

// The expected texts are what QTextDocument::toPlainText() gives for the same
// markup (tests/gui/tst_htmltextvsqt.cpp compares the two on whole pages),
// except where a row says otherwise.
class TestHtmlText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainText_data();
    void plainText();
    void deepNesting_data();
    void deepNesting();
    void timeLimit_data();
    void timeLimit();
    void looksLikeHtml_data();
    void looksLikeHtml();
    void normalizedFragment_data();
    void normalizedFragment();
    void stripTags_data();
    void stripTags();
    void decodeEntities_data();
    void decodeEntities();
};

void TestHtmlText::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("paragraphs, white space collapsed")
        << "<p>  Domain:\n\t a.example</p><p>Status: active</p>" << "Domain: a.example\nStatus: active";
    QTest::newRow("br breaks the line, space after it goes")
        << "Status: active<br>Expires: 2030-01-01<br/> Registrar: X"
        << "Status: active\nExpires: 2030-01-01\nRegistrar: X";
    QTest::newRow("br before a paragraph leaves an empty line") << "a<br><p>b</p>" << "a\n\nb";
    QTest::newRow("heading, list items, rule")
        << "<h1>Whois</h1><ul><li>one</li><li>two</li></ul><hr>end" << "Whois\none\ntwo\n\nend";
    QTest::newRow("definition list, blockquote, center")
        << "<dl><dt>Domain</dt><dd>a.example</dd></dl><blockquote>q</blockquote><center>c</center>"
        << "Domain\na.example\nq\nc";
    QTest::newRow("text right after <ul> is a line") << "<ul>Text<li>one</ul>after" << "Text\none\nafter";
    // Unknown elements are inline, as in QTextDocument: form, label, select.
    QTest::newRow("form fields run on one line")
        << "<form><label>Search:</label> <input name=q> <select><option>IP</option><option>AS</option></select>"
           "</form>"
        << "Search: IPAS";
    // QTextDocument ends a div's block only when the div holds elements.
    QTest::newRow("div with text only runs into what follows") << "<div>a</div>b" << "ab";
    QTest::newRow("div with an element ends the line") << "<div><b>a</b></div>b" << "a\nb";
    QTest::newRow("two white-space characters between blocks leave a space") << "<p>a</p>\n\n<p>b</p>" << "a \nb";

    QTest::newRow("table: each cell a line, empty lines around")
        << "<table><tr><td>Domain:</td><td>a.example</td></tr></table>" << "\nDomain:\na.example\n";
    QTest::newRow("table: short row padded with empty cells")
        << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>" << "\na\nb\nc\n\n";
    QTest::newRow("table: colspan makes one cell")
        << "<table><tr><td colspan=2>wide</td></tr><tr><td>a</td><td>b</td></tr></table>" << "\nwide\na\nb\n";
    QTest::newRow("table: rowspan covers the cell below")
        << "<table><tr><th>h</th></tr><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
        << "\nh\n\na\nb\nc\n";
    QTest::newRow("table: nested in a cell")
        << "<table><tr><td>pre<table><tr><td>in</td></tr></table>post</td><td>b</td></tr></table>"
        << "\npre\nin\npost\nb\n";
    QTest::newRow("table: after text, no empty line before") << "x<table><tr><td>a</td></tr></table>y" << "x\na\ny";
    QTest::newRow("table: cells without a row or table")
        << "<div><td>x</td>z<td>y</td></div>" << "\nx\nz\ny\n";
    QTest::newRow("table: without rows leaves no block") << "a<table></table>b" << "ab";

    QTest::newRow("pre: lines and spaces kept, first and last line end dropped")
        << "<pre>\ndomain:   A.EXAMPLE\n  status: ok\n\n</pre>after" << "domain:   A.EXAMPLE\n  status: ok\n\nafter";
    QTest::newRow("pre: carriage returns dropped") << "<pre>a\r\nb</pre>" << "a\nb";

    QTest::newRow("entities: named, decimal, hexadecimal, Windows-1252 range")
        << "&lt;admin&gt; &amp; &quot;x&quot; &copy; &eacute; &#65;&#x42;&#X43; &#150;"
        << QStringLiteral("<admin> & \"x\" \u00a9 \u00e9 ABC \u2013");
    QTest::newRow("entities: unknown, unterminated and escaped ones stay")
        << "&bogus; &amp &amp;amp; &AMP;" << "&bogus; &amp &amp; &";
    // QTextDocument writes a NUL or U+FFFD here.
    QTest::newRow("entities: invalid code points leave nothing") << "a&#0;b &#xD800;c &#1114112;d" << "ab c d";
    QTest::newRow("non-breaking spaces are spaces, not collapsed") << "a&nbsp;&nbsp;b" << "a  b";

    QTest::newRow("head, title, style, script and comments leave nothing")
        << "<html><head><title>T</title><style>p{}</style><script>var a='<p>x</p>';</script></head>"
           "<body><!-- note --><p>shown</p></body></html>"
        << "shown";
    QTest::newRow("images leave nothing")
        << "<p><img src=a.png>Domain</p>logo<img src=b.png>text" << "Domain\nlogotext";

    QTest::newRow("unclosed tags")
        << "<p>Domain: a<p>Status: b<table><tr><td>x<td>y<tr><td>z</table>" << "Domain: a\nStatus: b\nx\ny\nz\n\n";
    QTest::newRow("tag soup") << "<b>bold<i>both</b>italic</i><p>x</b></div></span>y" << "boldbothitalic\nxy";
    // QTextDocument takes "< b and c >" for a tag.
    QTest::newRow("brackets that are no tags stay") << "<p>a < b and c > d</p><<>>" << "a < b and c > d\n<<>>";
    const QString letters = QStringLiteral("\u00d1and\u00fa \u2014 \u4f8b\u3048.jp \u2014 ")
                            + QStringLiteral("\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
    QTest::newRow("non-ASCII text") << QStringLiteral("<p>") + letters + QStringLiteral("</p>") << letters;
    QTest::newRow("empty page") << "" << "";
    QTest::newRow("markup only") << "<html><body><!-- nothing --></body></html>" << "";
}

void TestHtmlText::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(htmlToPlainText(html), text);
}

// Below 256 levels no more elements are made, but their text stays; past
// 16384 elements open at once the page is cut there. Everything before the
// cut comes through, and there is no recursion on the depth anywhere.
void TestHtmlText::deepNesting_data()
{
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("close");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("whole");
    QTest::newRow("div 200") << "<div>" << "</div>" << 200 << true;
    QTest::newRow("div 300") << "<div>" << "</div>" << 300 << true;
    QTest::newRow("div 5000") << "<div>" << "</div>" << 5000 << true;
    QTest::newRow("div 20000") << "<div>" << "</div>" << 20000 << false;
    QTest::newRow("table 60") << "<table><tr><td>" << "</td></tr></table>" << 60 << true;
    QTest::newRow("table 4000") << "<table><tr><td>" << "</td></tr></table>" << 4000 << true;
    QTest::newRow("table 4000, never closed") << "<table><tr><td>" << "" << 4000 << true;
    QTest::newRow("table 6000") << "<table><tr><td>" << "</td></tr></table>" << 6000 << false;
    QTest::newRow("inline 5000") << "<b>" << "</b>" << 5000 << true;
    QTest::newRow("list 3000") << "<ul><li>" << "</li></ul>" << 3000 << true;
}

void TestHtmlText::deepNesting()
{
    QFETCH(QString, open);
    QFETCH(QString, close);
    QFETCH(int, depth);
    QFETCH(bool, whole);
    const QString html = QStringLiteral("<p>before</p>") + open.repeated(depth) + QStringLiteral("deep")
                         + close.repeated(depth) + QStringLiteral("<p>after</p>");
    const QStringList lines = htmlToPlainText(html).split(QLatin1Char('\n'));
    bool cut = true;
    const QString text = htmlToPlainText(html, -1, &cut);
    QVERIFY(!cut);
    const QStringList kept = text.split(QLatin1Char('\n'));
    QCOMPARE(kept.first(), QStringLiteral("before"));
    QCOMPARE(text.contains(QStringLiteral("deep")), whole);
    QCOMPARE(text.contains(QStringLiteral("after")), whole);
    QVERIFY(!text.contains(QLatin1Char('<')));
}

// Pages that cost much per byte: the conversion stops at its time limit
// and keeps the text made by then; without a limit it goes to the end.
void TestHtmlText::timeLimit_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("cut");
    const QString paragraphs = QStringLiteral("<p>first</p>") + QString("<p>para ").repeated(200000)
                               + QStringLiteral("<p>last</p>");
    QTest::newRow("paragraphs, no time") << paragraphs << 0 << true;
    QTest::newRow("paragraphs, no limit") << paragraphs << -1 << false;
    const QString unmatched = QStringLiteral("<p>first</p>") + QString("<b>").repeated(16000)
                              + QString("</i>").repeated(20000) + QStringLiteral("<p>last</p>");
    QTest::newRow("end tags that close nothing, no time") << unmatched << 0 << true;
    QTest::newRow("short page, default limit") << QStringLiteral("<p>first</p><p>last</p>") << int(HtmlTextBudgetMs)
                                               << false;
}

void TestHtmlText::timeLimit()
{
    QFETCH(QString, html);
    QFETCH(int, budget);
    QFETCH(bool, cut);
    bool wasCut = !cut;
    const QString text = htmlToPlainText(html, budget, &wasCut);
    QCOMPARE(wasCut, cut);
    QCOMPARE(text.endsWith(QStringLiteral("last")), !cut);
    if (cut) {
        // What a cut keeps is the start of the whole text.
        const QString whole = htmlToPlainText(html, -1);
        QVERIFY(whole.endsWith(QStringLiteral("last")));
        QVERIFY2(whole.startsWith(text), qPrintable(text.left(80)));
    } else {
        QVERIFY(text.startsWith(QStringLiteral("first")));
    }
}

// Whether a gateway's answer is taken as a page: a known element's tag in
// its first line, or a document start.
void TestHtmlText::looksLikeHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");
    QTest::newRow("paragraph") << "<p>Domain: a.example" << true;
    QTest::newRow("upper case, attributes, leading space") << "  <TABLE class=x><tr>" << true;
    QTest::newRow("empty element") << "Status:<br/>active" << true;
    QTest::newRow("end tag") << "a.example</b>" << true;
    QTest::newRow("doctype") << "<!DOCTYPE html>" << true;
    QTest::newRow("xml declaration") << "<?xml version=\"1.0\"?>" << true;
    QTest::newRow("plain text") << "Domain: a.example\nStatus: ok" << false;
    QTest::newRow("less-than in text") << "5 < 6 and 7 > 3" << false;
    QTest::newRow("mail address in brackets") << "Contact: <hostmaster@a.example>" << false;
    QTest::newRow("made-up element") << "<registrant>A</registrant>" << false;
    QTest::newRow("tag only on a later line") << "Domain: a.example\n<p>later" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHtmlText::looksLikeHtml()
{
    QFETCH(QString, text);
    QFETCH(bool, html);
    QCOMPARE(::looksLikeHtml(text), html);
}

void TestHtmlText::normalizedFragment_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("result table")
        << "<table class=\"result\">\n<tr><td>Domain:</td><td>a.example</td></tr>\n"
           "<tr><td>Status:</td><td>active</td></tr>\n</table>"
        << "<html><body><table class=\"result\">\n<tr><td>Domain:</td><td>a.example</td></tr>\n"
           "<tr><td>Status:</td><td>active</td></tr>\n</table></body></html>"
        << "\nDomain:\na.example\nStatus:\nactive\n";
    QTest::newRow("unclosed cells and rows are closed")
        << "<table><tr><th>Name<th>Value<tr><td>x &amp; y<td colspan=2>wide"
        << "<html><body><table><tr><th>Name</th><th>Value</th></tr><tr><td>x &amp; y</td>"
           "<td colspan=\"2\">wide</td></tr></table></body></html>"
        << "\nName\nValue\n\nx & y\nwide\n";
    QTest::newRow("cut off in the middle of a tag")
        << "<table><tr><td>a</td></tr></tab" << "<html><body><table><tr><td>a</td></tr></table></body></html>"
        << "\na\n";
    QTest::newRow("letters stay letters, markup characters stay escaped")
        << QStringLiteral("<table><tr><td>caf\u00e9 &lt;b&gt;</td></tr></table>")
        << QStringLiteral("<html><body><table><tr><td>caf\u00e9 &lt;b&gt;</td></tr></table></body></html>")
        << QStringLiteral("\ncaf\u00e9 <b>\n");
    QTest::newRow("empty") << "" << "<html><body></body></html>" << "";
}

void TestHtmlText::normalizedFragment()
{
    QFETCH(QString, fragment);
    QFETCH(QString, html);
    QFETCH(QString, text);
    const QString normalized = normalizedHtmlFragment(fragment);
    QCOMPARE(normalized, html);
    QCOMPARE(htmlToPlainText(normalized), text);
}

void TestHtmlText::stripTags_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("tags go, entities stay") << "<b>example</b> &amp; co" << "example &amp; co";
    QTest::newRow("tag across lines") << "a <span\nclass=\"x\">b</span>\nc" << "a b\nc";
    QTest::newRow("comment and script tags, not their text") << "<!-- c --><script>x</script>y" << "xy";
    QTest::newRow("bracket without an end stays") << "a < b" << "a < b";
    QTest::newRow("brackets around text go") << "a < b > c" << "a  c";
}

void TestHtmlText::stripTags()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(::stripTags(html), text);
}

void TestHtmlText::decodeEntities_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("no entity") << "plain text" << "plain text";
    QTest::newRow("basic named") << "&amp; &lt; &gt; &quot; &apos;" << "& < > \" '";
    QTest::newRow("HTML 4 named") << "&copy; &eacute; &euro; &nbsp;" << QStringLiteral("\u00a9 \u00e9 \u20ac \u00a0");
    QTest::newRow("upper-case basic names") << "&AMP; &LT; &GT; &QUOT; &COPY;" << "& < > \" &COPY;";
    QTest::newRow("decimal and hexadecimal") << "&#65;&#x42;&#X43;&#x1F600;" << QStringLiteral("ABC\U0001F600");
    QTest::newRow("Windows-1252 range") << "&#150;&#x80;&#129;" << QStringLiteral("\u2013\u20ac\u0081");
    QTest::newRow("decoded once") << "&amp;lt;" << "&lt;";
    QTest::newRow("invalid stay as written")
        << "&#0; &#xD800; &#1114112; &#12345678; &#; &#x; &#12a; &bogus; &amp &; a & b"
        << "&#0; &#xD800; &#1114112; &#12345678; &#; &#x; &#12a; &bogus; &amp &; a & b";
    QTest::newRow("non-ASCII name") << QStringLiteral("&\u00e9;") << QStringLiteral("&\u00e9;");
    QTest::newRow("semicolon far away")
        << "&amp and a long way to go before this one;" << "&amp and a long way to go before this one;";
}

void TestHtmlText::decodeEntities()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(decodeHtmlEntities(text), decoded);
}

QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
