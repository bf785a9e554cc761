#pragma once

#include <QString>

namespace facts {

// True when a value is a registry's stand-in for withheld data ("REDACTED FOR
// PRIVACY", "Data Protected", "GDPR Masked", ...) rather than the data. The
// name of a privacy service is a disclosed value and is not one of these.
bool isPlaceholder(const QString &value);

} // namespace facts
