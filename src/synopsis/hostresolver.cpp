#include "hostresolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <vector>

#include <QByteArray>
#include <QHostAddress>

#include "core/idnames.h"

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
    entry->addresses6.clear();
    const bool v4 = h->h_addrtype == AF_INET && h->h_length == 4;
    const bool v6 = h->h_addrtype == AF_INET6 && h->h_length == 16;
    if (!v4 && !v6)
        return;
    for (char **p = h->h_addr_list; p && *p; ++p) {
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(h->h_addrtype, *p, text, sizeof text))
            (v4 ? entry->addresses : entry->addresses6) << QString::fromLatin1(text);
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

bool HostResolver::parseAddress6(const QString &text, QByteArray *address)
{
    const QHostAddress a(text);
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (address) {
        const Q_IPV6ADDR bytes = a.toIPv6Address();
        *address = QByteArray(reinterpret_cast<const char *>(bytes.c), 16);
    }
    return true;
}

bool HostResolver::lookupName(const QString &name, Entry *entry)
{
    // The resolver knows names by their ACE form only.
    const Idn::Name idn = Idn::fromTyped(name);
    const QByteArray ascii = (idn.ok() ? idn.ace : name).toUtf8();
    if (ascii.isEmpty())
        return false;
    Entry v4, v6;
    const bool found4 = resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyname2_r(ascii.constData(), AF_INET, r, buf, len, found, herr);
    }, &v4);
    const bool found6 = resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyname2_r(ascii.constData(), AF_INET6, r, buf, len, found, herr);
    }, &v6);
    if (!found4 && !found6)
        return false;
    *entry = found4 ? v4 : v6;
    entry->addresses6 = found6 ? v6.addresses6 : QStringList();
    return true;
}

bool HostResolver::lookupAddress(quint32 address, Entry *entry)
{
    in_addr a{};
    a.s_addr = address;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyaddr_r(&a, sizeof a, AF_INET, r, buf, len, found, herr);
    }, entry);
}

bool HostResolver::lookupAddress6(const QByteArray &address, Entry *entry)
{
    if (address.size() != 16)
        return false;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyaddr_r(address.constData(), 16, AF_INET6, r, buf, len, found, herr);
    }, entry);
}

QString HostResolver::firstAddress(const QString &name)
{
    Entry entry;
    if (!lookupName(name, &entry))
        return QString();
    return !entry.addresses.isEmpty() ? entry.addresses.first() : entry.addresses6.value(0);
}
