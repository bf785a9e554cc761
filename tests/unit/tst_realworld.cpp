// Queries as users type them and answers as servers send them, through the
// request engine against whois servers on loopback: IPv6 addresses and
// prefixes, internationalised names, answer charsets and referrals in every
// form.
#include <map>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include "config/corvishconfig.h"
#include "core/idnames.h"
#include "core/settings.h"
#include "net/answercharset.h"
#include "engine/ipquery.h"
#include "cli/serverslistsource.h"
#include "engine/referral.h"
#include "engine/requestengine.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

// Fixture servers by letter, each on its own loopback address.
// A  IPv4 192.0.2.0/24          B  IPv6 2001:db8::/32 ("n + " before queries)
// C  domains .test, refers      D  super server: handles and the rest
// E  domains .utf, takes UTF-8 names
// F  not in the list (a referral target)
const std::map<QChar, QString> addresses = {
    {'A', "127.0.0.51"}, {'B', "127.0.0.52"}, {'C', "127.0.0.53"},
    {'D', "127.0.0.54"}, {'E', "127.0.0.55"}, {'F', "127.0.0.56"},
};

// Rig::fill replaces each {X} with that server's host and each {pX} with its port. B's domquery
// wraps every query as "n + query". C's second referral mask has an empty third group, which
// exercises the three-group form. D is the superserver that takes whatever no other entry claims,
// and E asks for UTF-8 queries.
const QString servers = R"XML(
    <server exactname="{A}" port="{pA}" type="whois">
      <ipblocks>
        "192.0.2.0/24"
      </ipblocks>
    </server>
    <server exactname="{B}" port="{pB}" type="whois">
      <domquery>n + %1</domquery>
      <ip6blocks>
        "2001:db8::/32"
      </ip6blocks>
    </server>
    <server exactname="{C}" port="{pC}" type="whois">
      <domains>
        "\.test"
      </domains>
      <referralmasks>
        "^refer:\s*(\S+)"
        "^rwhois:\s*(\S+):(\d+)()"
      </referralmasks>
    </server>
    <server exactname="{D}" port="{pD}" type="whois" superserver="true">
      <handles>
        "default"
      </handles>
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="{E}" port="{pE}" type="whois" utf8query="true">
      <domains>
        "\.utf"
      </domains>
    </server>
)XML";

// The Rig owns one fixture server per letter for the whole run, so queries pile up across rows.
// Callers take a snapshot of asked() before a request and subtract it afterwards.
class Rig
{
public:
    bool start()
    {
        // std::map visits the letters in order. The first failure returns false at once, and the
        // servers started before it stay in the map.
        for (const auto &[id, address] : addresses) {
            auto s = std::make_unique<WhoisFixtureServer>();
            if (!s->start(QHostAddress(address)))
                return false;
            servers[id] = std::move(s);
        }
        return true;
    }
    // at() throws for a letter that was never started, rather than inserting an empty entry.
    WhoisFixtureServer &operator[](QChar id) { return *servers.at(id); }
    // The host and port are filled in per letter. For example, "port={pB}" becomes B's actual port
    // number. "{A}" is not a substring of "{pA}", so the order of the two replacements does not
    // matter.
    QString fill(QString text) const
    {
        for (const auto &[id, s] : servers) {
            text.replace(QStringLiteral("{p%1}").arg(id), QString::number(s->port()));
            text.replace(QStringLiteral("{%1}").arg(id), s->host());
        }
        return text;
    }
    // "X|line": what each server was asked.
    QStringList asked() const
    {
        QStringList out;
        for (const auto &[id, s] : servers) {
            for (const QByteArray &q : s->queries())
                out << QStringLiteral("%1|%2").arg(id).arg(QString::fromUtf8(q));
        }
        return out;
    }

private:
    std::map<QChar, std::unique_ptr<WhoisFixtureServer>> servers;
};

// The list file is rewritten whole, with Truncate, at the path the config code computes, and its
// directory is created first. The function reports success only if the file opened and every byte
// was written.
bool writeList(const QString &serverElements)
{
    const QByteArray doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<corvishconfig datetime=\"2025-01-01 00:00\">\n"
                                          "<exactservers>%1</exactservers>\n"
                                          "<notfoundmasks>\n\"No match for\"\n</notfoundmasks>\n"
                                          "</corvishconfig>\n")
                               .arg(serverElements)
                               .toUtf8();
    const QString path = corvishConfig::computeServersListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(doc) == doc.size();
}

