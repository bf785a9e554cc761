#pragma once

#include <QString>

namespace facts {

// ISO 3166 alpha-2 code of a country as answers write it: a code ("us",
// "UK" for GB), or a name in English or in the registry's own language for
// the common ones ("United States", "Deutschland", "Republic of Korea").
// Empty when the text names no country this table knows.
QString countryCode(const QString &text);

} // namespace facts
