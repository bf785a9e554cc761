#include "corvish.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include "core/settings.h"

#include "gui/app/aboutdialog.h"
#include "gui/app/guidewindow.h"
#include "gui/app/pngiconengine.h"
#include "gui/app/resources.h"
#include "gui/app/urllauncher.h"
#include "gui/app/windowplacement.h"
#include "gui/batch/batchwindow.h"
#include "core/installpaths.h"
#include "core/siteaddress.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/update/versionchecker.h"
#include "gui/update/checkingupdatesdialog.h"
#include "gui/update/newversionevent.h"
#include "gui/update/upgradedialog.h"
#include "gui/prefs/whoispreferencesdialog.h"

namespace {
// The platform's keys for a standard action, the usual one first (the menu
// shows it): F1, Ctrl+W and Ctrl+Q are not in every key scheme.
void setKeys(QAction *action, QKeySequence::StandardKey standard, const QKeySequence &usual)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    keys.removeAll(usual);
    keys.prepend(usual);
    action->setShortcuts(keys);
}

quint64 windowsConstructed = 0;
quint64 primarySerial = 1;
QPointer<corvish> primary;
}

corvish::corvish(int cascadeOffset, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    initTallowmereResources();
    registerPngIconEngine();
    setAttribute(Qt::WA_DeleteOnClose);
    ui.setupUi(this);

    QWhoisRequestForm *form = ui.widget;
    connect(form, &QWhoisRequestForm::setPasteEnabled, ui.actionPaste, &QAction::setEnabled);
    connect(form, &QWhoisRequestForm::setPasteEnabled, ui.actionCut, &QAction::setEnabled);
    connect(form, &QWhoisRequestForm::setPasteEnabled, ui.actionDelete, &QAction::setEnabled);
    connect(ui.actionClear_Answer, &QAction::triggered, form, &QWhoisRequestForm::clearAnswer);
    connect(ui.actionClear_Log, &QAction::triggered, form, &QWhoisRequestForm::clearLog);
    connect(ui.action_Save_Result, &QAction::triggered, form, &QWhoisRequestForm::saveAnswer);
    connect(ui.actionCopy, &QAction::triggered, form, &QWhoisRequestForm::copyHandler);
    connect(ui.actionCut, &QAction::triggered, form, &QWhoisRequestForm::cutHandler);
    connect(ui.actionPaste, &QAction::triggered, form, &QWhoisRequestForm::pasteHandler);
    connect(ui.actionDelete, &QAction::triggered, form, &QWhoisRequestForm::deleteHandler);
    connect(form, &QWhoisRequestForm::queryStarted, this, &corvish::showQueryInTitle);
    setUpKeys();

    // The style's toolbar icons (24 px in most), so that every action fits
    // in a window on a 1024 px screen.
    const int iconSize = style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, ui.toolBar);
    ui.toolBar->setIconSize(QSize(iconSize, iconSize));

    restoreLayout(cascadeOffset, cascadeOffset);

    serial = ++windowsConstructed;
    if (isPrimaryWindow())
        primary = this;
    versionChecker = new VersionChecker(this);
    // A build without a product web site has nothing to ask.
    if (isPrimaryWindow() && !Settings::value(Settings::Keys::chkUpdDisable) && !siteBaseUrl().isEmpty()) {
        connect(versionChecker, &VersionChecker::VersionChecked, this, &corvish::vercheckedhandler);
        connect(versionChecker, &VersionChecker::VersionCheckError, this, &corvish::vercheckerrhandler);
        ui.actionUpdates->setEnabled(false);
        // From the event loop, once the window is shown: its thread loads
        // libcurl with TLS.
        QTimer::singleShot(0, versionChecker, &VersionChecker::checkVersion);
    }
}

corvish::~corvish() = default;

void corvish::setUpKeys()
{
    QWhoisRequestForm *form = ui.widget;
    setKeys(ui.action_Save_Result, QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
    setKeys(ui.actionE_xit, QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    setKeys(ui.actionHelp, QKeySequence::HelpContents, QKeySequence(Qt::Key_F1));

    auto *closeWindow = new QAction(tr("&Close Window"), this);
    closeWindow->setObjectName(QStringLiteral("actionCloseWindow"));
    setKeys(closeWindow, QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W));
    ui.menu_File->insertAction(ui.actionE_xit, closeWindow);
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);

    auto *find = new QAction(tr("&Find..."), this);
    find->setObjectName(QStringLiteral("actionFind"));
    setKeys(find, QKeySequence::Find, QKeySequence(Qt::CTRL | Qt::Key_F));
    auto *findNext = new QAction(tr("Find &Next"), this);
    findNext->setObjectName(QStringLiteral("actionFindNext"));
    setKeys(findNext, QKeySequence::FindNext, QKeySequence(Qt::Key_F3));
    auto *findPrevious = new QAction(tr("Find Pre&vious"), this);
    findPrevious->setObjectName(QStringLiteral("actionFindPrevious"));
    setKeys(findPrevious, QKeySequence::FindPrevious, QKeySequence(Qt::SHIFT | Qt::Key_F3));
    ui.menu_Edit->addSeparator();
    ui.menu_Edit->addActions({find, findNext, findPrevious});
    connect(find, &QAction::triggered, form, &QWhoisRequestForm::showFindBar);
    connect(findNext, &QAction::triggered, form, &QWhoisRequestForm::findNext);
    connect(findPrevious, &QAction::triggered, form, &QWhoisRequestForm::findPrevious);

    ui.toolBar->setAccessibleName(tr("Toolbar"));
    ui.menuBar->setAccessibleName(tr("Menu bar"));
}

