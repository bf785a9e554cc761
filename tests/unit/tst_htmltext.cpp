/*
 * Tests the HTML helpers in engine/htmltext.h. htmlToPlainText is checked against layout rules,
 * very deep nesting and a time budget. looksLikeHtml, normalizedHtmlFragment, stripTags and
 * decodeHtmlEntities each get their own table. Every test is a _data table of input and expected
 * output, and its slot fetches one row and compares the result of a single call. htmlToPlainText
 * takes an optional budget in milliseconds (-1 means no limit) and an out flag that reports
 * whether the text was cut.
 */
#include <QtTest>

#include "engine/htmltext.h"

// The expected texts are what a reader of the page wants: a line per block,
// line break or table row, cells of a row joined by a tab (the rules are in
// htmltext.h). tests/gui/tst_htmltextvsqt.cpp checks on whole pages that no
// text is lost or added against QTextDocument, which used to show them.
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

// Each row is one input page and the exact text expected, line ends written as "\n" and cell joins
// as "\t".
void TestHtmlText::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // Runs of blanks, tabs and line ends collapse to one space, and blanks at the start and end of
    // a block are dropped.
    QTest::newRow("paragraphs, white space collapsed")
        << "<p>  Domain:\n\t a.example</p><p>Status: active</p>" << "Domain: a.example\nStatus: active";
    // "<br>" and "<br/>" act alike, and a space at the start of the new line is dropped.
    QTest::newRow("br breaks the line, space after it goes")
        << "Status: active<br>Expires: 2030-01-01<br/> Registrar: X"
        << "Status: active\nExpires: 2030-01-01\nRegistrar: X";
    // A break followed by a block start gives one line end, not two.
    QTest::newRow("br before a paragraph ends the line once") << "a<br><p>b</p>" << "a\nb";
    // Between two blocks a break adds exactly one empty line.
    QTest::newRow("br between paragraphs leaves an empty line") << "<p>a</p><br><p>b</p>" << "a\n\nb";
    // Repeated breaks and rules still leave only one empty line: four breaks between a and b, and
    // two rules plus a break before c, each give "\n\n".
    QTest::newRow("no more than one empty line") << "a<br><br><br><br>b<hr><hr><br>c" << "a\n\nb\n\nc";
    // A rule leaves an empty line before the next text, as "two\n\nend" shows.
    QTest::newRow("heading, list items, rule")
        << "<h1>Whois</h1><ul><li>one</li><li>two</li></ul><hr>end" << "Whois\none\ntwo\n\nend";
    QTest::newRow("definition list, blockquote, center")
        << "<dl><dt>Domain</dt><dd>a.example</dd></dl><blockquote>q</blockquote><center>c</center>"
        << "Domain\na.example\nq\nc";
    // Text placed straight inside a list, before its first item, becomes a line of its own.
    QTest::newRow("text right after <ul> is a line") << "<ul>Text<li>one</ul>after" << "Text\none\nafter";
    QTest::newRow("sections of a page are blocks")
        << "<header>h</header><nav>n</nav><main><article>a<section>s</section></article><aside>x</aside></main>"
           "<address>ad</address><footer>f</footer>"
        << "h\nn\na\ns\nx\nad\nf";
    // Blocks that close together end the line only once, and text that is only white space between
    // blocks leaves nothing.
    QTest::newRow("nested blocks end one line") << "<div><div><p>a</p></div></div>\n<div> <b>b</b> </div>" << "a\nb";
    QTest::newRow("div ends its line") << "<div>a</div>b<div><b>c</b></div>d" << "a\nb\nc\nd";
    QTest::newRow("white space between blocks leaves nothing") << "<p>a</p>\n\n<p>b</p> <p> c </p>" << "a\nb\nc";
    // Spaces at the edges of inline elements merge with their neighbours into one. Where the
    // source has no space, as between c and d, none is added.
    QTest::newRow("spaces across inline elements") << "a <b> b </b> <i>c</i>d" << "a b cd";
    // Inputs and select options give no text. The label and button text join with one space, and
    // the form ends its line.
    QTest::newRow("form: a line, its choices left out")
        << "<form><label>Search:</label> <input name=q> <select><option>IP</option><option>AS</option></select>"
           "<button>Go</button></form>after"
        << "Search: Go\nafter";

    QTest::newRow("table: a row a line, cells joined by a tab")
        << "<table><tr><td>Domain:</td><td>a.example</td></tr></table>" << "Domain:\ta.example";
    // A row shorter than the others is not padded with tabs.
    QTest::newRow("table: short row, no padding")
        << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>" << "a\tb\nc";
    // Traced: row one has "", "b", "" and gives "\tb", because the last tab is dropped. Row two's
    // blank cell counts as empty, so it gives "c". Row three has only an empty cell and adds no
    // line at all before "x".
    QTest::newRow("table: empty cells keep their tab, except at the end of the row")
        << "<table><tr><td></td><td>b</td><td></td></tr><tr><td>c</td><td> </td></tr><tr><td></td></tr></table>x"
        << "\tb\nc\nx";
    // Spans add no extra tabs. The rowspan cell does not carry into the next row, and the colspan
    // row gives just "c".
    QTest::newRow("table: colspan, rowspan, th")
        << "<table><tr><th>h</th><th>i</th></tr><tr><td rowspan=2>a</td><td>b</td></tr><tr><td colspan=2>c</td></tr>"
           "</table>"
        << "h\ti\na\tb\nc";
    // Paragraphs and divs inside cells do not break the row, and white space after a cell's block
    // is dropped.
    QTest::newRow("table: blocks in a cell stay on the row's line")
        << "<table><tr><td><p>Domain:</p></td><td><div><b>a.example</b></div>\n</td></tr></table>"
        << "Domain:\ta.example";
    // A break inside a cell ends the line, and the next cell continues after "Street 1". A break
    // at the very end of a cell adds nothing.
    QTest::newRow("table: a break in a cell ends the line, one at its end does not")
        << "<table><tr><td>Holder:<br></td><td>A<br>Street 1<br></td><td>x</td></tr></table>"
        << "Holder:\tA\nStreet 1\tx";
    // A table nested after text starts new lines. Text after the nested table goes back into the
    // outer cell, which is then joined to "b" by a tab.
    QTest::newRow("table: nested in a cell")
        << "<table><tr><td>pre<table><tr><td>in</td><td>side</td></tr></table>post</td><td>b</td></tr></table>"
        << "pre\nin\tside\npost\tb";
    // A table nested at the very start of a cell joins the outer row, so its cells sit between the
    // outer tabs. An empty nested table still keeps its tab slot, giving "C\t\tD".
    QTest::newRow("table: nested at the start of a cell")
        << "<table><tr><td>A</td><td><table><tr><td>in</td><td>side</td></tr></table></td><td>B</td></tr>"
           "<tr><td>C</td><td><table><tr><td></td></tr></table></td><td>D</td></tr></table>"
        << "A\tin\tside\tB\nC\t\tD";
    // A caption is a line of its own. thead and tbody rows are laid out like plain rows.
    QTest::newRow("table: thead, tbody, caption")
        << "<table><caption>cap</caption><thead><tr><th>k</th><th>v</th></tr></thead>"
           "<tbody><tr><td>1</td><td>2</td></tr></tbody></table>"
        << "cap\nk\tv\n1\t2";
    // A table is a block, so the text before and after it sits on separate lines.
    QTest::newRow("table: after text, before text") << "x<table><tr><td>a</td></tr></table>y" << "x\na\ny";
    // QTextDocument dropped text between a row and its cells; browsers show it.
    QTest::newRow("table: text between a row and its cells stays")
        << "<table><tr>stray<td>x</td>mid<td>y</td></tr></table>" << "stray\nx mid\ty";
    // Cells outside any row or table are still joined by a tab.
    QTest::newRow("table: cells without a row or table") << "<div><td>x</td>z<td>y</td></div>" << "x z\ty";
    // Even an empty table ends the line around it.
    QTest::newRow("table: without rows ends the line") << "a<table></table>b" << "a\nb";

    // Inside pre, blanks and line ends are kept. The final "\n\n" before "</pre>" leaves one empty
    // line ahead of "after".
    QTest::newRow("pre: lines and spaces kept, first line end dropped")
        << "Record:<pre>\ndomain:   A.EXAMPLE\n  status: ok\n\n</pre>after"
        << "Record:\ndomain:   A.EXAMPLE\n  status: ok\n\nafter";
    // The dropped first line end may be "\r\n": one line end is removed, and the second becomes
    // the empty line.
    QTest::newRow("pre: first line end dropped after CR too") << "x<pre>\r\n\r\na</pre>" << "x\n\na";
    // Traced: every "\r" is removed, so "\r\n" becomes "\n" and the lone "\r" joins c and d into
    // "cd". The four line ends after b shrink to one empty line.
    QTest::newRow("pre: carriage returns dropped") << "<pre>a\r\nb\r\n\r\n\r\n\r\nc\rd</pre>" << "a\nb\n\ncd";
    QTest::newRow("pre: one empty line at most") << "x<pre>a\n\n\n\nb\n</pre>y" << "x\na\n\nb\ny";
    // Tags inside pre are still read as markup: the bold tags vanish while the indentation stays.
    QTest::newRow("pre: markup inside still counts") << "<pre>a <b>b</b>\n  c</pre>" << "a b\n  c";
    // (libxml2 reads tags in <xmp> and <plaintext>, browsers do not.)
    QTest::newRow("textarea, xmp and plaintext keep their white space")
        << "<textarea>  a\n   b</textarea><xmp>  <b>x</b>  </xmp><plaintext>  <i>y"
        << "  a\n   b\n  x  \n  y";

    // "&#150;" lies in the 128-159 range and comes out as U+2013, not as code point 150.
    QTest::newRow("entities: named, decimal, hexadecimal, Windows-1252 range")
        << "&lt;admin&gt; &amp; &quot;x&quot; &copy; &eacute; &#65;&#x42;&#X43; &#150;"
        << QStringLiteral("<admin> & \"x\" \u00a9 \u00e9 ABC \u2013");
    // An entity with no semicolon, an unknown name and a doubly escaped entity stay as written.
    // Each is decoded at most once, and the upper-case "&AMP;" is recognised.
    QTest::newRow("entities: unknown, unterminated and escaped ones stay")
        << "&bogus; &amp &amp;amp; &AMP;" << "&bogus; &amp &amp; &";
    // Zero, a surrogate and a value past the Unicode maximum produce no character here, whereas
    // decodeHtmlEntities keeps them as written.
    QTest::newRow("entities: invalid code points leave nothing") << "a&#0;b &#xD800;c &#1114112;d" << "ab c d";
    // Non-breaking spaces turn into ordinary spaces but are not collapsed with each other.
    QTest::newRow("non-breaking spaces are spaces, not collapsed") << "a&nbsp;&nbsp;b" << "a  b";

    // Head content, scripts, styles, templates and comments are dropped wherever they appear, even
    // a title inside body.
    QTest::newRow("head, title, style, script, template and comments leave nothing")
        << "<html><head><title>T</title><style>p{}</style><script>var a='<p>x</p>';</script></head>"
           "<body><!-- note --><p>shown</p><script>document.write('<p>no</p>')</script>"
           "<template><p>later</p></template><title>T2</title></body></html>"
        << "shown";
    // noscript content is shown as a normal block.
    QTest::newRow("noscript is what a reader without scripts gets")
        << "<p>a</p><noscript>Please enable JavaScript.</noscript>" << "a\nPlease enable JavaScript.";
    // Images add neither text nor a space, so "logo" and "text" join.
    QTest::newRow("images leave nothing")
        << "<p><img src=a.png>Domain</p>logo<img src=b.png>text" << "Domain\nlogotext";

    // An unclosed p is closed by the next one, and unclosed cells and rows are closed by the next
    // cell, row or table end.
    QTest::newRow("unclosed tags")
        << "<p>Domain: a<p>Status: b<table><tr><td>x<td>y<tr><td>z</table>" << "Domain: a\nStatus: b\nx\ty\nz";
    // Misnested and stray end tags lose no text, and the text keeps its order.
    QTest::newRow("tag soup") << "<b>bold<i>both</b>italic</i><p>x</b></div></span>y" << "boldbothitalic\nxy";
    // A "<" or ">" that opens no tag stays in the text literally.
    QTest::newRow("brackets that are no tags stay") << "<p>a < b and c > d</p><<>>" << "a < b and c > d\n<<>>";
    // Non-ASCII letters from several scripts must pass through unchanged.
    const QString letters = QStringLiteral("\u00d1and\u00fa \u2014 \u4f8b\u3048.jp \u2014 ")
                            + QStringLiteral("\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
    QTest::newRow("non-ASCII text") << QStringLiteral("<p>") + letters + QStringLiteral("</p>") << letters;
    QTest::newRow("empty page") << "" << "";
    // A page made only of markup, blank paragraphs, breaks and rules gives an empty text, not
    // empty lines.
    QTest::newRow("markup only") << "<html><body><!-- nothing --><p> </p><br><hr></body></html>" << "";
}

