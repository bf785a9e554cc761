#pragma once

#include <QJsonObject>
#include <QStringList>

// An RDAP answer as readable text lines, in the order a reader wants: name
// (and Unicode name when it differs), handle, status, events as dates,
// registrar with IANA ID and abuse contact, contacts by role (or
// "redacted"), nameservers, DNSSEC; for networks the range, CIDR, name,
// type, country, parent and origin AS; for AS numbers the range and name;
// remarks, links, the WHOIS server, the redactions (name, method, reason)
// and the notices last. An error answer gives its code, title and
// description. Text only: the caller escapes it wherever it becomes markup.
// Control characters in values become spaces, so a value is one line.
// Integer facts (AS numbers, prefix lengths, DNSSEC fields) are read with
// range checks: one out of range is left out and notes say why.
namespace RdapText {
QStringList render(const QJsonObject &answer, int httpStatus = 200, QStringList *notes = nullptr);
// "2014-11-12T19:15:55.283Z" -> "2014-11-12 19:15:55 UTC"; other text as given.
QString date(const QString &iso);
}
