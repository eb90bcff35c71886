// The command line of an image tool, read the same way by every tool: its
// arguments (a tool takes either positional arguments or options) bound to
// the tool's variables, and its usage text printed on the tool's stream.
//
//     ToolCommandLine line("Usage: %s in.rgb out.vek [PercentAlpha]\n");
//     line.Text(pszIn).Text(pszOut).Optional().Integer(iPercent, &bPercent);
//     if (!line.Read(argc, argv))
//         return line.Usage();
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace imagetools {

class ToolCommandLine {
public:
    enum UsageStream { k_eUsageOnOutput, k_eUsageOnError };

    // pszUsage: the usage text as printed, the first "%s" standing for the
    // program's name as it was called.
    explicit ToolCommandLine(const char* pszUsage, UsageStream eStream = k_eUsageOnOutput);

    // Positional arguments, in order; those after Optional() may be left out
    // (their variables then keep their values, pbGiven is set false). A
    // tool that takes no more than it names calls NothingMore(); otherwise
    // further arguments are passed over.
    ToolCommandLine& Text(const char*& rpszOut);
    ToolCommandLine& Text(std::string& rstrOut);
    ToolCommandLine& Integer(int& riOut, bool* pbGiven = nullptr);
    // n whole numbers in a row, all of them or (when optional) none.
    ToolCommandLine& Integers(int n, std::vector<int>& raiOut);
    ToolCommandLine& Optional();
    ToolCommandLine& NothingMore();

    // Options by letter, read with getopt; the first one that does not read
    // ends the reading. Required() makes the option named last one that
    // must be given.
    ToolCommandLine& Option(char cLetter, std::string& rstrOut);
    ToolCommandLine& Option(char cLetter, int& riOut, bool* pbGiven = nullptr);
    // "a,b,...": n whole numbers separated by commas.
    ToolCommandLine& Option(char cLetter, int n, std::vector<int>& raiOut);
    // A decimal number, the whole value.
    ToolCommandLine& Option(char cLetter, double& rdOut);
    ToolCommandLine& Flag(char cLetter, bool& rbOut);
    ToolCommandLine& Required();
    // Fewer words after the program's name is a usage error before any is read.
    ToolCommandLine& AtLeast(int nWords);

    // True when the line reads; the program's name is kept for Usage.
    bool Read(int argc, char** argv);
    // Prints the usage text and returns the tools' failure status.
    int Usage() const;

private:
    // Takes the argument's text; false when it does not read.
    using Taker = std::function<bool(const char*)>;
    struct Positional {
        int nWords;
        bool bOptional;
        bool* pbGiven;
        std::function<bool(char**)> take;
    };
    struct Opt {
        char cLetter;
        bool bValue;
        bool bRequired;
        Taker take;
    };

    ToolCommandLine& _AddOption(char cLetter, bool bValue, Taker take);
    bool _ReadPositional(int argc, char** argv) const;
    bool _ReadOptions(int argc, char** argv) const;

    std::string m_strUsage;
    UsageStream m_eStream;
    std::string m_strProgram;
    std::vector<Positional> m_aPositional;
    std::vector<Opt> m_aOptions;
    bool m_bOptional = false;
    bool m_bNothingMore = false;
    int m_nAtLeast = 0;
};

}  // namespace imagetools
