#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;
class QUrl;

// The user guide in a window of the program, for when no browser takes it:
// the installed HTML, read with a size cap. Links within the guide move in
// it; other links go to the desktop through UrlLauncher.
class GuideWindow : public QWidget
{
    Q_OBJECT

public:
    // The largest guide read.
    static constexpr qint64 MaxGuideBytes = 4 * 1024 * 1024;

    // Shows the guide at path (empty: not installed) in the window's own
    // guide window, made on first use and raised after.
    static GuideWindow *showGuide(const QString &path, QWidget *owner);

    QTextBrowser *browser() const { return view; }

private:
    GuideWindow(const QString &path, QWidget *owner);
    void follow(const QUrl &url);

    QString guidePath;
    QTextBrowser *view = nullptr;
};
