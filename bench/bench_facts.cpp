// Facts from a WHOIS answer: the time to read a 50 KiB answer (split into
// lines and read by the registry's tables) into a partial record.
#include <QCoreApplication>

#include "benchutil.h"
#include "engine/whoisfacts.h"

namespace {

// Each builder below appends filler until the text reaches this size, so every answer ends up
// between 51200 characters and 51200 plus one filler unit; QString::size() counts UTF-16 units,
// which equals bytes here because all the text is ASCII.
const qsizetype AnswerBytes = 50 * 1024;

// A registrar's answer: the record, then a long notice, as registrars send.
QString registrarAnswer()
{
    // The record lines end in CRLF, and the timed code splits on '\n' only, so every line handed
    // to the reader still ends in '\r'.
    QString text = QStringLiteral(
        "Domain Name: example.com\r\nRegistry Domain ID: 2336799_DOMAIN_COM-VRSN\r\n"
        "Registrar WHOIS Server: whois.registrar.example\r\nRegistrar URL: https://www.registrar.example\r\n"
        "Updated Date: 2026-01-10T18:22:31.0Z\r\nCreation Date: 1995-08-14T04:00:00.0Z\r\n"
        "Registrar Registration Expiration Date: 2028-09-13T07:00:00.0Z\r\nRegistrar: Example Registrar, LLC\r\n"
        "Registrar IANA ID: 9998\r\nRegistrar Abuse Contact Email: abuse@registrar.example\r\n"
        "Registrar Abuse Contact Phone: +1.5555550101\r\n"
        "Domain Status: clientTransferProhibited https://icann.org/epp#clientTransferProhibited\r\n"
        "Registrant Name: REDACTED FOR PRIVACY\r\nRegistrant Organization: Example Charity Foundation\r\n"
        "Registrant State/Province: Nordrhein-Westfalen\r\nRegistrant Country: DE\r\n"
        "Registrant Email: Please query the RDDS service of the Registrar of Record identified in this output.\r\n"
        "Admin Name: REDACTED FOR PRIVACY\r\nTech Name: REDACTED FOR PRIVACY\r\n"
        "Name Server: NS1.EXAMPLE.COM\r\nName Server: NS2.EXAMPLE.COM\r\nDNSSEC: unsigned\r\n"
        ">>> Last update of WHOIS database: 2026-12-17T10:00:00.0Z <<<\r\n\r\n");
    const QString notice = QStringLiteral(
        "TERMS OF USE: The data in this registrar's WHOIS database is provided for information purposes only;\r\n");
    // The loop stops at the first size at or past AnswerBytes, so the answer overshoots by less
    // than one notice line.
    while (text.size() < AnswerBytes)
        text += notice;
    return text;
}

// A regional registry's answer with many objects: networks, organisations,
// roles and routes, the shape that costs most (handles, groups, ranges).
QString rpslAnswer()
{
    QString text = QStringLiteral("% This is the RIPE Database query service.\n% The objects are in RPSL format.\n\n");
    // The loop is bounded by the text's size, not by i; i only numbers each group of objects.
    for (int i = 0; text.size() < AnswerBytes; ++i) {
        // i % 250 keeps the second octet in 0..249, so each range is a valid 10.n.0.0/16. From the
        // 251st group on, the same handles, organisations and ranges come again, and the reader
        // sees repeats.
        const QString n = QString::number(i % 250);
        // Every %1 in the template takes the same n. Each group holds an inetnum, an organisation,
        // a role and a route object, separated by blank lines.
        text += QStringLiteral("% Information related to '10.%1.0.0 - 10.%1.255.255'\n\n"
                               "% Abuse contact for '10.%1.0.0 - 10.%1.255.255' is 'abuse%1@example.net'\n\n"
                               "inetnum:        10.%1.0.0 - 10.%1.255.255\nnetname:        EXAMPLE-%1\n"
                               "descr:          Example network %1\ncountry:        NL\norg:            ORG-EX%1-RIPE\n"
                               "admin-c:        EX%1-RIPE\ntech-c:         EX%1-RIPE\nabuse-c:        AB%1-RIPE\n"
                               "status:         ASSIGNED PA\nmnt-by:         EXAMPLE-MNT\n"
                               "created:        2015-03-04T05:06:07Z\nlast-modified:  2023-08-09T10:11:12Z\n"
                               "source:         RIPE\n\norganisation:   ORG-EX%1-RIPE\norg-name:       Example %1 B.V.\n"
                               "country:        NL\norg-type:       OTHER\nsource:         RIPE\n\n"
                               "role:           Abuse %1\nnic-hdl:        AB%1-RIPE\nabuse-mailbox:  abuse%1@example.net\n"
                               "source:         RIPE\n\nroute:          10.%1.0.0/16\norigin:         AS64500\n"
                               "source:         RIPE\n\n")
                    .arg(n);
    }
    return text;
}

// Nominet's blocks, padded with its notice.
QString blockAnswer()
{
    // Labels are indented four spaces and values eight, with a blank line between blocks, and the
    // record ends at the "-- " line before the padding.
    QString text = QStringLiteral(
        "\n    Domain name:\n        example.co.uk\n\n    Registrar:\n        Example Ltd [Tag = EXAMPLE]\n"
        "        URL: https://www.registrar.example\n\n    Relevant dates:\n        Registered on: 21-Mar-2002\n"
        "        Expiry date:  21-Mar-2028\n        Last updated:  20-Feb-2026\n\n    Registration status:\n"
        "        Registered until expiry date.\n\n    Name servers:\n        ns1.example.net   192.0.2.1\n"
        "        ns2.example.net\n\n-- \n");
    while (text.size() < AnswerBytes)
        text += QStringLiteral("This WHOIS information is provided for free by Nominet UK the central registry\n");
    return text;
}

} // namespace

// Exits 0 only when all three shapes yield at least one fact and each median stays under 1 ms.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = true;
    // ok is captured by reference, so a failure in any shape carries through to the exit code.
    auto run = [&](const char *what, const QString &answer, const QString &tld, const QString &server) {
        // base carries only the server and protocol; the TLD goes to the reader separately, and
        // the RPSL shape passes an empty one.
        facts::Source base;
        base.server = server;
        base.protocol = QStringLiteral("whois");
        int facts = 0;
        const double ms = medianMs(101, [&] {
            // The split is inside the timed lambda, so the cost of splitting the 50 KiB answer
            // into lines is counted with the reading.
            const QStringList lines = answer.split(QLatin1Char('\n'));
            // facts keeps the key count from the last timed call; the timing itself does not
            // depend on it.
            facts = facts::readWhoisAnswer(lines, base, tld).keys().size();
        });
        // An answer that yields no facts fails the run, but its time is still reported below.
        if (facts == 0) {
            std::printf("%s: no facts read\n", what);
            ok = false;
        }
        report(what, ms, "ms", 1.0);
        // The target is strict: a median of exactly 1.0 ms fails.
        ok = ok && ms < 1.0;
    };
    run("50 KiB gTLD registrar answer to facts", registrarAnswer(), QStringLiteral("com"),
        QStringLiteral("whois.registrar.example"));
    run("50 KiB RPSL answer (many objects) to facts", rpslAnswer(), QString(), QStringLiteral("whois.ripe.net"));
    run("50 KiB Nominet answer (blocks) to facts", blockAnswer(), QStringLiteral("uk"),
        QStringLiteral("whois.nic.uk"));
    return ok ? 0 : 1;
}
