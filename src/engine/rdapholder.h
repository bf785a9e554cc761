#pragma once

#include <QString>

class HostLimiter;
class StopFlag;

// Who holds the network of an address, by the RDAP answer of its regional
// registry: the organisation (else the name) of the answer's registrant,
// else the network's own name. Empty when the bootstrap knows no service for
// the address, or the registry cannot be asked, or names nobody. Redirects
// between registries (transferred space) are followed, at most 5, never from
// https to http. Every wait is bounded like an RDAP request's (timeoutMs
// between reads, three of them in all) and looks at stop. With a limiter
// (a batch's), every fetch, the bootstrap file's too, takes its host's turn.
namespace RdapHolder {
QString organisation(const QString &address, const StopFlag *stop, int timeoutMs, HostLimiter *limiter = nullptr);
}
