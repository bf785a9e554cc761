#include "curllibrary.h"

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace net {

namespace {

// The soname of the libcurl the program is built against (libcurl4 with
// OpenSSL on Debian); its ABI has been stable since 2006.
constexpr char SoName[] = "libcurl.so.4";

std::once_flag once;
std::atomic<const CurlLibrary *> loaded{nullptr};
QString error;

template<typename F>
bool resolve(void *handle, const char *name, F &into)
{
    into = reinterpret_cast<F>(dlsym(handle, name));
    if (!into)
        error = QStringLiteral("%1 has no %2").arg(QLatin1String(SoName), QLatin1String(name));
    return into != nullptr;
}

void open()
{
    // Never closed: libcurl keeps global state and threads may still use it
    // at exit.
    void *handle = dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = QStringLiteral("Cannot load the HTTP library (%1)").arg(QString::fromLocal8Bit(why ? why : SoName));
        return;
    }
    static CurlLibrary lib;
    const bool all = resolve(handle, "curl_global_init", lib.global_init)
                     && resolve(handle, "curl_easy_init", lib.easy_init)
                     && resolve(handle, "curl_easy_cleanup", lib.easy_cleanup)
                     && resolve(handle, "curl_easy_reset", lib.easy_reset)
                     && resolve(handle, "curl_easy_setopt", lib.easy_setopt)
                     && resolve(handle, "curl_easy_getinfo", lib.easy_getinfo)
                     && resolve(handle, "curl_easy_strerror", lib.easy_strerror)
                     && resolve(handle, "curl_multi_init", lib.multi_init)
                     && resolve(handle, "curl_multi_cleanup", lib.multi_cleanup)
                     && resolve(handle, "curl_multi_add_handle", lib.multi_add_handle)
                     && resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle)
                     && resolve(handle, "curl_multi_perform", lib.multi_perform)
                     && resolve(handle, "curl_multi_poll", lib.multi_poll)
                     && resolve(handle, "curl_multi_info_read", lib.multi_info_read)
                     && resolve(handle, "curl_slist_append", lib.slist_append)
                     && resolve(handle, "curl_slist_free_all", lib.slist_free_all);
    if (!all)
        return;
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
