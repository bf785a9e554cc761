/*
 * Shows the installed HTML user guide in a window of the program. showGuide reuses the owner's
 * existing guide window or builds one. The constructor reads the file under MaxGuideBytes and
 * shows either the page or a plain-text reason in its place. Because the browser's own link
 * handling is off, every click goes to follow: links inside the guide scroll it, and any other
 * link is passed to UrlLauncher.
 */
#include "guidewindow.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/atomicfile.h"
#include "gui/app/theme.h"
#include "gui/app/urllauncher.h"

GuideWindow *GuideWindow::showGuide(const QString &path, QWidget *owner)
{
    // Only a direct child of the owner is looked for. With no owner, every call builds a new
    // top-level window.
    auto *window = owner ? owner->findChild<GuideWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new GuideWindow(path, owner);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

GuideWindow::GuideWindow(const QString &path, QWidget *owner)
    : QWidget(owner, Qt::Window)
    , guidePath(path)
{
    // Closing the window deletes it, so the next showGuide finds no child and builds a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Tallowmere Pro user guide"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new QTextBrowser(this);
    view->setObjectName(QStringLiteral("guideBrowser"));
    layout->addWidget(view);
    // The page is styled for a light background, as a browser shows it.
    Theme::paintView(view, Theme::colors(false));
    // With openLinks off, the browser never navigates by itself and every click reaches follow.
    view->setOpenLinks(false);
    connect(view, &QTextBrowser::anchorClicked, this, &GuideWindow::follow);
    new QShortcut(QKeySequence::Close, this, this, &QWidget::close);

    QByteArray html;
    QString why;
    if (path.isEmpty()) {
        view->setPlainText(tr("The user guide is not installed (help/user-guide.html in the program's data folder)."));
    } else if (!readRegularFile(path, MaxGuideBytes, &html, &why)) {
        view->setPlainText(tr("The user guide %1 cannot be read: %2.").arg(path, why));
    } else {
        // The base URL is set before the HTML so that relative images and links resolve against
        // the guide's folder.
        view->document()->setBaseUrl(QUrl::fromLocalFile(path));
        view->setHtml(QString::fromUtf8(html));
    }

    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // Width is at most 800 and height is 80% of the available area. For example, an area of
    // 1920x1040 gives 800x832.
    resize(QSize(qMin(800, area.width()), int(area.height() * 0.8)));
}

void GuideWindow::follow(const QUrl &url)
{
    const QUrl target = view->document()->baseUrl().resolved(url);
    // A link that is only a fragment, such as "#install", is relative and has an empty path.
    const bool inGuide = url.isRelative() && url.path().isEmpty();
    // An absolute link back to the guide's own file also counts as inside the guide. Such a link
    // without a fragment does nothing.
    if (inGuide || (target.isLocalFile() && target.toLocalFile() == guidePath)) {
        if (!target.fragment().isEmpty())
            view->scrollToAnchor(target.fragment());
        return;
    }
    UrlLauncher::open(target);
}
