/*
 * Fills in the About dialog's version line from the build's version numbers and shows a button
 * with the product site's address, hidden when no site is configured. Clicking the button reads
 * the address again and opens it only if it is not empty.
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QUrl>

#include "core/clientidstring.h"
#include "gui/app/resources.h"
#include "gui/app/urllauncher.h"
#include "core/siteaddress.h"

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    initTallowmereResources();
    ui.setupUi(this);
    ui.label_3->setText(tr("Version %1.%2 build %3")
                            .arg(unsigned(VERSION_MAJOR))
                            .arg(unsigned(VERSION_MINOR))
                            .arg(VERSION_BUILD));
    // No product site configured: no link to click.
    const QString site = siteBaseUrl();
    ui.pushButton->setText(site);
    ui.pushButton->setVisible(!site.isEmpty());
    // Close (and Escape, as in every dialog) ends it.
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Making Close the default button lets Enter close the dialog as well.
    ui.buttonBox->button(QDialogButtonBox::Close)->setDefault(true);
}

void AboutDialog::on_pushButton_clicked()
{
    // Read again here rather than taken from the button, and opened only when it is not empty.
    const QString site = siteBaseUrl();
    if (!site.isEmpty())
        UrlLauncher::open(QUrl(site));
}
