// RDAP answers as text: what the formatted tab and the front end show.
#include <QJsonDocument>
#include <QtTest>

#include "engine/rdapjson.h"
#include "engine/rdaptext.h"

// Declared before the samples: moc does not read raw strings that hold quotes.
class TestRdapText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest pairs each slot named X_data with the slot X: the data slot fills a table of named
    // rows, and X runs once per row, reading the columns with QFETCH.
    void answers_data();
    void answers();
    void errors_data();
    void errors();
    void dates_data();
    void dates();
    void integerFacts_data();
    void integerFacts();
    void numbersBeyondADouble_data();
    void numbersBeyondADouble();
};

namespace {

// The expected domain text shows how the fields are rendered. Milliseconds are dropped and offsets
// are folded into UTC, so 14:15:55-05:00 becomes 19:15:55. The adr parts
// ["","","","","WA","","US"] skip their empty entries and join as "WA, US". The org value keeps
// its markup as written. The abuse tel: URI loses its scheme. A newline inside a notice
// description becomes a space. A redaction name comes from name.type or name.description, with
// reason.description in parentheses. The prePath does not appear.
const char domain[] = R"JSON({
 "rdapConformance":["rdap_level_0","icann_rdap_technical_implementation_guide_0","redacted"],
 "objectClassName":"domain","handle":"DO_a7ae-UR","ldhName":"xn--mller-kva.click","unicodeName":"müller.click",
 "status":["client update prohibited","client transfer prohibited"],
 "events":[{"eventAction":"registration","eventDate":"2014-11-12T19:15:55.283Z"},
           {"eventAction":"expiration","eventDate":"2024-11-12T14:15:55-05:00"},
           {"eventAction":"last update of RDAP database","eventDate":"2024-06-18T14:25:27Z"}],
 "entities":[
   {"objectClassName":"entity","roles":["registrant"],"remarks":[{"title":"REDACTED FOR PRIVACY"}],
    "vcardArray":["vcard",[["version",{},"text","4.0"],["org",{},"text","Example <b>Corp</b>"],["adr",{},"text",["","","","","WA","","US"]]]]},
   {"objectClassName":"entity","roles":["technical"],"vcardArray":["vcard",[["version",{},"text","4.0"]]]},
   {"objectClassName":"entity","handle":"292","roles":["registrar"],
    "publicIds":[{"type":"IANA Registrar ID","identifier":"292"}],
    "vcardArray":["vcard",[["fn",{},"text","MarkMonitor Inc."]]],
    "entities":[{"roles":["abuse"],"vcardArray":["vcard",[["email",{},"text","abuse@markmonitor.example"],["tel",{"type":"voice"},"uri","tel:+1.2083895740"]]]}]}],
 "nameservers":[{"objectClassName":"nameserver","ldhName":"ns1.example.net","ipAddresses":{"v4":["192.0.2.53"],"v6":["2001:db8::53"]}},
                {"objectClassName":"nameserver","ldhName":"ns2.example.net"}],
 "secureDNS":{"delegationSigned":true,"dsData":[{"keyTag":12345,"algorithm":13,"digestType":2,"digest":"ABCDEF"}]},
 "links":[{"rel":"self","href":"https://rdap.nic.click/domain/xn--mller-kva.click","type":"application/rdap+json"},
          {"rel":"related","href":"https://rdap.markmonitor.example/domain/xn--mller-kva.click","type":"application/rdap+json"}],
 "port43":"whois.nic.click",
 "redacted":[{"name":{"type":"Registrant Name"},"prePath":"$.entities[?(@.roles[0]=='registrant')]","method":"removal","reason":{"description":"Server policy"}},
             {"name":{"description":"Registrant Email"},"method":"replacementValue"}],
 "notices":[{"title":"Terms of service","description":["Use is limited.","Line\nbreak inside"],"links":[{"href":"https://example.click/tos"}]}]
})JSON";

// Some fields are not rendered: the rdapConformance list, and the objectClassName, which the abuse
// entity lacks anyway. Contacts come before the network facts, and the entity handle is put in
// parentheses after its role. The number in arin_originas0_originautnums gains an "AS" prefix. A
// remark with no title still opens "Remarks:", and its description sits four spaces in.
const char ipv6Network[] = R"JSON({
 "rdapConformance":["nro_rdap_profile_0","rdap_level_0","cidr0"],"objectClassName":"ip network",
 "handle":"2a00:1450::/29","startAddress":"2a00:1450::","endAddress":"2a00:1457:ffff:ffff:ffff:ffff:ffff:ffff",
 "ipVersion":"v6","name":"EXAMPLE-NET","type":"ALLOCATED-BY-RIR","country":"IE","parentHandle":"2a00::/12",
 "status":["active"],"cidr0_cidrs":[{"v6prefix":"2a00:1450::","length":29}],
 "arin_originas0_originautnums":[15169],
 "entities":[{"handle":"EX1-RIPE","roles":["abuse"],"vcardArray":["vcard",[["fn",{},"text","Abuse desk"],["email",{},"text","abuse@example.ie"]]]}],
 "remarks":[{"description":["Example network"]}],
 "links":[{"rel":"self","href":"https://rdap.db.ripe.net/ip/2a00:1450::/29"}],
 "port43":"whois.ripe.net"
})JSON";

