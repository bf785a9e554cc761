#pragma once

#include <QString>

// Whether a query can be asked at all, decided before anything is sent and
// without the network: the window disables Go with the reason while the user
// types, the front end refuses the run with it. The query is read as a
// request reads it (QueryValue), names through libidn2.
//
// A handle is what the engine asks handle servers today: any text that is
// no name, address or AS number, as long as it holds a letter or digit and
// no "@" (an "@" left over means an e-mail address whose domain could not
// be read).
struct QueryCheck
{
    enum Fault {
        None,
        Empty,             // nothing left after clean-up (host of a URL or e-mail address)
        ControlCharacters, // a line break or other control character
        NotQuery,          // no name, address, network, AS number, e-mail address or handle
        BadAddress,        // digits and dots, or hex and colons, that make no address
        BadAsNumber,       // more than 32 bits
        BadName,           // a name IDNA or host-name rules refuse
        LabelTooLong,      // a label over 63 octets (ACE)
        NameTooLong,       // a name over 253 octets (ACE), or a handle over 253 characters
    };

    static constexpr qsizetype MaxLabelOctets = 63;
    static constexpr qsizetype MaxNameOctets = 253;

    Fault fault = None;
    QString reason; // one line for the user; empty when the query can be asked

    bool ok() const { return fault == None; }

    static QueryCheck of(const QString &typed);
};
