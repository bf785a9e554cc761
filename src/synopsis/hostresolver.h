#pragma once

#include <QString>
#include <QStringList>

// Blocking IPv4 look-ups through the system resolver (glibc's reentrant
// gethostbyname_r/gethostbyaddr_r), safe to call from any thread.
class HostResolver final
{
public:
    struct Entry {
        QString officialName;
        QStringList aliases;
        QStringList addresses; // dotted quads, in the resolver's order
    };

    // True when text is an IPv4 address as inet_aton reads it; *address
    // gets the four bytes in network order.
    static bool parseAddress(const QString &text, quint32 *address = nullptr);

    // Forward look-up of a host name.
    static bool lookupName(const QString &name, Entry *entry);
    // Reverse look-up of an address in network byte order.
    static bool lookupAddress(quint32 address, Entry *entry);
    // First address of a name, or an empty string.
    static QString firstAddress(const QString &name);
};
