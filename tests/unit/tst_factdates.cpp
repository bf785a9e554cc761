// Registry dates to ISO 8601: every form the table knows, the zones, and the
// texts that must stay unread rather than be guessed.
#include <QtTest>

#include "core/factdates.h"

using facts::DateHint;
using facts::DayOrder;

// DayOrder must be registered as a metatype to serve as a QTest column type and be read back by
// QFETCH.
Q_DECLARE_METATYPE(facts::DayOrder)

class TestFactDates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forms_data();
    void forms();
};

// An empty expected string means readDate must return an empty string. Texts with a time become
// UTC with a Z and lose any fraction, while a date alone stays a date. A registry zone applies
// only to a time with no written zone. For example, 12:20:05 in Asia/Shanghai (UTC+8) becomes
// 04:20:05Z.
void TestFactDates::forms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DayOrder>("order");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("expected"); // empty: not read

    const DayOrder any = DayOrder::Unknown, dayFirst = DayOrder::DayFirst, monthFirst = DayOrder::MonthFirst;
    // This null string becomes a null zone pointer in forms, meaning the registry names no zone.
    const QString utc;

    // ISO 8601 and its variants
    QTest::newRow("iso date alone stays a date") << "2028-09-13" << any << utc << "2028-09-13";
    QTest::newRow("iso Z") << "2028-09-13T07:00:00Z" << any << utc << "2028-09-13T07:00:00Z";
    QTest::newRow("iso fraction") << "2014-11-12T19:15:55.283Z" << any << utc << "2014-11-12T19:15:55Z";
    QTest::newRow("iso .0Z (eNom)") << "2019-05-01T04:00:00.0Z" << any << utc << "2019-05-01T04:00:00Z";
    // A written offset is subtracted: 10:00 at +01:00 becomes 09:00Z, and 14:15:55 at -05:00
    // becomes 19:15:55Z.
    QTest::newRow("iso offset colon (DENIC)") << "2020-03-03T10:00:00+01:00" << any << utc << "2020-03-03T09:00:00Z";
    QTest::newRow("iso offset no colon") << "2020-03-03T10:00:00+0000" << any << utc << "2020-03-03T10:00:00Z";
    QTest::newRow("iso offset hours (.ua)") << "2020-03-03 10:00:00+02" << any << utc << "2020-03-03T08:00:00Z";
    QTest::newRow("iso negative offset") << "2024-11-12T14:15:55-05:00" << any << utc << "2024-11-12T19:15:55Z";
    QTest::newRow("iso without zone is UTC") << "2020-03-03T10:00:00" << any << utc << "2020-03-03T10:00:00Z";
    QTest::newRow("space and UTC") << "2002-03-21 10:00:00 UTC" << any << utc << "2002-03-21T10:00:00Z";
    QTest::newRow("space and GMT") << "2002-03-21 10:00:00 GMT" << any << utc << "2002-03-21T10:00:00Z";
    QTest::newRow("minutes only") << "2002-03-21 10:00" << any << utc << "2002-03-21T10:00:00Z";
    QTest::newRow(".ee offset after space") << "2010-07-04 10:23:36 +03:00" << any << utc << "2010-07-04T07:23:36Z";
    QTest::newRow(".ar microseconds") << "2010-01-01 12:00:00.123456" << any << utc << "2010-01-01T12:00:00Z";
    QTest::newRow(".cl CLST") << "2003-01-10 18:00:00 CLST" << any << utc << "2003-01-10T21:00:00Z";
    // Midnight at UTC+8 falls eight hours back, into the previous year: 2026-12-31T16:00:00Z.
    QTest::newRow(".tw (UTC+8)") << "2027-01-01 00:00:00 (UTC+8)" << any << utc << "2026-12-31T16:00:00Z";
    QTest::newRow(".kz (GMT+0:00)") << "2000-01-01 12:00:00 (GMT+0:00)" << any << utc << "2000-01-01T12:00:00Z";
    QTest::newRow("CET") << "2002-03-21 10:00:00 CET" << any << utc << "2002-03-21T09:00:00Z";
    QTest::newRow("CEST") << "2002-07-21 10:00:00 CEST" << any << utc << "2002-07-21T08:00:00Z";
    QTest::newRow("registry zone for a bare time (CNNIC)")
        << "2003-03-17 12:20:05" << any << "Asia/Shanghai" << "2003-03-17T04:20:05Z";
    QTest::newRow("registry zone in summer (Rome)")
        << "2023-07-17 00:54:05" << any << "Europe/Rome" << "2023-07-16T22:54:05Z";
    QTest::newRow("a written zone beats the registry's")
        << "2003-03-17 12:20:05 UTC" << any << "Asia/Shanghai" << "2003-03-17T12:20:05Z";
    QTest::newRow("registry zone leaves a date alone") << "2027-05-31" << any << "Asia/Tokyo" << "2027-05-31";

    // Japanese, Polish and Korean forms with the year first
    QTest::newRow("jp yyyy/mm/dd") << "2001/05/22" << any << utc << "2001-05-22";
    // JST is UTC+9, so 01:05:04 on 1 June becomes 16:05:04 on 31 May.
    QTest::newRow("jp with JST") << "2026/06/01 01:05:04 (JST)" << any << utc << "2026-05-31T16:05:04Z";
    QTest::newRow("pl yyyy.mm.dd time") << "2000.01.01 13:00:00" << any << "Europe/Warsaw" << "2000-01-01T12:00:00Z";
    QTest::newRow("kr yyyy. mm. dd.") << "2007. 05. 28." << any << utc << "2007-05-28";
    // Separators must match within one text. A mix is read as no form rather than guessed.
    QTest::newRow("mixed separators are no form") << "2001/05.22" << any << utc << "";

    // yyyymmdd
    QTest::newRow("yyyymmdd (registro.br)") << "20020321" << any << utc << "2002-03-21";
    QTest::newRow("yyyymmdd with ticket (registro.br)") << "19980101 #12345" << any << utc << "1998-01-01";
    QTest::newRow("yyyymmdd time (nic.at)") << "20200304 10:11:12" << any << "Europe/Vienna"
                                            << "2020-03-04T09:11:12Z";
    // 31 February is rejected, not rolled over into March.
    QTest::newRow("yyyymmdd impossible day") << "20020231" << any << utc << "";

    // month names
    QTest::newRow("dd-Mon-yyyy (Nominet)") << "21-Mar-2002" << any << utc << "2002-03-21";
    QTest::newRow("dd-Month-yyyy") << "21-March-2002" << any << utc << "2002-03-21";
    QTest::newRow("dd Mon yyyy (THNIC)") << "21 Mar 2002" << any << utc << "2002-03-21";
    QTest::newRow("dd-Mon-yyyy time (SGNIC)") << "01-Jan-2000 12:00:00" << any << "Asia/Singapore"
                                              << "2000-01-01T04:00:00Z";
    QTest::newRow("sept") << "21-Sept-2002" << any << utc << "2002-09-21";
    QTest::newRow("yyyy-Mon-dd. (TRABIS)") << "2000-Jan-01." << any << utc << "2000-01-01";
    QTest::newRow("Month dd yyyy (ISNIC)") << "June 25 1999" << any << utc << "1999-06-25";
    QTest::newRow("Mon dd, yyyy") << "Mar 21, 2002" << any << utc << "2002-03-21";
    QTest::newRow("weekday Mon dd yyyy (DNS Belgium)") << "Tue Dec 12 2000" << any << utc << "2000-12-12";
    QTest::newRow("Java Date.toString") << "Thu Mar 21 10:00:00 GMT 2002" << any << utc << "2002-03-21T10:00:00Z";
    QTest::newRow("Java Date.toString in CET") << "Thu Mar 21 10:00:00 CET 2002" << any << utc
                                               << "2002-03-21T09:00:00Z";
    QTest::newRow("RFC 2822") << "Thu, 21 Mar 2002 10:00:00 +0000" << any << utc << "2002-03-21T10:00:00Z";
    // The weekday is checked against the date. 21 March 2002 is not a Wednesday, so the whole text
    // is left unread.
    QTest::newRow("a weekday that does not fit") << "Wed Mar 21 10:00:00 GMT 2002" << any << utc << "";
    QTest::newRow("unknown month") << "21-Foo-2002" << any << utc << "";

    // day-first with dots, and the numeric forms only the registry's order reads
    QTest::newRow("dd.mm.yyyy (FRED)") << "21.03.2002" << any << utc << "2002-03-21";
    QTest::newRow("d.m.yyyy time (Traficom)") << "1.9.2027 10:38:46" << any << "Europe/Helsinki"
                                              << "2027-09-01T07:38:46Z";
    QTest::newRow("dd/mm/yyyy day-first registry") << "21/03/2002" << dayFirst << utc << "2002-03-21";
    QTest::newRow("dd-mm-yyyy day-first registry (HKIRC)") << "05-04-2002" << dayFirst << utc << "2002-04-05";
    QTest::newRow("mm/dd/yyyy month-first registry") << "03/21/2002" << monthFirst << utc << "2002-03-21";
    QTest::newRow("mm-dd-yyyy month-first registry") << "04-17-2025" << monthFirst << utc << "2025-04-17";
    // With no order, 21/03/2002 stays unread even though only one reading is a valid date. Only
    // texts where both readings give the same date, as in 03/03/2002, are accepted.
    QTest::newRow("dd/mm/yyyy without the registry's order") << "21/03/2002" << any << utc << "";
    QTest::newRow("mm/dd/yyyy without the registry's order") << "03/21/2002" << any << utc << "";
    QTest::newRow("ambiguous without order") << "03/04/2002" << any << utc << "";
    QTest::newRow("both orders agree") << "03/03/2002" << any << utc << "2002-03-03";
    // In a day-first registry, "03/21/2002" would need month 21, so it is rejected rather than
    // swapped.
    QTest::newRow("month-first text to a day-first registry") << "03/21/2002" << dayFirst << utc << "";
    QTest::newRow("dd/mm/yyyy time (DNS.PT)") << "01/01/2000 00:00:00" << dayFirst << "Europe/Lisbon"
                                              << "2000-01-01T00:00:00Z";

    // unread: never a guess
    QTest::newRow("before Aug-1996 (Nominet)") << "before Aug-1996" << any << utc << "";
    QTest::newRow("before 19950101 (registro.br)") << "before 19950101" << any << utc << "";
    QTest::newRow("two-digit year") << "21-Mar-02" << any << utc << "";
    QTest::newRow("ambiguous zone CST") << "2002-03-21 10:00:00 CST" << any << utc << "";
    QTest::newRow("ambiguous zone IST") << "2002-03-21 10:00:00 IST" << any << utc << "";
    QTest::newRow("unknown zone word") << "2002-03-21 10:00:00 XYZ" << any << utc << "";
    QTest::newRow("hour 25") << "2002-03-21T25:00:00Z" << any << utc << "";
    QTest::newRow("month 13") << "2002-13-01" << any << utc << "";
    QTest::newRow("February 30") << "2002-02-30" << any << utc << "";
    QTest::newRow("zero date") << "0000-00-00" << any << utc << "";
    QTest::newRow("offset beyond a day") << "2002-03-21T10:00:00+25:00" << any << utc << "";
    QTest::newRow("words") << "not defined" << any << utc << "";
    QTest::newRow("trailing words") << "2002-03-21 (renewed by registrar)" << any << utc << "";
    QTest::newRow("empty") << "" << any << utc << "";
    QTest::newRow("leap day") << "2024-02-29" << any << utc << "2024-02-29";
    // Leading and trailing spaces are trimmed before reading.
    QTest::newRow("surrounding space") << "  2028-09-13T07:00:00Z  " << any << utc << "2028-09-13T07:00:00Z";
}

void TestFactDates::forms()
{
    QFETCH(QString, text);
    QFETCH(DayOrder, order);
    QFETCH(QString, zone);
    QFETCH(QString, expected);
    // zoneId lives until the end of forms, so the pointer taken from it stays valid while readDate
    // runs.
    const QByteArray zoneId = zone.toLatin1();
    DateHint hint;
    hint.order = order;
    // An empty zone column means no registry zone, given to readDate as a null pointer.
    hint.zone = zone.isEmpty() ? nullptr : zoneId.constData();
    QCOMPARE(facts::readDate(text, hint), expected);
}

QTEST_GUILESS_MAIN(TestFactDates)
#include "tst_factdates.moc"