// Every answer's raw bytes are recorded, but only answers flagged as shown add a heading and lines
// to chunks.
struct Recorder final : RequestSink
{
    QStringList logLines; // plain text
    QList<QPair<QString, QStringList>> chunks;
    QList<QByteArray> bytes;
    void log(const LogEvent &e) override { logLines << e.text(); }
    void answer(const AnswerEvent &a) override
    {
        if (a.shown)
            chunks.append({a.heading, a.lines});
        bytes << a.raw;
    }
};

struct Run
{
    Recorder sink;
    int status = 0;
    bool refused = false;
};

// A fresh engine and list source are made for each call, so nothing carries over through them
// between rows. The error text and code from run() are discarded; only the status and the refusal
// flag are kept.
void runRequest(Run &r, const QString &host, quint16 port, const QString &query)
{
    RequestEngine engine(r.sink);
    ServersListSource list(r.sink);
    engine.setModelSource(list.source());
    QString errorText;
    int errorCode = 0;
    r.status = engine.run(host, port, query, errorText, errorCode);
    r.refused = engine.wasRefused();
}

} // namespace

class TestRealWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void classification_data();
    void classification();

    void idnNames_data();
    void idnNames();
    void idnRequests_data();
    void idnRequests();

    void charsets_data();
    void charsets();

    void referralForms_data();
    void referralForms();
    void referrals_data();
    void referrals();

private:
    // rig lives for the whole test case, and list holds the servers XML with real hosts and ports,
    // so init can restore it before each row.
    Rig rig;
    QString list;
};

void TestRealWorld::initTestCase()
{
    // Test settings are selected before the servers start, so the settings clear and the list path
    // both resolve to the test location.
    useTestSettings();
    // The case is skipped rather than failed when the extra loopback addresses cannot be bound.
    if (!rig.start())
        QSKIP("cannot listen on 127.0.0.51-56");
    list = rig.fill(servers);
}

void TestRealWorld::init()
{
    // init runs before every row. It clears the settings and rewrites the plain list, which
    // removes any record for F that charsets added in the row before.
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
    QVERIFY(writeList(list));
}