// startAutnum equals endAutnum, so the range prints as the single "AS64496". The "last changed"
// event action is shown as "Updated:".
const char autnum[] = R"JSON({
 "objectClassName":"autnum","handle":"AS64496","startAutnum":64496,"endAutnum":64496,"name":"EXAMPLE-AS",
 "type":"DIRECT ALLOCATION","country":"US","status":["active"],
 "events":[{"eventAction":"last changed","eventDate":"2020-01-02T03:04:05Z"}]
})JSON";

// All seven adr components are empty, so the expected address comes from the label parameter, with
// its newlines joined by ", ". The version and kind vCard entries produce no lines, and Roles
// comes last.
const char entity[] = R"JSON({
 "objectClassName":"entity","handle":"OPS4-RIPE","roles":["registrant"],
 "vcardArray":["vcard",[["version",{},"text","4.0"],["fn",{},"text","RIPE NCC Operations"],["kind",{},"text","group"],
   ["adr",{"label":"Stationsplein 11\nAmsterdam\nNetherlands"},"text",["","","","","","",""]],
   ["email",{},"text","ops@ripe.example"]]]
})JSON";

// When the text is not valid JSON, or its top level is not an object, fromJson gives a document
// whose object() is empty rather than failing.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace


// Each row pairs a raw RDAP body with the complete rendered output. The comparison is exact, so
// line order and indentation are part of what is checked.
void TestRdapText::answers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("text");

    QTest::newRow("domain with registrar and redactions") << QByteArray(domain) << QStringList{
        "Name: xn--mller-kva.click",
        "Unicode name: müller.click",
        "Handle: DO_a7ae-UR",
        "Status: client update prohibited, client transfer prohibited",
        "Registered: 2014-11-12 19:15:55 UTC",
        "Expires: 2024-11-12 19:15:55 UTC",
        "Database updated: 2024-06-18 14:25:27 UTC",
        "Registrar: MarkMonitor Inc. (IANA ID 292)",
        "  Abuse e-mail: abuse@markmonitor.example",
        "  Abuse phone: +1.2083895740",
        "Contacts:",
        "  Registrant:",
        "    redacted",
        "    Organisation: Example <b>Corp</b>",
        "    Address: WA, US",
        "  Technical contact:",
        "    redacted",
        "Nameservers:",
        "  ns1.example.net (192.0.2.53, 2001:db8::53)",
        "  ns2.example.net",
        "DNSSEC: signed",
        "  DS 12345 13 2 ABCDEF",
        "Links:",
        "  https://rdap.nic.click/domain/xn--mller-kva.click (self)",
        "  https://rdap.markmonitor.example/domain/xn--mller-kva.click (related)",
        "WHOIS server: whois.nic.click",
        "Redacted:",
        "  Registrant Name: removal (Server policy)",
        "  Registrant Email: replacementValue",
        "Notices:",
        "  Terms of service",
        "    Use is limited.",
        "    Line break inside",
        "    https://example.click/tos",
    };
    QTest::newRow("IPv6 network") << QByteArray(ipv6Network) << QStringList{
        "Handle: 2a00:1450::/29",
        "Status: active",
        "Contacts:",
        "  Abuse contact (EX1-RIPE):",
        "    Name: Abuse desk",
        "    E-mail: abuse@example.ie",
        "Range: 2a00:1450:: - 2a00:1457:ffff:ffff:ffff:ffff:ffff:ffff",
        "CIDR: 2a00:1450::/29",
        "Network name: EXAMPLE-NET",
        "Type: ALLOCATED-BY-RIR",
        "Country: IE",
        "Parent: 2a00::/12",
        "Origin AS: AS15169",
        "Remarks:",
        "    Example network",
        "Links:",
        "  https://rdap.db.ripe.net/ip/2a00:1450::/29 (self)",
        "WHOIS server: whois.ripe.net",
    };
    QTest::newRow("autnum") << QByteArray(autnum) << QStringList{
        "Handle: AS64496",
        "Status: active",
        "Updated: 2020-01-02 03:04:05 UTC",
        "Range: AS64496",
        "AS name: EXAMPLE-AS",
        "Type: DIRECT ALLOCATION",
        "Country: US",
    };
    QTest::newRow("entity") << QByteArray(entity) << QStringList{
        "Handle: OPS4-RIPE",
        "Name: RIPE NCC Operations",
        "Address: Stationsplein 11, Amsterdam, Netherlands",
        "E-mail: ops@ripe.example",
        "Roles: registrant",
    };
}

