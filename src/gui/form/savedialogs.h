#pragma once

#include <QString>
#include <functional>

class QWidget;

// The two dialogs of Save Result: the save-file dialog that asks for a name,
// and the warning when a file could not be written. Tests put hooks in their
// place, so no real dialog opens and nobody has to answer one.
class SaveDialogs final
{
public:
    // Returns the chosen file name, empty when cancelled.
    using FileNameHook = std::function<QString(QWidget *parent, const QString &caption, const QString &proposedPath,
                                               const QString &filter)>;
    using WarningHook = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    // An empty hook restores the real dialog.
    static void setFileNameHook(FileNameHook hook);
    static void setWarningHook(WarningHook hook);

    static QString saveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                                const QString &filter);
    static void warn(QWidget *parent, const QString &title, const QString &text);
};