// Each query reaches the intended server with the intended text; an
// address that cannot be one is refused before anything is sent.
void TestRealWorld::classification_data()
{
    // A row whose asked column is empty expects a refusal, meaning nothing was sent. The
    // classification slot checks that both ways.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("asked"); // "X|line", empty: nothing sent
    QTest::addColumn<QString>("logLine"); // a line the log must hold, or empty

    QTest::newRow("IPv4") << "192.0.2.1" << "A|192.0.2.1" << "";
    // The CIDR length is stripped from IPv4 queries, while IPv6 prefixes further down are sent
    // whole.
    QTest::newRow("IPv4/CIDR") << "192.0.2.0/24" << "A|192.0.2.0" << "> Sorry, CIDR part will be removed from query";
    QTest::newRow("IPv6 full") << "2001:0db8:0000:0000:0000:0000:0000:0001"
                               << "B|n + 2001:0db8:0000:0000:0000:0000:0000:0001" << "";
    QTest::newRow("IPv6 compressed") << "2001:db8::1" << "B|n + 2001:db8::1"
                                     << "> Starting WHOIS request: host={B}, port={pB}, query=2001:db8::1";
    QTest::newRow("IPv6 upper case") << "2001:DB8::A" << "B|n + 2001:DB8::A" << "";
    QTest::newRow("IPv6 prefix, sent whole") << "2001:db8:1234::/48" << "B|n + 2001:db8:1234::/48" << "";
    QTest::newRow("IPv4-mapped") << "::ffff:192.0.2.7" << "A|192.0.2.7"
                                 << "> ::ffff:192.0.2.7 stands for the IPv4 address 192.0.2.7 (IPv4-mapped); asking about that";
    QTest::newRow("6to4") << "2002:c000:205::1" << "A|192.0.2.5"
                          << "> 2002:c000:205::1 stands for the IPv4 address 192.0.2.5 (6to4); asking about that";
    // The Teredo client address is the last 32 bits inverted. 3fff:fdd2 XOR ffff:ffff gives
    // c000:022d, which is 192.0.2.45.
    QTest::newRow("Teredo") << "2001:0:4136:e378:8000:63bf:3fff:fdd2" << "A|192.0.2.45" << "";
    QTest::newRow("[v6]:port") << "[2001:db8::1]:4343" << "B|n + 2001:db8::1"
                               << "> Query [2001:db8::1]:4343 was changed to 2001:db8::1";
    QTest::newRow("[v6]") << "[2001:db8::2]" << "B|n + 2001:db8::2" << "";
    QTest::newRow("URL with an IPv6 host") << "http://[2001:db8::3]:8080/x" << "B|n + 2001:db8::3" << "";
    QTest::newRow("zone id") << "2001:db8::4%eth0" << "B|n + 2001:db8::4"
                             << "> Zone id %eth0 removed from query: it names an interface of this computer";
    // fe80::1 lies in no listed block, so once the zone id is removed it goes to the superserver
    // D.
    QTest::newRow("zone id outside any block: fallback") << "fe80::1%eth0" << "D|fe80::1" << "";
    QTest::newRow("host:port") << "example.test:43" << "C|example.test" << "";
    QTest::newRow("RPSL set name") << "AS3333:AS-CUSTOMERS" << "D|AS3333:AS-CUSTOMERS" << "";
    QTest::newRow("garbage with colons, sent as typed") << "foo:bar:baz" << "D|foo:bar:baz" << "";
    // The letters "zz" keep the text from being read as an IPv6 address at all, so it goes out as
    // typed. Hex-only text that is malformed, as in the next rows, is refused instead.
    QTest::newRow("garbage, hex but letters too") << "2001:db8::zz" << "D|2001:db8::zz" << "";
    QTest::newRow("invalid IPv6: three colons") << "2001:db8:::1" << ""
                                                << "> 2001:db8:::1 is not a valid IPv6 address or prefix; nothing was sent";
    QTest::newRow("invalid IPv6: prefix too long") << "2001:db8::/129" << ""
                                                   << "> 2001:db8::/129 is not a valid IPv6 address or prefix; nothing was sent";
    // A MAC address is refused without the invalid-IPv6 message, so no log line is required.
    QTest::newRow("MAC address") << "00:1a:2b:3c:4d:5e" << "" << "";
}

void TestRealWorld::classification()
{
    QFETCH(QString, query);
    QFETCH(QString, asked);
    QFETCH(QString, logLine);
    // Default answers let every request end with status 0, whichever server it reaches.
    for (QChar id : {'A', 'B', 'C', 'D'})
        rig[id].setDefaultAnswer("record: yes\n");
    const QStringList before = rig.asked();
    Run r;
    runRequest(r, QString(), RequestEngine::NoPort, query);
    QStringList now = rig.asked();
    for (const QString &b : before)
        now.removeOne(b);
    QCOMPARE(now, asked.isEmpty() ? QStringList() : QStringList{rig.fill(asked)});
    // A refusal happens exactly when nothing was sent. The status stays 0 even when the query is
    // refused.
    QCOMPARE(r.refused, asked.isEmpty());
    QCOMPARE(r.status, 0);
    if (!logLine.isEmpty())
        QVERIFY2(r.sink.logLines.contains(rig.fill(logLine)), qPrintable(r.sink.logLines.join('\n')));
}