// Uses the call's default budget and cut flag.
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
    // Each row repeats open depth times around "deep", then repeats close, between "before" and
    // "after" paragraphs. whole says whether the text survives past the deep part. The limits
    // count open elements, not repeats: a table repeat opens three, so 4000 gives 12000 and is
    // kept, while 6000 gives 18000 and goes past 16384. Divs count one each, so 20000 goes past it
    // too.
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
    // The same 12000 open elements with no end tags at all: the page is still kept whole.
    QTest::newRow("table 4000, never closed") << "<table><tr><td>" << "" << 4000 << true;
    QTest::newRow("table 6000") << "<table><tr><td>" << "</td></tr></table>" << 6000 << false;
    QTest::newRow("inline 5000") << "<b>" << "</b>" << 5000 << true;
    // Each list repeat opens two elements, so 3000 repeats give 6000 and stay under the cut.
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
    // Seeded true so that the call has to clear it. Cutting for depth is not reported as a cut,
    // which is only for the time budget, called here with no limit.
    bool cut = true;
    const QString text = htmlToPlainText(html, -1, &cut);
    QVERIFY(!cut);
    const QStringList kept = text.split(QLatin1Char('\n'));
    // Even a cut page starts with the text that came before the deep part.
    QCOMPARE(kept.first(), QStringLiteral("before"));
    QCOMPARE(text.contains(QStringLiteral("deep")), whole);
    QCOMPARE(text.contains(QStringLiteral("after")), whole);
    // A cut in the middle of the markup must not leak any tag text.
    QVERIFY(!text.contains(QLatin1Char('<')));
}

