// reccmp: compares two record text files.
//   reccmp AsciiDifFile1.txt AsciiDifFile2.txt [-d1 | -d2 | -i] [-p | -r | -R]
// Ends with 1 after a comparison, 0 after a usage error or a file that
// could not be read.
#include "foundation/core/Confinement.h"
#include "tools/reccmp/RecCmp.h"

#include <cstdio>

namespace {

// Exit statuses: a comparison was made, or none (usage error, unreadable file).
constexpr int k_iCompared = 1;
constexpr int k_iNotCompared = 0;

void Usage(const char* pszProgram)
{
    std::fprintf(stderr,
                 "Usage: %s AsciiDifFile1.txt AsciiDifFile2.txt [-d1 | -d2 | -i] [-p | -r]\n"
                 "  Where:\n"
                 "    -d1 = file1 - file2\n"
                 "    -d2 = file2 - file1\n"
                 "    -i  = intersection of file1 and file2\n"
                 "\n"
                 "  Where:\n"
                 "    -p uses ProdIDs for comparision\n"
                 "    -r uses dif-record for comparision\n"
                 "\n"
                 "  Defaults Run:\n"
                 "    %s AsciiDifFile1.txt AsciiDifFile2.txt -i -p\n"
                 "\n",
                 pszProgram, pszProgram);
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    if (argc < 3 || argc > 5) {
        Usage(argc > 0 ? argv[0] : "reccmp");
        return k_iNotCompared;
    }
    const char* pszMode = argc > 3 ? argv[3] : "-i";
    const char* pszKey = argc > 4 ? argv[4] : "-p";
    RecCmp compare;
    if (!compare.ReadFilesIntoLists(argv[1], argv[2]))
        return k_iNotCompared;
    compare.ExecRecCmp(pszMode, pszKey);
    return k_iCompared;
}
