#include "checkingupdatesdialog.h"

#include "core/clientidstring.h"
#include "gui/update/versionchecker.h"

CheckingUpdatesDialog::CheckingUpdatesDialog(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    setWindowModality(Qt::WindowModal);
    ui.setupUi(this);
    ui.UpgradeButton->hide();
    // Busy indicator while the check runs.
    ui.progressBar->setMinimum(0);
    ui.progressBar->setMaximum(0);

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
    ui.progressBar->setMaximum(1);
    ui.progressBar->hide();
}

void CheckingUpdatesDialog::vercheckerrhandler()
{
    disconnectChecker();
    showNoNewerVersion();
}

void CheckingUpdatesDialog::showNoNewerVersion()
{
    ui.label->setText(tr("You are running version %1.%2 build %3.\nNo newer version of the software was found.")
                          .arg(unsigned(VERSION_MAJOR))
                          .arg(unsigned(VERSION_MINOR))
                          .arg(VERSION_BUILD));
    ui.UpgradeButton->hide();
    ui.CancelButton->setText(tr("OK"));
    ui.progressBar->setMaximum(1);
    ui.progressBar->hide();
}