// Pages that cost much per byte: the conversion stops at its time limit
// and keeps the text made by then; without a limit it goes to the end.
void TestHtmlText::timeLimit_data()
{
    // budget is in milliseconds: 0 allows no time, -1 means no limit. cut is whether the
    // conversion stopped early.
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("cut");
    // 200000 unclosed paragraphs, each closed by the next one, give a long page of blocks.
    const QString paragraphs = QStringLiteral("<p>first</p>") + QString("<p>para ").repeated(200000)
                               + QStringLiteral("<p>last</p>");
    QTest::newRow("paragraphs, no time") << paragraphs << 0 << true;
    QTest::newRow("paragraphs, no limit") << paragraphs << -1 << false;
    // 16000 bold elements stay open while 20000 italic end tags match nothing, so the cost comes
    // from end tags that close nothing.
    const QString unmatched = QStringLiteral("<p>first</p>") + QString("<b>").repeated(16000)
                              + QString("</i>").repeated(20000) + QStringLiteral("<p>last</p>");
    QTest::newRow("end tags that close nothing, no time") << unmatched << 0 << true;
    // HtmlTextBudgetMs is the default limit, and a two-paragraph page finishes well within it.
    QTest::newRow("short page, default limit") << QStringLiteral("<p>first</p><p>last</p>") << int(HtmlTextBudgetMs)
                                               << false;
}

