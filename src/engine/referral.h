#pragma once

#include <QString>

// A referral as servers write it, read into the server to ask next. Forms:
//   whois.example.net                      bare host
//   whois.example.net:4343, [2001:db8::43]:4343
//   whois://whois.example.net[:port][/]
//   rwhois://rwhois.example.net:4321[/auth-area=...]
//   http(s)://whois.example-registrar.com[/...]  a registrar's whois server
//                                          written as a web address: its host
//                                          is asked over WHOIS
struct Referral
{
    QString host;          // empty: the text names no server
    int port = -1;         // -1: none given (the record's or the protocol's)
    bool rwhois = false;   // rwhois:// scheme
    bool upward = false;   // points to the root of the RWHOIS tree ("auth-area=.")
    // Set, with host empty, when the text names a single-label host
    // ("localhost", an intranet name): such a referral is not followed.
    QString localName;

    bool isValid() const { return !host.isEmpty(); }

    // text is a mask's capture 1, portText its capture 2 when the mask has
    // three or more groups (a port there wins over one written in text).
    static Referral parse(const QString &text, const QString &portText = QString());
};