// The conversion itself: libidn2 with the UTS #46 mapping.
void TestRealWorld::idnNames_data()
{
    // An empty ace column means the name must be rejected, and then the other columns are not
    // compared.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("ace");     // empty: invalid
    QTest::addColumn<QString>("unicode");

    QTest::newRow("Latin") << "müller.de" << "xn--mller-kva.de" << "müller.de";
    QTest::newRow("upper case") << "MÜLLER.DE" << "xn--mller-kva.de" << "müller.de";
    QTest::newRow("sharp s kept (non-transitional)") << "faß.de" << "xn--fa-hia.de" << "faß.de";
    QTest::newRow("Cyrillic") << "пример.рф" << "xn--e1afmkfd.xn--p1ai" << "пример.рф";
    QTest::newRow("Greek") << "παράδειγμα.δοκιμή" << "xn--hxajbheg2az3al.xn--jxalpdlp" << "παράδειγμα.δοκιμή";
    QTest::newRow("Arabic") << "مثال.إختبار" << "xn--mgbh0fb.xn--kgbechtv" << "مثال.إختبار";
    QTest::newRow("Han") << "例子.测试" << "xn--fsqu00a.xn--0zwm56d" << "例子.测试";
    QTest::newRow("ideographic full stop") << "例え。テスト" << "xn--r8jz45g.xn--zckzah" << "例え.テスト";
    QTest::newRow("full-width letters and dot") << "ｍüｌｌｅｒ．ｄｅ" << "xn--mller-kva.de" << "müller.de";
    QTest::newRow("trailing dot dropped") << "müller.de." << "xn--mller-kva.de" << "müller.de";
    // Pure ASCII keeps its case and is not mapped. Typed A-labels likewise keep their case in ace,
    // while unicode shows the decoded, lowercased form.
    QTest::newRow("ASCII stays as typed") << "Example.COM" << "Example.COM" << "Example.COM";
    QTest::newRow("typed ACE read for display (homograph)") << "xn--80ak6aa92e.com" << "xn--80ak6aa92e.com"
                                                            << "аррӏе.com";
    QTest::newRow("empty label") << "müller..de" << "" << "";
    QTest::newRow("leading hyphen") << "-müller.de" << "" << "";
    QTest::newRow("emoji") << "😀.de" << "" << "";
    QTest::newRow("hyphens in 3rd and 4th place") << "üb--er.de" << "" << "";
    QTest::newRow("label of 64 characters") << QString("ü").repeated(64) + ".de" << "" << "";
    QTest::newRow("A-label typed in upper case") << "XN--MLLER-KVA.DE" << "XN--MLLER-KVA.DE" << "müller.de";
    QTest::newRow("A-label that is no punycode") << "xn--zzzz.de" << "" << "";
    QTest::newRow("A-label decoding to an emoji") << "xn--e28h.de" << "" << "";
    QTest::newRow("A-label decoding to a control character") << "xn--a.de" << "" << "";
    QTest::newRow("bad A-label beside a Unicode label") << "xn--zzzz.müller.de" << "" << "";
    QTest::newRow("ASCII label of 64 characters") << QString(64, 'a') + ".de" << "" << "";
    // The labels make 63+63+63+58+2 = 249 characters, plus 4 separating dots, for 253. With ASCII
    // the trailing root dot is kept, unlike "müller.de." above, where it is dropped.
    QTest::newRow("ASCII name of 253 characters and a root dot")
        << QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(58, 'd') + ".de."
        << QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(58, 'd') + ".de."
        << QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(58, 'd') + ".de.";
}

void TestRealWorld::idnNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, ace);
    QFETCH(QString, unicode);
    const Idn::Name n = Idn::fromTyped(typed);
    QCOMPARE(n.ok(), !ace.isEmpty());
    if (!n.ok())
        return;
    QCOMPARE(n.ace, ace);
    QCOMPARE(n.unicode, unicode);
}

