#pragma once

#include <QDialog>

#include "ui_checkingupdatesdialog.h"

class VersionChecker;

// Help > Check for Updates: checks at once with a checker of its own, shows
// a busy bar meanwhile, then the result. Accepted only when the user pressed
// "Upgrade" (shown only for a newer version); a check that failed says why.
// Destroying the dialog ends a
// check still under way; the check never blocks the dialog, so "Cancel" and
// closing work while the site does not answer.
class CheckingUpdatesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CheckingUpdatesDialog(QWidget *parent = nullptr);
    ~CheckingUpdatesDialog() override;

private Q_SLOTS:
    void vercheckedhandler(const QString &verstr, const QString &build);
    void vercheckerrhandler(const QString &text);

private:
    // Characters of a failure's text shown; the dialog has a fixed size.
    static constexpr int MaxErrorChars = 120;

    void disconnectChecker();
    void showNoNewerVersion();
    void showResult(const QString &text);

    Ui::CheckingUpdatesDialogClass ui;
    VersionChecker *versionChecker = nullptr; // child of the dialog
};
