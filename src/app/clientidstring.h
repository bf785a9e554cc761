#pragma once

#include <QString>
#include <cstdint>

inline constexpr std::uint8_t VERSION_MAJOR = 2;
inline constexpr std::uint8_t VERSION_MINOR = 2;
inline constexpr std::uint32_t VERSION_BUILD = 177;

// The operating-system name that goes into the identification string.
QString osName();

// Long form for the User-Agent header, short form for the routing service.
// Thread-safe: reads only constants and the system name.
QString clientIdString(bool shortForm);