void TestRdapText::answers()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, text);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    // An empty object means the sample itself did not parse, so it fails here instead of as a
    // confusing text mismatch.
    QVERIFY(!o.isEmpty());
    const QStringList got = RdapText::render(o);
    // On a mismatch, the whole rendered answer is printed with one line per row, so it can be read
    // against the expected list.
    if (got != text)
        qWarning().noquote() << got.join('\n');
    QCOMPARE(got, text);
}

// The HTTP status is passed as a second argument. A 404 reads "Not found"; any other status shown
// here reads "Error". The title follows a colon, and description lines are indented by two spaces.
void TestRdapText::errors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("text");
    QTest::newRow("404 with body") << QByteArray(R"({"errorCode":404,"title":"Not Found","description":["No object"]})") << 404
                                   << QStringList{"Not found (404): Not Found", "  No object"};
    // The HTML body does not parse, so render gets an empty object and only the status line
    // remains.
    QTest::newRow("404 without a JSON body") << QByteArray("<html>gone</html>") << 404 << QStringList{"Not found (404)"};
    QTest::newRow("400") << QByteArray(R"({"errorCode":400,"title":"Bad request"})") << 400
                         << QStringList{"Error (400): Bad request"};
}

void TestRdapText::errors()
{
    QFETCH(QByteArray, json);
    QFETCH(int, status);
    QFETCH(QStringList, text);
    QCOMPARE(RdapText::render(QJsonDocument::fromJson(json).object(), status), text);
}

// Parseable timestamps are shifted to UTC and printed without fractions: 18:11:17 at -05:00 gives
// 23:11:17 UTC. Text that does not parse as a date comes back unchanged.
void TestRdapText::dates_data()
{
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Z with ms") << "2014-11-12T19:15:55.283Z" << "2014-11-12 19:15:55 UTC";
    QTest::newRow("offset") << "2013-01-31T18:11:17-05:00" << "2013-01-31 23:11:17 UTC";
    QTest::newRow("not a date") << "yesterday" << "yesterday";
}

void TestRdapText::dates()
{
    QFETCH(QString, iso);
    QFETCH(QString, shown);
    QCOMPARE(RdapText::date(iso), shown);
}

// Integer facts are range-checked: out of range, the fact is left out (never
// a wrapped integer) and the note says why; the rest of the line stays.
void TestRdapText::integerFacts_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("note"); // empty: none
    // The prefix leaves the array and the object open, and each row appends its own array and
    // closing brace.
    const QByteArray net = R"({"objectClassName":"ip network","arin_originas0_originautnums":)";
    // 4294967295 is 2^32-1, the largest value accepted, and it is printed in full rather than in
    // exponent form.
    QTest::newRow("origin AS in range") << net + "[15169, 4294967295]}" << "Origin AS: AS15169, AS4294967295" << "";
    QTest::newRow("origin AS 1e300") << net + "[15169, 1e300]}" << "Origin AS: AS15169"
                                     << "origin AS 1e+300 is not a number from 0 to 4294967295; left out";
    // 4294967296 is one past the bound. Every value is rejected, so no Origin AS line is expected,
    // and the note shows the number in short exponent form.
    QTest::newRow("origin AS past 32 bits") << net + "[4294967296]}" << ""
                                            << "origin AS 4.29497e+09 is not a number from 0 to 4294967295; left out";
    QTest::newRow("origin AS negative") << net + "[-1, 64500]}" << "Origin AS: AS64500"
                                        << "origin AS -1 is not a number from 0 to 4294967295; left out";
    QTest::newRow("origin AS with a fraction") << net + "[1.5]}" << ""
                                               << "origin AS 1.5 is not a number from 0 to 4294967295; left out";
    // A numeric string is read as the number it spells, and it produces no note.
    QTest::newRow("origin AS as text") << net + "[\"64500\"]}" << "Origin AS: AS64500" << "";
    QTest::newRow("AS range past 32 bits")
        << QByteArray(R"({"objectClassName":"autnum","startAutnum":64500,"endAutnum":1e19})") << "Range: AS64500"
        << "endAutnum 1e+19 is not a number from 0 to 4294967295; left out";
    QTest::newRow("prefix length past 128")
        << QByteArray(R"({"objectClassName":"ip network","cidr0_cidrs":[{"v6prefix":"2001:db8::","length":1e300}]})")
        << "CIDR: 2001:db8::" << "length 1e+300 is not a number from 0 to 128; left out";
    // When the key tag is dropped, its field stays empty, so two spaces are left between "DS" and
    // the algorithm.
    QTest::newRow("DS key tag past 16 bits")
        << QByteArray(R"({"objectClassName":"domain","secureDNS":{"delegationSigned":true,"dsData":[
             {"keyTag":1e300,"algorithm":13,"digestType":2,"digest":"AB"}]}})")
        << "  DS  13 2 AB" << "keyTag 1e+300 is not a number from 0 to 65535; left out";
}

