#include <QDir>
#include <QtTest>

#include "core/installpaths.h"
#include "core/maplink.h"
#include "installsettings.h"

// The "Show on Map" link: a template from the build, overridable from the
// environment, with every value percent-encoded.
class TestMapLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv("TALLOWMERE_MAP_URL"); }

    void fill_data()
    {
        QTest::addColumn<QString>("urlTemplate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("url");

        const QString osm = QStringLiteral(TALLOWMERE_DEFAULT_MAP_URL);
        const QString site = QStringLiteral("http://site.test/map/?rec={host}&ip={address}&lat={lat}&lon={lon}");
        QTest::newRow("north-east, default template")
            << osm << "example.com" << "192.0.2.1" << "52.520008" << "13.404954"
            << "https://www.openstreetmap.org/?mlat=52.520008&mlon=13.404954#map=12/52.520008/13.404954";
        QTest::newRow("south-west, signs kept")
            << osm << "example.com" << "192.0.2.1" << "-33.868820" << "-151.209290"
            << "https://www.openstreetmap.org/?mlat=-33.868820&mlon=-151.209290#map=12/-33.868820/-151.209290";
        QTest::newRow("explicit plus sign is encoded")
            << osm << "h" << "a" << "+12.5" << "+0.25"
            << "https://www.openstreetmap.org/?mlat=%2B12.5&mlon=%2B0.25#map=12/%2B12.5/%2B0.25";
        QTest::newRow("site map page, e-mail address")
            << site << "user+tag@mail.example.test" << "192.0.2.7" << "12.500000" << "-45.250000"
            << "http://site.test/map/?rec=user%2Btag%40mail.example.test&ip=192.0.2.7&lat=12.500000&lon=-45.250000";
        QTest::newRow("IPv6 address")
            << site << "v6.example" << "2001:db8::1" << "1" << "2"
            << "http://site.test/map/?rec=v6.example&ip=2001%3Adb8%3A%3A1&lat=1&lon=2";
        QTest::newRow("reply text cannot add parameters or leave the attribute")
            << site << "a b&c=d" << "1.2.3.4#x" << "1\"><script>" << "2/../"
            << "http://site.test/map/?rec=a%20b%26c%3Dd&ip=1.2.3.4%23x&lat=1%22%3E%3Cscript%3E&lon=2%2F..%2F";
        QTest::newRow("non-ASCII as UTF-8")
            << site << QString::fromUtf8("münchen.example") << "192.0.2.1" << "48.1" << "11.5"
            << "http://site.test/map/?rec=m%C3%BCnchen.example&ip=192.0.2.1&lat=48.1&lon=11.5";
        QTest::newRow("a value that looks like a placeholder stays a value")
            << site << "{lat}" << "{address}" << "1" << "2"
            << "http://site.test/map/?rec=%7Blat%7D&ip=%7Baddress%7D&lat=1&lon=2";
        QTest::newRow("placeholders used twice, unknown ones kept")
            << "https://m.test/{lat},{lon}/{lat}?z={zoom}" << "h" << "a" << "-1" << "2"
            << "https://m.test/-1,2/-1?z={zoom}";
        QTest::newRow("no placeholders") << "https://m.test/" << "h" << "a" << "1" << "2" << "https://m.test/";
    }

    void fill()
    {
        QFETCH(QString, urlTemplate);
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        QFETCH(QString, url);
        QCOMPARE(fillMapUrl(urlTemplate, host, address, lat, lon), url);
    }

    void environmentOverridesTheBuildSetting()
    {
        qunsetenv("TALLOWMERE_MAP_URL");
        QCOMPARE(mapUrlTemplate(), QStringLiteral(TALLOWMERE_DEFAULT_MAP_URL));
        qputenv("TALLOWMERE_MAP_URL", "  https://maps.test/?q={lat},{lon}&a={address}  ");
        QCOMPARE(mapUrl("h", "192.0.2.1", "-1.5", "2.5"), QStringLiteral("https://maps.test/?q=-1.5,2.5&a=192.0.2.1"));
        qputenv("TALLOWMERE_MAP_URL", "   ");
        QCOMPARE(mapUrlTemplate(), QStringLiteral(TALLOWMERE_DEFAULT_MAP_URL));
    }

    void dataFoldersOfAnInstalledTree()
    {
        const QStringList folders = dataFolders();
        const QString bin = QCoreApplication::applicationDirPath();
        QVERIFY(folders.size() >= 2);
        QCOMPARE(folders.at(0), bin);
        // The data folder next to the executables' folder, whatever the prefix.
        QCOMPARE(folders.at(1), QDir::cleanPath(bin + "/" + TALLOWMERE_DATADIR_FROM_BINDIR));
        QVERIFY(folders.at(1).endsWith("/share/tallowmere-pro"));
        QVERIFY(findDataFile("no-such-file.xml").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMapLink)
#include "tst_maplink.moc"
