#include "hostresolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <vector>

#include <QByteArray>

namespace {

// Upper bound for the scratch buffer; entries with hundreds of aliases fit
// well below it.
constexpr size_t MaxBuffer = 1 << 20;

void fillEntry(const hostent *h, HostResolver::Entry *entry)
{
    entry->officialName = QString::fromUtf8(h->h_name ? h->h_name : "");
    entry->aliases.clear();
    for (char **a = h->h_aliases; a && *a; ++a)
        entry->aliases << QString::fromUtf8(*a);
    entry->addresses.clear();
    if (h->h_addrtype != AF_INET || h->h_length != 4)
        return;
    for (char **p = h->h_addr_list; p && *p; ++p) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, *p, text, sizeof text))
            entry->addresses << QString::fromLatin1(text);
    }
}

template <typename Call>
bool resolve(Call call, HostResolver::Entry *entry)
{
    std::vector<char> buffer(2048);
    hostent result{};
    hostent *found = nullptr;
    int herr = 0;
    for (;;) {
        const int rc = call(&result, buffer.data(), buffer.size(), &found, &herr);
        if (rc == ERANGE && buffer.size() < MaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            return false;
        break;
    }
    fillEntry(found, entry);
    return true;
}

}

bool HostResolver::parseAddress(const QString &text, quint32 *address)
{
    in_addr a{};
    if (text.isEmpty() || inet_aton(text.toUtf8().constData(), &a) == 0)
        return false;
    if (address)
        *address = a.s_addr;
    return true;
}

bool HostResolver::lookupName(const QString &name, Entry *entry)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty())
        return false;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyname_r(utf8.constData(), r, buf, len, found, herr);
    }, entry);
}

bool HostResolver::lookupAddress(quint32 address, Entry *entry)
{
    in_addr a{};
    a.s_addr = address;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyaddr_r(&a, sizeof a, AF_INET, r, buf, len, found, herr);
    }, entry);
}

QString HostResolver::firstAddress(const QString &name)
{
    Entry entry;
    if (!lookupName(name, &entry) || entry.addresses.isEmpty())
        return QString();
    return entry.addresses.first();
}
