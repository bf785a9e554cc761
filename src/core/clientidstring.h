#pragma once

#include <QString>

#include "version.h"

// The operating-system name that goes into the identification string.
QString osName();

// Long form for the User-Agent header, short form for the routing service.
// Thread-safe: reads only constants and the system name.
QString clientIdString(bool shortForm);
