/*
 * Checks IniDocument, an editor for the text of INI settings files, with QSettings as the
 * reference. Values go both ways: written by IniDocument and read by QSettings, and written by
 * QSettings and read by IniDocument, with the encoded bytes matching. Tricky INI syntax must read
 * the same as QSettings reads it. Edits, group replacement and removal must change only their own
 * lines and keep comments, unknown keys and line endings. Setting an equal value must not mark the
 * document modified. Each case writes its own temporary file through file().
 */
#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include "core/inidocument.h"

// The settings file's text editor against QSettings itself, which reads and
// writes the same files: values written here read back the same through
// QSettings and the other way round, and an edit changes only its own lines.
class TestIniDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void valuesAsQSettings_data();
    void valuesAsQSettings();
    void readsWhatQSettingsReads_data();
    void readsWhatQSettingsReads();
    void editTouchesOnlyItsLines_data();
    void editTouchesOnlyItsLines();
    void groupReplacedInPlace();
    void unchangedValueIsNoEdit();

private:
    // Writes contents to a new file in the temporary directory and returns its path. The counter,
    // shared with the q<n>.ini files, gives each file its own name.
    QString file(const QByteArray &contents)
    {
        const QString path = dir.filePath(QStringLiteral("t%1.ini").arg(++counter));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(contents);
        return path;
    }
    // A QTemporaryDir deletes itself with its contents when the test object is destroyed.
    QTemporaryDir dir;
    int counter = 0;
};

void TestIniDocument::valuesAsQSettings_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("plain") << QVariant(QStringLiteral("whois.example.net:43"));
    QTest::newRow("empty") << QVariant(QString(""));
    QTest::newRow("separators") << QVariant(QStringLiteral("a;b,c=d"));
    QTest::newRow("quotes and backslashes") << QVariant(QStringLiteral("say \"hi\" C:\\dir\\"));
    QTest::newRow("blanks around") << QVariant(QStringLiteral("  padded\t "));
    // The literal is split after "\x01" because a C++ hex escape would otherwise also take the
    // following "1f" as hex digits.
    QTest::newRow("controls") << QVariant(QStringLiteral("line\nnext\r\ttab\x01" "1f\x7f"));
    // A NUL followed by digits checks that the encoded NUL is not read back together with the
    // digits after it.
    QTest::newRow("nul then digits") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("123b"));
    QTest::newRow("at sign") << QVariant(QStringLiteral("@ByteArray(not bytes)"));
    QTest::newRow("at at") << QVariant(QStringLiteral("@@x"));
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("J\u00fcrgen \u0416 \U0001F600 \u202e"));
    QTest::newRow("css font") << QVariant(QStringLiteral("font-family: 'A, B'; font-size: 9pt;"));
    QTest::newRow("int") << QVariant(-12345);
    QTest::newRow("uint") << QVariant(0xff123456u);
    // The literal is split again to end the hex escape. sizeof - 1 drops only the terminating NUL
    // and keeps the leading \x00.
    static const char bytes[] = "\x00\x01" "09af\xff\x80 \"\\;,=";
    QTest::newRow("bytes") << QVariant(QByteArray(bytes, sizeof bytes - 1));
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    QTest::newRow("point") << QVariant(QPoint(-12, 34));
    QTest::newRow("size") << QVariant(QSize(640, 480));
}

void TestIniDocument::valuesAsQSettings()
{
    QFETCH(QVariant, value);
    // Written here, read by QSettings.
    IniDocument doc;
    doc.setValue(QStringLiteral("grp/key"), value);
    doc.setValue(QStringLiteral("General/top"), value);
    const QString ours = file(doc.text());
    {
        QSettings s(ours, QSettings::IniFormat);
        // QSettings reads INI values back as text, so an int comes back as its string, e.g. -12345
        // gives "-12345".
        QCOMPARE(s.value("grp/key"), value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt
                                          ? QVariant(value.toString())
                                          : value);
        QCOMPARE(s.value("General/top").toString(), value.toString());
    }
    // Written by QSettings, read here; the same bytes for the value.
    const QString theirs = dir.filePath(QStringLiteral("q%1.ini").arg(++counter));
    {
        // The scope ends QSettings, whose destructor writes the file before it is read below.
        QSettings s(theirs, QSettings::IniFormat);
        s.setValue("grp/key", value);
    }
    QFile f(theirs);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    const IniDocument read(written);
    const QVariant back = read.value(QStringLiteral("grp/key"));
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt)
        QCOMPARE(back, QVariant(value.toString()));
    else
        QCOMPARE(back, value);
    // QSettings' file must be exactly the group, the key and IniDocument's own encoding, so both
    // encode every value to the same bytes.
    QCOMPARE(written, "[grp]\nkey=" + IniDocument::encodeValue(value) + "\n");
}

