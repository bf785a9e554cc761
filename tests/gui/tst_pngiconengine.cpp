#include <QAction>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include "gui/app/pngiconengine.h"
#include "gui/app/resources.h"
#include "support/testsettings.h"

namespace {
// Whether any image format plugin (GIF, ICO, JPEG, ...) is mapped into this
// process.
bool formatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    return maps.readAll().contains("/imageformats/");
}

QImage readPng(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
} // namespace

// PNG icons read by name go through the program's engine: no image format
// plugin is loaded for them, and the icon is what a pixmap icon of the same
// image gives.
class TestPngIconEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        initTallowmereResources();
        registerPngIconEngine();
        QVERIFY(dir.isValid());
        // Copied, not written with QImage::save: writing asks every plugin.
        onDisk = dir.filePath(QStringLiteral("frame.png"));
        QVERIFY(QFile::copy(QStringLiteral(":/SynRes/lb.png"), onDisk));
        QFile text(dir.filePath(QStringLiteral("text.png")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an image\n");
    }

    // First, before anything else here could have loaded them: a window with
    // a menu bar, a toolbar and icons from files.
    void windowLoadsNoFormatPlugin()
    {
        QVERIFY2(!formatPluginLoaded(), "loaded before the test");
        QMainWindow window;
        window.setWindowIcon(QIcon(QStringLiteral(":/corvish/Resources/tallowmereMainIcon.png")));
        window.menuBar()->addMenu(QStringLiteral("File"));
        QToolBar *bar = window.addToolBar(QStringLiteral("Tools"));
        bar->addAction(QIcon(QStringLiteral(":/corvish/Resources/2_print.png")), QStringLiteral("Print"));
        bar->addAction(QIcon(onDisk), QStringLiteral("Frame"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.grab().isNull());
        QVERIFY2(!formatPluginLoaded(), "an image format plugin was loaded");
    }

    // The same file under a name without the suffix goes to Qt's own engine
    // (which finds the format by the contents): both icons must agree.
    void sameAsQtsEngine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("window icon") << ":/corvish/Resources/tallowmereMainIcon.png";
        QTest::newRow("toolbar image") << ":/corvish/Resources/2_update.png";
        QTest::newRow("synopsis frame") << ":/SynRes/dark/dns_lt.png";
        QTest::newRow("file on disk") << onDisk;
        QTest::newRow("text named .png") << dir.filePath(QStringLiteral("text.png"));
        QTest::newRow("missing file") << dir.filePath(QStringLiteral("missing.png"));
    }

    void sameAsQtsEngine()
    {
        QFETCH(QString, path);
        const QString otherName = dir.filePath(QStringLiteral("copy%1.image").arg(++copies));
        if (QFile::exists(path))
            QVERIFY(QFile::copy(path, otherName));
        const QIcon byName(path);
        const QIcon byQt(otherName);
        QCOMPARE(byName.isNull(), byQt.isNull());
        QCOMPARE(byName.availableSizes(), byQt.availableSizes());
        for (const QSize size : {QSize(8, 8), QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(100, 40)}) {
            QCOMPARE(byName.actualSize(size), byQt.actualSize(size));
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                QCOMPARE(byName.pixmap(size, mode).toImage(), byQt.pixmap(size, mode).toImage());
                QCOMPARE(byName.pixmap(size, 2.0, mode).toImage(), byQt.pixmap(size, 2.0, mode).toImage());
            }
        }
        // A readable file gives its own pixels (as a pixmap holds them).
        const QImage image = readPng(path);
        QCOMPARE(byName.pixmap(QSize(64, 64)).isNull(), image.isNull());
        if (!image.isNull())
            QCOMPARE(byName.pixmap(image.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

private:
    QTemporaryDir dir;
    QString onDisk;
    int copies = 0;
};

QTEST_MAIN(TestPngIconEngine)
#include "tst_pngiconengine.moc"
