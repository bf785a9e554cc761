#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include "core/settings.h"
#include "gui/app/aboutdialog.h"
#include "gui/app/corvish.h"
#include "gui/app/guidewindow.h"
#include "gui/app/urllauncher.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "support/gobutton.h"
#include "support/qtwarnings.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// The window's everyday paths say nothing on Qt's warning channel, and a
// query that cannot be asked never leaves the window: Go is disabled with
// the reason under the query box.
class TestQuietWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        // The guide is shown in the program's own window, not handed away.
        UrlLauncher::setHook([](const QUrl &) { return false; });
    }
    void init()
    {
        QSettings().clear();
        Settings::setValue(Settings::Keys::timeout, 3000);
    }

    void goRefusesQueryUntilFixed_data();
    void goRefusesQueryUntilFixed();
    void pathsWithoutWarnings_data();
    void pathsWithoutWarnings();
};

void TestQuietWindows::goRefusesQueryUntilFixed_data()
{
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("reason"); // a fragment the line under the box shows
    QTest::addColumn<QString>("fixed");

    QTest::newRow("garbage") << "!!!@@@###" << "e-mail" << "example.com";
    QTest::newRow("punctuation") << "!!!###" << "is not a domain name, address" << "RIPE-NCC-HM-MNT";
    QTest::newRow("URL without host") << "http://" << "nothing is left" << "http://example.com/";
    QTest::newRow("64-octet label") << QString(64, 'a') + ".com" << "64 octets" << QString(63, 'a') + ".com";
    QTest::newRow("3000-character label") << QString(3000, 'x') + ".com" << "3000 octets" << "xn--mller-kva.de";
    QTest::newRow("bad IPv4") << "192.0.2.300" << "IPv4" << "192.0.2.30";
    QTest::newRow("bad IPv6") << "2001:db8::1::2" << "IPv6" << "2001:db8::/32";
    QTest::newRow("AS number too large") << "AS4294967296" << "AS number" << "AS3333";
}

void TestQuietWindows::goRefusesQueryUntilFixed()
{
    QFETCH(QString, bad);
    QFETCH(QString, reason);
    QFETCH(QString, fixed);

    // A named loopback server, so a query that slipped through would arrive.
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("Domain Name: EXAMPLE.COM\n");
    QWhoisRequestForm f;
    auto *query = f.findChild<QComboBox *>("queryCombo");
    auto *serverBox = f.findChild<QComboBox *>("serverCombo");
    auto *go = f.findChild<QPushButton *>("pb_Go");
    auto *line = f.findChild<QLabel *>("goReasonLabel");
    serverBox->setEditText(server.hostPort());

    // As typed, key by key for a short text: the state follows every edit.
    if (bad.size() < 20) {
        query->lineEdit()->setFocus();
        QTest::keyClicks(query->lineEdit(), bad);
    } else {
        query->setEditText(bad);
    }
    QCOMPARE(query->currentText(), bad);
    QVERIFY(!go->isEnabled());
    QVERIFY(line->isVisibleTo(&f));
    QVERIFY2(line->text().contains(reason), qPrintable(line->text()));
    QCOMPARE(go->toolTip(), line->text());
    // Neither Go nor Enter sends it.
    QTest::mouseClick(go, Qt::LeftButton);
    QTest::keyClick(query->lineEdit(), Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(server.connections(), 0);
    QCOMPARE(query->count(), 0); // not taken into the history either

    query->setEditText(fixed);
    QVERIFY(go->isEnabled());
    QVERIFY(!line->isVisibleTo(&f));
    QVERIFY(go->toolTip().isEmpty());
    query->setEditText(bad);
    QVERIFY(!go->isEnabled());
    QVERIFY(line->isVisibleTo(&f));
    query->setEditText(fixed);
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(go), 10000);
}

void TestQuietWindows::pathsWithoutWarnings_data()
{
    QTest::addColumn<int>("pixelSize"); // of the application font; 0: as the platform gives it
    QTest::newRow("platform font") << 0;
    // Some desktops give the default font in pixels; its point size reads -1.
    QTest::newRow("application font in pixels") << 13;
}

// Preferences (every page), a query in a window, About and the guide: no
// Qt warning or critical message on the way.
void TestQuietWindows::pathsWithoutWarnings()
{
    QFETCH(int, pixelSize);
    const QFont original = QApplication::font();
    auto restore = qScopeGuard([&] { QApplication::setFont(original); });
    if (pixelSize > 0) {
        QFont f = original;
        f.setPixelSize(pixelSize);
        QApplication::setFont(f);
    }
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("Domain Name: EXAMPLE.COM\nRegistrar URL: http://registrar.example\n");

    QtWarningCatcher warnings;
    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    {
        whoisPreferencesDialog d(w);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *tabs = d.findChild<QTabWidget *>();
        QVERIFY(tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
        }
        d.reject();
    }
    // From the menu as a user opens it (modal): closed from a timer.
    QTimer::singleShot(200, [] {
        if (auto *d = qobject_cast<whoisPreferencesDialog *>(QApplication::activeModalWidget()))
            d->reject();
    });
    w->findChild<QAction *>("actionPreferences")->trigger();

    auto *form = w->findChild<QWhoisRequestForm *>();
    QVERIFY(form);
    auto *go = form->findChild<QPushButton *>("pb_Go");
    form->findChild<QComboBox *>("serverCombo")->setEditText(server.hostPort());
    form->findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QVERIFY(go->isEnabled());
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(go), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!form->answerPending(), 10000);
    QVERIFY(form->findChild<QTextBrowser *>("answerTextBrowser")->toPlainText().contains("EXAMPLE.COM"));
    auto *tabs = form->findChild<QTabWidget *>("tabWidget");
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }

    w->findChild<QAction *>("actionAbout")->trigger();
    auto *about = w->findChild<AboutDialog *>();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    about->close();

    w->findChild<QAction *>("actionHelp")->trigger();
    auto *guide = w->findChild<GuideWindow *>();
    QVERIFY(guide);
    QVERIFY(QTest::qWaitForWindowExposed(guide));
    guide->close();

    w->close();
    delete w;
    QCoreApplication::processEvents();
    const QStringList said = warnings.taken();
    QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
}

QTEST_MAIN(TestQuietWindows)
#include "tst_quietwindows.moc"
