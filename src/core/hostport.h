#pragma once

#include <QString>

// The one reader and writer of server texts: "host", "host:port", "[v6]",
// "[v6]:port", and a bare IPv6 address ("2001:db8::43", "::1"), which is a
// host alone: without brackets no colon of it can start a port. Host names
// are taken as written (IDN conversion is the caller's).
struct HostPort
{
    enum Fault { None, NoHost, BadPort, BadForm };

    QString host;     // without brackets
    quint16 port = 0; // the one written, else the default given to read()
    bool hasPort = false;
    Fault fault = None;
    QString error; // why the text names no server, as a phrase; empty when it does

    bool isValid() const { return fault == None; }

    // The text trimmed, then read. Errors: no host, a port that is not a
    // number from 1 to 65535 (or nothing after the colon), brackets that do
    // not hold an IPv6 address or are not closed, anything but ":port" after
    // "]", two or more colons that are not an IPv6 address, spaces or
    // control characters in the host.
    static HostPort read(const QString &text, quint16 defaultPort = 43);

    // The syntax alone, for readers with their own checks (referrals): host
    // and the text after the port's colon, both trimmed. False only for
    // broken brackets ("[::1", "[::1]43").
    static bool split(const QString &text, QString *host, QString *portText, bool *hasPort);

    // "host:port", an IPv6 address in brackets ("[::1]:43").
    static QString format(const QString &host, quint16 port);
    // The host as it goes before a port or into a Host header: "[::1]".
    static QString formatHost(const QString &host);
    // The server's text in canonical form: format(host, port).
    QString toString() const { return format(host, port); }

    // An IPv6 address in text, with an optional zone ("fe80::1%eth0").
    static bool isIpv6Address(const QString &text);
};
