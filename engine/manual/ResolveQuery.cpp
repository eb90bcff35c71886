// Resolve::QueryDatabase of the older configuration: the older pages' rules
// for which site's data a field shows (the primary or the alternate
// observation site), when it is blanked because its source expired, and the
// unit conversions, number format, unit suffixes and day/night icon prefixes
// of its value. A record that is missing reads as empty, as an expired one.
#include "engine/format/DisplayFormat.h"
#include "engine/resolve/Resolve.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Holds the answer of the last call. QueryDatabase returns a pointer to it, so a caller that needs
// the text after the next query must copy it first.
char s_szQueryResult[sizeof(DIF::szData)];

bool _Has(const std::string& text, const char* pszPart) { return text.find(pszPart) != std::string::npos; }
bool _Starts(const std::string& text, const char* pszPart) { return text.rfind(pszPart, 0) == 0; }

// Fields that keep their own text when a site's data is blanked (see labelRule), and that skip
// conversions and suffixes after the final read.
bool _IsLabelField(const std::string& name)
{
    return _Has(name, "label") || _Has(name, "city_name") || _Has(name, "offset") || _Has(name, "_frame_");
}

using vek::k_AnyValue;
using vek::k_ConvertedValue;

// The number within the range a text begins with; false when it begins with
// none ("nan", "inf" and words that begin like them are none) or with one
// outside the range.
bool _LeadingNumber(const std::string& text, const vek::NumberRange& range, double& dValue)
{
    return vek::ReadRanged(text, range, vek::NumberForm::k_Leading, dValue) == vek::NumberRead::k_Ok;
}

}  // namespace

