#pragma once

#include <QDialog>

#include "config/whoisconfigupdatethread.h"
#include "ui_checkingservlistupdatesdialog.h"

// The small modal progress dialog of "Start Configuration Update": starts a
// servers list download on construction and closes (and deletes itself) when
// the attempt has ended. When the list was not replaced it first says why
// and that the current list is kept, for messageTime() ms, then closes. It
// never waits on the download: Escape or the close button end it at any time,
// and the download goes on for the other listeners.
class CheckingServListUpdatesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CheckingServListUpdatesDialog(QWidget *parent = nullptr);

    // How long a failure message stays before the dialog closes (seam for
    // tests; default 4000 ms).
    static void setMessageTime(int ms);
    static int messageTime();

    // The text shown for an attempt that did not replace the list; empty for
    // one that did.
    static QString failureText(const ServersListUpdateResult &result);

private:
    void updateEnded();

    Ui::CheckingServListUpdatesDialogClass ui;
    WhoIsConfigUpdateThread updater;
    bool ended = false;
};
