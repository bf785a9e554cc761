#include "curllibrary.h"

#include <atomic>
#include <mutex>

#include "core/sharedlibrary.h"

namespace net {

namespace {

// The soname of the libcurl the program is built against (libcurl4 with
// OpenSSL on Debian); its ABI has been stable since 2006.
constexpr char SoName[] = "libcurl.so.4";

std::once_flag once;
std::atomic<const CurlLibrary *> loaded{nullptr};
QString error;

SharedLibrary so;

void open()
{
    // Never closed: libcurl keeps global state and threads may still use it
    // at exit.
    if (!so.open(SoName, QStringLiteral("HTTP"))) {
        error = so.error();
        return;
    }
    static CurlLibrary lib;
    const bool all = so.resolve("curl_global_init", lib.global_init)
                     && so.resolve("curl_easy_init", lib.easy_init)
                     && so.resolve("curl_easy_cleanup", lib.easy_cleanup)
                     && so.resolve("curl_easy_reset", lib.easy_reset)
                     && so.resolve("curl_easy_setopt", lib.easy_setopt)
                     && so.resolve("curl_easy_getinfo", lib.easy_getinfo)
                     && so.resolve("curl_easy_strerror", lib.easy_strerror)
                     && so.resolve("curl_multi_init", lib.multi_init)
                     && so.resolve("curl_multi_cleanup", lib.multi_cleanup)
                     && so.resolve("curl_multi_add_handle", lib.multi_add_handle)
                     && so.resolve("curl_multi_remove_handle", lib.multi_remove_handle)
                     && so.resolve("curl_multi_perform", lib.multi_perform)
                     && so.resolve("curl_multi_poll", lib.multi_poll)
                     && so.resolve("curl_multi_info_read", lib.multi_info_read)
                     && so.resolve("curl_slist_append", lib.slist_append)
                     && so.resolve("curl_slist_free_all", lib.slist_free_all);
    if (!all) {
        error = so.error();
        return;
    }
    // libcurl's global set-up is not for concurrent calls: inside the once.
    const CURLcode init = lib.global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        error = QStringLiteral("Cannot initialise the HTTP library (%1)").arg(QString::fromUtf8(lib.easy_strerror(init)));
        return;
    }
    loaded.store(&lib, std::memory_order_release);
}

} // namespace

const CurlLibrary *CurlLibrary::get()
{
    std::call_once(once, open);
    return loaded.load(std::memory_order_acquire);
}

QString CurlLibrary::loadError()
{
    get();
    return error;
}

bool CurlLibrary::isLoaded()
{
    return loaded.load(std::memory_order_acquire) != nullptr;
}

} // namespace net