// Picks the record by rules tied to substrings of the page name, then reads, converts and
// decorates its value. The page tests are not exclusive: "parameter_page_lo_city" passes both the
// "par" and the "lo" block, in that order, and a name changed by one block is what the later ones
// see.
char* Resolve::QueryDatabase(const char* pszPage, const char* pszName)
{
    const std::string page = pszPage != nullptr ? pszPage : "";
    std::string name = pszName != nullptr ? std::string(pszName, strnlen(pszName, sizeof(DIF::szProductID) - 1)) : "";

    // The value of a record; missing or expired: empty.
    auto read = [this](const std::string& key) -> std::string {
        // One member record serves every read, so it is cleared first and the text is copied out
        // as a string; two reads can then be compared freely.
        std::memset(&m_stDifRec, 0, sizeof m_stDifRec);
        if (ReadDifFile(key.c_str(), &m_stDifRec) != 0)
            return std::string();
        return std::string(m_stDifRec.szData, strnlen(m_stDifRec.szData, sizeof m_stDifRec.szData - 1));
    };
    // Every exit passes through here, blank ones too, so BuildWString also sees an empty value.
    // The stored text is cut at 2047 characters.
    auto finish = [&](const std::string& text) -> char* {
        char szBuilt[k_iWStringSize];
        BuildWString(page.c_str(), szBuilt, text.c_str(), name.c_str());
        std::snprintf(s_szQueryResult, sizeof s_szQueryResult, "%.2047s", szBuilt);
        return s_szQueryResult;
    };
    // For a field whose source expired: label-like fields still show their own record, the rest go
    // blank.
    auto labelRule = [&]() { return finish(_IsLabelField(name) ? read(name) : std::string()); };
    std::string format = "nn.f";
    // An empty record leaves the format as it was, so "nn.f" or an earlier block's choice
    // survives; a later block with a record of its own wins.
    auto takeFormat = [&](const char* pszKey) {
        const std::string value = read(pszKey);
        if (!value.empty())
            format = value.substr(0, 63);
    };
    // Turns "s_001cc_temperature" into "alt_s_001cc_temperature". The new name no longer begins
    // with "s_", so a second call changes nothing and the later rules that test for "s_" pass it
    // by.
    auto useAlternate = [&]() {
        if (_Starts(name, "s_"))
            name = "alt_" + name;
    };

    if ((_Has(page, "lun") || _Has(page, "sol")) && _Has(name, "not_available_label"))
        return finish("");

    // Parameter and current-conditions pages: the primary site while its
    // label (or failing that its data) is current, else the alternate.
    struct SiteRule {
        const char* pszFamily;
        const char* pszCondition;
        const char* pszTemperature;
        const char* pszLabel;
    };
    // The record names are appended to a five-character site such as "s_001", or to the same with
    // "alt_" before it, to test whether that site is current.
    const SiteRule k_aSiteRules[] = {
        {"par", "par_weather_condition_text", "par_temperature", "par_currently_parameter_label"},
        {"cc", "cc_weather_condition_icon", "cc_temperature", "cc_latest_report_label"},
    };
    for (const SiteRule& rule : k_aSiteRules) {
        if (!_Has(page, rule.pszFamily))
            continue;
        // On "parameter_page_lo_city" the site comes from the field, so "s_002par_temperature"
        // tests "s_002"; elsewhere the test is made on "s_001", whatever site the field names.
        const bool bPar = std::strcmp(rule.pszFamily, "par") == 0;
        const std::string site = bPar && page == "parameter_page_lo_city" && _Starts(name, "s_") ? name.substr(0, 5)
                                                                                                  : "s_001";
        const bool bLabel = !read(site + rule.pszLabel).empty();
        const bool bAltLabel = !read("alt_" + site + rule.pszLabel).empty();
        const bool bData = !read(site + rule.pszCondition).empty() || !read(site + rule.pszTemperature).empty();
        const bool bAltData =
            !read("alt_" + site + rule.pszCondition).empty() || !read("alt_" + site + rule.pszTemperature).empty();
        // A current alternate label wins over a missing primary label even if the primary still
        // has data. With both labels missing, primary data keeps the primary, and alternate data
        // is the next choice.
        if (!bLabel && bAltLabel) {
            useAlternate();
        } else if (!bLabel && !bData) {
            if (bAltData) {
                useAlternate();
            } else if (bPar) {
                if (_Has(name, "currently_parameter_label"))
                    return finish("0");
                // Frame fields fall through to the ordinary read below, so they stay on a page
                // whose values are blank.
                if (!_Has(name, "_frame_"))
                    return finish("");
            } else {
                return _Has(name, "latest_report") ? finish("0") : labelRule();
            }
        }
        // On a "cc" page the not-available text shows through labelRule above, when neither site
        // has a label or data. Getting here means something is current, so it is blanked.
        if (_Has(name, "not_available_label"))
            return finish("");
        takeFormat("c_ho_temperature_format");
    }

    // Observation maps: both data of the map's site expired blanks it.
    auto observationRule = [&](const std::string& prefix) -> char* {
        // Either record is enough to keep the site. A null result means the caller carries on;
        // anything else is the finished answer.
        if (read(prefix + "temperature").empty() && read(prefix + "weather_condition_icon").empty())
            return _Has(name, "latest_report") ? finish("0") : labelRule();
        return nullptr;
    };
    if (_Has(page, "ro")) {
        // The first 14 characters name the map position: "s_001ro_map_01_temperature" is tested
        // with the prefix "s_001ro_map_01_".
        if (_Starts(name, "s_") && _Has(name, "_map_") && name.size() >= 14)
            if (char* pszResult = observationRule(name.substr(0, 14) + "_"))
                return pszResult;
        if (_Has(name, "not_available_label"))
            return finish("");
        takeFormat("c_ho_temperature_format");
    }
    auto extendedRule = [&]() -> char* {
        // The first day's icon stands for the whole extended forecast of the site. Names that do
        // not begin with "s_" are not tested.
        if (_Starts(name, "s_") && read(name.substr(0, 5) + "ex_day_01_weather_condition_icon").empty())
            return labelRule();
        return nullptr;
    };
    if (_Has(page, "5d")) {
        takeFormat("c_ex_temperature_format");
        if (char* pszResult = extendedRule())
            return pszResult;
        if (_Has(name, "not_available_label"))
            return finish("");
    }
    if (_Has(page, "lo")) {
        if (_Starts(name, "s_"))
            if (char* pszResult = observationRule(name.substr(0, 5) + "lo_"))
                return pszResult;
        if (_Has(name, "not_available_label"))
            return finish("");
        takeFormat("c_ho_temperature_format");
    }
    if (_Has(page, "3d") || _Has(page, "ex")) {
        if (char* pszResult = extendedRule())
            return pszResult;
        // A label belonging to a temperature goes blank with it: for
        // "s_001ex_day_01_temperature_high_label" the part before "_label" is the record tested.
        if (_Starts(name, "s_") && _Has(name, "temperature") && _Has(name, "_label") &&
            read(name.substr(0, name.find("_label"))).empty())
            return finish("");
        if (_Has(name, "not_available_label"))
            return finish("");
        takeFormat("c_ex_temperature_format");
    }
    if (_Has(page, "mf")) {
        if (read("s_001mf_day_00_weather_condition_icon").empty() && read("s_001mf_day_00_temperature_high").empty())
            return labelRule();
        if (_Has(name, "not_available_label"))
            return finish("");
        takeFormat("c_ex_temperature_format");
    }
    if (_Has(page, "rf")) {
        // In forecast period 1 a day_00 field shows day_01 instead. The name must change before
        // the read below, which then fetches the other day's record.
        const size_t day = name.find("day_00");
        if (day != std::string::npos && vek::RecordInt(vek::k_rnForecastPeriod, read("loc_00000_forecast_period")) == 1)
            name.replace(day, 6, "day_01");
        takeFormat("c_ex_temperature_format");
    }

    std::string value = read(name);
    if (value.empty() || _IsLabelField(name))
        return finish(value);

    // A conversion is applied when its rule record reads as 1; any other number leaves the value
    // in the units it was stored in.
    auto ruleSet = [&](const char* pszRule) { return vek::RecordInt(vek::k_rnConversionOn, read(pszRule)) == 1; };
    char szNumber[64];
    double dValue = 0;
    if (_LeadingNumber(value, k_ConvertedValue, dValue)) {
        if (_Has(name, "temperature")) {
            if (ruleSet("rule_temperature_conv_set")) {
                // From Fahrenheit to Celsius: 75 gives 23.9, plus 0.5 is 24.4, cut to 24.
                std::snprintf(szNumber, sizeof szNumber, "%d", static_cast<int>((dValue - 32) / 1.8 + 0.5));
                value = szNumber;
            }
            // The page's format applies with or without the conversion; a null result keeps the
            // plain number.
            const char* pszFormatted = engine::number_Convert(value.c_str(), format.c_str());
            if (pszFormatted != nullptr)
                value = pszFormatted;
        }
        // Cuts the fraction off. The callers pass dValue, the number as first read, so no earlier
        // formatting enters the result.
        auto whole = [&](double d) {
            std::snprintf(szNumber, sizeof szNumber, "%d", static_cast<int>(d));
            value = szNumber;
        };
        // Inches of mercury to hectopascals: 29.92 gives 1013.16, shown as 1013.
        if (_Has(name, "pressure") && ruleSet("rule_pressure_conv_set"))
            whole(dValue * 33.8622);
        if (_Has(name, "wind") && _Has(name, "speed") && ruleSet("rule_wind_speed_conv_set"))
            whole(dValue * 1.609);
        // Feet to metres in steps of 100: 5000 gives 1524, plus 50 is 1574, and the integer
        // division and multiplication leave 1500.
        if (_Has(name, "ceiling_distance") && ruleSet("rule_ceiling_distance_conv_set"))
            whole(static_cast<double>(static_cast<int>(dValue * 0.3048 + 50) / 100 * 100));
        // Miles to kilometres: 10 gives 16.14, shown as 16. Results under 1 keep one decimal,
        // since cutting them would show 0.
        if (_Has(name, "visibility_distance") && ruleSet("rule_visibility_distance_conv_set")) {
            const double dKm = dValue * 1.609 + 0.05;
            if (dKm < 1) {
                std::snprintf(szNumber, sizeof szNumber, "%.1f", dKm);
                value = szNumber;
            } else {
                whole(dKm);
            }
        }
    }

    // The value gets a "d" or "n" in front. Forecast names with "_day_" take "d"; others look up
    // the site's id ("s_001cc_id") and then that location's day flag. Without a flag the letter
    // cannot be chosen and the field is blank.
    if (_Has(name, "_weather_condition_icon") || _Has(name, "_weather_condition_text")) {
        std::string prefix = "d";
        if (!_Has(name, "_day_")) {
            const std::string id = read(name.substr(0, name.find("_weather_condition_")) + "_id");
            const std::string flag = id.empty() ? std::string() : read("loc_" + id + "_day_flag");
            if (flag.empty())
                return finish("");
            prefix = vek::RecordInt(vek::k_rnSiteDayFlag, flag) != 0 ? "d" : "n";
        }
        value = prefix + value;
    }

    // Read again because the value may have changed above. Texts and the icons just prefixed with
    // a letter do not begin with a number and so get no suffix.
    if (_LeadingNumber(value, k_AnyValue, dValue)) {
        const char* pszSuffixKey = nullptr;
        // Speeds are the one case where a missing suffix record shows "---"; the other suffixes
        // blank the field.
        if (_Has(name, "gust") || (_Has(name, "wind") && _Has(name, "speed"))) {
            const std::string suffix = read("c_speed_suffix");
            if (suffix.empty())
                return finish("---");
            value += suffix.substr(0, 11);
        } else if (!_Has(name, "pressure")) {
            // The first match decides, and a name matching none keeps its bare number. Pressure
            // names with "3hr" get no suffix either.
            pszSuffixKey = _Has(name, "humidity")     ? "c_percent_suffix"
                           : _Has(name, "mtd_precip") ? "c_rainfall_suffix"
                           : _Has(name, "ceiling")    ? "c_ceiling_suffix"
                           : _Has(name, "visibility") ? "c_visibility_suffix"
                                                      : nullptr;
        } else if (!_Has(name, "3hr")) {
            pszSuffixKey = "c_pressure_suffix";
        }
        if (pszSuffixKey != nullptr) {
            const std::string suffix = read(pszSuffixKey);
            if (suffix.empty())
                return finish("");
            value += suffix.substr(0, 11);
        }
    }
    return finish(value);
}
