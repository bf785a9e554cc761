// The record of facts from a 50 KiB RDAP answer: reading the answer
// (JSON included) and building the record with a registrar's answer beside
// it. Target: 1 ms.
#include <QCoreApplication>
#include <QFile>

#include "benchutil.h"
#include "engine/rdapfacts.h"
#include "engine/recordbuilder.h"

namespace {

// A registry answer of about 50 KiB: many name servers, contacts, events,
// status words, redactions and notices, as large registries' answers grow.
QByteArray bigAnswer()
{
    QByteArray ns, ent, notices, redacted;
    for (int i = 0; i < 40; ++i)
        ns += (i ? "," : "") + QByteArray(R"({"objectClassName":"nameserver","ldhName":"NS)") + QByteArray::number(i)
              + R"(.EXAMPLE.NET.","ipAddresses":{"v4":["192.0.2.)" + QByteArray::number(i) + R"("]}})";
    // Unlike the other lists, each entity ends with its own comma, because the registrant and
    // registrar entities are appended after them in the same array.
    for (int i = 0; i < 110; ++i)
        ent += QByteArray(R"({"objectClassName":"entity","handle":"H)") + QByteArray::number(i)
               + R"(","roles":["technical"],"vcardArray":["vcard",[["version",{},"text","4.0"],["fn",{},"text","Contact )"
               + QByteArray::number(i)
               + R"("],["org",{},"text","Example Org"],["adr",{},"text",["","","1 Main St","Town","ST","12345","United States"]],["email",{},"text","c)"
               + QByteArray::number(i) + R"(@example.com"],["tel",{"type":"voice"},"uri","tel:+1.555000)"
               + QByteArray::number(i) + R"("]]]},)";
    for (int i = 0; i < 50; ++i)
        notices += (i ? "," : "") + QByteArray(R"({"title":"Notice )") + QByteArray::number(i)
                   + R"(","description":["A fairly long line of notice text that registries like to send, with terms.","Second line."],"links":[{"href":"https://example.com/tos"}]})";
    // Each redaction names the registrant's fn value by JSON path and marks it emptyValue, which
    // matches the registrant below with an empty fn.
    for (int i = 0; i < 10; ++i)
        redacted += (i ? "," : "")
                    + QByteArray(R"({"name":{"type":"Registrant Name"},"postPath":"$.entities[?(@.roles[0]=='registrant')].vcardArray[1][?(@[0]=='fn')][3]","method":"emptyValue"})");
    // The fixed parts add three status words, events in mixed date forms (plain Z, and fractional
    // seconds with a -05:00 offset), a registrant with an empty fn and only a country code in its
    // address, and a registrar with an IANA ID and a nested abuse entity.
    return R"({"objectClassName":"domain","ldhName":"BIG.TEST","status":["client transfer prohibited","server hold","client delete prohibited"],)"
           R"("events":[{"eventAction":"registration","eventDate":"1995-08-14T04:00:00Z"},{"eventAction":"expiration","eventDate":"2027-08-13T04:00:00.000-05:00"},{"eventAction":"last changed","eventDate":"2026-08-14T07:01:44Z"}],)"
           R"("nameservers":[)"
           + ns + R"(],"entities":[)" + ent
           + R"({"objectClassName":"entity","roles":["registrant"],"vcardArray":["vcard",[["fn",{},"text",""],["org",{},"text","Big Org"],["adr",{"cc":"US"},"text",["","","","","CA","",""]]]]},)"
             R"({"objectClassName":"entity","handle":"292","roles":["registrar"],"publicIds":[{"type":"IANA Registrar ID","identifier":"292"}],"vcardArray":["vcard",[["fn",{},"text","Registrar Inc."]]],"entities":[{"roles":["abuse"],"vcardArray":["vcard",[["email",{},"text","abuse@registrar.example"]]]}]}],)"
             R"("secureDNS":{"delegationSigned":true},"redacted":[)"
           + redacted + R"(],"notices":[)" + notices + "]}";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray answer = bigAnswer();
    const QByteArray registrarAnswer =
        R"({"objectClassName":"domain","ldhName":"big.test","entities":[{"roles":["registrant"],"vcardArray":["vcard",[["org",{},"text","Big Org"],["email",{},"text","owner@big.test"]]]}]})";
    facts::Source registry;
    registry.server = QStringLiteral("rdap.registry.example");
    registry.protocol = QStringLiteral("rdap");
    registry.role = QStringLiteral("registry");
    // The registrar's source is a copy of the registry's with only the server and role changed, so
    // the protocol stays "rdap".
    facts::Source registrar = registry;
    registrar.server = QStringLiteral("rdap.registrar.example");
    registrar.role = QStringLiteral("registrar");

    // Check that the answer reads as meant before timing it.
    facts::Record check = facts::readRdapAnswer(answer, registry);
    // Forty name servers and a registrar value confirm the answer reads as built. Exit code 2
    // keeps this apart from a missed target, which exits 1.
    if (check.values(facts::Key::NameServers).size() != 40 || check.value(facts::Key::Registrar).isEmpty()) {
        std::fprintf(stderr, "the benchmark's answer did not read as meant\n");
        return 2;
    }

    // Adding up key counts across runs makes the result used, and the check at the end needs it
    // above zero.
    int sink = 0;
    // Each of the 201 runs reads both answers from raw bytes and uses a fresh builder, so no state
    // carries over between runs.
    const double ms = medianMs(201, [&] {
        facts::RecordBuilder b(QStringLiteral("big.test"));
        b.addAnswer(facts::readRdapAnswer(answer, registry));
        b.addAnswer(facts::readRdapAnswer(registrarAnswer, registrar));
        sink += b.result().keys().size();
    });
    char what[96];
    // Integer division: an answer of 52000 bytes prints as 50 KiB.
    std::snprintf(what, sizeof what, "record from a %d KiB RDAP answer (and a registrar's)", int(answer.size() / 1024));
    report(what, ms, "ms", 1.0);
    return sink > 0 && ms < 1.0 ? 0 : 1;
}
