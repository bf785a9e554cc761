/*
 * Declares the About dialog, with one slot that opens the product site when its button is clicked.
 */
#pragma once

#include <QDialog>

#include "ui_aboutdialog.h"

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

private Q_SLOTS:
    void on_pushButton_clicked();

private:
    Ui::AboutDialogClass ui;
};
