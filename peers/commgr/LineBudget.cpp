/*
 * Keeps one window per name: Take spends its lines or counts what is past them, NextDue tells when
 * to come back, and Due hands the counts out and forgets names gone quiet.
 */
#include "peers/commgr/LineBudget.h"

bool LineBudget::Take(const std::string& name, Clock::time_point now)
{
    Window& window = m_Windows[name];
    // An ended window that still holds a count is not restarted here, as that would lose the count
    // before Due hands it out.
    if (now >= window.end && window.ulCounted == 0)
        window = Window{now + m_Window, 0, 0};
    if (window.uiLines < m_uiLines) {
        ++window.uiLines;
        return true;
    }
    ++window.ulCounted;
    return false;
}

std::vector<std::pair<std::string, unsigned long>> LineBudget::Due(Clock::time_point now, bool bAll)
{
    std::vector<std::pair<std::string, unsigned long>> due;
    for (auto it = m_Windows.begin(); it != m_Windows.end();) {
        Window& window = it->second;
        if (window.ulCounted > 0 && (bAll || now >= window.end)) {
            due.emplace_back(it->first, window.ulCounted);
            window = Window{now + m_Window, 1, 0};  // the count's own line
            ++it;
        } else if (now >= window.end && window.ulCounted == 0) {
            it = m_Windows.erase(it);  // nothing to keep of a name gone quiet
        } else {
            ++it;
        }
    }
    return due;
}

std::optional<LineBudget::Clock::time_point> LineBudget::NextDue() const
{
    std::optional<Clock::time_point> next;
    // Windows without a count are passed over: their end calls for no line.
    for (const auto& [name, window] : m_Windows)
        if (window.ulCounted > 0 && (!next || window.end < *next))
            next = window.end;
    return next;
}
