/*
 * Table-driven tests for HostPort, which reads and writes server texts as host plus optional port.
 * Each read_data row gives a text with its expected fault, host, port and hasPort, and read passes
 * it through HostPort::read without a default port. format checks the writers format and
 * formatHost, then reads their output back to the same host and port. split covers the lower
 * splitter, which only cuts the text and leaves the port unchecked. routingServerSetting sets an
 * environment variable around one routingServer() call and restores it afterwards.
 */
#include <QtTest>

#include "core/hostport.h"
#include "core/siteaddress.h"

// The one reader of server texts (server box, --server, preferences, the
// build's servers) and its writer.
class TestHostPort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fault column holds the enum as an int, and read() compares it as int(r.fault). Rows that
    // read no port expect 43, the port read uses when it gets no second argument.
    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fault"); // HostPort::Fault
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("hasPort");

        // Local ints keep each row short and match the int column type.
        const int ok = HostPort::None, noHost = HostPort::NoHost, badPort = HostPort::BadPort,
                  badForm = HostPort::BadForm;
        QTest::newRow("host alone") << "whois.example.net" << ok << "whois.example.net" << 43 << false;
        // Blanks and tabs around the whole text are trimmed before the host is judged.
        QTest::newRow("host alone, spaces around") << " \twhois.example.net " << ok << "whois.example.net" << 43 << false;
        QTest::newRow("host and port") << "rwhois.example.net:4321" << ok << "rwhois.example.net" << 4321 << true;
        // Spaces on either side of the colon are dropped, so the host has no trailing space and
        // the port parses.
        QTest::newRow("spaces around the colon") << "whois.example :80" << ok << "whois.example" << 80 << true;
        QTest::newRow("IPv4 and port") << "127.0.0.1:4343" << ok << "127.0.0.1" << 4343 << true;
        QTest::newRow("lowest port") << "h.example:1" << ok << "h.example" << 1 << true;
        QTest::newRow("highest port") << "h.example:65535" << ok << "h.example" << 65535 << true;
        // Five digits with leading zeros are accepted here. The nine-digit row further down is a
        // BadPort, so the digit count is limited somewhere between these two lengths.
        QTest::newRow("leading zeros") << "h.example:00043" << ok << "h.example" << 43 << true;
        // A non-ASCII host is kept exactly as written, with no conversion of its labels.
        QTest::newRow("IDN host as written") << QString::fromUtf8("whois.m\xc3\xbcller.example:43") << ok
                                             << QString::fromUtf8("whois.m\xc3\xbcller.example") << 43 << true;
        // Brackets only mark the address; the stored host is the address without them.
        QTest::newRow("IPv6 in brackets with port") << "[::1]:4343" << ok << "::1" << 4343 << true;
        QTest::newRow("IPv6 in brackets, spaces") << " [ 2001:db8::43 ]:4343 " << ok << "2001:db8::43" << 4343 << true;
        // A bracketed address with no port reads as hasPort false and takes the default port.
        QTest::newRow("IPv6 in brackets alone") << "[2001:db8::43]" << ok << "2001:db8::43" << 43 << false;
        // A colon-bearing text with no brackets that is a valid address is taken whole as the
        // host, so the last group is never read as a port.
        QTest::newRow("bare IPv6 is a host") << "2001:db8::43" << ok << "2001:db8::43" << 43 << false;
        QTest::newRow("bare loopback") << "::1" << ok << "::1" << 43 << false;
        // The first-colon reading took this as host "" and port ":1:43"; the
        // last-colon one as "::1" and 43. It is an address.
        QTest::newRow("bare IPv6 ending in digits") << "::1:43" << ok << "::1:43" << 43 << false;
        // An address with an embedded dotted IPv4 part still counts as one bare IPv6 host.
        QTest::newRow("bare IPv6 with embedded IPv4") << "::ffff:192.0.2.1" << ok << "::ffff:192.0.2.1" << 43 << false;
        // The zone after "%" stays part of the host.
        QTest::newRow("IPv6 with zone in brackets") << "[fe80::1%eth0]:43" << ok << "fe80::1%eth0" << 43 << true;

        // NoHost covers empty and blank texts as well as a port with nothing before it.
        QTest::newRow("empty") << "" << noHost << "" << 43 << false;
        QTest::newRow("spaces") << "   " << noHost << "" << 43 << false;
        // hasPort is still true here, because the colon was seen even though the host is missing.
        QTest::newRow("port without host") << ":80" << noHost << "" << 43 << true;
        QTest::newRow("empty brackets") << "[]:43" << noHost << "" << 43 << true;
        // On BadPort the host and hasPort are still filled in. The 43 in these rows is never
        // compared, because read() checks the port only for valid results.
        QTest::newRow("nothing after the colon") << "whois.example:" << badPort << "whois.example" << 43 << true;
        QTest::newRow("letters for port") << "whois.example:abc" << badPort << "whois.example" << 43 << true;
        QTest::newRow("port zero") << "whois.example:0" << badPort << "whois.example" << 43 << true;
        QTest::newRow("port beyond 16 bits") << "whois.example:65536" << badPort << "whois.example" << 43 << true;
        // Nine characters, although the value is 43: the digit count is checked, not only the
        // value.
        QTest::newRow("port of many digits") << "whois.example:000000043" << badPort << "whois.example" << 43 << true;
        QTest::newRow("negative port") << "whois.example:-5" << badPort << "whois.example" << 43 << true;
        // A leading sign, minus or plus, makes the port a BadPort rather than being accepted.
        QTest::newRow("signed port") << "whois.example:+43" << badPort << "whois.example" << 43 << true;
        QTest::newRow("IPv6, port zero") << "[::1]:0" << badPort << "::1" << 43 << true;
        QTest::newRow("IPv6, colon without port") << "[::1]:" << badPort << "::1" << 43 << true;
        // Broken brackets leave host empty and hasPort false. read() returns early for this shape,
        // so these rows' host and port columns are never checked.
        QTest::newRow("bracket not closed") << "[::1:43" << badForm << "" << 43 << false;
        QTest::newRow("text after the bracket") << "[::1]43" << badForm << "" << 43 << false;
        // Brackets hold only IPv6 addresses. A name or an IPv4 address inside them is BadForm, yet
        // the host between the brackets is still reported.
        QTest::newRow("name in brackets") << "[whois.example]:43" << badForm << "whois.example" << 43 << true;
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:43" << badForm << "127.0.0.1" << 43 << true;
        // Two colons that do not form an address cannot be split in any meaningful way, so the
        // whole text becomes the host and no port is taken.
        QTest::newRow("two colons, not an address") << "a:1:2" << badForm << "a:1:2" << 43 << false;
        // Several colons with no brackets: the text is no valid address, and the trailing group is
        // not taken as a port either.
        QTest::newRow("IPv6 with a port, no brackets") << "2001:db8::43::4343" << badForm << "2001:db8::43::4343" << 43
                                                       << false;
        // Blanks, control characters and stray brackets inside the host make it BadForm while the
        // host and port are still split out.
        QTest::newRow("space inside the host") << "who is.example:43" << badForm << "who is.example" << 43 << true;
        QTest::newRow("control character in the host") << "whois.example\x1b:43" << badForm << "whois.example\x1b" << 43
                                                        << true;
        QTest::newRow("stray bracket") << "whois]example:43" << badForm << "whois]example" << 43 << true;
        // A "%" with no zone name after it is rejected.
        QTest::newRow("empty zone") << "[fe80::1%]:43" << badForm << "fe80::1%" << 43 << true;
    }

    // For each row: the fault must match, isValid must hold exactly for None, and error must be
    // non-empty exactly when there is a fault.
    void read()
    {
        QFETCH(QString, text);
        QFETCH(int, fault);
        const HostPort r = HostPort::read(text);
        QCOMPARE(int(r.fault), fault);
        QCOMPARE(r.isValid(), fault == HostPort::None);
        // Every fault says why, in words; a server text has no error.
        QCOMPARE(r.error.isEmpty(), fault == HostPort::None);
        // This skip only applies to BadForm rows that read nothing, which here are the unclosed
        // bracket and the text after the bracket.
        if (fault == HostPort::BadForm && !r.hasPort && r.host.isEmpty())
            return; // broken brackets: nothing was read
        // Host and hasPort are compared even for faulty rows, so the partial split shown to the
        // user stays as listed.
        QTEST(r.host, "host");
        QTEST(r.hasPort, "hasPort");
        if (r.isValid())
            QTEST(int(r.port), "port");
    }

    // The second argument of read replaces 43 when the text names no port, with or without
    // brackets. An explicit port in the text still wins over it.
    void defaultPort()
    {
        QCOMPARE(int(HostPort::read("h.example", 4321).port), 4321);
        QCOMPARE(int(HostPort::read("[::1]", 4321).port), 4321);
        QCOMPARE(int(HostPort::read("h.example:80", 4321).port), 80);
    }

    // formatHost brackets the IPv6 hosts in these rows, zone included, and leaves names and IPv4
    // bare. format then appends ":port".
    void format_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hostText");
        QTest::newRow("name") << "whois.example.net" << 43 << "whois.example.net:43" << "whois.example.net";
        QTest::newRow("IPv4") << "127.0.0.1" << 4343 << "127.0.0.1:4343" << "127.0.0.1";
        QTest::newRow("IPv6") << "::1" << 4343 << "[::1]:4343" << "[::1]";
        QTest::newRow("IPv6 with zone") << "fe80::1%eth0" << 43 << "[fe80::1%eth0]:43" << "[fe80::1%eth0]";
        // Without brackets this host would read back as a bare address with no port. Bracketed,
        // its last group cannot be taken for the port.
        QTest::newRow("IPv6 ending in digits") << "::1:43" << 43 << "[::1:43]:43" << "[::1:43]";
    }

    // Written, then read again: the same host and port.
    void format()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QTEST(HostPort::format(host, quint16(port)), "text");
        QTEST(HostPort::formatHost(host), "hostText");
        // The round trip reads format's output with the default port of 43. The port still comes
        // back from the text, so rows with 4343 prove the port was written.
        const HostPort back = HostPort::read(HostPort::format(host, quint16(port)));
        // On failure the reader's error text is printed.
        QVERIFY2(back.isValid(), qPrintable(back.error));
        QCOMPARE(back.host, host);
        QCOMPARE(int(back.port), port);
        // toString on the read result must give format's text again, so writing is stable after
        // one round trip.
        QCOMPARE(back.toString(), HostPort::format(host, quint16(port)));
    }

    // Referrals split with the same syntax but judge the port themselves.
    void split_data()
    {
        // split reports success, the host, the port as raw text, and whether a colon-port part was
        // present.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<bool>("hasPort");
        // 70000 is out of range, yet split succeeds and hands the digits back unjudged.
        QTest::newRow("bad port kept as text") << "whois.example:70000" << true << "whois.example" << "70000" << true;
        // Since the outputs start as "stale" and true, this row also proves split clears portText
        // and hasPort when there is no port.
        QTest::newRow("bare IPv6") << "2001:db8::1" << true << "2001:db8::1" << "" << false;
        QTest::newRow("IPv6 in brackets") << "[2001:db8::1]:4343" << true << "2001:db8::1" << "4343" << true;
        // split fails on the same broken-bracket shapes that read calls BadForm.
        QTest::newRow("bracket not closed") << "[2001:db8::1" << false << "" << "" << false;
        QTest::newRow("text after the bracket") << "[2001:db8::1]x" << false << "" << "" << false;
    }

    void split()
    {
        QFETCH(QString, text);
        // The outputs are seeded with non-empty values so a row catches any output split leaves
        // unset.
        QString host = "stale", portText = "stale";
        bool hasPort = true;
        const bool ok = HostPort::split(text, &host, &portText, &hasPort);
        QTEST(ok, "ok");
        // After a failed split the outputs are not looked at.
        if (!ok)
            return;
        QTEST(host, "host");
        QTEST(portText, "portText");
        QTEST(hasPort, "hasPort");
    }

    // The routing service's setting read the same way; text that names no
    // server gives no host rather than one cut at a colon.
    void routingServerSetting_data()
    {
        // The variable holds bytes. Each row expects either a host with its port, or an empty host
        // with 43.
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << QByteArray("routing.example:4343") << "routing.example" << 4343;
        QTest::newRow("bare host") << QByteArray("routing.example") << "routing.example" << 43;
        QTest::newRow("IPv6 in brackets") << QByteArray("[::1]:4343") << "::1" << 4343;
        QTest::newRow("bare IPv6") << QByteArray("::1") << "::1" << 43;
        // A port that read would reject gives an empty host with 43, not the host without its
        // port.
        QTest::newRow("bad port") << QByteArray("routing.example:0") << "" << 43;
    }

    void routingServerSetting()
    {
        QFETCH(QByteArray, env);
        // The previous value is saved so that the next row and the other tests see the variable as
        // it was.
        const QByteArray before = qgetenv("TALLOWMERE_ROUTING_SERVER");
        qputenv("TALLOWMERE_ROUTING_SERVER", env);
        // routingServer() reads the variable itself, so it must be called while the row's value is
        // set.
        const QPair<QString, quint16> server = routingServer();
        qputenv("TALLOWMERE_ROUTING_SERVER", before);
        QTEST(server.first, "host");
        QTEST(int(server.second), "port");
    }
};

// QTEST_GUILESS_MAIN creates a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestHostPort)
#include "tst_hostport.moc"
