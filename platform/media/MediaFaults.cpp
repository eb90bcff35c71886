/*
 * Turns the text of a setting into a list of fault entries and answers, frame by frame, whether
 * one of them applies. Parsing appends to the plan and keeps going past a bad entry, so one
 * mistake does not lose the others. A lookup only reads the list, so it keeps no count of faults
 * already given and the same question gets the same answer.
 */
#include "platform/media/MediaFaults.h"

#include "platform/tables/CommandTable.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vek::media {
namespace {

// The fault kinds by their names in the setting; k_eNoKind stands for a name
// that no kind has.
constexpr Fault k_eNoKind = static_cast<Fault>(-1);
constexpr Command<Fault> k_aKinds[] = {
    {Fault::LostEvent, "lost"},
    {Fault::LateFrame, "late"},
    {Fault::NoBuffer, "nobuf"},
    {Fault::ConverterFailure, "convfail"},
};

// A whole decimal number of text, no sign; false when text is anything else.
bool ReadCount(const std::string& text, long long& value)
{
    // Fifteen digits at most keep the value below 10^15, so strtoll cannot overflow.
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool FaultPlan::Parse(const std::string& text, std::string& error)
{
    error.clear();
    size_t start = 0;
    // The last item sets start to size + 1, which ends the loop; a trailing comma leaves start at
    // size, giving one more, empty item that is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        size_t at = item.find('@');
        const Fault eKind =
            at != std::string::npos ? CommandId(k_aKinds, std::string_view(item).substr(0, at), k_eNoKind) : k_eNoKind;
        if (eKind == k_eNoKind) {
            if (error.empty())
                error = "unknown fault \"" + item + "\" (lost, late, nobuf or convfail followed by @frame)";
            continue;
        }
        // An item without @ was turned away above, so at is a real position here; "lost@" leaves
        // when empty, which ReadCount refuses.
        std::string when = item.substr(at + 1);
        size_t plus = when.find('+');
        Entry entry{eKind, 0, 0};
        if (!ReadCount(when.substr(0, plus), entry.first) ||
            (plus != std::string::npos && (!ReadCount(when.substr(plus + 1), entry.step) || entry.step == 0))) {
            if (error.empty())
                error = "bad frame in fault \"" + item + "\" (N or N+P, whole numbers, P above 0)";
            continue;
        }
        m_Entries.push_back(entry);
    }
    return error.empty();
}

FaultPlan FaultPlan::FromEnvironment()
{
    FaultPlan plan;
    const char* text = std::getenv(k_szFaultsVariable);
    std::string error;
    if (text != nullptr && !plan.Parse(text, error))
        std::fprintf(stderr, "%s: %s\n", k_szFaultsVariable, error.c_str());
    return plan;
}

bool FaultPlan::At(Fault kind, long long frame) const
{
    for (const Entry& e : m_Entries) {
        if (e.kind != kind || frame < e.first)
            continue;
        // With 10+5, frame 20 matches since (20 - 10) % 5 is 0, and frame 22 leaves 2.
        if (frame == e.first || (e.step > 0 && (frame - e.first) % e.step == 0))
            return true;
    }
    return false;
}

}  // namespace vek::media