void TestIniDocument::readsWhatQSettingsReads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("[%General]") << QByteArray("[%General]\ntimeout=2500\n") << "General/timeout";
    // The rows name three spellings: "[%General]" and "[%general]" read as groups, and "[general]"
    // reads as the top level.
    QTest::newRow("[general] is the top") << QByteArray("[general]\ntimeout=2500\n") << "timeout";
    QTest::newRow("[%general]") << QByteArray("[%general]\ntimeout=2500\n") << "general/timeout";
    QTest::newRow("escaped key") << QByteArray("[whois]\nuser%20servers\\1\\host=x\n") << "whois/user servers/1/host";
    QTest::newRow("inline comment") << QByteArray("[a]\nb = value here ; comment\n") << "a/b";
    QTest::newRow("quoted with comment sign") << QByteArray("[a]\nb=\"x;y\" ; c\n") << "a/b";
    QTest::newRow("continued line") << QByteArray("[a]\nb=first\\\nsecond\n") << "a/b";
    QTest::newRow("CRLF") << QByteArray("[a]\r\nb=crlf\r\nc=d\r\n") << "a/b";
    QTest::newRow("no line end") << QByteArray("[a]\nb=last") << "a/b";
    QTest::newRow("later copy wins") << QByteArray("[a]\nb=1\nb=2\n") << "a/b";
    QTest::newRow("section twice") << QByteArray("[a]\nb=1\n[c]\nd=1\n[a]\nb=3\n") << "a/b";
    QTest::newRow("list") << QByteArray("[a]\nb=one, two ,\"three, four\"\n") << "a/b";
    QTest::newRow("hex and octal") << QByteArray("[a]\nb=\\x41\\102c\\q\n") << "a/b";
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[a]\nb=bom\n") << "a/b";
    QTest::newRow("comment lines") << QByteArray("; c\n  ;c2\n[a]\n;b=no\nb=yes\n") << "a/b";
    QTest::newRow("invalid") << QByteArray("[a]\nb=@Invalid()\n") << "a/b";
    QTest::newRow("point") << QByteArray("[a]\nb=@Point(1 2)\n") << "a/b";
    QTest::newRow("bad point") << QByteArray("[a]\nb=@Point(1)\n") << "a/b";
}

void TestIniDocument::readsWhatQSettingsReads()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    // QSettings is the reference for every row, including the invalid and malformed ones. The
    // expected value is whatever it returns.
    const QVariant expected = QSettings(file(text), QSettings::IniFormat).value(key);
    const QVariant ours = IniDocument(text).value(key);
    QCOMPARE(ours, expected);
}

