#pragma once

#include <QString>

// The name a registrant holds for a host name, by the Public Suffix List
// (libpsl): "example.com" for "www.example.com", "example.co.uk" for
// "a.b.example.co.uk"; private suffixes count ("foo.github.io" is its own
// registrable name). Empty for a public suffix itself ("co.uk", "com"), an
// address, or an empty name.
//
// The list is the system's (Debian's publicsuffix package, so its updates
// apply) when it is newer than libpsl's built-in copy, else the built-in
// one; it is loaded once, on the first call, not at start-up.
//
// aceName: ASCII (A-label) form; case and a trailing dot do not matter.
QString registrableName(const QString &aceName);

// Where the list in use came from: the file's path, or "built-in".
QString publicSuffixListOrigin();
