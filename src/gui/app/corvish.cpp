#include "corvish.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QPageSetupDialog>
#include <QPrinter>
#include "core/settings.h"

#include "gui/app/aboutdialog.h"
#include "gui/app/resources.h"
#include "core/siteaddress.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"

namespace {
corvish *firstWindow = nullptr;
}

corvish::corvish(int cascadeOffset, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , printer(std::make_unique<QPrinter>(QPrinter::ScreenResolution))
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

    if (!firstWindow)
        firstWindow = this;
}

corvish::~corvish() = default;

QWhoisRequestForm *corvish::requestForm() const
{
    return ui.widget;
}

corvish *corvish::primaryWindow()
{
    return firstWindow;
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
    QPageSetupDialog dialog(printer.get(), this);
    dialog.exec();
}

void corvish::on_action_Print_triggered()
{
    ui.widget->printCurrentTab(printer.get());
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
    QDesktopServices::openUrl(siteUrl(QStringLiteral("/help/")));
}

void corvish::on_actionAbout_triggered()
{
    auto *box = new AboutDialog(this);
    box->show();
}

void corvish::on_actionUpdates_triggered()
{
}
