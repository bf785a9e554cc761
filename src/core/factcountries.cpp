/*
 * Turns free-form country text from answers into a two-letter code. The input is first normalised
 * by collapsing white space and lowering case. A pair of ASCII letters is then taken as a code in
 * its own right, and anything else is looked up by exact name in a table built once. Table rows
 * must therefore already be in the normalised form to be found.
 */
#include "core/factcountries.h"

#include <QHash>

namespace facts {

namespace {

// Names as answers write them (lower case, white space as one); add rows,
// the order does not matter.
const struct {
    // Lower-case name with single spaces, stored as UTF-8 so accented rows such as "österreich"
    // match the lowered input.
    const char *name;
    // Upper-case code; several names may share one.
    const char *code;
} countryNames[] = {
    {"afghanistan", "AF"}, {"albania", "AL"}, {"algeria", "DZ"}, {"andorra", "AD"}, {"angola", "AO"},
    {"argentina", "AR"}, {"armenia", "AM"}, {"australia", "AU"}, {"austria", "AT"}, {"österreich", "AT"},
    {"azerbaijan", "AZ"}, {"bahrain", "BH"}, {"bangladesh", "BD"}, {"belarus", "BY"}, {"belgium", "BE"},
    {"belgique", "BE"}, {"belgië", "BE"}, {"bolivia", "BO"}, {"bosnia and herzegovina", "BA"}, {"brazil", "BR"},
    {"brasil", "BR"}, {"bulgaria", "BG"}, {"cambodia", "KH"}, {"cameroon", "CM"}, {"canada", "CA"}, {"chile", "CL"},
    {"china", "CN"}, {"people's republic of china", "CN"}, {"colombia", "CO"}, {"costa rica", "CR"},
    {"croatia", "HR"}, {"hrvatska", "HR"}, {"cuba", "CU"}, {"cyprus", "CY"}, {"czech republic", "CZ"},
    {"czechia", "CZ"}, {"česká republika", "CZ"}, {"denmark", "DK"}, {"danmark", "DK"},
    {"dominican republic", "DO"}, {"ecuador", "EC"}, {"egypt", "EG"}, {"el salvador", "SV"}, {"estonia", "EE"},
    {"eesti", "EE"}, {"ethiopia", "ET"}, {"finland", "FI"}, {"suomi", "FI"}, {"france", "FR"}, {"georgia", "GE"},
    {"germany", "DE"}, {"deutschland", "DE"}, {"ghana", "GH"}, {"greece", "GR"}, {"guatemala", "GT"},
    {"honduras", "HN"}, {"hong kong", "HK"}, {"hungary", "HU"}, {"magyarország", "HU"}, {"iceland", "IS"},
    {"india", "IN"}, {"indonesia", "ID"}, {"iran", "IR"}, {"iran, islamic republic of", "IR"}, {"iraq", "IQ"},
    {"ireland", "IE"}, {"israel", "IL"}, {"italy", "IT"}, {"italia", "IT"}, {"jamaica", "JM"}, {"japan", "JP"},
    {"jordan", "JO"}, {"kazakhstan", "KZ"}, {"kenya", "KE"}, {"korea", "KR"}, {"south korea", "KR"},
    {"republic of korea", "KR"}, {"korea, republic of", "KR"}, {"kuwait", "KW"}, {"kyrgyzstan", "KG"},
    {"latvia", "LV"}, {"lebanon", "LB"}, {"liechtenstein", "LI"}, {"lithuania", "LT"}, {"luxembourg", "LU"},
    {"macao", "MO"}, {"macau", "MO"}, {"malaysia", "MY"}, {"malta", "MT"}, {"mauritius", "MU"}, {"mexico", "MX"},
    {"méxico", "MX"}, {"moldova", "MD"}, {"monaco", "MC"}, {"mongolia", "MN"}, {"montenegro", "ME"},
    {"morocco", "MA"}, {"nepal", "NP"}, {"netherlands", "NL"}, {"the netherlands", "NL"}, {"nederland", "NL"},
    {"new zealand", "NZ"}, {"nicaragua", "NI"}, {"nigeria", "NG"}, {"north macedonia", "MK"}, {"norway", "NO"},
    {"norge", "NO"}, {"oman", "OM"}, {"pakistan", "PK"}, {"panama", "PA"}, {"paraguay", "PY"}, {"peru", "PE"},
    {"philippines", "PH"}, {"poland", "PL"}, {"polska", "PL"}, {"portugal", "PT"}, {"puerto rico", "PR"},
    {"qatar", "QA"}, {"romania", "RO"}, {"românia", "RO"}, {"russia", "RU"}, {"russian federation", "RU"},
    {"saudi arabia", "SA"}, {"senegal", "SN"}, {"serbia", "RS"}, {"singapore", "SG"}, {"slovakia", "SK"},
    {"slovak republic", "SK"}, {"slovenia", "SI"}, {"south africa", "ZA"}, {"spain", "ES"}, {"españa", "ES"},
    {"sri lanka", "LK"}, {"sweden", "SE"}, {"sverige", "SE"}, {"switzerland", "CH"}, {"schweiz", "CH"},
    {"suisse", "CH"}, {"svizzera", "CH"}, {"taiwan", "TW"}, {"tanzania", "TZ"}, {"thailand", "TH"},
    {"tunisia", "TN"}, {"turkey", "TR"}, {"türkiye", "TR"}, {"ukraine", "UA"}, {"united arab emirates", "AE"},
    {"united kingdom", "GB"}, {"great britain", "GB"}, {"england", "GB"}, {"scotland", "GB"},
    {"united states", "US"}, {"united states of america", "US"}, {"usa", "US"}, {"u.s.a.", "US"},
    {"uruguay", "UY"}, {"uzbekistan", "UZ"}, {"venezuela", "VE"}, {"viet nam", "VN"}, {"vietnam", "VN"},
    {"zambia", "ZM"}, {"zimbabwe", "ZW"},
};

} // namespace

// Gives an empty string when nothing matches, because QHash::value returns a default-constructed
// value for a missing key.
QString countryCode(const QString &text)
{
    // simplified() trims and turns each inner run of white space into one space, so "  United
    // States " becomes "united states".
    const QString t = text.simplified().toLower();
    // Any two ASCII letters pass as a code without a check that it exists, so "zz" gives "ZZ";
    // "uk" is the one exception and maps to GB. A non-ASCII pair such as "éu" falls through to the
    // name lookup.
    if (t.size() == 2 && t.at(0).isLetter() && t.at(1).isLetter() && t.at(0).unicode() < 128
        && t.at(1).unicode() < 128)
        return t == QLatin1String("uk") ? QStringLiteral("GB") : t.toUpper();
    // C++ initialises a function-local static only once, even when callers race; later calls only
    // read it.
    static const QHash<QString, QString> byName = [] {
        QHash<QString, QString> h;
        // If a name appeared twice, the later row's code would win because insert replaces;
        // otherwise row order does not matter.
        for (const auto &row : countryNames)
            h.insert(QString::fromUtf8(row.name), QString::fromLatin1(row.code));
        return h;
    }();
    return byName.value(t);
}

} // namespace facts
