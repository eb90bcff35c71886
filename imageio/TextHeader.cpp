#include "imageio/TextHeader.h"

#include <cstdlib>

namespace {

// Longer tokens are cut; no number of a header needs more digits.
constexpr int k_iMaxToken = 31;

}  // namespace

int ReadHeaderNumbers(const char* pcText, int iLen, int* aiNumbers, int iMax)
{
    char acToken[k_iMaxToken + 1];
    int iTokenLen = 0;
    int iCount = 0;
    for (int i = 0; i < iLen && pcText[i] != '\0' && iCount < iMax; ++i) {
        if (iTokenLen < k_iMaxToken)
            acToken[iTokenLen++] = pcText[i];
        char cNext = i + 1 < iLen ? pcText[i + 1] : '\0';
        if (cNext == ' ' || cNext == '\n') {
            acToken[iTokenLen] = '\0';
            aiNumbers[iCount++] = std::atoi(acToken);
            iTokenLen = 0;
            ++i;  // the one separator
        }
    }
    return iCount;
}
