// The servers list that ships with the program: it loads, its patterns
// compile, and real queries reach the servers meant for them. Selection
// only; no server is contacted.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include "core/siteaddress.h"
#include "config/corvishconfig.h"
#include "core/regexhelpers.h"
#include "engine/referral.h"
#include "support/testsettings.h"

namespace {
// Compiled once per pattern text, so the plain rules below stay quick.
bool plainWholeMatch(const QString &pattern, const QString &subject, bool caseInsensitive = false)
{
    // Two caches, indexed by the flag (false is 0, true is 1), so one text compiled both ways
    // keeps two entries; being static, they last across calls and test slots.
    static QHash<QString, QRegularExpression> cache[2];
    auto it = cache[caseInsensitive].find(pattern);
    // On a miss the pattern is compiled once and stored; insert returns an iterator to the new
    // entry, so the lookup below is the same either way.
    if (it == cache[caseInsensitive].end())
        it = cache[caseInsensitive].insert(pattern, RegexHelpers::wholeMatchRegex(pattern, caseInsensitive));
    return RegexHelpers::matchesWhole(*it, subject);
}

QString nameOf(const whoisServer *s)
{
    // A null record gives an empty name, so a failed lookup shows up as a mismatch in QCOMPARE
    // rather than a crash.
    return s ? s->name : QString();
}

// The selection rules written out plainly, one pattern compiled per test,
// to hold the configuration's shortcuts to the same results.
const whoisServer *plainServerForDomain(const corvishConfig &c, const QString &query)
{
    const whoisServer *best = nullptr, *def = nullptr;
    qsizetype bestLength = 0;
    // Exact records are scanned before template records; because the comparison below is strict,
    // an earlier entry keeps the place on a tie.
    QList<const whoisServer *> all = c.exactServerRecords();
    all << c.templateServerRecords();
    for (const whoisServer *s : all) {
        for (const QString &d : s->domains) {
            // "default" is not a pattern: it only marks the fallback, and the last record carrying
            // it wins.
            if (d == QLatin1String("default")) {
                def = s;
                continue;
            }
            if (plainWholeMatch(QStringLiteral("^\\S*") + d, query) && d.size() > bestLength) {
                best = s;
                bestLength = d.size();
            }
        }
    }
    return best ? best : def;
}

// Only exact records are searched, and unlike domains the first handle that matches wins at once,
// with case ignored; the default is returned only when no handle matches.
const whoisServer *plainServerForHandle(const corvishConfig &c, const QString &handle)
{
    const whoisServer *def = nullptr;
    for (const whoisServer *s : c.exactServerRecords()) {
        for (const QString &h : s->handles) {
            if (h == QLatin1String("default"))
                def = s;
            else if (plainWholeMatch(h, handle, true))
                return s;
        }
    }
    return def;
}

// The referral the request would follow from these lines: lines from the
// last, masks in order; capture 1 the server in any form, capture 2 the port
// when the mask has more than two groups; one up to the RWHOIS root or to
// the server itself is not followed.
QString referralFrom(const whoisServer *rec, const QStringList &lines)
{
    // Lines are tried from the last one up, so a referral lower in the answer is preferred; within
    // a line, masks are tried in list order.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        for (const QString &mask : rec->referralmasks) {
            // Each mask is compiled in search form, so it may match anywhere in the line.
            const QRegularExpression re = RegexHelpers::searchRegex(mask);
            const QRegularExpressionMatch m = re.match(lines.at(i));
            // This check compares the raw capture with the name exactly. The check after parsing
            // also catches the server's own name in URL form or in other case.
            if (!m.hasMatch() || m.captured(1) == rec->name)
                continue;
            const QString port = re.captureCount() > 2 ? m.captured(2) : QString();
            const Referral r = Referral::parse(m.captured(1), port);
            // A mask whose capture cannot be parsed, or that points upward or back to the same
            // host, does not end the search: the next mask or the line above is tried.
            if (!r.isValid() || r.upward || r.host.compare(rec->name, Qt::CaseInsensitive) == 0)
                continue;
            // A port of -1 means none was given, so only the host is returned; otherwise the
            // result has the form "whois.example.net:4343".
            return r.port == -1 ? r.host : r.host + QLatin1Char(':') + QString::number(r.port);
        }
    }
    return QString();
}
}