void TestHtmlText::timeLimit()
{
    QFETCH(QString, html);
    QFETCH(int, budget);
    QFETCH(bool, cut);
    // Seeded with the opposite of the expected value, so the call must write the flag whichever
    // way it goes.
    bool wasCut = !cut;
    const QString text = htmlToPlainText(html, budget, &wasCut);
    QCOMPARE(wasCut, cut);
    // The last paragraph is in the text exactly when the conversion was not cut.
    QCOMPARE(text.endsWith(QStringLiteral("last")), !cut);
    if (cut) {
        // What a cut keeps is the start of the whole text.
        const QString whole = htmlToPlainText(html, -1);
        QVERIFY(whole.endsWith(QStringLiteral("last")));
        // On failure, the first 80 characters of the cut text are printed.
        QVERIFY2(whole.startsWith(text), qPrintable(text.left(80)));
    } else {
        QVERIFY(text.startsWith(QStringLiteral("first")));
    }
}

// Whether a gateway's answer is taken as a page: a known element's tag in
// its first line, or a document start.
void TestHtmlText::looksLikeHtml_data()
{
    // Only a known element's tag or a document start counts. A "<" on its own, a bracketed address
    // or an unknown element does not.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");
    QTest::newRow("paragraph") << "<p>Domain: a.example" << true;
    // Case, attributes and leading blanks do not matter.
    QTest::newRow("upper case, attributes, leading space") << "  <TABLE class=x><tr>" << true;
    QTest::newRow("empty element") << "Status:<br/>active" << true;
    QTest::newRow("end tag") << "a.example</b>" << true;
    QTest::newRow("doctype") << "<!DOCTYPE html>" << true;
    QTest::newRow("xml declaration") << "<?xml version=\"1.0\"?>" << true;
    QTest::newRow("plain text") << "Domain: a.example\nStatus: ok" << false;
    QTest::newRow("less-than in text") << "5 < 6 and 7 > 3" << false;
    // Angle brackets around an address are not taken as a tag.
    QTest::newRow("mail address in brackets") << "Contact: <hostmaster@a.example>" << false;
    QTest::newRow("made-up element") << "<registrant>A</registrant>" << false;
    // Only the first line is looked at, so a tag on the second line is ignored.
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
    // normalizedHtmlFragment wraps the fragment in html and body. It closes every open element and
    // quotes attribute values, so colspan=2 becomes colspan="2".
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("result table")
        << "<table class=\"result\">\n<tr><td>Domain:</td><td>a.example</td></tr>\n"
           "<tr><td>Status:</td><td>active</td></tr>\n</table>"
        << "<html><body><table class=\"result\">\n<tr><td>Domain:</td><td>a.example</td></tr>\n"
           "<tr><td>Status:</td><td>active</td></tr>\n</table></body></html>"
        << "Domain:\ta.example\nStatus:\tactive";
    QTest::newRow("unclosed cells and rows are closed")
        << "<table><tr><th>Name<th>Value<tr><td>x &amp; y<td colspan=2>wide"
        << "<html><body><table><tr><th>Name</th><th>Value</th></tr><tr><td>x &amp; y</td>"
           "<td colspan=\"2\">wide</td></tr></table></body></html>"
        << "Name\tValue\nx & y\twide";
    // A tag cut off at the end is dropped, and the table is closed properly instead.
    QTest::newRow("cut off in the middle of a tag")
        << "<table><tr><td>a</td></tr></tab" << "<html><body><table><tr><td>a</td></tr></table></body></html>"
        << "a";
    // Letters are written as characters, not entities, while escaped markup stays escaped and only
    // plain-text conversion turns it into "<b>".
    QTest::newRow("letters stay letters, markup characters stay escaped")
        << QStringLiteral("<table><tr><td>caf\u00e9 &lt;b&gt;</td></tr></table>")
        << QStringLiteral("<html><body><table><tr><td>caf\u00e9 &lt;b&gt;</td></tr></table></body></html>")
        << QStringLiteral("caf\u00e9 <b>");
    // An empty fragment still gives the html and body shell.
    QTest::newRow("empty") << "" << "<html><body></body></html>" << "";
}

