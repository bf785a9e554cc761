// Loopback servers for tools/make-screenshots.sh: a whois server and a
// routing service with canned answers. Prints "WHOIS_PORT ROUTING_HOST:PORT"
// and serves until it is ended.

#include <cstdio>

#include <QCoreApplication>

#include "support/routingfixtureserver.h"
#include "support/whoisfixtureserver.h"

// Starts two loopback fixtures, a whois server and a routing service, fills them with fixed
// answers, and tells the caller where they listen. The whois server gets its own answer for two
// queries and a fallback text for every other query, while the routing service gets one default
// reply. Both are set up before start(), and the address line is printed only after both have
// started, so a reader of that line finds servers ready. app.exec() then runs the event loop that
// serves their connections.
int main(int argc, char *argv[])
{
    // Made first so the servers' sockets have an event loop to serve from once exec() runs.
    QCoreApplication app(argc, argv);

    WhoisFixtureServer whois;
    whois.setAnswer("example.com",
                    "   Domain Name: EXAMPLE.COM\r\n"
                    "   Registry Domain ID: 2336799_DOMAIN_COM-VRSN\r\n"
                    "   Registrar WHOIS Server: whois.registrar.example\r\n"
                    "   Registrar URL: http://www.registrar.example\r\n"
                    "   Updated Date: 2024-08-14T07:01:34Z\r\n"
                    "   Creation Date: 1995-08-14T04:00:00Z\r\n"
                    "   Registry Expiry Date: 2025-08-13T04:00:00Z\r\n"
                    "   Registrar: Example Registrar, Inc.\r\n"
                    "   Registrar Abuse Contact Email: abuse@registrar.example\r\n"
                    "   Domain Status: clientDeleteProhibited\r\n"
                    "   Domain Status: clientTransferProhibited\r\n"
                    "   Name Server: A.IANA-SERVERS.NET\r\n"
                    "   Name Server: B.IANA-SERVERS.NET\r\n"
                    "   DNSSEC: signedDelegation\r\n");
    whois.setAnswer("192.0.2.10",
                    "inetnum:        192.0.2.0 - 192.0.2.255\r\n"
                    "netname:        EXAMPLE-NET\r\n"
                    "descr:          Example Networks B.V.\r\n"
                    "country:        NL\r\n"
                    "admin-c:        EN123-TEST\r\n"
                    "tech-c:         EN123-TEST\r\n"
                    "status:         ASSIGNED PA\r\n"
                    "mnt-by:         EXAMPLE-MNT\r\n"
                    "created:        2012-03-01T09:00:00Z\r\n"
                    "last-modified:  2024-02-20T14:22:10Z\r\n"
                    "source:         TEST\r\n"
                    "\r\n"
                    "route:          192.0.2.0/24\r\n"
                    "descr:          Example Networks\r\n"
                    "origin:         AS64500\r\n"
                    "mnt-by:         EXAMPLE-MNT\r\n"
                    "source:         TEST\r\n");
    // Any query without its own answer gets this text.
    whois.setDefaultAnswer("% No entries found for the selected source(s).\r\n");

    RoutingFixtureServer routing;
    routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks B.V.",
                                                        "Amsterdam", "North Holland", "NL", "52.370216",
                                                        "4.895168"));

    // The || stops at the first failure, so routing is not started if whois fails; the tool then
    // exits with status 1 and prints nothing on stdout.
    if (!whois.start() || !routing.start()) {
        std::fprintf(stderr, "screenshot-fixtures: cannot listen on loopback\n");
        return 1;
    }
    // The whois port comes first, then the routing host:port; the cast matches %u.
    std::printf("%u %s\n", unsigned(whois.port()), qPrintable(routing.hostPort()));
    // A piped stdout is fully buffered, so without this flush the reader could wait for the line
    // while exec() runs.
    std::fflush(stdout);
    return app.exec();
}
