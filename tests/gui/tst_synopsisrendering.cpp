// The synopsis' values turned into the HTML of its sections: the texts and
// links the Synopsis tab shows, with every server text escaped.

#include <QtTest>

#include "gui/synopsis/synopsisrendering.h"
#include "support/testsettings.h"

// Registering these types lets QTest::addColumn and QFETCH carry them as whole values in the
// data-driven rows below.
Q_DECLARE_METATYPE(SynopsisHostRecord)
Q_DECLARE_METATYPE(SynopsisAddress)
Q_DECLARE_METATYPE(SynopsisTable)

namespace {

// Sets only the four fields a test names; every other field keeps its default, so "nothing known"
// below depends on empty prefix, origin AS and organisation.
SynopsisAddress address(const QString &text, const QString &prefix = QString(), const QString &originAs = QString(),
                        const QString &organisation = QString())
{
    SynopsisAddress a;
    a.address = text;
    a.prefix = prefix;
    a.originAsText = originAs;
    a.organisation = organisation;
    return a;
}

// Weight and port default to 0 and the lookup state to its default, so only server rows need to
// pass them.
SynopsisTableRow row(const QString &name, const QString &addr, quint16 priority, quint16 weight = 0, quint16 port = 0)
{
    SynopsisTableRow r;
    r.name = name;
    r.address = addr;
    r.priority = priority;
    r.weight = weight;
    r.port = port;
    return r;
}

// Opening tag of the tables that tableHtml and locationHtml produce; dnsHtml opens its own table
// with DnsOpen instead.
const QString TableOpen = QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
const QString DnsOpen = QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">");

}

