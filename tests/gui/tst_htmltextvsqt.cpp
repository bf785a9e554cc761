/*
 * Checks that htmlToPlainText keeps every non-blank character, in order, that QTextDocument's
 * plain text of the same HTML holds. Each slot takes its rows from the _data slot of the same
 * stem, which QtTest runs first. pages holds the output to an exact expected layout and also
 * compares its letters with QTextDocument's. snippets compares letters only. prestripFragments
 * first sends the input through normalizedHtmlFragment. The helpers page, letters and qtText sit
 * in an unnamed namespace and are shared by all three checks.
 */
#include <QApplication>
#include <QTextDocument>
#include <QtTest>

#include "engine/htmltext.h"

// Gateway pages used to be read through QTextDocument. htmlToPlainText lays
// them out for a reader instead (a line per block, a row's cells joined by
// tabs), but it must lose and add no text: with white space taken out, both
// give the same characters in the same order. The pages in gatewaypages/ are
// the kinds whois gateways serve.

namespace {

// A page as the transport hands it over: its lines joined by "\n", so
// without a line end after the last one.
QString page(const QString &name)
{
    // The folder comes from the TALLOWMERE_SOURCE_DIR environment variable; when it is unset the
    // string is empty and the path starts at "/tests", the file system root.
    QFile file(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/tests/gui/gatewaypages/") + name);
    // A missing page ends the whole process through qFatal, not just the one row.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test page %s", qPrintable(name));
    QString html = QString::fromUtf8(file.readAll());
    // Only one trailing line end is dropped: "a\nb\n" becomes "a\nb", while a file ending in
    // "\n\n" keeps one "\n"; chop(0) leaves a file without a final line end as it is.
    html.chop(html.endsWith(QLatin1Char('\n')) ? 1 : 0);
    return html;
}

// Text without its layout: white space taken out.
QString letters(QString text)
{
    // Example: "a b\n\tc" becomes "abc", so tabs versus line breaks and extra blank lines never
    // make two texts differ.
    text.remove(QRegularExpression(QStringLiteral("\\s+")));
    return text;
}

// What the answer showed: QTextDocument's plain text without the placeholder
// of images (toPlainText() already turns non-breaking spaces into spaces),
// and without a form's choices, which htmlToPlainText leaves out.
QString qtText(QString html)
{
    // The lazy .*? ends each match at the first "</select>", so two selects are removed one by one
    // and the text between them stays; DotMatchesEverythingOption lets a match run across line
    // ends, and \b keeps a longer tag name starting with "select" from matching.
    html.remove(QRegularExpression(QStringLiteral("<select\\b.*?</select>"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QTextDocument doc;
    doc.setHtml(html);
    // QTextDocument puts U+FFFC where an image stood; removing it keeps those placeholders out of
    // the comparison.
    return doc.toPlainText().remove(QChar::ObjectReplacementCharacter);
}

} // namespace

// Each slot is paired with its _data slot through QtTest's naming.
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

// Each row pairs a page with the exact text htmlToPlainText must return, tabs and blank lines
// included, so layout changes show here even when the letters stay the same.
void TestHtmlTextVsQt::pages_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    const QString record = QStringLiteral(
        "Whois record for EXAMPLE.COM\n"
        "   Domain Name: EXAMPLE.COM\n"
        "   Registrar WHOIS Server: whois.iana.org\n"
        "   Updated Date: 2024-08-14T07:01:34Z\n"
        "   Creation Date: 1995-08-14T04:00:00Z\n"
        "   Registrar: RESERVED-Internet Assigned Numbers Authority\n"
        "   Domain Status: clientDeleteProhibited https://icann.org/epp#clientDeleteProhibited\n"
        "   Name Server: A.IANA-SERVERS.NET\n"
        "   Name Server: B.IANA-SERVERS.NET\n"
        "   DNSSEC: signedDelegation\n"
        "\n"
        ">>> Last update of whois database: 2024-09-01T10:00:00Z <<<\n"
        "\n"
        "NOTICE: The expiration date displayed in this record is the date the\n"
        "registrar's sponsorship of the domain name registration in the registry is\n"
        "currently set to expire.\n"
        "New lookup | Help");
    // A row's cells are joined by tabs. A cell with several lines goes on over the following lines
    // without a leading tab, as the holder's address and the second name server show.
    const QString table = QStringLiteral("Domain name:\tnic.example\n"
                                         "Status:\tActive\n"
                                         "Holder:\tExample Holding S.A.\n"
                                         "Rue de l'Exemple 12\n"
                                         "1000 Bruxelles\n"
                                         "Name servers:\tns1.nic.example\t192.0.2.53\n"
                                         "ns2.nic.example\t2001:db8::53\n"
                                         "Registered:\t1998-05-04\n"
                                         "Data as of 2024-09-01 \u2013 \u00a9 Registry");
    const QString form = QStringLiteral("Example Network Information Centre\n"
                                        "Home\n"
                                        "WHOIS\n"
                                        "Contact\n"
                                        "Search:\n"
                                        "Result for 192.0.2.1\n"
                                        "inetnum: 192.0.2.0 - 192.0.2.255\n"
                                        "netname: TEST-NET-1\n"
                                        "descr: Documentation address block\n"
                                        "country: ZZ\n"
                                        "\n"
                                        "\u00a9 2024 Example NIC \u00b7 Terms of use");
    const QString lines = QStringLiteral("% This is the Example Registry WHOIS service.\n"
                                         "% Objects are returned in RPSL format.\n"
                                         "\n"
                                         "person:     J\u00f6rg M\u00fcller\n"
                                         "address:    Stra\u00dfe 1, 10115 Berlin\n"
                                         "e-mail:    <hostmaster@example.net>\n"
                                         "phone:     +49 30 1234567\n"
                                         "remarks:   \"Quoted\" & escaped \u2014 done.\n"
                                         "source:    EXAMPLE");
    QTest::newRow("pre block with a record") << page(QStringLiteral("pre-record.html")) << record;
    QTest::newRow("table layout, label and value cells") << page(QStringLiteral("table-layout.html")) << table;
    QTest::newRow("form, header, navigation, footer") << page(QStringLiteral("form.html")) << form;
    QTest::newRow("lines broken by <br>, entities") << page(QStringLiteral("line-breaks.html")) << lines;
    // page() has already dropped one line end; the two added here stay in the input and must add
    // nothing to the output, which is the same table text.
    QTest::newRow("white space after </html>") << page(QStringLiteral("table-layout.html")) + QStringLiteral("\n\n")
                                               << table;
}

void TestHtmlTextVsQt::pages()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    // The exact layout is checked first, then the letters against QTextDocument. The second check
    // still catches lost or added characters if the expected text is ever edited to match a wrong
    // output.
    const QString got = htmlToPlainText(html);
    QCOMPARE(got, text);
    QCOMPARE(letters(got), letters(qtText(html)));
}

// The places where QTextDocument's layout is peculiar.
void TestHtmlTextVsQt::snippets_data()
{
    // There is only an html column: the expected side is computed from QTextDocument at run time.
    QTest::addColumn<QString>("html");
    QTest::newRow("white space between paragraphs") << "<p>a</p>\n\n<p>b</p> <p>c</p>";
    QTest::newRow("div with text, div with elements") << "<div>a</div>b<div><b>c</b></div>d";
    QTest::newRow("empty paragraph and div") << "<p>a</p><p></p><div></div>b";
    QTest::newRow("comment eats the space after it") << "a<!-- x --> b";
    QTest::newRow("br around spaces") << "a <br> b<br><p>c</p>";
    QTest::newRow("pre line ends") << "<pre>\n\na\n\n</pre>b<pre>c</pre>";
    QTest::newRow("rule") << "<hr>x<p>a</p><hr><p>b</p>";
    QTest::newRow("list with text") << "<ul>Text<li>one<li>two</ul>after";
    QTest::newRow("form with choices") << "<form>Type: <select><option>IP</option></select> <b>x</b></form>";
    QTest::newRow("script between blocks") << "<p>a</p><script>x</script>b";
    QTest::newRow("input without end") << "<p>a</p><input name=q><br>b";
    QTest::newRow("text before any element") << "No match for \"x\".<form><input name=q></form>";
    QTest::newRow("table: uneven rows, spans")
        << "<table><tr><td rowspan=2>a</td><td>b</td><td>c</td></tr><tr><td colspan=3>d</td></tr>"
           "<tr><td>e</td></tr></table>";
    QTest::newRow("table: caption and text between cells")
        << "<table><caption>cap</caption><tr><td>x</td>mid<td>y</td></tr></table>";
    QTest::newRow("table: cells without a table") << "<div><td>x</td>z<td>y</td></div>";
    QTest::newRow("table: nested, then a paragraph")
        << "<div><table><tr><td>a<table><tr><td>in</td></tr></table>b</td></tr></table></div> <p>c</p>";
    // Mixes escaped brackets, an upper-case name, a numeric reference, a named one, an unknown
    // name, one without its semicolon and two non-breaking spaces; each must give the letters
    // QTextDocument gives.
    QTest::newRow("entities") << "&lt;a&gt; &AMP; &#150; &copy; &bogus; &amp x &nbsp;&nbsp;y";
}

void TestHtmlTextVsQt::snippets()
{
    QFETCH(QString, html);
    // Only letters are compared, because the line layout of these snippets is allowed to differ
    // from QTextDocument's.
    QCOMPARE(letters(htmlToPlainText(html)), letters(qtText(html)));
}

// What prestrip keeps and the page-to-text step makes of it: QTextDocument
// normalised the matched part with toHtml() and read that back.
void TestHtmlTextVsQt::prestripFragments_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::newRow("result table") << page(QStringLiteral("result-table.html"));
    // Rows and cells are never closed here, and the last cell spans two columns. The letters after
    // normalizedHtmlFragment must still match QTextDocument's parse.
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
    // doc is used only to get its toHtml() output; qtText then builds a second QTextDocument from
    // that output, so the right side has been parsed twice.
    QCOMPARE(letters(htmlToPlainText(normalizedHtmlFragment(fragment))), letters(qtText(doc.toHtml())));
}

// QTEST_MAIN creates the application object the text layout needs, then runs the private slots in
// the order they are declared.
QTEST_MAIN(TestHtmlTextVsQt)
#include "tst_htmltextvsqt.moc"
