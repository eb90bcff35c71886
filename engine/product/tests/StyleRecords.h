// Writes a product's style records into the engine's record file, as the
// unit's programs store them.
#pragma once

#include "foundation/difaccess/DIFAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace styletest {

// Writes the records P_0001, P_0002, ... of a product (from number iFirst),
// one style marker each.
inline void WriteProduct(const std::string& product, const std::vector<std::string>& markers, int iFirst = 1)
{
    int i = iFirst;
    for (const std::string& marker : markers) {
        char szName[80];
        std::snprintf(szName, sizeof szName, "%s_%04d", product.c_str(), i++);
        ASSERT_EQ(_DIFAccess->Update(szName, marker.c_str()), 1) << szName;
    }
}

}  // namespace styletest