QWhoisRequestForm *corvish::requestForm() const
{
    return ui.widget;
}

corvish *corvish::primaryWindow()
{
    return primary.data();
}

bool corvish::isPrimaryWindow() const
{
    return serial == primarySerial;
}

void corvish::resetPrimaryWindowForTesting()
{
    primarySerial = windowsConstructed + 1;
    primary = nullptr;
}

void corvish::closeEvent(QCloseEvent *event)
{
    saveLayout();
    event->accept();
}

void corvish::saveLayout()
{
    Settings::setValue(Settings::Keys::windowPos, pos());
    Settings::setValue(Settings::Keys::windowSize, size());
    Settings::setValue(Settings::Keys::toolbarStyle, int(chosenToolbarStyle));
    ui.widget->saveSplitterState();
}

void corvish::restoreLayout(int dx, int dy)
{
    const int style = Settings::value(Settings::Keys::toolbarStyle);
    ui.actionHideViewTbText->setText(style != 0 ? tr("Hide Toolbar Text") : tr("Show Toolbar Text"));
    // Fitted to the window once it has its size.
    chosenToolbarStyle = Qt::ToolButtonStyle(style);
    toolbarWidthWithText = 0;
    ui.toolBar->setToolButtonStyle(chosenToolbarStyle);

    const QScreen *primaryScreen = QGuiApplication::primaryScreen();
    const QRect primary = primaryScreen ? primaryScreen->availableGeometry() : QRect();
    QRect placed;
    if (!Settings::contains(Settings::Keys::windowSize.name)) {
        // First start: what the menus, the whole toolbar and the form need.
        const QSize needed = minimumSizeHint().expandedTo(QSize(ui.toolBar->sizeHint().width(), 0));
        placed = WindowPlacement::firstGeometry(primary, needed);
    } else {
        QList<QRect> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        const QPoint position = Settings::value(Settings::Keys::windowPos) + QPoint(dx, dy);
        const QSize size = Settings::value(Settings::Keys::windowSize).expandedTo(minimumSizeHint());
        placed = WindowPlacement::fitted(QRect(position, size), screens, primary);
    }
    resize(placed.size());
    move(placed.topLeft());
    fitToolbar();
    ui.widget->restoreSplitterState();
}

void corvish::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (framePlaced)
        return;
    framePlaced = true;
    // The frame is known once the window shows (where the platform tells it
    // at all): the frame too goes inside the screen.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QScreen *shownOn = screen();
    if (frame == inner || !shownOn || shownOn->availableGeometry().contains(frame))
        return;
    const QRect area = shownOn->availableGeometry();
    const QRect onScreen = WindowPlacement::fitted(frame, {area}, area);
    resize(inner.size() - (frame.size() - onScreen.size()));
    move(onScreen.topLeft());
}

void corvish::showQueryInTitle(const QString &query)
{
    // One line, no control characters, not longer than a title can show.
    QString shown;
    for (const QChar c : query.simplified())
        shown += c.isPrint() ? c : QChar(QChar::ReplacementCharacter);
    if (shown.size() > 80)
        shown = shown.left(79) + QChar(0x2026);
    setWindowTitle(shown.isEmpty() ? tr("Tallowmere Pro") : tr("%1 \u2014 Tallowmere Pro").arg(shown));
}

void corvish::on_action_New_Window_triggered()
{
    saveLayout();
    const int offset = geometry().y() - y();
    auto *window = new corvish(offset);
    window->show();
}

void corvish::on_actionBatch_Lookup_triggered()
{
    auto *window = new BatchWindow;
    window->show();
}

void corvish::on_actionE_xit_triggered()
{
    QCloseEvent event;
    closeEvent(&event);
    QCoreApplication::exit(0);
}

void corvish::on_actionPreferences_triggered()
{
    whoisPreferencesDialog dialog(this);
    dialog.exec();
}

