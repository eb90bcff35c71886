// numbertables: prints the tables of the numbers the unit reads from
// records, one row a line, so that people and tests read the tables as the
// programs do:
//   record <pattern> <min> <max> held|refused integer|real
//   any <pattern> <min> <max> held|refused integer|real   (rows of any record)
//   style <KEYWORD> <OPTION> <min> <max> held|refused
#include "engine/product/ProdStyler.h"
#include "foundation/core/RecordNumbers.h"

#include <cstdio>

namespace {

void PrintRow(const char* pszKind, const vek::RecordNumber& row)
{
    std::printf("%s %s %.15g %.15g %s %s\n", pszKind, row.pszName, row.range.dMin, row.range.dMax,
                row.range.eOutside == vek::NumberOutside::k_Held ? "held" : "refused",
                row.bInteger ? "integer" : "real");
}

}  // namespace

int main()
{
    for (const vek::RecordNumber* pRow : vek::k_RecordNumbers)
        PrintRow("record", *pRow);
    for (const vek::RecordNumber* pRow : vek::k_AnyRecordNumbers)
        PrintRow("any", *pRow);
    std::string styles = StyleNumberTable();
    for (size_t start = 0; start < styles.size();) {
        const size_t end = styles.find('\n', start);
        std::printf("style %s\n", styles.substr(start, end - start).c_str());
        start = end + 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
