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
// True when a label of the (ASCII) name starts with "xn--".
bool hasALabel(const QString &name);
// True for the dots UTS #46 maps to "." (full stop, ideographic full stop,
// full-width full stop, half-width ideographic full stop).
bool isDot(QChar c);

// Reads a domain name as typed: the one check every path (WHOIS, RDAP,
// direct) makes before it sends a name. A name with non-ASCII characters is
// mapped and converted (a trailing root dot is dropped; an empty label, a
// disallowed character or a bad hyphen is an error). An ASCII name stays as
// it is; its A-labels are decoded for display. Either way an A-label that
// does not decode to a label IDNA 2008 allows, or that does not encode back
// to itself, is an error, and so is a label over 63 octets or a name over
// 253 octets in ACE.
Name fromTyped(const QString &text);

// The Unicode form (lower case) of an ASCII name with A-labels; empty when
// one of them is not valid punycode. A name without A-labels comes back as
// it is.
QString toUnicode(const QString &ace);

} // namespace Idn
