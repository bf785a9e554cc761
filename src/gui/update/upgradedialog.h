#pragma once

#include <QDialog>

#include "ui_upgradedialog.h"

// The start-up offer of a newer version: "Upgrade" accepts, "Ignore"
// rejects. The caller sets the label's text and runs it.
class UpgradeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpgradeDialog(QWidget *parent = nullptr);

    void setText(const QString &text);

private:
    Ui::UpgradeDialogClass ui;
};