// What servers receive, and what the log and the chunk header show.
void TestRealWorld::idnRequests_data()
{
    // A query written as "@{X}|name" is a direct request to server X. idnRequests splits it apart,
    // and the '@' form never reaches the engine.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("received"); // bytes of the query line; empty: nothing sent
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("header");

    QTest::newRow("Unicode name: ACE sent, both shown")
        << "müller.test" << QByteArray("xn--mller-kva.test") << "> Internationalised domain name: müller.test = xn--mller-kva.test"
        << "{C} (müller.test = xn--mller-kva.test)";
    // When the mapped form differs from what was typed, the log shows all three: the typed form,
    // the mapped form and the ACE form.
    QTest::newRow("upper case: mapped form shown too")
        << "MÜLLER.TEST" << QByteArray("xn--mller-kva.test")
        << "> Internationalised domain name: MÜLLER.TEST = müller.test = xn--mller-kva.test" << "";
    QTest::newRow("full-width dot") << "ｍüller．test" << QByteArray("xn--mller-kva.test") << "" << "";
    QTest::newRow("ideographic dot") << "例え。test" << QByteArray("xn--r8jz45g.test") << "" << "";
    QTest::newRow("trailing dot") << "пример.test." << QByteArray("xn--e1afmkfd.test") << "" << "";
    QTest::newRow("e-mail address") << "info@müller.test" << QByteArray("xn--mller-kva.test") << "" << "";
    QTest::newRow("URL") << "https://müller.test:8443/a?b" << QByteArray("xn--mller-kva.test")
                         << "> Query https://müller.test:8443/a?b was changed to müller.test" << "";
    QTest::newRow("homograph typed as ACE")
        << "xn--80ak6aa92e.test" << QByteArray("xn--80ak6aa92e.test")
        << "> Internationalised domain name: xn--80ak6aa92e.test = аррӏе.test" << "{C} (xn--80ak6aa92e.test = аррӏе.test)";
    // A server marked utf8query receives the mapped Unicode form as UTF-8, lowercased, instead of
    // ACE.
    QTest::newRow("UTF-8 server gets UTF-8") << "MÜLLER.utf" << QByteArray("m\xc3\xbcller.utf")
                                             << "> Starting WHOIS request: host={E}, port={pE}, query=müller.utf" << "";
    QTest::newRow("invalid: empty label")
        << "müller..test" << QByteArray()
        << "> müller..test is not a valid internationalised domain name (empty label); nothing was sent" << "";
    QTest::newRow("invalid: disallowed character") << "😀.test" << QByteArray() << "" << "";
    QTest::newRow("direct request: ACE") << "@{D}|müller.test" << QByteArray("xn--mller-kva.test")
                                         << "> Starting whois request: host={D}, port={pD}, query=xn--mller-kva.test"
                                         << "{D} (müller.test = xn--mller-kva.test)";
    QTest::newRow("direct request to a UTF-8 server") << "@{E}|müller.test" << QByteArray("m\xc3\xbcller.test") << ""
                                                      << "";
}

void TestRealWorld::idnRequests()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, received);
    QFETCH(QString, logLine);
    QFETCH(QString, header);
    for (QChar id : {'C', 'D', 'E'})
        rig[id].setDefaultAnswer("domain: found\n");

    QString host;
    quint16 port = RequestEngine::NoPort;
    // Any request expected to be sent goes to C unless the row picks another server.
    QChar target = received.isEmpty() ? QChar() : QChar('C');
    if (query.startsWith('@')) {
        // For example, "@{D}|müller.test" gives the server "{D}" and the query "müller.test". The
        // host is then filled in, and the port is taken from that server's fixture.
        const QString server = query.mid(1, query.indexOf('|') - 1);
        query = query.mid(query.indexOf('|') + 1);
        target = server == "{E}" ? 'E' : 'D';
        host = rig.fill(server);
        port = rig[target].port();
    } else if (query.endsWith(".utf")) {
        target = 'E';
    }
    // The target's raw query count is noted beforehand, because the fixture servers keep every
    // query from earlier rows.
    const int before = target.isNull() ? 0 : int(rig[target].rawQueries().size());
    const QStringList askedBefore = rig.asked();

    Run r;
    runRequest(r, host, port, query);
    const QString log = r.sink.logLines.join('\n');
    if (received.isEmpty()) {
        QVERIFY(r.refused);
        QCOMPARE(rig.asked(), askedBefore);
        QVERIFY2(log.contains("is not a valid internationalised domain name"), qPrintable(log));
    } else {
        QVERIFY(!r.refused);
        const QList<QByteArray> raw = rig[target].rawQueries();
        QCOMPARE(raw.size(), before + 1);
        // The raw line must be exactly the expected bytes followed by CRLF, which checks the
        // encoding and the line ending at once.
        QCOMPARE(raw.last(), received + "\r\n");
        QCOMPARE(r.sink.chunks.size(), 1);
        if (!header.isEmpty())
            QCOMPARE(r.sink.chunks.first().first, rig.fill(header));
    }
    if (!logLine.isEmpty())
        QVERIFY2(r.sink.logLines.contains(rig.fill(logLine)), qPrintable(log));
}

