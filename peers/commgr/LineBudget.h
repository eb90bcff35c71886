// A bound on the log lines of one kind for each name: a name's first line
// opens a window of time in which it may write a few lines; the events past
// them are counted instead, and once the window has ended their count is due
// for one line of its own (which opens the next window). A name that keeps
// on writing so writes a few lines each window, whatever its rate.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LineBudget {
public:
    using Clock = std::chrono::steady_clock;

    LineBudget(unsigned uiLines, Clock::duration window) : m_uiLines(uiLines), m_Window(window) {}

    // Whether the name's event may have its line now; one that may not is
    // counted. The counts due (Due) are taken first.
    bool Take(const std::string& name, Clock::time_point now);
    // The counts whose window has ended, or every count when bAll, each
    // handed out once as (name, count).
    std::vector<std::pair<std::string, unsigned long>> Due(Clock::time_point now, bool bAll = false);
    // When the next count is due; none while nothing is counted.
    std::optional<Clock::time_point> NextDue() const;

private:
    struct Window {
        Clock::time_point end;
        unsigned uiLines = 0;
        unsigned long ulCounted = 0;
    };

    unsigned m_uiLines;
    Clock::duration m_Window;
    std::map<std::string, Window> m_Windows;
};
