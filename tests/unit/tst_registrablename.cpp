// Registrable names by the Public Suffix List.
#include <QtTest>

#include "core/registrablename.h"

class TestRegistrableName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void listInUse();
};

void TestRegistrableName::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("registrable");

    QTest::newRow("host under a TLD") << "www.example.com" << "example.com";
    QTest::newRow("registrable name itself") << "example.com" << "example.com";
    QTest::newRow("deep under a second-level suffix") << "a.b.example.co.uk" << "example.co.uk";
    QTest::newRow("case and root dot") << "WWW.Example.COM." << "example.com";
    QTest::newRow("private suffix respected") << "foo.github.io" << "foo.github.io";
    QTest::newRow("under a private suffix") << "a.foo.github.io" << "foo.github.io";
    QTest::newRow("wildcard rule") << "a.b.example.ck" << "b.example.ck";
    QTest::newRow("exception to a wildcard") << "a.www.ck" << "www.ck";
    QTest::newRow("IDN TLD in ACE") << "www.xn--d1acufc.xn--p1ai" << "xn--d1acufc.xn--p1ai";
    QTest::newRow("IDN label under a TLD") << "mail.xn--mller-kva.de" << "xn--mller-kva.de";
    QTest::newRow("bare public suffix") << "co.uk" << "";
    QTest::newRow("bare TLD") << "com" << "";
    QTest::newRow("bare private suffix") << "github.io" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("root only") << "." << "";
    QTest::newRow("empty label") << "www..example.com" << "";
    QTest::newRow("IPv4 address") << "192.0.2.1" << "";
    QTest::newRow("IPv6 address") << "2001:db8::1" << "";
}

void TestRegistrableName::names()
{
    QFETCH(QString, name);
    QFETCH(QString, registrable);
    QCOMPARE(registrableName(name), registrable);
}

void TestRegistrableName::listInUse()
{
    // Debian's publicsuffix package is installed with the build's packages:
    // its list is used unless libpsl's own copy is newer.
    const QString origin = publicSuffixListOrigin();
    QVERIFY(!origin.isEmpty());
    if (QFileInfo::exists(QStringLiteral("/usr/share/publicsuffix/public_suffix_list.dafsa"))
        && origin == QLatin1String("built-in"))
        QWARN("libpsl's built-in list is newer than the system's");
}

QTEST_GUILESS_MAIN(TestRegistrableName)
#include "tst_registrablename.moc"
