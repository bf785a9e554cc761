/*
 * Runs one servers list update behind a small modal dialog. The constructor starts the updater;
 * when its finished signal arrives, updateEnded() either closes the dialog at once or shows the
 * failureText() for messageMs milliseconds and then closes it. WA_DeleteOnClose makes any close
 * delete the dialog.
 */
#include "checkingservlistupdatesdialog.h"

#include <QTimer>

namespace {
// Shared by all instances; setMessageTime() changes it for dialogs whose update ends afterwards.
int messageMs = 4000;
}

CheckingServListUpdatesDialog::CheckingServListUpdatesDialog(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    // Error texts come from the network stack and the site.
    ui.label->setTextFormat(Qt::PlainText);
    connect(&updater, &WhoIsConfigUpdateThread::finished, this, &CheckingServListUpdatesDialog::updateEnded);
    updater.startUpdate();
}

void CheckingServListUpdatesDialog::setMessageTime(int ms)
{
    messageMs = ms;
}

int CheckingServListUpdatesDialog::messageTime()
{
    return messageMs;
}

QString CheckingServListUpdatesDialog::failureText(const ServersListUpdateResult &result)
{
    switch (result.outcome) {
    case ServersListUpdateResult::Replaced:
    case ServersListUpdateResult::NotRun:
    case ServersListUpdateResult::Stopped:
        return QString();
    case ServersListUpdateResult::DownloadFailed:
        return tr("Could not download the servers list (%1). The current list is kept.").arg(result.detail);
    case ServersListUpdateResult::HttpError:
        return tr("The site answered with status %1. The current list is kept.").arg(result.httpStatus);
    case ServersListUpdateResult::NotAServersList:
        return tr("The downloaded file is not a servers list. The current list is kept.");
    case ServersListUpdateResult::WriteFailed:
        return tr("Could not save the new servers list (%1). The current list is kept.").arg(result.detail);
    }
    return QString();
}

void CheckingServListUpdatesDialog::updateEnded()
{
    // The ended flag makes a second finished signal do nothing, so the text and the timer are set
    // up only once.
    if (ended)
        return;
    ended = true;
    const QString text = failureText(updater.lastResult());
    if (text.isEmpty()) {
        // A replaced, stopped or never-run update closes without a message.
        close();
        return;
    }
    ui.progressBar->hide();
    ui.label->setText(text);
    // The timer is tied to this dialog, so it does not fire once an earlier close has deleted it.
    QTimer::singleShot(messageMs, this, &QWidget::close);
}