// Each test compares the exact HTML string that a SynopsisRendering function returns, so any
// change to markup, spacing or wording makes it fail.
class tst_SynopsisRendering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    // The servers flag switches from MX wording to SRV wording and adds the weight and port
    // columns; shownRow is the index of the row on display.
    void tables_data()
    {
        QTest::addColumn<SynopsisTable>("table");
        QTest::addColumn<bool>("servers");
        QTest::addColumn<int>("shownRow");
        QTest::addColumn<QString>("expected");

        SynopsisTable mail;
        mail.subject = QStringLiteral("user@mail.example");
        mail.domain = QStringLiteral("mail.example");
        mail.analysedHost = QStringLiteral("mx1.mail.example");
        // Rows stay in the order given (preference 20 before 10) and are not sorted; the header
        // names analysedHost, not the lowest preference.
        mail.rows << row("mx2.mail.example", "192.0.2.2", 20) << row("mx1.mail.example", "192.0.2.1", 10);
        // A timed-out row reads "unknown (lookup timed out)" in its address cell, whether that
        // cell is linked or plain.
        mail.rows[0].lookup = SynopsisTableRow::Lookup::TimedOut;
        const QString mailHead =
            "Multiple mail exchangers were found for the e-mail address <b>user@mail.example</b>. All the records "
            "will be listed below, but only the mail exchanger with the highest preference (<b>mx1.mail.example</b>) "
            "will be used for the analysis.<i><br />Mail Exchangers (DNS MX records) for <b>mail.example</b>:</i>"
            + TableOpen
            + "<tr><td><i><b>Hostname</b></i></td><td><i><b>IP Address</b></i></td>"
              "<td><i><b>Preference<br />(lower = more specific)</b></i></td></tr>";
        // With row 1 shown, row 1 is plain italics and row 0 links both its cells to
        // changesynopsis with idx=0; the preference cell is never linked.
        QTest::newRow("mail, second row shown")
            << mail << false << 1
            << mailHead
                   + "<tr><td><a href=\"execscript.fun?name=changesynopsis&idx=0\">mx2.mail.example</a></td>"
                     "<td><a href=\"execscript.fun?name=changesynopsis&idx=0\">unknown (lookup timed out)</a></td>"
                     "<td><i>20</i></td></tr>"
                     "<tr><td><i>mx1.mail.example</i></td><td><i>192.0.2.1</i></td><td><i>10</i></td></tr></table>";
        // With row 0 shown the roles swap: row 0 is plain and row 1 carries idx=1 links.
        QTest::newRow("mail, first row shown")
            << mail << false << 0
            << mailHead
                   + "<tr><td><i>mx2.mail.example</i></td><td><i>unknown (lookup timed out)</i></td><td><i>20</i></td></tr>"
                     "<tr><td><a href=\"execscript.fun?name=changesynopsis&idx=1\">mx1.mail.example</a></td>"
                     "<td><a href=\"execscript.fun?name=changesynopsis&idx=1\">192.0.2.1</a></td>"
                     "<td><i>10</i></td></tr></table>";

        // With one row the header reads "One mail exchanger" and drops the sentence about which
        // record is used.
        SynopsisTable one;
        one.subject = QStringLiteral("a&b@x.example");
        one.domain = QStringLiteral("x.example");
        one.analysedHost = QStringLiteral("mx.x.example");
        // The hostname "<mx>" and the subject "a&b" come out escaped as &lt;mx&gt; and &amp;, and
        // a NotFound lookup shows plain "unknown".
        one.rows << row("<mx>", "", 5);
        one.rows[0].lookup = SynopsisTableRow::Lookup::NotFound;
        QTest::newRow("one exchanger, escaped, address unknown")
            << one << false << 0
            << "One mail exchanger was found for the e-mail address <b>a&amp;b@x.example</b>.<i><br />Mail "
               "Exchangers (DNS MX records) for <b>x.example</b>:</i>"
                   + TableOpen
                   + "<tr><td><i><b>Hostname</b></i></td><td><i><b>IP Address</b></i></td>"
                     "<td><i><b>Preference<br />(lower = more specific)</b></i></td></tr>"
                     "<tr><td><i>&lt;mx&gt;</i></td><td><i>unknown</i></td><td><i>5</i></td></tr></table>";

        SynopsisTable sip;
        sip.subject = QStringLiteral("alice@sip.example");
        sip.domain = QStringLiteral("sip.example");
        sip.analysedHost = QStringLiteral("192.0.2.61");
        // A row flagged as address-record-only shows "A-record only" in the priority, weight and
        // port cells instead of its zeros.
        SynopsisTableRow aOnly = row("192.0.2.61", "192.0.2.61", 0);
        aOnly.addressRecordOnly = true;
        sip.rows << aOnly << row("sipb.example", "192.0.2.62", 10, 60, 5060);
        QTest::newRow("servers, address-only row")
            << sip << true << 0
            << "Multiple servers were found for the address <b>alice@sip.example</b>. All the records will be listed "
               "below, but only the server with the highest preference (<b>192.0.2.61</b>) will be used for the "
               "analysis.<i><br />Servers (DNS SRV records) for <b>sip.example</b>:</i>"
                   + TableOpen
                   + "<tr><td><i><b>Hostname</b></i></td><td><i><b>IP Address</b></i></td>"
                     "<td><i><b>Priority<br />(lower = more specific)</b></i></td>"
                     "<td><i><b>Weight<br />(higher = more specific)</b></i></td><td><i><b>Port</b></i></td></tr>"
                     "<tr><td><i>192.0.2.61</i></td><td><i>192.0.2.61</i></td><td><i>A-record only</i></td>"
                     "<td><i>A-record only</i></td><td><i>A-record only</i></td></tr>"
                     "<tr><td><a href=\"execscript.fun?name=changesynopsis&idx=1\">sipb.example</a></td>"
                     "<td><a href=\"execscript.fun?name=changesynopsis&idx=1\">192.0.2.62</a></td>"
                     "<td><i>10</i></td><td><i>60</i></td><td><i>5060</i></td></tr></table>";
    }

    // The table, the servers flag and shownRow go to tableHtml unchanged; the rendering itself
    // chooses which row stays unlinked.
    void tables()
    {
        QFETCH(SynopsisTable, table);
        QFETCH(bool, servers);
        QFETCH(int, shownRow);
        QFETCH(QString, expected);
        QCOMPARE(SynopsisRendering::tableHtml(table, servers, shownRow), expected);
    }

    // addressIndex picks the address on display, which is plain; every other address links to
    // changedns with its own idx.
    void dns_data()
    {
        QTest::addColumn<SynopsisHostRecord>("record");
        QTest::addColumn<int>("addressIndex");
        QTest::addColumn<QString>("expected");

        SynopsisHostRecord three;
        three.dns = SynopsisHostRecord::Dns::Found;
        three.host = QStringLiteral("three.example");
        three.officialName = QStringLiteral("three.example");
        three.hasIpv4 = true;
        // Three addresses give the plural header, which names addresses[0] as the one used even
        // while index 1 is shown; each address ends with <br>.
        three.addresses << address("192.0.2.11") << address("192.0.2.12") << address("192.0.2.13");
        QTest::newRow("three addresses, second shown")
            << three << 1
            << "Multiple DNS address records were found for the hostname <b>three.example</b>. All the records will be "
               "listed below, but the first record (<b>192.0.2.11</b>) will be used for the analysis."
                   + DnsOpen
                   + "<tr><td><b><i>Forward DNS (A-records)</i></b></td><td><i>"
                     "<a href=\"execscript.fun?name=changedns&idx=0\">192.0.2.11</a><br>192.0.2.12<br>"
                     "<a href=\"execscript.fun?name=changedns&idx=2\">192.0.2.13</a><br></i></td></tr>"
                     "<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>three.example</i></td></tr></table>";

        SynopsisHostRecord dual;
        dual.dns = SynopsisHostRecord::Dns::Found;
        dual.host = QStringLiteral("a3.example");
        dual.officialName = QStringLiteral("multi.example");
        dual.aliases = QStringList{"a3.example", "a<2>.example"};
        // With both IPv4 and IPv6 flags set the forward row reads "A and AAAA records"; with one
        // address the header puts that address in brackets.
        dual.hasIpv4 = dual.hasIpv6 = true;
        dual.addresses << address("192.0.2.80");
        // Aliases are each wrapped in <i>, joined by <br> and escaped; the alias equal to the
        // queried host is still listed.
        QTest::newRow("A and AAAA, aliases escaped")
            << dual << 0
            << "One DNS address record was found for the hostname <b>a3.example</b> (<b>192.0.2.80</b>)." + DnsOpen
                   + "<tr><td><b><i>Forward DNS (A and AAAA records)</i></b></td><td><i>192.0.2.80<br></i></td></tr>"
                     "<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>multi.example</i></td></tr>"
                     "<tr><td><b><i>Alternate Names</i></b></td><td><i>a3.example</i><br><i>a&lt;2&gt;.example</i>"
                     "</td></tr></table>";

        // The copy keeps dual's host, names and address; clearing IPv4 gives "AAAA-records", and a
        // single alias gives the singular "Alternate Name".
        SynopsisHostRecord v6 = dual;
        v6.hasIpv4 = false;
        v6.aliases = QStringList{"alias.example"};
        QTest::newRow("AAAA only, one alias")
            << v6 << 0
            << "One DNS address record was found for the hostname <b>a3.example</b> (<b>192.0.2.80</b>)." + DnsOpen
                   + "<tr><td><b><i>Forward DNS (AAAA-records)</i></b></td><td><i>192.0.2.80<br></i></td></tr>"
                     "<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>multi.example</i></td></tr>"
                     "<tr><td><b><i>Alternate Name</i></b></td><td><i>alias.example</i></td></tr></table>";

        SynopsisHostRecord reverse;
        reverse.dns = SynopsisHostRecord::Dns::Found;
        reverse.host = QStringLiteral("192.0.2.40");
        // For an address query the output is the DNS table with only the PTR row: no header
        // sentence, no forward row, and no alias row because aliases is empty.
        reverse.addressQuery = true;
        reverse.officialName = QStringLiteral("named.example");
        reverse.addresses << address("192.0.2.40");
        QTest::newRow("address query: the reverse entry alone")
            << reverse << 0
            << DnsOpen + "<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>named.example</i></td></tr></table>";

        SynopsisHostRecord unresolved;
        unresolved.dns = SynopsisHostRecord::Dns::NotResolved;
        // Without a resolved record the output is only the escaped message, with no table around
        // it.
        unresolved.message = QStringLiteral("Your query for <x>&y did not resolve.");
        QTest::newRow("message, escaped") << unresolved << 0 << "Your query for &lt;x&gt;&amp;y did not resolve.";

        // Index 3 is past the three addresses, so dnsHtml returns an empty string instead of any
        // partial table.
        QTest::newRow("index out of range") << three << 3 << QString();
    }

    void dns()
    {
        QFETCH(SynopsisHostRecord, record);
        QFETCH(int, addressIndex);
        QFETCH(QString, expected);
        QCOMPARE(SynopsisRendering::dnsHtml(record, addressIndex), expected);
    }

    // Each address is fed to both routingHtml and interceptHtml so that the two sentences are
    // checked from the same values.
    void routingAndIntercept_data()
    {
        QTest::addColumn<SynopsisAddress>("value");
        QTest::addColumn<QString>("routing");
        QTest::addColumn<QString>("intercept");

        // Leading spaces from the reply are kept as written; neither function trims its values.
        QTest::newRow("as the reply wrote them")
            << address("192.0.2.99", " 192.0.2.0/24", " 64500", " Example Networks")
            << "The IP address <b>192.0.2.99</b> is part of the network prefix <b> 192.0.2.0/24</b> whose origin "
               "autonomous system is <b> 64500</b>."
            << "The best point of lawful intercept is within the facilities of <b> Example Networks</b>.";
        // An empty prefix and organisation render as "Unknown", and an empty origin AS renders as
        // "0".
        QTest::newRow("nothing known")
            << address("2001:db8::80")
            << "The IP address <b>2001:db8::80</b> is part of the network prefix <b>Unknown</b> whose origin "
               "autonomous system is <b>0</b>."
            << "The best point of lawful intercept is within the facilities of <b>Unknown</b>.";
        // Quotes become &quot; and & becomes &amp;, so the organisation's link appears as text
        // rather than as a working anchor.
        QTest::newRow("markup escaped")
            << address("192.0.2.99", "<i>p</i>", "1&2", "<a href=\"execscript.fun?name=changedns&idx=1\">x</a>")
            << "The IP address <b>192.0.2.99</b> is part of the network prefix <b>&lt;i&gt;p&lt;/i&gt;</b> whose "
               "origin autonomous system is <b>1&amp;2</b>."
            << "The best point of lawful intercept is within the facilities of <b>&lt;a "
               "href=&quot;execscript.fun?name=changedns&amp;idx=1&quot;&gt;x&lt;/a&gt;</b>.";
    }

    void routingAndIntercept()
    {
        QFETCH(SynopsisAddress, value);
        QFETCH(QString, routing);
        QFETCH(QString, intercept);
        QCOMPARE(SynopsisRendering::routingHtml(value), routing);
        QCOMPARE(SynopsisRendering::interceptHtml(value), intercept);
    }

    void location_data()
    {
        QTest::addColumn<SynopsisAddress>("value");
        QTest::addColumn<QString>("expected");

        using L = SynopsisLocationLine;
        SynopsisAddress map = address("192.0.2.99");
        map.mapUrl = QStringLiteral("http://site.example/map/?ip=192.0.2.99&lat=10.25&lon=20.5");
        // The location lines deliberately list Longitude before Latitude, so the test can show
        // that the map link follows line order and not coordinate kind.
        map.location << L{L::City, " Z\u00fcrich"} << L{L::Longitude, "20.5"} << L{L::Latitude, "10.25"}
                     << L{L::Country, "<i>NL</i>"};
        // Inside href the & signs of the map address are escaped as &amp;.
        const QString link = "<a href=\"http://site.example/map/?ip=192.0.2.99&amp;lat=10.25&amp;lon=20.5\">";
        // Both coordinate values are linked to the map, but only the first coordinate line,
        // Longitude here, gets ten &nbsp; and the extra "Show on Map" link.
        QTest::newRow("map link once, on the first coordinate")
            << map
            << TableOpen + QString::fromUtf8("<tr><td width=\"100\">City:</td><td><b> Z\u00fcrich</b></td></tr>")
                   + "<tr><td width=\"100\">Longitude:</td><td><b>" + link + "20.5</a></b>"
                   + QStringLiteral("&nbsp;").repeated(10) + link
                   + "Show on Map</a></td></tr>"
                     "<tr><td width=\"100\">Latitude:</td><td><b>"
                   + link
                   + "10.25</a></b></td></tr>"
                     "<tr><td width=\"100\">Country:</td><td><b>&lt;i&gt;NL&lt;/i&gt;</b></td></tr></table>";

        SynopsisAddress twoCities = address("192.0.2.99");
        // Two City lines both appear in the order of the reply; lines are neither merged nor
        // deduplicated.
        twoCities.location << L{L::City, " First"} << L{L::Region, " R"} << L{L::City, " Second"};
        QTest::newRow("rows in the reply's order")
            << twoCities
            << TableOpen + "<tr><td width=\"100\">City:</td><td><b> First</b></td></tr>"
                           "<tr><td width=\"100\">Region:</td><td><b> R</b></td></tr>"
                           "<tr><td width=\"100\">City:</td><td><b> Second</b></td></tr></table>";

        SynopsisAddress quoted = address("192.0.2.99");
        // A quote and brackets in the map address are escaped inside the attribute, so they cannot
        // close the href and open an image tag.
        quoted.mapUrl = QStringLiteral("http://x.example/?a=\"><img src=y>");
        quoted.location << L{L::Latitude, "1"};
        QTest::newRow("map address escaped as an attribute")
            << quoted
            << TableOpen + "<tr><td width=\"100\">Latitude:</td><td><b><a href=\"http://x.example/?a=&quot;&gt;&lt;img "
                           "src=y&gt;\">1</a></b>"
                   + QStringLiteral("&nbsp;").repeated(10)
                   + "<a href=\"http://x.example/?a=&quot;&gt;&lt;img src=y&gt;\">Show on Map</a></td></tr></table>";

        // With no location lines locationHtml returns an empty string, even though the address is
        // set.
        QTest::newRow("no location") << address("192.0.2.99") << QString();
    }

    void location()
    {
        QFETCH(SynopsisAddress, value);
        QFETCH(QString, expected);
        QCOMPARE(SynopsisRendering::locationHtml(value), expected);
    }

    // Which sections one listed record shows, for each DNS outcome and
    // for an address index the links may have set out of range.
    void sections_data()
    {
        // The DNS outcome travels as an int and is cast back to the enum at 318, so the enum needs
        // no metatype registration.
        QTest::addColumn<int>("dns");
        QTest::addColumn<int>("addressIndex");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasDns");
        QTest::addColumn<bool>("hasRouting");

        using Dns = SynopsisHostRecord::Dns;
        QTest::newRow("found") << int(Dns::Found) << 0 << true << true << true;
        QTest::newRow("found, second address") << int(Dns::Found) << 1 << true << true << true;
        // With two addresses, index 2 is one past the end, and -1 below is also out of range; an
        // invalid result clears both hasDns and the routing sections.
        QTest::newRow("found, index past the end") << int(Dns::Found) << 2 << false << false << false;
        QTest::newRow("found, negative index") << int(Dns::Found) << -1 << false << false << false;
        // NoReverseEntry skips the DNS section but still shows routing and intercept for the
        // chosen address.
        QTest::newRow("address without reverse entry") << int(Dns::NoReverseEntry) << 0 << true << false << true;
        // A record that did not resolve shows its DNS message only; with no addresses it is valid
        // only at index 0.
        QTest::newRow("not resolved") << int(Dns::NotResolved) << 0 << true << true << false;
        QTest::newRow("timed out") << int(Dns::TimedOut) << 0 << true << true << false;
        QTest::newRow("not resolved, index set") << int(Dns::NotResolved) << 1 << false << false << false;
    }

    void sections()
    {
        QFETCH(int, dns);
        QFETCH(int, addressIndex);
        QFETCH(bool, valid);
        QFETCH(bool, hasDns);
        QFETCH(bool, hasRouting);

        SynopsisHostRecord record;
        record.dns = SynopsisHostRecord::Dns(dns);
        record.host = QStringLiteral("host.example");
        record.message = QStringLiteral("No synopsis.");
        record.addressIndex = addressIndex;
        // Only the two outcomes that have addresses get them; the second address alone carries a
        // location line, so a location section means index 1 was chosen.
        if (record.dns == SynopsisHostRecord::Dns::Found || record.dns == SynopsisHostRecord::Dns::NoReverseEntry) {
            record.addresses << address("192.0.2.1", "p1", "1", "Org One") << address("192.0.2.2", "p2", "2", "Org Two");
            record.addresses[1].location << SynopsisLocationLine{SynopsisLocationLine::City, "Two Town"};
        }
        // The result holds one record and shownEmailMode stays false, so the table section must be
        // empty and record indexes 1 and -1 are out of range.
        SynopsisResult result;
        result.hostRecords << record;

        // The record index picks the host record, and that record's own addressIndex picks the
        // address inside it.
        const SynopsisRendering::Sections s = SynopsisRendering::sections(result, 0);
        QCOMPARE(s.valid, valid);
        QCOMPARE(s.hasDns, hasDns);
        QCOMPARE(!s.routing.isEmpty(), hasRouting);
        QCOMPARE(!s.intercept.isEmpty(), hasRouting);
        QVERIFY(s.table.isEmpty());
        if (hasRouting) {
            const QString shown = record.addresses.at(addressIndex).address;
            // The routing sentence must name, in bold, exactly the address at addressIndex.
            QVERIFY2(s.routing.contains(QStringLiteral("<b>%1</b>").arg(shown)), qPrintable(s.routing));
            // The intercept sentence must name the organisation of the same address, which is "Org
            // Two" for index 1.
            QVERIFY(s.intercept.contains(addressIndex == 0 ? QStringLiteral("Org One") : QStringLiteral("Org Two")));
            QCOMPARE(!s.location.isEmpty(), addressIndex == 1);
        }
        QCOMPARE(SynopsisRendering::sections(result, 1).valid, false);
        QCOMPARE(SynopsisRendering::sections(result, -1).valid, false);
    }

    // In e-mail mode every listed record shows the table with its own row plain.
    void sectionsOfEmailMode()
    {
        // Both records are identical and unresolved, so the table can depend only on each record's
        // position in the list.
        SynopsisResult result;
        result.shownEmailMode = true;
        result.table.subject = QStringLiteral("u@x.example");
        result.table.rows << row("mx1.x.example", "192.0.2.1", 10) << row("mx2.x.example", "192.0.2.2", 20);
        SynopsisHostRecord record;
        record.dns = SynopsisHostRecord::Dns::NotResolved;
        result.hostRecords << record << record;
        // For record i the table equals tableHtml with shownRow i: its own row is plain, and the
        // other row links with idx 1-i (record 0 links idx=1, record 1 links idx=0).
        for (int i = 0; i < 2; ++i) {
            const QString table = SynopsisRendering::sections(result, i).table;
            QCOMPARE(table, SynopsisRendering::tableHtml(result.table, false, i));
            QVERIFY(table.contains(QStringLiteral("<tr><td><i>mx%1.x.example</i></td>").arg(i + 1)));
            QVERIFY(table.contains(QStringLiteral("changesynopsis&idx=%1\"").arg(1 - i)));
        }
    }
};

QTEST_MAIN(tst_SynopsisRendering)
#include "tst_synopsisrendering.moc"
