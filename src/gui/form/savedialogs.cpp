/*
 * Save Result's two dialogs go through process-wide hooks. Each call checks its hook first and
 * opens the real file dialog or warning box only while that hook is empty. Setting a hook replaces
 * the one before it.
 */
#include "savedialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
// A function-local static is built on its first use, so a hook exists to be read or set before any
// caller touches it.
SaveDialogs::FileNameHook &fileNameHook()
{
    static SaveDialogs::FileNameHook hook;
    return hook;
}

SaveDialogs::WarningHook &warningHook()
{
    static SaveDialogs::WarningHook hook;
    return hook;
}
} // namespace

void SaveDialogs::setFileNameHook(FileNameHook hook)
{
    fileNameHook() = std::move(hook);
}

void SaveDialogs::setWarningHook(WarningHook hook)
{
    warningHook() = std::move(hook);
}

QString SaveDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                                  const QString &filter)
{
    if (fileNameHook())
        return fileNameHook()(parent, caption, proposedPath, filter);
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

void SaveDialogs::warn(QWidget *parent, const QString &title, const QString &text)
{
    if (warningHook()) {
        warningHook()(parent, title, text);
        return;
    }
    QMessageBox::warning(parent, title, text);
}
