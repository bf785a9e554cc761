/*
 * Sends addresses to a replaceable hook kept in one function-local static, or to QDesktopServices
 * while that hook is empty.
 */
#include "urllauncher.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
UrlLauncher::Hook &hook()
{
    static UrlLauncher::Hook h;
    return h;
}
} // namespace

void UrlLauncher::setHook(Hook h)
{
    hook() = std::move(h);
}

bool UrlLauncher::open(const QUrl &url)
{
    if (hook())
        return hook()(url);
    return QDesktopServices::openUrl(url);
}
