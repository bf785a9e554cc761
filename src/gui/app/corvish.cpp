#include "corvish.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include "core/settings.h"

#include "gui/app/aboutdialog.h"
#include "gui/app/resources.h"
#include "core/installpaths.h"
#include "core/siteaddress.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/update/versionchecker.h"
#include "gui/update/checkingupdatesdialog.h"
#include "gui/update/newversionevent.h"
#include "gui/update/upgradedialog.h"
#include "gui/prefs/whoispreferencesdialog.h"

namespace {
quint64 windowsConstructed = 0;
quint64 primarySerial = 1;
QPointer<corvish> primary;
}

corvish::corvish(int cascadeOffset, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    initTallowmereResources();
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
        versionChecker->checkVersion();
    }
}

corvish::~corvish() = default;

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
    Settings::setValue(Settings::Keys::toolbarStyle, int(ui.toolBar->toolButtonStyle()));
    ui.widget->saveSplitterState();
}

void corvish::restoreLayout(int dx, int dy)
{
    const QPoint position = Settings::value(Settings::Keys::windowPos);
    const QSize windowSize = Settings::value(Settings::Keys::windowSize);
    const int style = Settings::value(Settings::Keys::toolbarStyle);
    ui.actionHideViewTbText->setText(style != 0 ? tr("Hide Toolbar Text") : tr("Show Toolbar Text"));
    ui.toolBar->setToolButtonStyle(Qt::ToolButtonStyle(style));
    resize(windowSize);
    move(position.x() + dx, position.y() + dy);
    ui.widget->restoreSplitterState();
}

void corvish::on_action_New_Window_triggered()
{
    saveLayout();
    const int offset = geometry().y() - y();
    auto *window = new corvish(offset);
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
        ui.toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        ui.actionHideViewTbText->setText(tr("Hide Toolbar Text"));
        ui.toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    }
}

void corvish::on_actionHelp_triggered()
{
    // Without a product site the installed user guide is the help.
    if (!siteBaseUrl().isEmpty()) {
        QDesktopServices::openUrl(siteUrl(QStringLiteral("/help/")));
    } else {
        const QString guide = findDataFile(QStringLiteral("help/user-guide.html"));
        if (!guide.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(guide));
    }
}

void corvish::on_actionAbout_triggered()
{
    auto *box = new AboutDialog(this);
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
        QDesktopServices::openUrl(siteUrl(QStringLiteral("/upgrade/")));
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
        QDesktopServices::openUrl(siteUrl(QStringLiteral("/upgrade/")));
}
