// Run when the engine's script library is built: makes a struct and a list
// through the S-Lang library's own functions and reads them back as
// SLangLayouts.h lays them out. A library laid out otherwise fails, with a
// line for each difference, and so stops the build.
#include "engine/script/SLangLayouts.h"

#include <slang.h>

#include <cstdio>
#include <cstring>

namespace {

int s_iFaults = 0;

void Expect(bool bHolds, const char* pszWhat)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "The S-Lang library lays out its values otherwise than SLangLayouts.h: %s\n", pszWhat);
    ++s_iFaults;
}

int IntOf(const slanglayout::Object& value)
{
    int iValue = 0;
    std::memcpy(&iValue, &value.pValue, sizeof iValue);
    return iValue;
}

}  // namespace

int main()
{
    if (SLang_init_slang() == -1) {
        std::fprintf(stderr, "The S-Lang library did not start\n");
        return 1;
    }
    SLFUTURE_CONST char* names[] = {"first", "second"};
    SLang_Struct_Type* pMade = SLang_create_struct(names, 2);
    SLang_List_Type* pMadeList = SLang_create_list(0);
    if (pMade == nullptr || pMadeList == nullptr) {
        std::fprintf(stderr, "The S-Lang library made no struct or list\n");
        return 1;
    }
    const auto* pStruct = reinterpret_cast<const slanglayout::Struct*>(pMade);
    const auto* pList = reinterpret_cast<const slanglayout::List*>(pMadeList);

    Expect(pStruct->uiFields == 2, "a struct's count of fields");
    Expect(pStruct->uiRefs == 1, "a struct's count of references");
    Expect(pStruct->pDestroyMethod == nullptr, "a struct's destroy method");
    Expect(pStruct->uiFields == 2 && std::strcmp(pStruct->pFields[1].pszName, "second") == 0, "a field's name");
    SLang_push_integer(7);
    SLang_pop_struct_field(pMade, const_cast<char*>("second"));
    Expect(pStruct->pFields[1].value.type == SLANG_INT_TYPE && IntOf(pStruct->pFields[1].value) == 7,
           "a field's value");
    SLang_push_struct(pMade);
    Expect(pStruct->uiRefs == 2, "a struct's count of references as it is pushed");

    Expect(pList->iRefs == 1 && pList->iLength == 0, "a new list's count of references and length");
    SLang_push_integer(9);
    SLang_list_append(pMadeList, -1);
    SLang_list_append(pMadeList, -1);  // the struct pushed above
    Expect(pList->iLength == 2, "a list's length");
    Expect(pList->pFirst != nullptr && pList->pFirst == pList->pLast && pList->pFirst->iValues == 2,
           "a list's chunks");
    if (pList->pFirst != nullptr && pList->pFirst->iValues == 2) {
        const slanglayout::Object* pValues = pList->pFirst->pValues;
        Expect(pValues[0].type == SLANG_INT_TYPE && IntOf(pValues[0]) == 9, "a list's value");
        Expect(pValues[1].type == SLANG_STRUCT_TYPE && pValues[1].pValue == pMade, "a list's struct");
    }
    SLang_push_list(pMadeList, 0);
    Expect(pList->iRefs == 2, "a list's count of references as it is pushed");
    SLdo_pop();
    Expect(pList->iRefs == 1, "a list's count of references as it is dropped");
    Expect(pStruct->uiRefs == 2, "a struct's count of references as a list holds it");
    SLang_free_list(pMadeList);
    Expect(pStruct->uiRefs == 1, "a struct's count of references as its list is freed");
    SLang_free_struct(pMade);
    return s_iFaults == 0 ? 0 : 1;
}
