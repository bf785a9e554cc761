/*
 * Runs a version check in a window-modal sheet. The constructor starts its own VersionChecker, and
 * the first of the checker's two reports disconnects it and replaces the busy bar with a result. A
 * newer version shows the Upgrade button and turns Cancel into Ignore; no newer version, or an
 * error, shows the running version and an OK button.
 */
#include "checkingupdatesdialog.h"

#include "core/clientidstring.h"
#include "gui/update/versionchecker.h"

CheckingUpdatesDialog::CheckingUpdatesDialog(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    setWindowModality(Qt::WindowModal);
    ui.setupUi(this);
    // Failure texts name what the site or the network did.
    ui.label->setTextFormat(Qt::PlainText);
    ui.label->setWordWrap(true);
    ui.UpgradeButton->hide();
    // Busy indicator while the check runs.
    ui.progressBar->setMinimum(0);
    ui.progressBar->setMaximum(0);

    // As a child, the checker would also go with the dialog; the destructor deletes it first.
    versionChecker = new VersionChecker(this);
    connect(versionChecker, &VersionChecker::VersionChecked, this, &CheckingUpdatesDialog::vercheckedhandler);
    connect(versionChecker, &VersionChecker::VersionCheckError, this, &CheckingUpdatesDialog::vercheckerrhandler);
    versionChecker->checkVersion();
}

CheckingUpdatesDialog::~CheckingUpdatesDialog()
{
    // Abandons a check under way; it reports nothing.
    delete versionChecker;
}

void CheckingUpdatesDialog::disconnectChecker()
{
    disconnect(versionChecker, nullptr, this, nullptr);
}

void CheckingUpdatesDialog::vercheckedhandler(const QString &verstr, const QString &build)
{
    // Disconnecting first means no later report from the same checker can overwrite the result
    // shown.
    disconnectChecker();
    if (!VersionChecker::isNewerVersion(verstr, build)) {
        showNoNewerVersion();
        return;
    }
    ui.label->setText(tr("A newer version of Tallowmere is available.\n"
                         "Click \"Upgrade\" if you want to download version %1 ?")
                          .arg(verstr.trimmed()));
    ui.UpgradeButton->show();
    ui.CancelButton->setText(tr("Ignore"));
    // A maximum of 1 takes the bar out of its busy mode before it is hidden.
    ui.progressBar->setMaximum(1);
    ui.progressBar->hide();
}

void CheckingUpdatesDialog::vercheckerrhandler(const QString &text)
{
    disconnectChecker();
    // A long address in the text would push the buttons out of the dialog.
    const QString why = text.size() > MaxErrorChars ? text.left(MaxErrorChars) + QChar(0x2026) : text;
    showResult(tr("You are running version %1.%2 build %3.\nCould not check for a newer version (%4).")
                   .arg(unsigned(VERSION_MAJOR))
                   .arg(unsigned(VERSION_MINOR))
                   .arg(VERSION_BUILD)
                   .arg(why));
}

void CheckingUpdatesDialog::showNoNewerVersion()
{
    showResult(tr("You are running version %1.%2 build %3.\nNo newer version of the software was found.")
                   .arg(unsigned(VERSION_MAJOR))
                   .arg(unsigned(VERSION_MINOR))
                   .arg(VERSION_BUILD));
}

void CheckingUpdatesDialog::showResult(const QString &text)
{
    ui.label->setText(text);
    ui.UpgradeButton->hide();
    ui.CancelButton->setText(tr("OK"));
    // Same as on the success path: the bar leaves busy mode, and Upgrade stays hidden whatever was
    // shown before.
    ui.progressBar->setMaximum(1);
    ui.progressBar->hide();
}
