// The kit's lines on the standard error: each names the file it is about.
#pragma once

#include <cstdio>
#include <string>

namespace isam {

// Says "<file>: <what>".
inline void SayAbout(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
}

// A line about a state that lasts (a table overwritten, commits that fail),
// said when the state is first met, not at each call that meets it again.
class SaidOnce {
public:
    // Says the line unless it was said since the state last passed.
    void Say(const std::string& file, const std::string& what)
    {
        if (!m_bSaid)
            SayAbout(file, what);
        m_bSaid = true;
    }
    // The state has passed: it is said again when next met.
    void Passed() { m_bSaid = false; }

private:
    bool m_bSaid = false;
};

}  // namespace isam
