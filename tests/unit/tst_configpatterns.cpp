// The one rule every pattern of the servers list is compiled by, and the
// patterns each record carries compiled for the request.
#include <QTest>

#include "core/regexhelpers.h"
#include "config/whoisserver.h"
#include "support/testsettings.h"

class tst_ConfigPatterns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every other slot, so each later slot sees the settings that useTestSettings
    // puts in place.
    void initTestCase() { useTestSettings(); }

    // Each row gives a pattern, whether it must cover the whole subject, whether case is ignored,
    // a subject, and whether the two must match; listPattern runs once per row.
    void listPattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("matches");
        QTest::newRow("search finds a part") << "no match" << false << false << "% no match for x" << true;
        // Same pattern and subject as the row above: only the whole flag differs, and the subject
        // holds more than "no match", so the whole form fails.
        QTest::newRow("whole needs all of it") << "no match" << true << false << "% no match for x" << false;
        QTest::newRow("whole, exact") << "whois\\..*" << true << false << "whois.nic.zz" << true;
        QTest::newRow("whole, not a prefix") << "whois" << true << false << "whois.nic.zz" << false;
        // Anchoring covers the whole alternation: neither "a" nor "b" alone spans "ab", so the
        // whole form fails where an unanchored search would succeed.
        QTest::newRow("alternation stays anchored") << "a|b" << true << false << "ab" << false;
        QTest::newRow("case-sensitive") << "NOT FOUND" << false << false << "not found" << false;
        QTest::newRow("ignoring case") << "NOT FOUND" << false << true << "not found" << true;
        // The dot matches a line end even in search form, so dot-matches-everything is set for
        // every list pattern.
        QTest::newRow("dot crosses a line end") << "No match.*found" << false << true << "No match\nfound" << true;
        QTest::newRow("dot crosses, whole") << "a.b" << true << false << "a\nb" << true;
        // The caret anchors only at the start of the text, not after each line end, so "%ERROR" on
        // the second line is not found.
        QTest::newRow("caret is the text start") << "^%ERROR" << false << false << "x\n%ERROR:101" << false;
        // Checked alone first: ")|(" would otherwise close the anchoring
        // group and match anywhere.
        QTest::newRow("unbalanced can't escape anchoring") << "x)|(y" << true << false << "zzy" << false;
        // A pattern that fails to compile gives no match rather than an error, even against its
        // own text.
        QTest::newRow("invalid never matches") << "(broken" << false << false << "(broken" << false;
        QTest::newRow("invalid, whole") << "[a-" << true << false << "[a-" << false;
    }
    // Both the compiled form and the one-off form must give the row's expected result, so the
    // compiled and uncompiled paths cannot drift apart.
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

    // A record filled by hand holds only texts until compilePatterns turns them into the regular
    // expressions that patterns() returns.
    void recordPatterns()
    {
        whoisServer rec;
        // The middle mask is invalid on purpose, to show that it keeps its slot rather than being
        // dropped.
        rec.referralmasks = QStringList{QStringLiteral("refer:\\s+(\\S+)"), QStringLiteral("(unbalanced"),
                                        QStringLiteral("Whois Server: (\\S+)")};
        rec.trashmasks = QStringList{QStringLiteral("^% NOTICE.*END NOTICE\\n")};
        rec.prestrip = QStringLiteral("<pre>");
        rec.ipadjustment = QStringLiteral(".*\\((NET-[0-9-]+)\\).*");
        QVERIFY(rec.patterns().referralmasks.isEmpty()); // built by hand: nothing yet
        rec.compilePatterns();

        // Three entries stay, invalid one included, so each compiled mask keeps the index of its
        // source text.
        QCOMPARE(rec.patterns().referralmasks.size(), 3);
        const QRegularExpressionMatch refer = rec.patterns().referralmasks.at(0).match(QStringLiteral("refer:   whois.nic.zz"));
        QVERIFY(refer.hasMatch());
        QCOMPARE(refer.captured(1), QStringLiteral("whois.nic.zz"));
        QVERIFY(!rec.patterns().referralmasks.at(0).match(QStringLiteral("REFER: x")).hasMatch()); // case-sensitive
        QVERIFY(!rec.patterns().referralmasks.at(1).isValid());
        QVERIFY(rec.patterns().referralmasks.at(2).isValid());

        // Trash masks ignore case and cross line ends.
        QString answer = QStringLiteral("% notice: terms\n% of use\n% end notice\nDomain: x.zz");
        // remove() deletes every match: "^% NOTICE" ignores case and ".*" crosses the line ends up
        // to "end notice\n", which leaves "Domain: x.zz".
        answer.remove(rec.patterns().trashmasks.at(0));
        QCOMPARE(answer, QStringLiteral("Domain: x.zz"));

        QVERIFY(RegexHelpers::occursIn(rec.patterns().prestrip, QStringLiteral("a<pre>b")));
        const QRegularExpressionMatch adj = rec.patterns().ipadjustment.match(QStringLiteral("Org (NET-8-8-8-0-1) 8.8.8.0"));
        QCOMPARE(adj.captured(1), QStringLiteral("NET-8-8-8-0-1"));
        // The whole form needs the parentheses around the handle, and this line has none.
        QVERIFY(!RegexHelpers::matchesWhole(rec.patterns().ipadjustment, QStringLiteral("Parent: NET-8-0-0-0-1")));

        // Empty texts mean "none": their patterns match nothing.
        whoisServer bare;
        bare.compilePatterns();
        QVERIFY(!RegexHelpers::occursIn(bare.patterns().prestrip, QStringLiteral("anything")));
        // Even an empty subject is not matched, so an empty text does not compile to an empty
        // pattern, which would match it.
        QVERIFY(!RegexHelpers::matchesWhole(bare.patterns().ipadjustment, QString()));
        QVERIFY(bare.patterns().referralmasks.isEmpty() && bare.patterns().trashmasks.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ConfigPatterns)
#include "tst_configpatterns.moc"
