#pragma once

#include <QString>

#include <curl/curl.h>

namespace net {

// libcurl, opened on the first HTTP request rather than linked: it brings
// about twenty libraries (TLS, Kerberos, LDAP, SSH, ...) whose mapping,
// relocation and constructors would cost every start of the program, also
// the many runs that never speak HTTP (a direct whois query, --help).
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;

    // The library, opened and globally initialised once per process
    // (thread-safe); null when it cannot be opened or lacks a function,
    // with the reason in loadError().
    static const CurlLibrary *get();
    static QString loadError();
    // Whether get() has opened it in this process (for tests).
    static bool isLoaded();
};

} // namespace net