void TestHtmlText::normalizedFragment()
{
    QFETCH(QString, fragment);
    QFETCH(QString, html);
    QFETCH(QString, text);
    const QString normalized = normalizedHtmlFragment(fragment);
    QCOMPARE(normalized, html);
    // The normalized page is converted as well, so it must read as the expected text.
    QCOMPARE(htmlToPlainText(normalized), text);
}

void TestHtmlText::stripTags_data()
{
    // stripTags removes every run from "<" to the next ">", across lines too. Entities stay
    // undecoded and white space is left as it is.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("tags go, entities stay") << "<b>example</b> &amp; co" << "example &amp; co";
    QTest::newRow("tag across lines") << "a <span\nclass=\"x\">b</span>\nc" << "a b\nc";
    // The comment goes as one tag because its text sits inside the brackets. The script's tags go
    // while its text "x" stays.
    QTest::newRow("comment and script tags, not their text") << "<!-- c --><script>x</script>y" << "xy";
    QTest::newRow("bracket without an end stays") << "a < b" << "a < b";
    // The run from "<" to ">" goes with its inner text, leaving the two spaces on either side, so
    // "a  c" has two blanks.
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
    // decodeHtmlEntities only swaps entities for characters; everything else stays byte for byte.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("no entity") << "plain text" << "plain text";
    QTest::newRow("basic named") << "&amp; &lt; &gt; &quot; &apos;" << "& < > \" '";
    QTest::newRow("HTML 4 named") << "&copy; &eacute; &euro; &nbsp;" << QStringLiteral("\u00a9 \u00e9 \u20ac \u00a0");
    // Upper-case spelling is accepted for the basic names only, so "&COPY;" stays.
    QTest::newRow("upper-case basic names") << "&AMP; &LT; &GT; &QUOT; &COPY;" << "& < > \" &COPY;";
    // Upper- and lower-case x both mark hexadecimal, and a code point above U+FFFF is produced as
    // one character.
    QTest::newRow("decimal and hexadecimal") << "&#65;&#x42;&#X43;&#x1F600;" << QStringLiteral("ABC\U0001F600");
    // "&#150;" and "&#x80;" come out as other code points, while "&#129;" comes out as U+0081.
    QTest::newRow("Windows-1252 range") << "&#150;&#x80;&#129;" << QStringLiteral("\u2013\u20ac\u0081");
    // The output is not decoded again, so "&amp;lt;" stops at "&lt;".
    QTest::newRow("decoded once") << "&amp;lt;" << "&lt;";
    // Unlike htmlToPlainText, invalid numbers, empty numeric forms, missing semicolons and a lone
    // "&" are all kept as written.
    QTest::newRow("invalid stay as written")
        << "&#0; &#xD800; &#1114112; &#12345678; &#; &#x; &#12a; &bogus; &amp &; a & b"
        << "&#0; &#xD800; &#1114112; &#12345678; &#; &#x; &#12a; &bogus; &amp &; a & b";
    // Only ASCII names are recognised.
    QTest::newRow("non-ASCII name") << QStringLiteral("&\u00e9;") << QStringLiteral("&\u00e9;");
    // A semicolon many characters on is not taken as the end of the entity that starts at "&amp".
    QTest::newRow("semicolon far away")
        << "&amp and a long way to go before this one;" << "&amp and a long way to go before this one;";
}

// One call per row, compared as a whole string.
void TestHtmlText::decodeEntities()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(decodeHtmlEntities(text), decoded);
}

// Runs as a console test without a GUI application.
QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
