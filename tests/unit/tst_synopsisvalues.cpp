// The synopsis tier's values: origin AS numbers read from the routing
// reply's text, and which result hands an origin AS to the record.

#include <QtTest>

#include "support/testsettings.h"
#include "synopsis/synopsistypes.h"

// Registers the enum so it can serve as a QTest data column.
Q_DECLARE_METATYPE(SynopsisHostRecord::Dns)

class tst_SynopsisValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    void originAsNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // A leading space is dropped and AS is added in front of the number.
        QTest::newRow("as the service writes it") << " 64500" << QStringList{"AS64500"};
        QTest::newRow("line end kept by the reply") << " 64501\r" << QStringList{"AS64501"};
        QTest::newRow("with AS, any case") << "as64502" << QStringList{"AS64502"};
        // A repeated number appears once, in the order first seen.
        QTest::newRow("several, repeats once") << " 64500 AS64501,64500" << QStringList{"AS64500", "AS64501"};
        QTest::newRow("set notation") << "{64500,64501}" << QStringList{"AS64500", "AS64501"};
        // 4294967295 is the largest 32-bit value and is kept.
        QTest::newRow("32-bit") << "4294967295" << QStringList{"AS4294967295"};
        QTest::newRow("leading zeros") << "0064500" << QStringList{"AS64500"};
        // 0 is dropped rather than reported as AS0.
        QTest::newRow("unknown is 0") << "0" << QStringList{};
        // One above the 32-bit range yields nothing.
        QTest::newRow("above 32 bits") << "4294967296" << QStringList{};
        // A number with either sign is rejected.
        QTest::newRow("sign") << "+64500 -1" << QStringList{};
        QTest::newRow("words") << "NA unknown AS" << QStringList{};
        // Digits touching tag text are rejected.
        QTest::newRow("markup") << "<b>64500</b>" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void originAsNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // :: reaches the free function, which this slot's own name would otherwise hide.
        QCOMPARE(::originAsNumbers(text), expected);
    }

    // Only a result about an address names that address's origin AS: not a
    // host name's, not an e-mail or servers synopsis, not without a reply.
    void queryOriginAs_data()
    {
        QTest::addColumn<bool>("emailMode");
        QTest::addColumn<bool>("serverMode");
        QTest::addColumn<bool>("addressQuery");
        QTest::addColumn<SynopsisHostRecord::Dns>("dns");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("routingServer");
        QTest::addColumn<QStringList>("expected");

        const QStringList as{"AS64500"};
        using Dns = SynopsisHostRecord::Dns;
        QTest::newRow("address with reverse entry") << false << false << true << Dns::Found << 1 << "127.0.0.1:4343" << as;
        // Both Dns states are expected to give the same origin AS.
        QTest::newRow("address without reverse entry")
            << false << false << true << Dns::NoReverseEntry << 1 << "127.0.0.1:4343" << as;
        QTest::newRow("host name") << false << false << false << Dns::Found << 1 << "127.0.0.1:4343" << QStringList();
        QTest::newRow("e-mail, address-only exchanger")
            << true << false << true << Dns::Found << 1 << "127.0.0.1:4343" << QStringList();
        QTest::newRow("servers") << false << true << true << Dns::Found << 1 << "127.0.0.1:4343" << QStringList();
        // An empty routing server stands for no reply from the service, and yields nothing.
        QTest::newRow("no reply from the service") << false << false << true << Dns::Found << 1 << "" << QStringList();
        // Zero records leave nothing to take an origin AS from.
        QTest::newRow("no record") << false << false << true << Dns::Found << 0 << "127.0.0.1:4343" << QStringList();
    }

    void queryOriginAs()
    {
        QFETCH(bool, emailMode);
        QFETCH(bool, serverMode);
        QFETCH(bool, addressQuery);
        QFETCH(SynopsisHostRecord::Dns, dns);
        QFETCH(int, records);
        QFETCH(QString, routingServer);
        QFETCH(QStringList, expected);

        SynopsisResult result;
        result.shownEmailMode = emailMode;
        result.shownServerMode = serverMode;
        SynopsisAddress address;
        address.address = QStringLiteral("192.0.2.99");
        address.originAsText = QStringLiteral(" 64500");
        // originAs is filled by the same parser the previous slot tests, so " 64500" gives
        // AS64500.
        address.originAs = ::originAsNumbers(address.originAsText);
        address.routingServer = routingServer;
        SynopsisHostRecord record;
        record.dns = dns;
        record.host = address.address;
        record.addressQuery = addressQuery;
        record.addresses << address;
        for (int i = 0; i < records; ++i)
            result.hostRecords << record;

        // The sentinel shows the out-parameters are written only when an origin AS is returned.
        QString from = QStringLiteral("untouched");
        QString server = QStringLiteral("untouched");
        QCOMPARE(result.queryOriginAs(&from, &server), expected);
        QCOMPARE(from, expected.isEmpty() ? QStringLiteral("untouched") : QStringLiteral("192.0.2.99"));
        QCOMPARE(server, expected.isEmpty() ? QStringLiteral("untouched") : routingServer);
    }
};

QTEST_MAIN(tst_SynopsisValues)
#include "tst_synopsisvalues.moc"
