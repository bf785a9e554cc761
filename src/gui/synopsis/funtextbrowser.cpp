/*
 * Handles every link activated in the browser in setSource(): a link to execscript.fun with a
 * non-empty name query item becomes a posted ExecScriptEvent, which event() turns into the
 * ExecScript signal on a later pass of the event loop. Any other link goes to the desktop's
 * handler, and only if that fails does the browser load it itself.
 */
#include "funtextbrowser.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrlQuery>

FunTextBrowser::FunTextBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    // Links go through setSource(); QTextBrowser would otherwise open
    // external ones itself.
    setOpenLinks(true);
    setOpenExternalLinks(false);
}

void FunTextBrowser::setSource(const QUrl &name, QTextDocument::ResourceType type)
{
    // Only the lower-cased path is compared, so scheme, host and letter case do not matter.
    const QString path = name.path().toLower();
    const QList<QPair<QString, QString>> items = QUrlQuery(name).queryItems(QUrl::FullyDecoded);

    // The first "name" item is the script; it is removed from params, while later "name" items
    // stay in params.
    int nameItem = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).first == QLatin1String("name")) {
            nameItem = i;
            break;
        }
    }

    if (path == QLatin1String("execscript.fun") && nameItem >= 0 && !items.at(nameItem).second.isEmpty()) {
        auto *event = new ExecScriptEvent;
        event->name = items.at(nameItem).second;
        event->params = items;
        event->params.removeAt(nameItem);
        QCoreApplication::postEvent(this, event);
        return;
    }

    // A link the desktop cannot open is loaded by the browser itself.
    if (!QDesktopServices::openUrl(name))
        QTextBrowser::doSetSource(name, type);
}

void FunTextBrowser::doSetSource(const QUrl &name, QTextDocument::ResourceType type)
{
    // Every activated link (and any programmatic setSource) arrives here.
    setSource(name, type);
}

bool FunTextBrowser::event(QEvent *e)
{
    if (e->type() == ExecScriptEvent::EventType) {
        auto *script = static_cast<ExecScriptEvent *>(e);
        Q_EMIT ExecScript(script->name, script->params);
        e->accept();
        return true;
    }
    return QTextBrowser::event(e);
}