// Answers read by the server's record or by the rule, on direct requests
// (the list's record is found by the host asked) and in the raw bytes.
void TestRealWorld::charsets_data()
{
    // "-" means F gets no record, and an empty string means a record with no extra attributes. The
    // lines end with "" because each answer ends in a newline.
    QTest::addColumn<QString>("record"); // attributes of F's record in the list; "-": no record
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("lines");

    const QString utf8 = QString::fromUtf8("Jürgen Müller, 東京");
    QTest::newRow("UTF-8, no record") << "-" << QByteArray("owner: J\xc3\xbcrgen M\xc3\xbcller, \xe6\x9d\xb1\xe4\xba\xac\n")
                                      << QStringList{"owner: " + utf8, ""};
    QTest::newRow("UTF-8, record marked utf8") << "utf8=\"true\"" << QByteArray("owner: J\xc3\xbcrgen\n")
                                               << QStringList{QString::fromUtf8("owner: Jürgen"), ""};
    QTest::newRow("undeclared non-UTF-8 bytes: ISO-8859-1")
        << "-" << QByteArray("owner: J\xfcrgen M\xfcller\n") << QStringList{QString::fromUtf8("owner: Jürgen Müller"), ""};
    // The lines are decoded one at a time. The invalid UTF-8 line falls back to ISO-8859-1, while
    // its valid UTF-8 neighbour is still read as UTF-8.
    QTest::newRow("one Latin-1 line among UTF-8 lines")
        << "" << QByteArray("a: \xc3\xa9t\xc3\xa9\nb: \xe9t\xe9\n")
        << QStringList{QString::fromUtf8("a: été"), QString::fromUtf8("b: été"), ""};
    QTest::newRow("ISO-8859-1 declared") << "charset=\"ISO-8859-1\"" << QByteArray("owner: S\xe3o Paulo\n")
                                         << QStringList{QString::fromUtf8("owner: São Paulo"), ""};
    // A declared charset is used even when the bytes are valid UTF-8, so C3 A9 reads as two
    // Latin-1 characters.
    QTest::newRow("ISO-8859-1 declared wins over valid UTF-8")
        << "charset=\"iso-8859-1\"" << QByteArray("x: \xc3\xa9\n") << QStringList{QString::fromUtf8("x: Ã©"), ""};
    QTest::newRow("windows-1251 declared") << "charset=\"windows-1251\"" << QByteArray("org: \xcf\xf0\xe8\xec\xe5\xf0\n")
                                           << QStringList{QString::fromUtf8("org: Пример"), ""};
    // Only "\n" splits lines, so the trailing "\r" stays in the line, along with the escape, bell
    // and delete bytes.
    QTest::newRow("control characters kept")
        << "-" << QByteArray("a\x1b[31mb\x07\x7f\r\n") << QStringList{QString::fromLatin1("a\x1b[31mb\x07\x7f\r"), ""};
    // A lone 0x85 is not valid UTF-8, so it becomes U+0085 and does not act as a line break.
    QTest::newRow("C1 bytes kept as characters") << "-" << QByteArray("x\x85y\n")
                                                 << QStringList{QString::fromUtf16(u"x\u0085y"), ""};
}

void TestRealWorld::charsets()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, lines);
    WhoisFixtureServer &f = rig['F'];
    f.setDefaultAnswer(answer);
    // The F record is added by host and port, because a direct request finds its list record
    // through the host asked.
    if (record != "-")
        QVERIFY(writeList(list + QStringLiteral("<server exactname=\"%1\" port=\"%2\" type=\"whois\" %3/>")
                                     .arg(f.host())
                                     .arg(f.port())
                                     .arg(record)));
    Run r;
    runRequest(r, f.host(), f.port(), "q.test");
    QCOMPARE(r.status, 0);
    QCOMPARE(r.sink.chunks.size(), 1);
    QCOMPARE(r.sink.chunks.first().second, lines);
    // The raw bytes, as --raw writes them, are those that came.
    QCOMPARE(r.sink.bytes, QList<QByteArray>{answer});
}

