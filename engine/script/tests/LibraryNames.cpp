// Prints the intrinsic names of the whole S-Lang library, every standard
// module started, as IntrinsicNames.h lists them: what a new version of the
// library offers, for the tests to hold against what the engine offers.
#include "engine/script/tests/IntrinsicNames.h"

#include <slang.h>

#include <cstdio>

int main()
{
    // Every standard module: SLang_init_all's and the module loader it leaves out.
    if (SLang_init_all() == -1 || SLang_init_import() == -1)
        return 1;
    char* pszNames = nullptr;
    if (SLang_load_string(slangtest::k_szIntrinsicNames) == -1 || SLang_execute_function("intrinsic_names") != 1 ||
        SLang_pop_slstring(&pszNames) == -1)
        return 1;
    std::fputs(pszNames, stdout);
    SLang_free_slstring(pszNames);
    return 0;
}
