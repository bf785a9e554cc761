#pragma once

#include <QString>
#include <QStringList>

class StopFlag;

// Blocking look-ups through the system resolver (glibc's reentrant
// gethostbyname2_r/gethostbyaddr_r), A and AAAA records, safe to call from
// any thread. Internationalised names are looked up by their ACE form.
class HostResolver final
{
public:
    struct Entry {
        QString officialName;
        QStringList aliases;
        QStringList addresses;  // dotted quads (A records), in the resolver's order
        QStringList addresses6; // IPv6 addresses (AAAA records), in the resolver's order
    };

    // True when text is an IPv4 address as inet_aton reads it; *address
    // gets the four bytes in network order.
    static bool parseAddress(const QString &text, quint32 *address = nullptr);

    // Forward look-up of a host name.
    static bool lookupName(const QString &name, Entry *entry);
    // True when text is an IPv6 address (a zone id allowed); *address gets
    // its sixteen bytes.
    static bool parseAddress6(const QString &text, QByteArray *address = nullptr);

    // Reverse look-up of an address in network byte order.
    static bool lookupAddress(quint32 address, Entry *entry);
    // Reverse look-up of an IPv6 address (sixteen bytes).
    static bool lookupAddress6(const QByteArray &address, Entry *entry);
    // First address of a name (an IPv4 one when it has one), or an empty
    // string.
    static QString firstAddress(const QString &name);

    // The same look-ups with a bound: the resolver call runs in a thread of
    // its own, and the caller waits no longer than timeoutMs, looking at the
    // stop flag every StopFlag::SliceMs. A call given up on finishes
    // unattended when the system resolver gives up (its own time-outs).
    enum class Lookup { Found, NotFound, TimedOut, Stopped };
    static Lookup lookupName(const QString &name, Entry *entry, int timeoutMs, const StopFlag *stop);
    static Lookup lookupAddress(quint32 address, Entry *entry, int timeoutMs, const StopFlag *stop);
    static Lookup lookupAddress6(const QByteArray &address, Entry *entry, int timeoutMs, const StopFlag *stop);
    static Lookup firstAddress(const QString &name, QString *address, int timeoutMs, const StopFlag *stop);
};
