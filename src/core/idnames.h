#pragma once

#include <QString>

// Internationalised domain names (IDNA 2008 with the UTS #46 mapping,
// through libidn2): what a typed name is sent as, and how an ACE name reads.
//
// libidn2 rather than QUrl::toAce: QUrl accepts names that IDNA 2008 forbids
// (emoji labels, "ab--cd"), so a server would get a name no registry can
// hold; libidn2 is the implementation the system's own tools use.
namespace Idn {

struct Name {
    QString typed;   // as given
    QString ace;     // A-labels (ASCII): what a server gets by default
    QString unicode; // U-labels after mapping (lower case, NFC): for display and for servers taking UTF-8
    QString error;   // why the name cannot be used; empty when it can

    bool ok() const { return error.isEmpty(); }
    // The name had non-ASCII characters or A-labels: its forms differ.
    bool isInternational() const { return ok() && (unicode != ace || typed != ace); }
    // The typed form, then each other form that differs from it, joined by
    // " = ": "MÜLLER.DE = müller.de = xn--mller-kva.de".
    QString forms() const;
};

// True when text holds a character outside ASCII.
bool hasNonAscii(const QString &text);
// True for the dots UTS #46 maps to "." (full stop, ideographic full stop,
// full-width full stop, half-width ideographic full stop).
bool isDot(QChar c);

// Reads a domain name as typed. A name with non-ASCII characters is mapped
// and converted (a trailing root dot is dropped; an empty label, a
// disallowed character or a bad hyphen is an error). An ASCII name stays as
// it is; its A-labels, if any, are decoded for display only.
Name fromTyped(const QString &text);

// The Unicode form of an ASCII name with A-labels; empty when one of them is
// not valid punycode.
QString toUnicode(const QString &ace);

} // namespace Idn
