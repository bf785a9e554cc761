// The one rule every pattern of the servers list is compiled by.
#include <QTest>

#include "config/regexhelpers.h"
#include "support/testsettings.h"

class tst_ConfigPatterns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    void listPattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("matches");
        QTest::newRow("search finds a part") << "no match" << false << false << "% no match for x" << true;
        QTest::newRow("whole needs all of it") << "no match" << true << false << "% no match for x" << false;
        QTest::newRow("whole, exact") << "whois\\..*" << true << false << "whois.nic.zz" << true;
        QTest::newRow("whole, not a prefix") << "whois" << true << false << "whois.nic.zz" << false;
        QTest::newRow("alternation stays anchored") << "a|b" << true << false << "ab" << false;
        QTest::newRow("case-sensitive") << "NOT FOUND" << false << false << "not found" << false;
        QTest::newRow("ignoring case") << "NOT FOUND" << false << true << "not found" << true;
        QTest::newRow("dot crosses a line end") << "No match.*found" << false << true << "No match\nfound" << true;
        QTest::newRow("dot crosses, whole") << "a.b" << true << false << "a\nb" << true;
        QTest::newRow("caret is the text start") << "^%ERROR" << false << false << "x\n%ERROR:101" << false;
        // Checked alone first: ")|(" would otherwise close the anchoring
        // group and match anywhere.
        QTest::newRow("unbalanced can't escape anchoring") << "x)|(y" << true << false << "zzy" << false;
        QTest::newRow("invalid never matches") << "(broken" << false << false << "(broken" << false;
        QTest::newRow("invalid, whole") << "[a-" << true << false << "[a-" << false;
    }
    void listPattern()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, whole);
        QFETCH(bool, caseInsensitive);
        QFETCH(QString, subject);
        QFETCH(bool, matches);
        const QRegularExpression re = RegexHelpers::listPattern(pattern, whole, caseInsensitive);
        QCOMPARE(whole ? RegexHelpers::matchesWhole(re, subject) : RegexHelpers::occursIn(re, subject), matches);
        // The one-off forms follow the same rule.
        const QRegularExpressionMatch once = whole ? RegexHelpers::wholeMatch(pattern, subject, caseInsensitive)
                                                   : RegexHelpers::search(pattern, subject, caseInsensitive);
        QCOMPARE(once.hasMatch(), matches);
    }
};

QTEST_GUILESS_MAIN(tst_ConfigPatterns)
#include "tst_configpatterns.moc"
