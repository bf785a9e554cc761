#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include "support/testsettings.h"
#include "gui/synopsis/funtextbrowser.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

class tst_SynopsisWidget : public QObject
{
    Q_OBJECT

    static bool shown(TlwSynopsisWidget &w, const char *name)
    {
        QWidget *child = w.findChild<QWidget *>(QLatin1String(name));
        return child && child->isVisibleTo(&w);
    }
    static QString labelText(TlwSynopsisWidget &w, const char *name)
    {
        return w.findChild<QLabel *>(QLatin1String(name))->text();
    }

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    // Message, progress and message again; only one state is visible.
    void states()
    {
        TlwSynopsisWidget w;
        QCOMPARE(w.findChild<QWidget *>(QStringLiteral("TlwSynopsisWidgetClass")), nullptr);
        QCOMPARE(labelText(w, "TempSynopsisLabel"), QStringLiteral("A synopsis will be generated when you execute a trace."));
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("TempSynopsisLabel"))->alignment(), Qt::AlignCenter);
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QVERIFY(!shown(w, "SynopsisTextBrowser"));
        QVERIFY(!shown(w, "SynopsisProgressMessage"));
        QVERIFY(!shown(w, "SynopsisProgressFrame"));

        QCoreApplication::postEvent(&w, new SynopsisProgressEvent(QStringLiteral("Generating DNS synopsis...")));
        QCoreApplication::processEvents();
        QVERIFY(!shown(w, "TempSynopsisLabel"));
        QVERIFY(shown(w, "SynopsisProgressMessage"));
        QVERIFY(shown(w, "SynopsisProgressFrame"));
        QVERIFY(!shown(w, "SynopsisTextBrowser"));
        QCOMPARE(labelText(w, "SynopsisProgressMessage"), QStringLiteral("Generating DNS synopsis..."));
        QCOMPARE(w.findChild<QProgressBar *>(QStringLiteral("progressBar"))->maximum(), 0);

        QCoreApplication::postEvent(&w, new SynopsisMessageEvent(QStringLiteral("stopped")));
        QCoreApplication::processEvents();
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QCOMPARE(labelText(w, "TempSynopsisLabel"), QStringLiteral("stopped"));
        QVERIFY(!shown(w, "SynopsisProgressMessage"));
        QVERIFY(!shown(w, "SynopsisProgressFrame"));

        // Ready shows the browser even with nothing to render.
        QCoreApplication::postEvent(&w, new SynopsisReadyEvent);
        QCoreApplication::processEvents();
        QVERIFY(shown(w, "SynopsisTextBrowser"));
        QVERIFY(!shown(w, "TempSynopsisLabel"));
        QCOMPARE(w.shownVariant(), -1);

        w.showMessage(QStringLiteral("A synopsis will be generated when you execute a trace."));
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QVERIFY(!shown(w, "SynopsisTextBrowser"));
    }

    void savedBeforeAnySynopsis()
    {
        TlwSynopsisWidget w;
        QTextDocument doc;
        w.renderSynopsis(&doc);
        QCOMPARE(doc.toPlainText(), QStringLiteral("There is no synopsis data."));
        QCOMPARE(doc.defaultStyleSheet(), QStringLiteral("font-family:'Verdana';\nfont-size:8pt;"));
        QTextCursor c(&doc);
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().fontFamilies().toStringList().value(0), QStringLiteral("Verdana"));
        QCOMPARE(c.charFormat().fontPointSize(), 8.0);
    }

    void printsToPdf()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("synopsis.pdf")));
        TlwSynopsisWidget w;
        w.printSynopsis(&printer);
        QFile pdf(printer.outputFileName());
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
    }

    // Links before any synopsis, or without idx, change nothing.
    void linksWithoutData()
    {
        TlwSynopsisWidget w;
        w.ExecScript(QStringLiteral("changesynopsis"), {{QStringLiteral("idx"), QStringLiteral("1")}});
        w.ExecScript(QStringLiteral("changedns"), {{QStringLiteral("idx"), QStringLiteral("0")}});
        w.ExecScript(QStringLiteral("changesynopsis"), {});
        QCOMPARE(w.shownVariant(), -1);
        QVERIFY(w.plainSynopsisHtml().isEmpty());
    }

    // Every section draws a visible, framed panel from the frame images.
    void sectionFrame_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("e-mail and servers") << "eml" << QColor("#c6afff");
        QTest::newRow("dns") << "dns" << QColor("#efd3a6");
        QTest::newRow("routing") << "rou" << QColor("#b0efa6");
        QTest::newRow("location") << "reg" << QColor("#a6daef");
        QTest::newRow("intercept") << "int" << QColor("#cbcbcb");
    }

    void sectionFrame()
    {
        QFETCH(QString, prefix);
        QFETCH(QColor, colour);
        const QString base = QStringLiteral(":/SynRes/");
        QCOMPARE(QImage(base + prefix + "_lt.png").size(), QSize(10, 32));
        QCOMPARE(QImage(base + prefix + "_rt.png").size(), QSize(10, 32));
        const QImage strip(base + prefix + "_t.png");
        QCOMPARE(strip.size(), QSize(1, 32));
        QCOMPARE(QColor(strip.pixel(0, 16)), colour);      // section colour in the middle
        QVERIFY(qGray(strip.pixel(0, 0)) < 200);            // grey edge on top
        QCOMPARE(QColor(strip.pixel(0, 31)).lightness(), 255); // white where the body starts

        TlwSynopsisWidget w;
        w.resize(400, 200);
        w.insertSection(QStringLiteral("TITLE"), prefix, QStringLiteral("<p>body text</p>"));
        auto *browser = w.findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("TITLE")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("body text")));
        browser->show();
        const QImage shot = browser->grab().toImage();
        bool sawColour = false;
        for (int y = 0; y < shot.height() && !sawColour; ++y) {
            for (int x = 0; x < shot.width() && !sawColour; ++x)
                sawColour = QColor(shot.pixel(x, y)) == colour;
        }
        QVERIFY2(sawColour, "the title strip is not drawn");
    }

    void sharedFrameImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("left") << "left.png" << QSize(10, 1);
        QTest::newRow("right") << "right.png" << QSize(10, 1);
        QTest::newRow("lb") << "lb.png" << QSize(10, 20);
        QTest::newRow("rb") << "rb.png" << QSize(10, 20);
        QTest::newRow("bottom") << "bottom.png" << QSize(1, 20);
    }

    void sharedFrameImages()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QCOMPARE(QImage(QStringLiteral(":/SynRes/") + name).size(), size);
    }

    void sidesHaveEdgeOutside()
    {
        const QImage left(QStringLiteral(":/SynRes/left.png"));
        const QImage right(QStringLiteral(":/SynRes/right.png"));
        QVERIFY(qGray(left.pixel(0, 0)) < 200);
        QCOMPARE(qGray(left.pixel(9, 0)), 255);
        QVERIFY(qGray(right.pixel(9, 0)) < 200);
        QCOMPARE(qGray(right.pixel(0, 0)), 255);
    }
};

QTEST_MAIN(tst_SynopsisWidget)
#include "tst_synopsiswidget.moc"