// One referral text, every form servers write.
void TestRealWorld::referralForms_data()
{
    // portText stands for a port captured by a mask. When it is non-empty it overrides the port in
    // the text. A port of -1 means none was given, and an empty host means no usable server.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("host"); // empty: no server
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("rwhois");
    QTest::addColumn<bool>("upward");

    QTest::newRow("bare host") << "whois.example.net" << "" << "whois.example.net" << -1 << false << false;
    QTest::newRow("host:port") << "whois.example.net:4343" << "" << "whois.example.net" << 4343 << false << false;
    QTest::newRow("whois://") << "whois://whois.ripe.net" << "" << "whois.ripe.net" << -1 << false << false;
    QTest::newRow("whois:// with port and slash") << "whois://whois.example.net:4343/" << "" << "whois.example.net" << 4343
                                                  << false << false;
    QTest::newRow("rwhois://") << "rwhois://rwhois.example.net:4321" << "" << "rwhois.example.net" << 4321 << true << false;
    QTest::newRow("rwhois:// down the tree") << "rwhois://rwhois.example.net:4321/auth-area=192.0.2.0/24" << ""
                                             << "rwhois.example.net" << 4321 << true << false;
    QTest::newRow("rwhois:// up to the root") << "rwhois://root.rwhois.net:4321/auth-area=." << "" << "root.rwhois.net"
                                              << 4321 << true << true;
    QTest::newRow("http://") << "http://whois.example-registrar.com" << "" << "whois.example-registrar.com" << -1 << false
                             << false;
    // Web schemes give only the host, so the port in the URL is not kept.
    QTest::newRow("https:// with port and path, port ignored")
        << "https://whois.example-registrar.com:8443/whois?q=x" << "" << "whois.example-registrar.com" << -1 << false << false;
    QTest::newRow("upper-case scheme") << "WHOIS://WHOIS.EXAMPLE.NET" << "" << "WHOIS.EXAMPLE.NET" << -1 << false << false;
    QTest::newRow("IPv6 in brackets with port") << "[2001:db8::43]:4343" << "" << "2001:db8::43" << 4343 << false << false;
    QTest::newRow("sentence dot") << "whois.example.net." << "" << "whois.example.net" << -1 << false << false;
    QTest::newRow("mask's port wins") << "whois.example.net:1" << "4343" << "whois.example.net" << 4343 << false << false;
    // 70000 is above 65535, so the port is dropped while the host is kept.
    QTest::newRow("port out of range") << "whois.example.net:70000" << "" << "whois.example.net" << -1 << false << false;
    QTest::newRow("not a host") << "-not-" << "" << "" << -1 << false << false;
    QTest::newRow("single label") << "localhost" << "" << "" << -1 << false << false;
    QTest::newRow("single label with port") << "rwhois://intranet-whois:4321" << "" << "" << -1 << false << false;
    QTest::newRow("other scheme") << "ftp://ftp.example.net" << "" << "" << -1 << false << false;
}

void TestRealWorld::referralForms()
{
    QFETCH(QString, text);
    QFETCH(QString, portText);
    const Referral r = Referral::parse(text, portText);
    // QTEST compares a value with the column of that name in the current row, without a separate
    // QFETCH.
    QTEST(r.host, "host");
    // A single-label name is named for the log, never as a server.
    const bool single = QString(QTest::currentDataTag()).startsWith("single label");
    QCOMPARE(!r.localName.isEmpty(), single);
    // Invalid referrals stop here, so their port, rwhois and upward columns are never checked.
    if (!r.isValid())
        return;
    QTEST(r.port, "port");
    QTEST(r.rwhois, "rwhois");
    QTEST(r.upward, "upward");
}