void corvish::on_actionPage_Setup_triggered()
{
    QPageSetupDialog dialog(windowPrinter(), this);
    dialog.exec();
}

void corvish::on_action_Print_triggered()
{
    ui.widget->printCurrentTab(windowPrinter());
}

// Made on first use: a printer loads the print system's plugin (CUPS and
// what it links), which would cost every start.
QPrinter *corvish::windowPrinter()
{
    if (!printer)
        printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    return printer.get();
}

void corvish::on_actionHideViewTbText_triggered()
{
    if (ui.actionHideViewTbText->text() == tr("Hide Toolbar Text")) {
        ui.actionHideViewTbText->setText(tr("Show Toolbar Text"));
        setToolbarStyle(Qt::ToolButtonIconOnly);
    } else {
        ui.actionHideViewTbText->setText(tr("Hide Toolbar Text"));
        setToolbarStyle(Qt::ToolButtonTextUnderIcon);
    }
}

void corvish::setToolbarStyle(Qt::ToolButtonStyle style)
{
    chosenToolbarStyle = style;
    toolbarWidthWithText = 0;
    ui.toolBar->setToolButtonStyle(style);
    fitToolbar();
}

// A window narrower than the toolbar with its texts (a small or scaled
// screen) shows the icons alone, their names in the tooltips, rather than
// hide actions behind the toolbar's extension button. The user's choice is
// what is kept and comes back when the window is wide enough again.
void corvish::fitToolbar()
{
    if (chosenToolbarStyle == Qt::ToolButtonIconOnly)
        return;
    if (ui.toolBar->toolButtonStyle() == chosenToolbarStyle) {
        const int needed = ui.toolBar->sizeHint().width();
        if (needed > width()) {
            toolbarWidthWithText = needed;
            ui.toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
    } else if (toolbarWidthWithText > 0 && width() >= toolbarWidthWithText) {
        ui.toolBar->setToolButtonStyle(chosenToolbarStyle);
    }
}

void corvish::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitToolbar();
}

void corvish::on_actionHelp_triggered()
{
    // The product site's help, else the installed guide in a browser, else
    // the guide in a window of our own: Help always shows something.
    if (!siteBaseUrl().isEmpty() && UrlLauncher::open(siteUrl(QStringLiteral("/help/"))))
        return;
    const QString guide = findDataFile(QStringLiteral("help/user-guide.html"));
    if (siteBaseUrl().isEmpty() && !guide.isEmpty() && UrlLauncher::open(QUrl::fromLocalFile(guide)))
        return;
    GuideWindow::showGuide(guide, this);
}

void corvish::on_actionAbout_triggered()
{
    auto *box = new AboutDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void corvish::on_actionUpdates_triggered()
{
    if (siteBaseUrl().isEmpty()) {
        QMessageBox::information(this, tr("Check for Updates"),
                                 tr("This build has no product web site configured, so there is no "
                                    "version to compare with. Your package manager keeps the program "
                                    "up to date."));
        return;
    }
    QPointer<CheckingUpdatesDialog> dialog = new CheckingUpdatesDialog(this);
    const int result = dialog->exec();
    if (!dialog)
        return; // the window went away meanwhile, and the dialog with it
    delete dialog; // ends a check still under way
    if (result == QDialog::Accepted)
        UrlLauncher::open(siteUrl(QStringLiteral("/upgrade/")));
}

void corvish::vercheckedhandler(const QString &verstr, const QString &build)
{
    // The offer is asked from the event loop, not inside the checker's signal.
    if (VersionChecker::isNewerVersion(verstr, build)) {
        auto *event = new NewVersionEvent;
        event->version = verstr.trimmed();
        QCoreApplication::postEvent(this, event);
    }
    ui.actionUpdates->setEnabled(true);
    disconnect(versionChecker, nullptr, this, nullptr);
}

void corvish::vercheckerrhandler()
{
    ui.actionUpdates->setEnabled(true);
    disconnect(versionChecker, nullptr, this, nullptr);
}

void corvish::customEvent(QEvent *event)
{
    if (event->type() != NewVersionEvent::EventType) {
        QMainWindow::customEvent(event);
        return;
    }
    event->accept();
    const QString version = static_cast<NewVersionEvent *>(event)->version;
    QPointer<UpgradeDialog> dialog = new UpgradeDialog(this);
    dialog->setText(tr("A newer version of Tallowmere is available.\nDo you want to download version %1 ?")
                        .arg(version));
    const int result = dialog->exec();
    if (!dialog)
        return;
    delete dialog;
    if (result == QDialog::Accepted)
        UrlLauncher::open(siteUrl(QStringLiteral("/upgrade/")));
}
