#pragma once

#include <functional>

class QUrl;

// Hands an address to the desktop (browser, mail program, file viewer).
// Tests put a hook in its place, so nothing is launched and "no launcher"
// can be had at will.
class UrlLauncher final
{
public:
    // True when the desktop took the address.
    using Hook = std::function<bool(const QUrl &url)>;

    // An empty hook restores QDesktopServices::openUrl.
    static void setHook(Hook hook);
    static bool open(const QUrl &url);
};