// Referrals in a request: followed, or rightly not.
void TestRealWorld::referrals_data()
{
    // "{closed}" is replaced by a loopback port with no listener. answerD is empty in the rows
    // where D should not be asked.
    QTest::addColumn<QString>("answerC"); // C's answer to "ref.test"
    QTest::addColumn<QString>("answerD");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("chunks");

    QTest::newRow("bare host in the list: its port") << "domain: x\nrefer: {D}\n" << "registrar: D\n"
                                                    << QStringList{"C|ref.test", "D|ref.test"} << "> Referral found: {D}" << 2;
    QTest::newRow("host:port outside the list") << "domain: x\nrefer: {F}:{pF}\n" << ""
                                               << QStringList{"C|ref.test", "F|ref.test"}
                                               << "> Starting WHOIS request: host={F}, port={pF}, query=ref.test" << 2;
    QTest::newRow("whois://host:port") << "domain: x\nrefer: whois://{F}:{pF}/\n" << ""
                                       << QStringList{"C|ref.test", "F|ref.test"} << "" << 2;
    QTest::newRow("rwhois://host:port") << "domain: x\nrefer: rwhois://{F}:{pF}\n" << ""
                                        << QStringList{"C|ref.test", "F|ref.test"}
                                        << "> Starting RWHOIS request: host={F}, port={pF}, query=ref.test" << 2;
    QTest::newRow("http:// address of a listed server") << "domain: x\nrefer: http://{D}\n" << "registrar: D\n"
                                                       << QStringList{"C|ref.test", "D|ref.test"} << "" << 2;
    QTest::newRow("https:// with a path") << "domain: x\nrefer: https://{D}/whois/ref.test\n" << "registrar: D\n"
                                          << QStringList{"C|ref.test", "D|ref.test"} << "" << 2;
    // The rwhois mask's empty third group leaves the port to come from the host:port text, and the
    // log echoes it.
    QTest::newRow("three-group mask") << "domain: x\nrwhois: {F}:{pF}\n" << "" << QStringList{"C|ref.test", "F|ref.test"}
                                      << "> Referral found: {F}:{pF}" << 2;
    QTest::newRow("upward to the RWHOIS root: not followed")
        << "network:ID:NET-1\nrefer: rwhois://root.rwhois.net:4321/auth-area=.\n" << "" << QStringList{"C|ref.test"}
        << "> Referral to rwhois://root.rwhois.net:4321/auth-area=. not followed: it points up to the root of the RWHOIS tree"
        << 1;
    QTest::newRow("to the server itself, any case: not followed") << "domain: x\nrefer: WHOIS://{C}\n" << ""
                                                                  << QStringList{"C|ref.test"} << "" << 1;
    // The loop C to D to C is cut at the second C, so only two answers are shown.
    QTest::newRow("back to a server already asked: not followed")
        << "domain: x\nrefer: {D}\n" << "registrar: D\nrefer: {C}\n" << QStringList{"C|ref.test", "D|ref.test"}
        << "> Referral to {C} not followed: that server was asked already" << 2;
    QTest::newRow("single-label host: not followed, said")
        << "domain: x\nrefer: localhost:{pF}\n" << "" << QStringList{"C|ref.test"}
        << "> Referral to localhost:{pF} not followed: not a public host name" << 1;
    // A failed connection after an answer has already been shown does not fail the request: the
    // status stays 0 and the log explains why.
    QTest::newRow("failed referral after records: a warning, records stay, status 0")
        << "domain: x\nrefer: 127.0.0.1:{closed}\n" << "" << QStringList{"C|ref.test"}
        << "> 127.0.0.1 could not be queried (Connection refused); the records above stand" << 1;
}

void TestRealWorld::referrals()
{
    QFETCH(QString, answerC);
    QFETCH(QString, answerD);
    QFETCH(QStringList, asked);
    QFETCH(QString, logLine);
    QFETCH(int, chunks);
    const QString closed = QString::number(closedLoopbackPort());
    // Referral rows need the closed port in addition to the Rig placeholders, so this helper
    // applies both replacements.
    auto fill = [&](QString t) { return rig.fill(t).replace("{closed}", closed); };
    rig['C'].setAnswer("ref.test", fill(answerC).toUtf8());
    rig['D'].setAnswer("ref.test", fill(answerD).toUtf8());
    rig['F'].setAnswer("ref.test", "from F\n");
    const QStringList before = rig.asked();

    Run r;
    runRequest(r, QString(), RequestEngine::NoPort, "ref.test");
    QStringList now = rig.asked();
    for (const QString &b : before)
        now.removeOne(b);
    for (QString &a : asked)
        a = fill(a);
    // The order of asked() follows server letters, not the order in which queries arrived, so both
    // lists are sorted before the comparison.
    now.sort();
    asked.sort();
    QCOMPARE(now, asked);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.sink.chunks.size(), chunks);
    if (!logLine.isEmpty())
        QVERIFY2(r.sink.logLines.contains(fill(logLine)), qPrintable(r.sink.logLines.join('\n')));
}

QTEST_GUILESS_MAIN(TestRealWorld)
#include "tst_realworld.moc"
