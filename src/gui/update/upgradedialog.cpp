/*
 * Shows the offer as a window-modal sheet over its parent; setText() puts the caller's text into
 * its label.
 */
#include "upgradedialog.h"

UpgradeDialog::UpgradeDialog(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    setWindowModality(Qt::WindowModal);
    ui.setupUi(this);
}

void UpgradeDialog::setText(const QString &text)
{
    ui.label->setText(text);
}
