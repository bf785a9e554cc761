#include <QApplication>
#include <QTextDocument>
#include <QtTest>

#include "engine/htmltext.h"

// Gateway pages used to be read through QTextDocument; htmlToPlainText must
// give users the same text. The pages in gatewaypages/ are the kinds whois
// gateways serve.

namespace {

// A page as the transport hands it over: its lines joined by "\n", so
// without a line end after the last one.
QString page(const QString &name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("gatewaypages/") + name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test page %s", qPrintable(name));
    QString html = QString::fromUtf8(file.readAll());
    html.chop(html.endsWith(QLatin1Char('\n')) ? 1 : 0);
    return html;
}

// What the answer showed: QTextDocument's plain text without the placeholder
// of images (toPlainText() already turns non-breaking spaces into spaces).
QString qtText(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().remove(QChar::ObjectReplacementCharacter);
}

} // namespace

class TestHtmlTextVsQt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pages_data();
    void pages();
    void snippets_data();
    void snippets();
    void prestripFragments_data();
    void prestripFragments();
};

void TestHtmlTextVsQt::pages_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("pre block with a record") << page(QStringLiteral("pre-record.html"));
    QTest::newRow("table layout, label and value cells") << page(QStringLiteral("table-layout.html"));
    QTest::newRow("form, header, navigation, footer") << page(QStringLiteral("form.html"));
    QTest::newRow("lines broken by <br>, entities") << page(QStringLiteral("line-breaks.html"));
    QTest::newRow("white space after </html>") << page(QStringLiteral("table-layout.html")) + QStringLiteral("\n\n");
}

void TestHtmlTextVsQt::pages()
{
    QFETCH(QString, html);
    QCOMPARE(htmlToPlainText(html), qtText(html));
}

// The places where QTextDocument's layout is peculiar.
void TestHtmlTextVsQt::snippets_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("white space between paragraphs") << "<p>a</p>\n\n<p>b</p> <p>c</p>";
    QTest::newRow("div with text, div with elements") << "<div>a</div>b<div><b>c</b></div>d";
    QTest::newRow("empty paragraph and div") << "<p>a</p><p></p><div></div>b";
    QTest::newRow("comment eats the space after it") << "a<!-- x --> b";
    QTest::newRow("br around spaces") << "a <br> b<br><p>c</p>";
    QTest::newRow("pre line ends") << "<pre>\n\na\n\n</pre>b<pre>c</pre>";
    QTest::newRow("rule") << "<hr>x<p>a</p><hr><p>b</p>";
    QTest::newRow("list with text") << "<ul>Text<li>one<li>two</ul>after";
    QTest::newRow("script between blocks") << "<p>a</p><script>x</script>b";
    QTest::newRow("input without end") << "<p>a</p><input name=q><br>b";
    QTest::newRow("text before any element") << "No match for \"x\".<form><input name=q></form>";
    QTest::newRow("table: uneven rows, spans")
        << "<table><tr><td rowspan=2>a</td><td>b</td><td>c</td></tr><tr><td colspan=3>d</td></tr>"
           "<tr><td>e</td></tr></table>";
    QTest::newRow("table: caption and stray text")
        << "<table><caption>cap</caption><tr>stray<td>x</td>mid<td>y</td></tr></table>";
    QTest::newRow("table: cells without a table") << "<div><td>x</td>z<td>y</td></div>";
    QTest::newRow("table: nested, then a paragraph")
        << "<div><table><tr><td>a<table><tr><td>in</td></tr></table>b</td></tr></table></div> <p>c</p>";
    QTest::newRow("entities") << "&lt;a&gt; &AMP; &#150; &copy; &bogus; &amp x &nbsp;&nbsp;y";
}

void TestHtmlTextVsQt::snippets()
{
    QFETCH(QString, html);
    QCOMPARE(htmlToPlainText(html), qtText(html));
}

// What prestrip keeps and the page-to-text step makes of it: QTextDocument
// normalised the matched part with toHtml() and read that back.
void TestHtmlTextVsQt::prestripFragments_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::newRow("result table") << page(QStringLiteral("result-table.html"));
    QTest::newRow("unclosed cells and rows") << "<table><tr><th>Name<th>Value<tr><td>x &amp; y<td colspan=2>wide";
    QTest::newRow("table cut off at the end") << "<table><tr><td>Domain:</td><td>a.example</td></tr><tr><td>St";
    QTest::newRow("nested tables") << "<table><tr><td><table><tr><td>in</td><td>side</td></tr></table></td>"
                                      "<td>out</td></tr></table>";
}

void TestHtmlTextVsQt::prestripFragments()
{
    QFETCH(QString, fragment);
    QTextDocument doc;
    doc.setHtml(fragment);
    QCOMPARE(htmlToPlainText(normalizedHtmlFragment(fragment)), qtText(doc.toHtml()));
}

QTEST_MAIN(TestHtmlTextVsQt)
#include "tst_htmltextvsqt.moc"