void TestRdapText::integerFacts()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, line);
    QFETCH(QString, note);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    QVERIFY(!o.isEmpty());
    QStringList notes;
    // Status 200 selects normal rendering, and the third argument collects the notes about facts
    // that were left out.
    const QStringList got = RdapText::render(o, 200, &notes);
    // An empty expected line means the whole fact line vanished, so only the note is checked.
    if (!line.isEmpty())
        QVERIFY2(got.contains(line), qPrintable(got.join('\n')));
    // "AS-" would show a negative number rendered as an AS, and "e+" would show exponent text
    // leaking into an answer line. No line of any row may contain either.
    for (const QString &l : got)
        QVERIFY2(!l.contains(QLatin1String("AS-")) && !l.contains(QLatin1String("e+")), qPrintable(l));
    // At most one note is expected per row, and a row with an empty note column must yield no
    // notes at all.
    QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
}

// Numbers a double cannot hold become null before QJsonDocument sees them;
// nothing else changes (text in strings, numbers in range, broken JSON).
void TestRdapText::numbersBeyondADouble_data()
{
    // The read column is the JSON text after the rewrite, and notes is how many messages the
    // rewrite reported.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<int>("notes");
    QTest::newRow("1e400") << QByteArray(R"({"a":1e400,"b":"x"})") << QByteArray(R"({"a":null,"b":"x"})") << 1;
    QTest::newRow("negative, in an array")
        << QByteArray(R"({"a":[1,-1E+400,2]})") << QByteArray(R"({"a":[1,null,2]})") << 1;
    QTest::newRow("too small") << QByteArray(R"({"a":1e-400})") << QByteArray(R"({"a":null})") << 1;
    QTest::newRow("long digits with a big exponent")
        << QByteArray(R"({"a":123456789012345678901234567890e400})") << QByteArray(R"({"a":null})") << 1;
    // Values that a double can hold, even near its limits, pass through untouched and cause no
    // note.
    QTest::newRow("in range") << QByteArray(R"({"a":1e300,"b":-0.5e-300})") << QByteArray(R"({"a":1e300,"b":-0.5e-300})")
                              << 0;
    // The scanner must skip string contents, including an escaped quote inside a key and an
    // escaped backslash. Only the bare number c becomes null.
    QTest::newRow("in a string") << QByteArray(R"({"a":"1e400","b\"1e400":"\\","c":1e400})")
                                 << QByteArray(R"({"a":"1e400","b\"1e400":"\\","c":null})") << 1;
    // "1e" is not a number, so it is left as it is and the JSON stays invalid.
    QTest::newRow("not a number stays broken") << QByteArray(R"({"a":1e})") << QByteArray(R"({"a":1e})") << 0;
    QTest::newRow("many") << "[" + QByteArray("1e999,").repeated(12) + "0]"
                          << "[" + QByteArray("null,").repeated(12) + "0]" << 11;
}

void TestRdapText::numbersBeyondADouble()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, read);
    QFETCH(int, notes);
    QStringList said;
    // The rewrite is checked first on its own, both the text and how many notes it produced.
    QCOMPARE(RdapJson::withoutOutOfRangeNumbers(json, &said), read);
    QCOMPARE(int(said.size()), notes);
    QJsonParseError error;
    const QJsonDocument doc = RdapJson::parse(json, &error);
    // RdapJson::parse must succeed exactly when the rewritten text parses as an object or an
    // array. This ties its error state to the rewrite, not to the original bytes.
    QCOMPARE(error.error == QJsonParseError::NoError, QJsonDocument::fromJson(read).isObject() || QJsonDocument::fromJson(read).isArray());
}

// This builds a main function that runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRdapText)
#include "tst_rdaptext.moc"