void TestIniDocument::editTouchesOnlyItsLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("after");
    // The sample holds comments, blank lines, an unknown key with spaces and an inline comment, an
    // opaque @Variant, an invalid value and a line with no '='. None of these may change.
    const QByteArray file = "; Tallowmere settings, edited by hand\n"
                            "\n"
                            "[%General]\n"
                            "timeout=4000\n"
                            "  unknown = keep me   ; and this comment\n"
                            "\n"
                            "[layout]\n"
                            "pos=@Point(1 2)\n"
                            "blob=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQMyStrange)\n"
                            "broken=@Invalid()\n"
                            "a line without an equals sign\n"
                            "\n"
                            "; the end\n";
    // Each expected text is the sample with a single replacement, so any other byte that changes
    // fails the comparison.
    QByteArray changed = file;
    changed.replace("timeout=4000", "timeout=7000");
    QTest::newRow("replace in place") << file << "General/timeout" << QVariant(7000) << changed;
    changed = file;
    changed.replace("unknown = keep me   ;", "unknown = new   ;");
    QTest::newRow("value before a comment") << file << "General/unknown" << QVariant("new") << changed;
    changed = file;
    changed.replace("broken=@Invalid()\n", "broken=@Invalid()\nsize=@Size(3 4)\n");
    // The new key goes right after the section's last key line, before the line with no '=' and
    // the trailing comment.
    QTest::newRow("new key after the section's last") << file << "layout/size" << QVariant(QSize(3, 4)) << changed;
    QTest::newRow("new section at the end")
        << file << "palette/x" << QVariant(5) << QByteArray(file + "\n[palette]\nx=5\n");
    // The missing line end is added before the new key is appended.
    QTest::newRow("no line end at the end")
        << QByteArray("[a]\nb=1") << "a/c" << QVariant(2) << QByteArray("[a]\nb=1\nc=2\n");
    QTest::newRow("CRLF kept") << QByteArray("[a]\r\nb=1\r\nc=1\r\n") << "a/b" << QVariant(2)
                               << QByteArray("[a]\r\nb=2\r\nc=1\r\n");
    // When a key is written twice, the earlier copy is dropped and the last one is changed where
    // it stands.
    QTest::newRow("other copies go") << QByteArray("[a]\nb=1\nx=y\nb=2\n") << "a/b" << QVariant(3)
                                     << QByteArray("[a]\nx=y\nb=3\n");
    // In an empty file a General key gets a "[%General]" section, the spelling QSettings reads as
    // the group.
    QTest::newRow("empty file") << QByteArray() << "General/timeout" << QVariant(9)
                                << QByteArray("[%General]\ntimeout=9\n");
}

void TestIniDocument::editTouchesOnlyItsLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, after);
    IniDocument doc(before);
    doc.setValue(key, value);
    QCOMPARE(doc.text(), after);
    // After the text check, the document must be marked modified, and QSettings must read the new
    // value from the edited text.
    QVERIFY(doc.isModified());
    // QSettings reads the edit as the value.
    QCOMPARE(QSettings(file(after), QSettings::IniFormat).value(key).toString(), value.toString());
}

void TestIniDocument::groupReplacedInPlace()
{
    const QByteArray before = "[whois]\n"
                              "; servers added by hand\n"
                              "fallbackserver=x\n"
                              "userservers\\1\\host=a\n"
                              "userservers\\2\\host=b\n"
                              "userservers\\3\\host=c\n"
                              "userservers\\size=3\n"
                              "fallbackexclusive=1\n";
    IniDocument doc(before);
    // The group's keys are replaced where the first of them stands. Keys 2 and 3 are dropped, and
    // the comment and the keys around the group are kept.
    doc.replaceGroup(QStringLiteral("whois/userservers"), {{"1/host", "d"}, {"size", 1}});
    QCOMPARE(doc.text(), QByteArray("[whois]\n"
                                    "; servers added by hand\n"
                                    "fallbackserver=x\n"
                                    "userservers\\1\\host=d\n"
                                    "userservers\\size=1\n"
                                    "fallbackexclusive=1\n"));
    // Removing a group takes every key under it, wherever it is written.
    IniDocument spread("[General]\nwhois\\userservers\\9\\host=z\n[whois]\nuserservers\\size=1\nkeep=1\n");
    // Removal also takes the key written with its full path under [General]. The empty [General]
    // header itself stays.
    spread.remove(QStringLiteral("whois/userservers"));
    QCOMPARE(spread.text(), QByteArray("[General]\n[whois]\nkeep=1\n"));
}

void TestIniDocument::unchangedValueIsNoEdit()
{
    const QByteArray text = "[layout]\npos=@Point(5 6)\n";
    IniDocument doc(text);
    // Setting the same point and removing a key that does not exist are both no-ops, so the
    // document stays unmodified and its text unchanged.
    doc.setValue(QStringLiteral("layout/pos"), QPoint(5, 6));
    doc.remove(QStringLiteral("layout/none"));
    QVERIFY(!doc.isModified());
    QCOMPARE(doc.text(), text);
}

QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
