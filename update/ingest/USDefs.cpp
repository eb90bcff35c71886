/*
 * Turns a fixed table of narrative message kinds into two lookups, id to kind and heading to id,
 * and fills in the fields of a compiled bulletin. A heading goes through the second map to an id,
 * and that id then selects the kind in the first. The table is constant and shared by the whole
 * process, while each catalogue object holds its own copies of the rows, whose text pointers still
 * lead to the same literals. Message takes no part in the lookup: it stores whatever id it is
 * handed, keeps its text by pointer, and copies its short words through one bounded helper.
 */
#include "update/ingest/USDefs.h"

#include "foundation/log/Console.h"

#include <cstring>

namespace USDefs {
namespace Narrative {

namespace {

using Property = MessageProperty::Property;

// The kinds in id order; a kind's id is its place in the table. Seven kinds
// repeat the heading of a lower id and are reached only by id.
const Property k_aKinds[MessageProperty::k_iKinds] = {
    {0, 19, "FPAK57", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {1, 19, "FPAK58", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {2, 19, "FPAK59", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {3, 19, "FPAK69", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {4, 19, "FPCA42", "ZFP", "Zone Forecast Product", "fp", "Puerto Rico"},
    {5, 19, "FPHW1", "ZFP", "Zone Forecast Product", "fp", "Hawaii"},
    {6, 19, "FPUS45", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {7, 19, "FPUS51", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {8, 19, "FPUS52", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {9, 19, "FPUS53", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {10, 19, "FPUS54", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {11, 19, "FPUS55", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {12, 19, "FPUS56", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {13, 19, "FPUS61", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {14, 19, "FPUS71", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {15, 19, "FPUS81", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {16, 20, "FPAK2", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {17, 20, "FPAK5", "ZFP", "Zone Forecast Product", "fp", "Alaska"},
    {18, 20, "FPUS62", "ZFP", "Zone Forecast Product", "fp", "CONUS"},
    {19, 21, "FPCA42", "NOW", "Short Term Forecast Product", "fp", "Puerto Rico"},
    {20, 21, "FPUS75", "NOW", "Short Term Forecast Product", "fp", "CONUS"},
    {21, 21, "FXUS21", "NOW", "Short Term Forecast Product", "fp", "CONUS"},
    {22, 1, "WEPA40", "TSU", "Tsunami Warning", "wn", ""},
    {23, 1, "WEPA41", "TSU", "Tsunami Warning", "wn", ""},
    {24, 1, "WEPA42", "TSU", "Tsunami Warning", "wn", ""},
    {25, 2, "WFCA01", "TOR", "Tornado  Warning", "wn", "Puerto Rico"},
    {26, 2, "WFCA1", "TOR", "Tornado  Warning", "wn", "Puerto Rico"},
    {27, 2, "WFUS01", "TOR", "Tornado  Warning", "wn", "CONUS"},
    {28, 2, "WFUS1", "TOR", "Tornado  Warning", "wn", "CONUS"},
    {29, 2, "WOHW42", "TOR", "Tornado  Warning", "wn", "Hawaii"},
    {30, 2, "WWAK47", "TOR", "Tornado  Warning", "wn", "Alaska"},
    {31, 2, "WWAK48", "TOR", "Tornado  Warning", "wn", "Alaska"},
    {32, 2, "WWAK49", "TOR", "Tornado  Warning", "wn", "Alaska"},
    {33, 3, "WOHW42", "TOR", "Severe Thunderstorm  Warning", "wn", "Hawaii"},
    {34, 3, "WUCA01", "SVR", "Severe Thunderstorm  Warning", "wn", "Puerto Rico"},
    {35, 3, "WUCA1", "SVR", "Severe Thunderstorm  Warning", "wn", "Puerto Rico"},
    {36, 3, "WUCA42", "SVR", "Severe Thunderstorm  Warning", "wn", "Puerto Rico"},
    {37, 3, "WUUS01", "SVR", "Severe Thunderstorm  Warning", "wn", "CONUS"},
    {38, 3, "WUUS1", "SVR", "Severe Thunderstorm  Warning", "wn", "CONUS"},
    {39, 4, "RWUS1", "FFW", "Flash Flood  Warning", "wn", "Colorado"},
    {40, 4, "WGCA42", "FFW", "Flash Flood  Warning", "wn", "Puerto Rico"},
    {41, 4, "WOHW40", "FFW", "Flash Flood  Warning", "wn", "Hawaii"},
    {42, 4, "WRAK01", "FFW", "Flash Flood  Warning", "wn", "Alaska"},
    {43, 4, "WRAK1", "FFW", "Flash Flood  Warning", "wn", "Alaska"},
    {44, 4, "WRCA01", "FFW", "Flash Flood  Warning", "wn", "Puerto Rico"},
    {45, 4, "WRCA1", "FFW", "Flash Flood  Warning", "wn", "Puerto Rico"},
    {46, 4, "WRUS01", "FFW", "Flash Flood  Warning", "wn", "CONUS"},
    {47, 4, "WRUS1", "FFW", "Flash Flood  Warning", "wn", "CONUS"},
    {48, 5, "WWCA31", "HLS", "Hurricane Local Statement", "wn", "Puerto Rico"},
    {49, 5, "WWHW31", "HLS", "Hurricane Local Statement", "wn", "Hawaii"},
    {50, 5, "WWUS31", "HLS", "Hurricane Local Statement", "wn", "CONUS"},
    {51, 6, "WZDN01", "SVR", "ZDN Warning", "wn", "All Points"},
    {52, 6, "WZDN02", "SVR", "ZDN Warning", "wn", "All Points"},
    {53, 6, "WZDN1", "SVR", "ZDN Warning", "wn", "All Points"},
    {54, 6, "WZDN2", "SVR", "ZDN Warning", "wn", "All Points"},
    {55, 7, "WRAK02", "FLW", "Flood Warning/Ice Jams", "wn", "Alaska"},
    {56, 7, "WRAK2", "FLW", "Flood Warning/Ice Jams", "wn", "Alaska"},
    {57, 14, "WHUS56", "CFW", "Coastal Flood Warning", "wn", "California"},
    {58, 8, "WWCA42", "SLS", "Local Weather Watch", "wt", "Puerto Rico"},
    {59, 8, "WWUS32", "SLS", "Local Weather Watch", "wt", "CONUS"},
    {60, 9, "WZDN03", "SLS", "Local Weather Watch", "wt", "All Points"},
    {61, 9, "WZDN3", "SLS", "Local Weather Watch", "wt", "All Points"},
    {62, 10, "WWAK67", "SVS", "Severe Weather Statement", "ad", "Alaska"},
    {63, 10, "WWAK68", "SVS", "Severe Weather Statement", "ad", "Alaska"},
    {64, 10, "WWAK69", "SVS", "Severe Weather Statement", "ad", "Alaska"},
    {65, 10, "WWCA34", "SVS", "Severe Weather Statement", "ad", "Puerto Rico"},
    {66, 10, "WWCA42", "SVS", "Severe Weather Statement", "ad", "Puerto Rico"},
    {67, 10, "WWHW40", "SVS", "Severe Weather Statement", "ad", "Hawaii"},
    {68, 10, "WWUS34", "SVS", "Severe Weather Statement", "ad", "CONUS"},
    {69, 11, "WWAK46", "WSW", "nter Preciptitative Advisory/Warn", "ad", "Alaska"},
    {70, 11, "WWHW46", "WSW", " Preciptitative Hawaii Advisory", "ad", "Hawaii"},
    {71, 11, "WWUS46", "WSW", "nter Preciptitative Advisory/Warn", "ad", "CONUS"},
    {72, 12, "FGHW41", "FFA", "Flash Flood Advisory", "ad", "Hawaii"},
    {73, 12, "RWAK31", "FFA", "Flash Flood Advisory", "ad", "Alaska"},
    {74, 12, "RWUS31", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {75, 12, "WGCA42", "FFA", "Flash Flood Advisory", "ad", "Puerto Rico"},
    {76, 13, "FGHW42", "FFS", "Flash Flood Statement", "ad", "Hawaii"},
    {77, 13, "RWAK32", "FFS", "Flash Flood Statement", "ad", "Alaska"},
    {78, 13, "RWUS32", "FFS", "Flash Flood Statement", "ad", "CONUS"},
    {79, 13, "WGCA42", "FFS", "Flash Flood Statement", "ad", "CONUS"},
    {80, 13, "WGCA62", "FFS", "Flash Flood Statement", "ad", "Puerto Rico"},
    {81, 13, "WGUS45", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {82, 13, "WGUS46", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {83, 13, "WGUS63", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {84, 13, "WGUS73", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {85, 13, "WGUS83", "FFA", "Flash Flood Advisory", "ad", "CONUS"},
    {86, 14, "FZAK68", "CFW", "Coastal Flood Warning", "ad", "Alaska"},
    {87, 14, "FZUS68", "CFW", "Coastal Flood Warning", "ad", "CONUS"},
    {88, 14, "WHCA42", "CFW", "Coastal Flood Warning", "ad", "Puerto Rico"},
    {89, 15, "WOHW02", "", "High Surf Advisory", "ad", "Hawaii"},
    {90, 15, "WOHW2", "", "High Surf Advisory", "ad", "Hawaii"},
    {91, 16, "WOHW41", "SPS", "Special Weather Statement", "ad", "Hawaii"},
    {92, 16, "WWAK35", "SPS", "Special Weather Statement", "ad", "Alaska"},
    {93, 16, "WWAK35", "SPS", "Special Weather Statement", "ad", "Puerto Rico"},
    {94, 16, "WWAK42", "SPS", "Special Weather Statement", "ad", "Puerto Rico"},
    {95, 16, "WWUS35", "SPS", "Special Weather Statement", "ad", "CONUS"},
    {96, 17, "WWAK45", "NPW", "Non-precipitative Advisory", "ad", "Alaska"},
    {97, 17, "WWCA42", "NPW", "Non-precipitative Advisory", "ad", "Puerto Rico"},
    {98, 17, "WWHW45", "NPW", "Non-precipitative Advisory", "ad", "Hawaii"},
    {99, 17, "WWUS44", "NPW", "Non-precipitative Advisory", "ad", "Memphis"},
    {100, 17, "WWUS45", "NPW", "Non-precipitative Advisory", "ad", "CONUS"},
    {101, 17, "WWUS56", "NPW", "Non-precipitative Advisory", "ad", "Los Angeles"},
    {102, 18, "WZDN04", "SPS", "ZDN Advisory", "ad", "All Points"},
    {103, 18, "WZDN05", "SPS", "ZDN Advisory", "ad", "All Points"},
    {104, 18, "WZDN4", "SPS", "ZDN Advisory", "ad", "All Points"},
    {105, 18, "WZDN5", "SPS", "ZDN Advisory", "ad", "All Points"},
};

// Copies a word into a field of Message::k_iWordSize characters when it fits.
void CopyWord(char* pszField, const char* pszWord)
{
    // A null word leaves the field with its earlier content; it does not clear it.
    if (pszWord == nullptr)
        return;
    // The scan stops after 10 characters, one more than a field holds, so an overlong word is
    // recognised without reading on to its end.
    const size_t iLength = strnlen(pszWord, Message::k_iWordSize + 1);
    // Nine characters still fit and ten are refused. The word is dropped whole, never cut short,
    // so a field cannot end up holding the first part of a longer name.
    if (iLength > Message::k_iWordSize)
        return;
    // Source and field must not overlap, as memcpy requires, so a message's own station text must
    // not be passed back to its setter.
    std::memcpy(pszField, pszWord, iLength);
    // The terminator also cuts off the rest of a longer earlier word: after "ABCDEF", storing "XY"
    // reads back as "XY". With nine characters it lands at index 9, the last element of the field.
    // An empty word gets here with length 0 and so blanks the field.
    pszField[iLength] = '\0';
}

}  // namespace

// Builds the id map first, because the heading map is filled by walking it. That walk runs in
// ascending id order, which is what lets the lowest id win a shared heading: "WGCA42" stands at
// 40, 75 and 79 and is found as 40. Each row needs a heading that is not null, since it becomes a
// std::string key; a table with fewer than k_iKinds rows would be padded with blank kinds that
// have none.
MessageProperty::MessageProperty()
{
    vek::ConsoleOut(" Inserting Message Properties... %d\n", k_iKinds);
    // The key is the row's position, not its m_iId, so the two agree only while the rows stay in
    // id order without gaps.
    for (int32_t i = 0; i < k_iKinds; ++i)
        m_PropertyById.emplace(i, k_aKinds[i]);
    // emplace keeps the first (lowest) id of a repeated heading.
    for (const auto& entry : m_PropertyById)
        m_IdByHeading.emplace(entry.second.m_pszHeading, entry.first);
}

// The reference leads to this object's own copy and stays valid as other ids are added, since map
// nodes do not move. A change made through it reaches neither the shared table nor the heading
// map, so a new heading set here is not found by FindPropertyId. Check a search result for -1
// before using it as an index, or a blank kind is stored under -1.
MessageProperty::Property& MessageProperty::operator[](int32_t iId) { return m_PropertyById[iId]; }

// The match is on the full text and on case: "FPUS51" gives 7, while "FPUS5" or "FPUS51 " gives
// -1. "WOHW02" and "WOHW2" are separate headings with ids 89 and 90.
int32_t MessageProperty::FindPropertyId(const char* pszHeading) const
{
    // The map's key type is std::string, and building one from a null pointer is undefined, so
    // null is answered before the search.
    if (pszHeading == nullptr)
        return -1;
    const auto found = m_IdByHeading.find(pszHeading);
    return found != m_IdByHeading.end() ? found->second : -1;
}

// Only the pointer is stored, so the caller's buffer must outlive the message or be replaced by
// another call before it goes away.
int Message::SetText(const char* pszText)
{
    if (pszText != nullptr)
        m_pszText = pszText;
    // The result is 1 for a null argument too, so it does not tell whether the text changed.
    return 1;
}

const char* Message::SetIssueStation(const char* pszStation)
{
    CopyWord(m_szIssueStation, pszStation);
    // The argument comes back even when the word was refused, so only GetIssueStation shows what
    // the field holds.
    return pszStation;
}

// This overload fills the text field alone. The number that GetIssueTime returns is set by the
// time_t overload, and neither call updates the other's field.
const char* Message::SetIssueTime(const char* pszTime)
{
    CopyWord(m_szIssueTime, pszTime);
    return pszTime;
}

}  // namespace Narrative
}  // namespace USDefs