// One configuration, loaded from a copy of the shipped list, is shared by every slot and deleted
// once all of them have run.
class tst_ConfigShippedList : public QObject
{
    Q_OBJECT

    corvishConfig *config = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // The settings are switched before the configuration is created and before serversListPath
        // is read, so both use the test settings.
        useTestSettings();
        config = new corvishConfig;
        // The source directory comes from the environment; if the variable is unset, the path
        // becomes "/data/serverslist.xml", and the check below prints it.
        const QString shipped = qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/data/serverslist.xml");
        QVERIFY2(QFileInfo::exists(shipped), qPrintable(shipped));
        const QString path = corvishConfig::serversListPath();
        // The directory is created first so that the copy has a place to go.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
        QFile::remove(path);
        QVERIFY(QFile::copy(shipped, path));
        config->load();
        QVERIFY(config->isLoaded());
    }
    void cleanupTestCase() { delete config; }

    void wellFormed()
    {
        // Compared as text to the minute, so only those fields of the date matter.
        QCOMPARE(config->configurationDate().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                 QStringLiteral("2025-01-15 12:00"));
        // An empty list means that every pattern of the shipped list compiled.
        QCOMPARE(config->invalidPatterns(), QStringList());
        QVERIFY(config->superServer());
        QCOMPARE(config->superServer()->name, QStringLiteral("whois.iana.org"));

        // TLDs with a server of their own, and nothing listed twice.
        QSet<QString> tlds;
        QSet<QString> entries;
        for (const whoisServer *s : config->exactServerRecords()) {
            for (const QString &d : s->domains) {
                if (d == QLatin1String("default"))
                    continue;
                QVERIFY2(!entries.contains(d), qPrintable(d));
                entries << d;
                // The separator is the literal text "\.", as entries are escaped patterns; for
                // example "\.co\.uk" gives "uk".
                tlds << d.section(QStringLiteral("\\."), -1);
            }
            // Every exact record must be plain whois on port 43; the failure message names the
            // record.
            QVERIFY2(s->type == whoisServer::Whois, qPrintable(s->name));
            QCOMPARE(s->port, 43);
        }
        // The message shows the actual count when there are too few.
        QVERIFY2(tlds.size() >= 60, qPrintable(QString::number(tlds.size())));
        QVERIFY(config->notFoundMasks().size() >= 30);

        // Every kind of query has a default.
        QCOMPARE(nameOf(config->serverForDomain(QStringLiteral("a b"), true, false)), QStringLiteral("whois.iana.org"));
        QCOMPARE(nameOf(config->serverForIPv4(QStringLiteral("x"), true, false)), QStringLiteral("whois.iana.org"));
        QCOMPARE(nameOf(config->serverForHandle(QStringLiteral("?"), true)), QStringLiteral("whois.arin.net"));
    }

    void realQueries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("server");
        const QString d = QStringLiteral("domain"), ip = QStringLiteral("ip"), h = QStringLiteral("handle");
        QTest::newRow("example.com") << d << "example.com" << "whois.verisign-grs.com";
        QTest::newRow("www.example.net") << d << "www.example.net" << "whois.verisign-grs.com";
        QTest::newRow("example.org") << d << "example.org" << "whois.publicinterestregistry.org";
        QTest::newRow("example.de") << d << "example.de" << "whois.denic.de";
        QTest::newRow("example.co.uk") << d << "example.co.uk" << "whois.nic.uk";
        // The longer entry for ".ac.uk" beats the one for ".uk".
        QTest::newRow("www.ox.ac.uk") << d << "www.ox.ac.uk" << "whois.ja.net";
        QTest::newRow("example.zz") << d << "example.zz" << "whois.iana.org";
        // With no entry of its own, ".za" falls to the default, while ".co.za" in the next row has
        // an entry.
        QTest::newRow("example.za (no own server)") << d << "example.za" << "whois.iana.org";
        QTest::newRow("example.co.za") << d << "example.co.za" << "whois.registry.net.za";
        QTest::newRow("example.jp") << d << "example.jp" << "whois.jprs.jp";
        QTest::newRow("example.com.br") << d << "example.com.br" << "whois.registro.br";
        QTest::newRow("example.fr") << d << "example.fr" << "whois.nic.fr";
        QTest::newRow("example.ch") << d << "example.ch" << "whois.nic.ch";
        QTest::newRow("example.li") << d << "example.li" << "whois.nic.li";
        QTest::newRow("example.nu") << d << "example.nu" << "whois.iis.nu";
        QTest::newRow("example.dev") << d << "example.dev" << "whois.nic.google";
        QTest::newRow("example.io") << d << "example.io" << "whois.nic.io";
        QTest::newRow("example.cc") << d << "example.cc" << "ccwhois.verisign-grs.com";
        // The Unicode form and the ACE form of the same name must reach the same server.
        QTest::newRow("cyrillic .rf") << d << QString::fromUtf8("пример.рф") << "whois.tcinet.ru";
        QTest::newRow("ace .rf") << d << "xn--e1afmkfd.xn--p1ai" << "whois.tcinet.ru";
        QTest::newRow("example.int") << d << "example.int" << "whois.iana.org";
        QTest::newRow("reverse zone") << d << "4.3.2.1.in-addr.arpa" << "whois.iana.org";
        // "comm" does not end with the ".com" entry, so the whole match fails and the default is
        // used.
        QTest::newRow("similar ending") << d << "example.comm" << "whois.iana.org";
        QTest::newRow("8.8.8.8") << ip << "8.8.8.8" << "whois.arin.net";
        QTest::newRow("193.0.6.139") << ip << "193.0.6.139" << "whois.ripe.net";
        QTest::newRow("200.160.2.3") << ip << "200.160.2.3" << "whois.lacnic.net";
        QTest::newRow("41.0.0.1") << ip << "41.0.0.1" << "whois.afrinic.net";
        QTest::newRow("1.1.1.1") << ip << "1.1.1.1" << "whois.apnic.net";
        QTest::newRow("133.1.1.1 legacy") << ip << "133.1.1.1" << "whois.apnic.net";
        QTest::newRow("private 10/8") << ip << "10.1.2.3" << "whois.iana.org";
        // The last address inside the block, then the first one past it, to check both sides of
        // the edge.
        QTest::newRow("private 172.16/12") << ip << "172.31.255.255" << "whois.iana.org";
        QTest::newRow("just past 172.16/12") << ip << "172.32.0.1" << "whois.arin.net";
        QTest::newRow("shared 100.64/10") << ip << "100.64.1.1" << "whois.iana.org";
        QTest::newRow("multicast") << ip << "239.1.2.3" << "whois.iana.org";
        QTest::newRow("AS3333") << h << "3333" << "whois.ripe.net";
        QTest::newRow("AS15169") << h << "15169" << "whois.arin.net";
        QTest::newRow("AS4608") << h << "4608" << "whois.apnic.net";
        QTest::newRow("AS28000") << h << "28000" << "whois.lacnic.net";
        QTest::newRow("AS37100") << h << "37100" << "whois.afrinic.net";
        QTest::newRow("AS199524") << h << "199524" << "whois.ripe.net";
        // The last number of one block and the first of the next must go to different servers.
        QTest::newRow("AS3353 last of block") << h << "3353" << "whois.ripe.net";
        QTest::newRow("AS3354 next block") << h << "3354" << "whois.arin.net";
        QTest::newRow("RIPE person") << h << "JD123-RIPE" << "whois.ripe.net";
        QTest::newRow("RIPE organisation") << h << "ORG-MA42-RIPE" << "whois.ripe.net";
        QTest::newRow("RIPE maintainer") << h << "RIPE-NCC-HM-MNT" << "whois.ripe.net";
        // Handles match with case ignored, so lower case reaches the same server.
        QTest::newRow("lower-case handle") << h << "jd123-ripe" << "whois.ripe.net";
        QTest::newRow("APNIC") << h << "IM574-AP" << "whois.apnic.net";
        QTest::newRow("APNIC maintainer") << h << "MNT-KRNIC-AP" << "whois.apnic.net";
        QTest::newRow("ARIN POC") << h << "ABUSE3850-ARIN" << "whois.arin.net";
        QTest::newRow("ARIN network") << h << "NET-8-8-8-0-1" << "whois.arin.net";
        QTest::newRow("AFRINIC") << h << "EC6-AFRINIC" << "whois.afrinic.net";
        QTest::newRow("AFRINIC maintainer") << h << "AFRINIC-HM-MNT" << "whois.afrinic.net";
        QTest::newRow("LACNIC") << h << "UY-LACN-LACNIC" << "whois.lacnic.net";
        QTest::newRow("AFNIC") << h << "DV1364-FRNIC" << "whois.nic.fr";
        QTest::newRow("AS set") << h << "AS-GOOGLE" << "whois.radb.net";
        QTest::newRow("ARIN org id") << h << "GOGL" << "whois.arin.net";

        // IANA's IPv6 unicast assignments: an address inside each block
        // reaches the registry that holds it.
        const QList<QPair<const char *, QStringList>> rirs{
            {"whois.afrinic.net", {"2001:4200::", "2c00::"}},
            {"whois.apnic.net", {"2001:200::", "2001:c00::", "2001:e00::", "2001:4400::", "2001:8000::", "2001:a000::",
                                 "2001:b000::", "2400::", "2410::"}},
            {"whois.arin.net", {"2001:400::", "2001:1800::", "2001:4800::", "2600::", "2610::", "2620::", "2630::"}},
            {"whois.lacnic.net", {"2001:1200::", "2800::"}},
            {"whois.ripe.net", {"2001:600::", "2001:800::", "2001:1400::", "2001:1a00::", "2001:1c00::", "2001:2000::",
                                "2001:4000::", "2001:4600::", "2001:4a00::", "2001:4c00::", "2001:5000::", "2003::",
                                "2a00::", "2a10::"}},
        };
        const QString ip6 = QStringLiteral("ip6");
        for (const auto &[server, networks] : rirs) {
            for (const QString &net : networks)
                QTest::addRow("%s", qPrintable(net + "1")) << ip6 << net + "1" << server;
        }
        QTest::newRow("last of 2001:4200::/23") << ip6 << "2001:43ff:ffff::1" << "whois.afrinic.net";
        QTest::newRow("last of 2001:8000::/19 (APNIC)") << ip6 << "2001:9fff::1" << "whois.apnic.net";
        // Upper case, uncompressed groups and a prefix length all select a server just as the
        // short form does.
        QTest::newRow("upper case, full form") << ip6 << "2A00:1450:4001:0829:0000:0000:0000:200E" << "whois.ripe.net";
        QTest::newRow("prefix") << ip6 << "2a00:1450::/32" << "whois.ripe.net";
        // Special-purpose space and what no registry holds: IANA.
        QTest::newRow("documentation") << ip6 << "2001:db8::1" << "whois.iana.org";
        QTest::newRow("Teredo") << ip6 << "2001::1" << "whois.iana.org";
        QTest::newRow("6to4") << ip6 << "2002:c000:201::1" << "whois.iana.org";
        QTest::newRow("loopback") << ip6 << "::1" << "whois.iana.org";
        QTest::newRow("unique local") << ip6 << "fd12:3456::1" << "whois.iana.org";
        QTest::newRow("link-local") << ip6 << "fe80::1" << "whois.iana.org";
        QTest::newRow("multicast") << ip6 << "ff02::1" << "whois.iana.org";
        QTest::newRow("unassigned 3fff::") << ip6 << "3fff::1" << "whois.iana.org";
        QTest::newRow("between blocks 2001:4400::/23 and 2001:4800::/23") << ip6 << "2001:4600::1" << "whois.ripe.net";
    }
    // Any kind other than domain, ip or ip6 is treated as a handle.
    void realQueries()
    {
        QFETCH(QString, kind);
        QFETCH(QString, query);
        const whoisServer *s = kind == QLatin1String("domain") ? config->serverForDomain(query, true, false)
                             : kind == QLatin1String("ip")     ? config->serverForIPv4(query, true, false)
                             : kind == QLatin1String("ip6")    ? config->serverForIPv6(query, true, false)
                                                               : config->serverForHandle(query, true);
        // nameOf turns a null result into an empty name, which then differs from the expected
        // server.
        QTEST(nameOf(s), "server");
    }

    void asnPrefixes()
    {
        QCOMPARE(config->findServer(QStringLiteral("whois.ripe.net"))->asnprefix, QStringLiteral("AS"));
        QCOMPARE(config->findServer(QStringLiteral("whois.apnic.net"))->asnprefix, QStringLiteral("AS"));
        QCOMPARE(config->findServer(QStringLiteral("whois.afrinic.net"))->asnprefix, QStringLiteral("AS"));
        QCOMPARE(config->findServer(QStringLiteral("whois.lacnic.net"))->asnprefix, QStringLiteral("AS"));
        QCOMPARE(config->findServer(QStringLiteral("whois.arin.net"))->asnprefix, QStringLiteral("a "));
        QCOMPARE(config->findServer(QStringLiteral("whois.iana.org"))->asnprefix, QStringLiteral("AS"));
        // The "n + " form is the same one that the ARIN row of the not-found answers carries.
        QCOMPARE(config->findServer(QStringLiteral("whois.arin.net"))->domquery, QStringLiteral("n + %1"));
        QCOMPARE(config->findServer(QStringLiteral("whois.jprs.jp"))->domquery, QStringLiteral("%1/e"));
    }

    // Each answer is a list of lines, judged as a whole by isNotFoundAnswer.
    void notFoundAnswers_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<bool>("notFound");
        QTest::newRow("Verisign") << QStringList{"No match for domain \"MOZDASDAILLA.COM\".",
                                                 ">>> Last update of whois database: 2020-01-01T00:00:00Z <<<"} << true;
        QTest::newRow("Verisign, newer") << QStringList{"No match for \"ZQ7X9K2MVB4TQW1P.COM\"."} << true;
        QTest::newRow("PIR") << QStringList{"NOT FOUND", ">>> Last update of WHOIS database: 2021-01-01T00:00:00Z <<<"} << true;
        QTest::newRow("ARIN") << QStringList{"#", "No match found for n + 8.8.8.8/24.", "#"} << true;
        QTest::newRow("RIPE") << QStringList{"% This is the RIPE Database query service.", "%ERROR:101: no entries found",
                                             "%", "% No entries found in source RIPE."} << true;
        QTest::newRow("IANA") << QStringList{"% IANA WHOIS server", "% This query returned 0 objects."} << true;
        QTest::newRow("DENIC") << QStringList{"Domain: example-free.de", "Status: free"} << true;
        QTest::newRow("EURid") << QStringList{"Domain: example.eu", "Status:             AVAILABLE"} << true;
        QTest::newRow("SIDN") << QStringList{"example.nl is free"} << true;
        QTest::newRow("Nominet") << QStringList{"    This domain name has not been registered."} << true;
        QTest::newRow("JPRS") << QStringList{"[ JPRS database provides information ]", "No match!!"} << true;
        QTest::newRow("Donuts") << QStringList{"Domain not found."} << true;
        QTest::newRow("Neustar") << QStringList{"Not found: example.biz"} << true;
        QTest::newRow("CIRA") << QStringList{"Domain name: example.ca", "Domain status:         available"} << true;
        QTest::newRow("SWITCH") << QStringList{"We do not have an entry in our database matching your query."} << true;
        QTest::newRow("AFNIC") << QStringList{"%%", "%% No entries found in the AFNIC Database."} << true;
        QTest::newRow("CoCCA") << QStringList{"Domain Status: No Object Found"} << true;
        QTest::newRow("Norid") << QStringList{"% No match"} << true;
        // An answer made only of empty or blank lines counts as not found.
        QTest::newRow("blank") << QStringList{"", "   "} << true;
        // These records describe only the whole address space or a block held elsewhere, so they
        // count as not found even though they hold data lines.
        QTest::newRow("RIPE: IPv6 outside the region") << QStringList{
            "% This is the RIPE Database query service.", "inet6num:       ::/0", "netname:        IANA-BLK",
            "descr:          The whole IPv6 address space"} << true;
        QTest::newRow("RIPE: IPv4 outside the region") << QStringList{
            "inetnum:        0.0.0.0 - 255.255.255.255", "netname:        IANA-BLK"} << true;
        QTest::newRow("RIPE: non-RIPE block") << QStringList{
            "inetnum:        8.0.0.0 - 8.255.255.255", "netname:        NON-RIPE-NCC-MANAGED-ADDRESS-BLOCK"} << true;
        // A real record with the same field names must not be taken as not found.
        QTest::newRow("RIPE IPv6 record") << QStringList{
            "inet6num:       2001:67c:2e8::/48", "netname:        RIPE-NCC", "country:        NL"} << false;

        // From here on, real records that share lines with not-found answers, such as the "Last
        // update" banner or notices, must still count as found.
        QTest::newRow("IANA TLD record") << QStringList{
            "% IANA WHOIS server", "% for more information on IANA, visit http://www.iana.org",
            "% This query returned 1 object", "", "refer:        whois.verisign-grs.com", "",
            "domain:       COM", "whois:        whois.verisign-grs.com", "status:       ACTIVE",
            "created:      1985-01-01", "source:       IANA"} << false;
        QTest::newRow("Verisign record") << QStringList{
            "   Domain Name: GOOGLE.COM", "   Registry Domain ID: 2138514_DOMAIN_COM-VRSN",
            "   Registrar WHOIS Server: whois.markmonitor.com", "   Name Server: NS1.GOOGLE.COM",
            "   DNSSEC: unsigned", ">>> Last update of whois database: 2017-07-31T23:59:53Z <<<", "",
            "NOTICE: The expiration date displayed in this record is the date the",
            "registrar's sponsorship of the domain name registration in the registry is",
            "currently set to expire. This date does not necessarily reflect the expiration",
            "TERMS OF USE: You are not authorized to access or query our Whois",
            "The Registry database contains ONLY .COM, .NET, .EDU domains and", "Registrars."} << false;
        QTest::newRow("RIPE record") << QStringList{
            "% This is the RIPE Database query service.", "% Note: this output has been filtered.",
            "% Information related to '193.0.0.0 - 193.0.7.255'",
            "% Abuse contact for '193.0.0.0 - 193.0.7.255' is 'abuse@ripe.net'",
            "inetnum:        193.0.0.0 - 193.0.7.255", "netname:        RIPE-NCC", "status:         ASSIGNED PA",
            "source:         RIPE # Filtered",
            "% This query was served by the RIPE Database Query Service version 1.90 (HEREFORD)"} << false;
        QTest::newRow("ARIN record") << QStringList{
            "# ARIN WHOIS data and services are subject to the Terms of Use",
            "NetRange:       8.8.8.0 - 8.8.8.255", "CIDR:           8.8.8.0/24", "NetName:        GOGL",
            "NetHandle:      NET-8-8-8-0-1", "Parent:         LVLT-ORG-8-8 (NET-8-0-0-0-1)",
            "NetType:        Direct Allocation", "OrgName:        Google LLC"} << false;
        QTest::newRow("DENIC record") << QStringList{"Domain: denic.de", "Nserver: ns1.denic.de", "Status: connect"} << false;
        QTest::newRow("PIR record") << QStringList{"Domain Name: example.org", "Registry Domain ID: REDACTED",
                                                   "Registrar WHOIS Server: http://whois.markmonitor.com",
                                                   ">>> Last update of WHOIS database: 2025-08-29T03:49:04Z <<<"} << false;
        QTest::newRow("registrar record") << QStringList{"Domain Name: google.com",
                                                         "Domain Status: clientUpdateProhibited (https://www.icann.org/epp#clientUpdateProhibited)",
                                                         "Registrant Email: Select Request Email Form at https://domains.markmonitor.com/whois/google.com"} << false;
    }
    void notFoundAnswers()
    {
        QFETCH(QStringList, answer);
        QTEST(config->isNotFoundAnswer(answer), "notFound");
    }

    void referrals_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("referral");
        QTest::newRow("IANA refer") << "whois.iana.org"
                                    << QStringList{"% IANA WHOIS server", "refer:        whois.nic.zz", "", "domain:       ZZ",
                                                   "whois:        whois.nic.zz"} << "whois.nic.zz";
        // The "whois:" line has nothing after it and no refer line is present, so nothing is
        // followed.
        QTest::newRow("IANA without refer") << "whois.iana.org" << QStringList{"domain:       MIL", "whois:"} << "";
        QTest::newRow("Verisign thin") << "whois.verisign-grs.com"
                                       << QStringList{"   Domain Name: GOOGLE.COM", "   Registrar WHOIS Server: whois.markmonitor.com",
                                                      "   Registrar URL: http://www.markmonitor.com"} << "whois.markmonitor.com";
        // A registrar given as a URL is expected back as its bare host, with the scheme and any
        // trailing slash gone.
        QTest::newRow("PIR registrar as URL") << "whois.publicinterestregistry.org"
                                              << QStringList{"Domain Name: example.org",
                                                             "Registrar WHOIS Server: http://whois.markmonitor.com"}
                                              << "whois.markmonitor.com";
        QTest::newRow("registrar as URL") << "whois.verisign-grs.com"
                                          << QStringList{"Registrar WHOIS Server: https://whois.example-registrar.com/"}
                                          << "whois.example-registrar.com";
        QTest::newRow("old thin form") << "whois.verisign-grs.com"
                                       << QStringList{"   Whois Server: whois.easydns.com", "   Referral URL: http://www.easydns.com"}
                                       << "whois.easydns.com";
        // The label is present but empty, so no referral results.
        QTest::newRow("empty registrar") << "whois.verisign-grs.com" << QStringList{"   Registrar WHOIS Server: "} << "";
        // Both lines name the same server; the last line is tried first.
        QTest::newRow("ARIN to RIPE") << "whois.arin.net"
                                      << QStringList{"ResourceLink:  whois.ripe.net", "ReferralServer:  whois://whois.ripe.net"}
                                      << "whois.ripe.net";
        QTest::newRow("ARIN trailing slash") << "whois.arin.net" << QStringList{"ReferralServer:  whois://whois.afrinic.net/"}
                                             << "whois.afrinic.net";
        // A port given in the referral is kept in the result.
        QTest::newRow("ARIN with port") << "whois.arin.net" << QStringList{"ReferralServer:  whois://whois.example.net:4343"}
                                        << "whois.example.net:4343";
        QTest::newRow("ARIN rwhois") << "whois.arin.net" << QStringList{"ReferralServer:  rwhois://rwhois.cogentco.com:4321"}
                                     << "rwhois.cogentco.com:4321";
        QTest::newRow("rwhois referral down") << "rwhois.cogentco.com"
                                              << QStringList{"network:ID:NET-1",
                                                             "%referral rwhois://rwhois.example.net:4321/auth-area=192.0.2.0/24", "%ok"}
                                              << "rwhois.example.net:4321";
        // A referral upward to the root is not followed, so the result is empty.
        QTest::newRow("rwhois referral up to the root") << "rwhois.cogentco.com"
                                                        << QStringList{"network:ID:NET-1",
                                                                       "%referral rwhois://root.rwhois.net:4321/auth-area=.", "%ok"}
                                                        << "";
    }
    void referrals()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, lines);
        // QVERIFY returns from the slot when the record is missing, so the null record is never
        // used.
        const whoisServer *rec = config->findServer(server);
        QVERIFY(rec);
        QTEST(referralFrom(rec, lines), "referral");
    }

    // The record's type and port must come from the shipped list as RWhois on port 4321.
    void rwhoisTemplate()
    {
        const whoisServer *rec = config->findServer(QStringLiteral("rwhois.cogentco.com"));
        QVERIFY(rec);
        QCOMPARE(rec->type, whoisServer::RWhois);
        QCOMPARE(rec->port, 4321);
    }

    void arinSummaryLine()
    {
        const whoisServer *arin = config->findServer(QStringLiteral("whois.arin.net"));
        QVERIFY(arin->ipadjustmentBackward);
        // In whole form, the pattern must take the handle in parentheses from a summary line as
        // capture 1.
        const QRegularExpressionMatch m = RegexHelpers::wholeMatch(
            arin->ipadjustment, QStringLiteral("Google LLC GOOGLE (NET-8-8-8-0-1) 8.8.8.0 - 8.8.8.255"));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), QStringLiteral("NET-8-8-8-0-1"));
        // The Parent line also holds a handle in parentheses, yet the pattern must reject it; the
        // NetRange line holds no handle at all.
        QVERIFY(!RegexHelpers::wholeMatch(arin->ipadjustment, QStringLiteral("Parent:         LVLT-ORG-8-8 (NET-8-0-0-0-1)")).hasMatch());
        QVERIFY(!RegexHelpers::wholeMatch(arin->ipadjustment, QStringLiteral("NetRange:       8.8.8.0 - 8.8.8.255")).hasMatch());
    }

    void offeredServers()
    {
        QStringList list;
        // serversList fills the list with entries in "host:port" form, as the checks below show.
        config->serversList(list);
        // The preferred servers of the build lead, in reverse order.
        QStringList preferred;
        // Each preferred server that appears in the list is put at the front of preferred, which
        // ends up in reverse order; the list must open with exactly that sequence.
        for (const QString &p : preferredServers())
            if (list.contains(corvishConfig::normalizeServer(p)))
                preferred.prepend(corvishConfig::normalizeServer(p));
        // At least one preferred server must be present, so the comparison below checks something.
        QVERIFY(!preferred.isEmpty());
        QCOMPARE(list.mid(0, preferred.size()), preferred);
        QVERIFY(list.contains(QStringLiteral("whois.ripe.net:43")));
        QVERIFY(list.contains(QStringLiteral("whois.verisign-grs.com:43")));
    }

    // The compiled and skipped patterns give what the rules written out
    // plainly give.
    void sameAsPlainRules()
    {
        // Edge inputs: empty, a space, upper case, a trailing line end, a bare label, and a
        // leading dot.
        QStringList domains{QStringLiteral(""), QStringLiteral("a b.com"), QStringLiteral("EXAMPLE.COM"),
                            QStringLiteral("example.com\n"), QStringLiteral("com"), QStringLiteral(".com")};
        for (const whoisServer *s : config->exactServerRecords()) {
            for (const QString &d : s->domains) {
                QString literal = d;
                // Removing the backslashes turns an escaped entry into its literal text, for
                // example "\.co\.uk" into ".co.uk". Variants then add a prefix, drop the leading
                // dot, add a character on each side, insert a space, and change the case.
                literal.remove(QLatin1Char('\\'));
                domains << QStringLiteral("www.x") + literal << literal << literal.mid(1) << QStringLiteral("x") + literal + QStringLiteral("x")
                        << QStringLiteral("x y") + literal << literal.toUpper();
                // White space as the pattern engine sees it, and characters
                // that only look like it.
                for (const char16_t c : {u'\t', u'\n', u'\v', u'\f', u'\r', u'\u00a0', u'\u2003', u'\u0085'})
                    domains << QStringLiteral("x") + QChar(c) + QStringLiteral("y") + literal;
            }
        }
        // Pointers are compared, so both paths must return the very same record, not just one with
        // the same name.
        for (const QString &q : std::as_const(domains))
            QVERIFY2(config->serverForDomain(q, true, true) == plainServerForDomain(*config, q), qPrintable(q));

        // A fixed seed gives the same numbers on every run, so a failure can be repeated.
        QRandomGenerator rng(20250115);
        for (int i = 0; i < 3000; ++i) {
            // The first 2000 numbers stay below 70000; the remaining 1000 range up to 400000.
            const QString n = QString::number(i < 2000 ? rng.bounded(70000) : rng.bounded(400000));
            QVERIFY2(config->serverForHandle(n, true) == plainServerForHandle(*config, n), qPrintable(n));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ConfigShippedList)
#include "tst_configshippedlist.moc"
