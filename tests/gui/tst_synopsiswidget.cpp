#include <memory>

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <functional>
#include <QThread>
#include <QtTest>

#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "gui/synopsis/funtextbrowser.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {

// The generation of every worker event the widget receives, per type.
class GenerationLog : public QObject
{
public:
    QList<QPair<int, quint64>> events;

    QList<quint64> of(int type) const
    {
        QList<quint64> out;
        for (const auto &e : events) {
            if (e.first == type)
                out << e.second;
        }
        return out;
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (int(e->type())) {
        case SynopsisMessageEvent::EventType:
            events.append({e->type(), static_cast<SynopsisMessageEvent *>(e)->generation});
            break;
        case SynopsisProgressEvent::EventType:
            events.append({e->type(), static_cast<SynopsisProgressEvent *>(e)->generation});
            break;
        case SynopsisReadyEvent::EventType:
            events.append({e->type(), static_cast<SynopsisReadyEvent *>(e)->result.generation});
            break;
        default:
            break;
        }
        return false;
    }
};

// The analysed host of these tests: an address that /etc/hosts maps back,
// so the worker needs no DNS server and goes straight on to the routing
// service.
const QString Host = QStringLiteral("127.0.0.1");

}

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
    void initTestCase()
    {
        useTestSettings();
        // A worker that waited for the routing service's time-out would
        // hold every test below far beyond its QTRY limits.
        QSettings().setValue(QStringLiteral("general/timeout"), 10000);
        QVERIFY(routing.start());
        routing.setDefaultReply(RoutingFixtureServer::reply("198.51.100.0/24", "64511", "Answering Org"));
        QVERIFY(stalled.start());
    }

    void init() { qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8()); }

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

        QCoreApplication::postEvent(&w, new SynopsisProgressEvent(w.currentGeneration(),
                                                                  QStringLiteral("Generating DNS synopsis...")));
        QCoreApplication::processEvents();
        QVERIFY(!shown(w, "TempSynopsisLabel"));
        QVERIFY(shown(w, "SynopsisProgressMessage"));
        QVERIFY(shown(w, "SynopsisProgressFrame"));
        QVERIFY(!shown(w, "SynopsisTextBrowser"));
        QCOMPARE(labelText(w, "SynopsisProgressMessage"), QStringLiteral("Generating DNS synopsis..."));
        QCOMPARE(w.findChild<QProgressBar *>(QStringLiteral("progressBar"))->maximum(), 0);

        QCoreApplication::postEvent(&w, new SynopsisMessageEvent(w.currentGeneration(), QStringLiteral("stopped")));
        QCoreApplication::processEvents();
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QCOMPARE(labelText(w, "TempSynopsisLabel"), QStringLiteral("stopped"));
        QVERIFY(!shown(w, "SynopsisProgressMessage"));
        QVERIFY(!shown(w, "SynopsisProgressFrame"));

        // Ready shows the browser even with nothing to render.
        SynopsisResult empty;
        empty.generation = w.currentGeneration();
        QCoreApplication::postEvent(&w, new SynopsisReadyEvent(empty));
        QCoreApplication::processEvents();
        QVERIFY(shown(w, "SynopsisTextBrowser"));
        QVERIFY(!shown(w, "TempSynopsisLabel"));
        QCOMPARE(w.shownVariant(), -1);

        w.showMessage(QStringLiteral("A synopsis will be generated when you execute a trace."));
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QVERIFY(!shown(w, "SynopsisTextBrowser"));
    }

    // Events of a generation the widget is not showing change nothing, be
    // they from an older run or numbered ahead of the widget.
    void staleEventsDropped_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("offset");
        for (int offset : {-1, 1}) {
            const char *age = offset < 0 ? "older" : "newer";
            QTest::addRow("message, %s", age) << int(SynopsisMessageEvent::EventType) << offset;
            QTest::addRow("progress, %s", age) << int(SynopsisProgressEvent::EventType) << offset;
            QTest::addRow("ready, %s", age) << int(SynopsisReadyEvent::EventType) << offset;
        }
    }

    void staleEventsDropped()
    {
        QFETCH(int, type);
        QFETCH(int, offset);

        TlwSynopsisWidget w;
        GenerationLog log;
        w.installEventFilter(&log);
        w.requestSynopsis(Host);
        QTRY_COMPARE(log.of(SynopsisReadyEvent::EventType).size(), 1);
        const quint64 current = w.currentGeneration();
        QVERIFY(current > 0);
        const QString before = w.plainSynopsisHtml();
        QVERIFY2(before.contains(QStringLiteral("Answering Org")), qPrintable(before));

        const quint64 stale = current + offset;
        const int received = log.events.size();
        if (type == SynopsisMessageEvent::EventType) {
            QCoreApplication::postEvent(&w, new SynopsisMessageEvent(stale, QStringLiteral("stale message")));
        } else if (type == SynopsisProgressEvent::EventType) {
            QCoreApplication::postEvent(&w, new SynopsisProgressEvent(stale, QStringLiteral("stale progress")));
        } else {
            SynopsisResult result;
            result.generation = stale;
            SynopsisHostRecord record;
            record.dns = SynopsisHostRecord::Dns::NotResolved;
            record.host = QStringLiteral("stale.example");
            record.message = QStringLiteral("stale dns");
            result.hostRecords << record << record;
            QCoreApplication::postEvent(&w, new SynopsisReadyEvent(result));
        }
        QTRY_COMPARE(log.events.size(), received + 1);
        QCOMPARE(log.events.last().second, stale);

        QVERIFY(shown(w, "SynopsisTextBrowser"));
        QVERIFY(!shown(w, "TempSynopsisLabel"));
        QVERIFY(!shown(w, "SynopsisProgressMessage"));
        QCOMPARE(w.plainSynopsisHtml(), before);
        QCOMPARE(w.variantCount(), 1);
        QVERIFY(!w.findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"))->toPlainText().contains(
            QStringLiteral("stale")));
    }

    // A second request while the first waits on a routing service that
    // accepted and never answers: the call returns without waiting for the
    // first run, the second run shows its own result, and nothing of the
    // first run arrives once it has been replaced.
    void secondRequestWhileFirstStalls()
    {
        TlwSynopsisWidget w;
        GenerationLog log;
        w.installEventFilter(&log);
        const int queriesBefore = stalled.queries().size();
        qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());
        w.requestSynopsis(Host);
        const quint64 first = w.currentGeneration();
        QTRY_VERIFY(stalled.queries().size() > queriesBefore); // the first run waits for the answer

        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        QElapsedTimer call;
        call.start();
        w.requestSynopsis(Host);
        // Far below the routing time-out the first run is waiting out.
        QVERIFY2(call.elapsed() < 2000, qPrintable(QString::number(call.elapsed())));
        const quint64 second = w.currentGeneration();
        QVERIFY(second > first);

        // One worker runs one generation at a time: once the second is
        // ready, the first has ended and whatever it posted has arrived.
        QTRY_COMPARE(log.of(SynopsisReadyEvent::EventType), QList<quint64>{second});
        // The replaced run said that it stopped, and the widget let it pass.
        QCOMPARE(log.of(SynopsisMessageEvent::EventType), QList<quint64>{first});
        QVERIFY(shown(w, "SynopsisTextBrowser"));
        const QString plain = w.plainSynopsisHtml();
        QVERIFY2(plain.contains(QStringLiteral("Answering Org")), qPrintable(plain));
        QVERIFY(!plain.contains(QStringLiteral("Unknown")));
        QCOMPARE(w.variantCount(), 1);
    }

    // Stopping a run that waits on a silent routing service: the worker
    // leaves it at the stop and says so, and the tab shows that message.
    // Stopping again, or with nothing running, changes nothing.
    void stopShowsMessage()
    {
        TlwSynopsisWidget w;
        GenerationLog log;
        w.installEventFilter(&log);
        w.stopSynopsis(); // nothing ran yet
        QCoreApplication::processEvents();
        QVERIFY(log.of(SynopsisMessageEvent::EventType).isEmpty());

        const int queriesBefore = stalled.queries().size();
        qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());
        w.requestSynopsis(Host);
        const quint64 run = w.currentGeneration();
        QTRY_VERIFY(stalled.queries().size() > queriesBefore);
        QTRY_VERIFY(shown(w, "SynopsisProgressMessage"));

        QElapsedTimer call;
        call.start();
        w.stopSynopsis();
        QVERIFY2(call.elapsed() < 2000, qPrintable(QString::number(call.elapsed())));
        QTRY_COMPARE(log.of(SynopsisMessageEvent::EventType), QList<quint64>{run});
        QVERIFY(shown(w, "TempSynopsisLabel"));
        QVERIFY(!shown(w, "SynopsisProgressFrame"));
        QCOMPARE(labelText(w, "TempSynopsisLabel"), QStringLiteral("A synopsis will be generated when you execute a trace."));
        QVERIFY(log.of(SynopsisReadyEvent::EventType).isEmpty());

        // The next request runs as usual after a stop.
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        w.requestSynopsis(Host);
        const quint64 next = w.currentGeneration();
        QTRY_COMPARE(log.of(SynopsisReadyEvent::EventType), QList<quint64>{next});
        QVERIFY(shown(w, "SynopsisTextBrowser"));
        w.stopSynopsis(); // a finished run stays shown
        QTest::qWait(100);
        QVERIFY(shown(w, "SynopsisTextBrowser"));
        QCOMPARE(log.of(SynopsisMessageEvent::EventType), QList<quint64>{run});
    }

    // Destroying the widget while its worker waits on a silent routing
    // service returns at once; the worker's thread then ends at the stop
    // and its object is deleted, and nothing is posted to the gone widget.
    void destroyWhileWorkerStalls()
    {
        auto w = std::make_unique<TlwSynopsisWidget>();
        const int queriesBefore = stalled.queries().size();
        qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());
        w->requestSynopsis(Host);
        QTRY_VERIFY(stalled.queries().size() > queriesBefore);
        QPointer<QThread> worker = w->findChild<QThread *>();
        QVERIFY(worker);
        QVERIFY(worker->isRunning());

        QElapsedTimer call;
        call.start();
        w.reset();
        QVERIFY2(call.elapsed() < 2000, qPrintable(QString::number(call.elapsed())));
        QTRY_VERIFY(worker.isNull());
    }

    // The same with a generation that has just been handed over and one
    // that has not been taken yet: nothing outlives the widget.
    void destroyRightAfterRequests()
    {
        QList<QPointer<QThread>> workers;
        for (int i = 0; i < 5; ++i) {
            auto w = std::make_unique<TlwSynopsisWidget>();
            w->requestSynopsis(Host);
            w->requestSynopsis(Host);
            workers << QPointer<QThread>(w->findChild<QThread *>());
        }
        QTRY_VERIFY(std::all_of(workers.begin(), workers.end(), [](const QPointer<QThread> &t) { return t.isNull(); }));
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

    // What the routing service says (organisation, city, region, country)
    // is shown as text in the sections: no link, image, table or style of its
    // own.
    void hostileRoutingReplyShownAsText_data()
    {
        QTest::addColumn<QByteArray>("org");
        QTest::addColumn<QByteArray>("city");
        QTest::newRow("spoofed link") << QByteArray("<a href=\"http://evil.example/\">Trusted Org</a>") << QByteArray("Town");
        QTest::newRow("image and huge font")
            << QByteArray("<img src=\"http://evil.example/t.png\"><span style=\"font-size:300px\">Big</span>")
            << QByteArray("<font size=\"7\">City</font>");
        QTest::newRow("nested tables")
            << QByteArray("<table><tr><td>").repeated(2000) + "Deep" << QByteArray("<table><tr><td>").repeated(2000);
    }

    void hostileRoutingReplyShownAsText()
    {
        QFETCH(QByteArray, org);
        QFETCH(QByteArray, city);
        RoutingFixtureServer hostile;
        QVERIFY(hostile.start());
        hostile.setDefaultReply(RoutingFixtureServer::reply("198.51.100.0/24", "64511", org, city, "<b>Region</b>", "<i>NL</i>"));
        qputenv("TALLOWMERE_ROUTING_SERVER", hostile.hostPort().toUtf8());
        TlwSynopsisWidget w;
        w.resize(600, 400);
        w.show();
        w.requestSynopsis(Host);
        QTRY_VERIFY_WITH_TIMEOUT(shown(w, "SynopsisTextBrowser"), 20000);
        QCoreApplication::processEvents(); // laid out and painted

        auto *browser = w.findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"));
        const QString plain = browser->toPlainText();
        QVERIFY2(plain.contains(QString::fromUtf8(org.left(30))), qPrintable(plain.left(300)));
        QVERIFY(plain.contains(QStringLiteral("<b>Region</b>")));
        const int framesBefore = 40; // the sections' own frames and tables
        int frames = 0;
        std::function<void(QTextFrame *)> count = [&](QTextFrame *f) {
            for (QTextFrame *child : f->childFrames()) {
                ++frames;
                count(child);
            }
        };
        count(browser->document()->rootFrame());
        QVERIFY2(frames < framesBefore, qPrintable(QString::number(frames)));
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat fmt = it.fragment().charFormat();
                QVERIFY(!fmt.anchorHref().contains(QStringLiteral("evil")));
                QVERIFY(!(fmt.isImageFormat() && fmt.toImageFormat().name().contains(QStringLiteral("evil"))));
                QVERIFY2(fmt.fontPointSize() < 40, qPrintable(it.fragment().text()));
            }
        }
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

private:
    RoutingFixtureServer routing;
    WhoisFixtureServer stalled{WhoisFixtureServer::Stall};
};

QTEST_MAIN(tst_SynopsisWidget)
#include "tst_synopsiswidget.moc"
