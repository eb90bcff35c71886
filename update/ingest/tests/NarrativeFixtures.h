// Shared pieces of the narrative tests: bulletins typed line by line (CR LF
// line ends), NW records cut from them, and a pinned clock.
#pragma once

#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>

namespace nartest {

// 2027-01-15 08:00:00 UTC.
constexpr time_t k_lNow = 1800000000;
inline time_t PinnedNow() { return k_lNow; }

// Pins the clock (and UTC as the local zone) while it lives.
class PinnedClock {
public:
    PinnedClock() : m_zone(std::make_unique<vek::ZoneSwitch>("UTC0")) { vek::SetClockHook(PinnedNow); }
    ~PinnedClock() { vek::SetClockHook(nullptr); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

private:
    std::unique_ptr<vek::ZoneSwitch> m_zone;
};

// The lines joined with CR LF after each.
inline std::string Bulletin(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* pszLine : lines)
        text += std::string(pszLine) + "\r\n";
    return text;
}

// One NW record: length byte, "NW", message number, last flag and part
// number, text.
inline std::string Frame(unsigned iMessage, unsigned iPart, bool bLast, const std::string& text)
{
    std::string frame(1, static_cast<char>(text.size() + 6));
    frame += "NW";
    frame += static_cast<char>(iMessage >> 8);
    frame += static_cast<char>(iMessage & 0xff);
    frame += static_cast<char>(((iPart >> 8) & 0x7f) | (bLast ? 0x80 : 0));
    frame += static_cast<char>(iPart & 0xff);
    return frame + text;
}

// The whole bulletin as NW records of up to 112 text bytes, parts from 1.
inline std::string Records(unsigned iMessage, const std::string& text)
{
    std::string records;
    unsigned iPart = 1;
    for (size_t iAt = 0; iAt < text.size(); iAt += 112, ++iPart)
        records += Frame(iMessage, iPart, iAt + 112 >= text.size(), text.substr(iAt, 112));
    return records;
}

}  // namespace nartest
