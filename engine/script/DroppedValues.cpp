#include "engine/script/DroppedValues.h"

#include "engine/script/DroppedCycles.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The interpreter's own free of one value (its library defines it, and
// declares it to itself only).
extern "C" void SLang_free_object(SLang_Any_Type* pObject);

namespace {

using Destroy = void (*)(SLtype, VOID_STAR);

using slanglayout::Object;
static_assert(sizeof(Object) == 16);

// A class's own destroy function (when the library set it through
// VekSLangSetDestroyFunction), and whether its values are pointers, which
// can hold other values.
struct ClassFreeing {
    Destroy pfnDestroy = nullptr;
    bool bPointer = false;
};

// By class as the library sets them, and by type once registered (the
// entries of an unordered map stay where they are).
std::unordered_map<SLang_Class_Type*, ClassFreeing> s_Classes;
std::unordered_map<SLtype, const ClassFreeing*> s_Types;

std::vector<Object> s_Dropped;
// Frees going on: a value dropped while one goes on is held by the value
// it frees.
int s_iFreeing = 0;

// While FreeTogether frees values that hold one another: those values.
const std::unordered_set<VOID_STAR>* s_pTogether = nullptr;

// Values are freed at once from the interpreter's exit cleanup on.
bool s_bAtOnce = false;

// A set-aside list this long is handed back once it is emptied.
constexpr std::size_t k_uiKeptCapacity = 4096;

// Sets the value aside when a free goes on; false when it is to be freed now.
bool SetAside(SLtype type, VOID_STAR pValue)
{
    if (s_iFreeing == 0 || s_bAtOnce || pValue == nullptr || !slangdrops::HoldsValues(type))
        return false;
    if (s_pTogether != nullptr) {
        if (s_pTogether->count(pValue) != 0)
            return true;  // freed by FreeTogether itself
        // The walk looks through a value of any type to what it holds: it
        // is freed now, so what it holds of the others is let go now.
        if (type == SLANG_ANY_TYPE)
            return false;
    }
    try {
        s_Dropped.push_back({type, pValue});
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // freed at once, as the library would
    }
}

// The destroy function of every class the library gives one through
// VekSLangSetDestroyFunction.
void DestroyALevel(SLtype type, VOID_STAR pValue)
{
    const auto found = s_Types.find(type);
    if (found == s_Types.end() || found->second->pfnDestroy == nullptr)
        return;  // none is freed before its type is registered
    if (found->second->bPointer && SetAside(type, *static_cast<VOID_STAR*>(pValue)))
        return;
    slangcycles::NoteFree(type, pValue);
    ++s_iFreeing;
    found->second->pfnDestroy(type, pValue);
    --s_iFreeing;
}

}  // namespace

namespace slangdrops {

std::size_t Pending() { return s_Dropped.size(); }

bool HoldsValues(SLtype type)
{
    const auto found = s_Types.find(type);
    return found != s_Types.end() && found->second->bPointer;
}

void FreeTogether(const std::vector<Object>& values, void (*pfnLeaveOneRef)(const Object& value))
{
    std::unordered_set<VOID_STAR> together;
    for (const Object& value : values)
        together.insert(value.pValue);
    for (const Object& value : values)
        pfnLeaveOneRef(value);
    s_pTogether = &together;
    for (const Object& value : values) {
        Object freed = value;
        SLang_free_object(reinterpret_cast<SLang_Any_Type*>(&freed));
    }
    s_pTogether = nullptr;
}

bool FreeDropped(const std::function<bool()>& stop)
{
    while (!s_Dropped.empty()) {
        if (stop())
            return false;
        Object value = s_Dropped.back();
        s_Dropped.pop_back();
        SLang_free_object(reinterpret_cast<SLang_Any_Type*>(&value));
    }
    if (s_Dropped.capacity() > k_uiKeptCapacity)
        std::vector<Object>().swap(s_Dropped);
    return true;
}

void FreeAtOnce()
{
    FreeDropped([] { return false; });
    s_bAtOnce = true;
}

}  // namespace slangdrops

extern "C" int VekSLangRegisterClass(SLang_Class_Type* pClass, SLtype type, unsigned int uiSize,
                                     SLclass_Type eClassType)
{
    const int iResult = SLclass_register_class(pClass, type, uiSize, eClassType);
    if (iResult == 0) {
        ClassFreeing& freeing = s_Classes[pClass];
        freeing.bPointer = eClassType == SLANG_CLASS_TYPE_PTR;
        s_Types[static_cast<SLtype>(SLclass_get_class_id(pClass))] = &freeing;
    }
    return iResult;
}

extern "C" void VekSLangFreeObject(SLang_Any_Type* pObject)
{
    if (pObject == nullptr)
        return;
    Object value;
    std::memcpy(&value, pObject, sizeof value);
    if (SetAside(value.type, value.pValue))
        return;
    ++s_iFreeing;
    SLang_free_object(pObject);
    --s_iFreeing;
}

extern "C" int VekSLangExecuteFunction(SLang_Name_Type* pFunction)
{
    // The script's code frees its own values at once, as it counts on (a
    // destroy method's argument, freed as it returns, decides whether the
    // value it was given is freed).
    const int iOuter = s_iFreeing;
    s_iFreeing = 0;
    const int iResult = SLexecute_function(pFunction);
    s_iFreeing = iOuter;
    return iResult;
}

extern "C" int VekSLangSetDestroyFunction(SLang_Class_Type* pClass, void (*pfnDestroy)(SLtype, VOID_STAR))
{
    s_Classes[pClass].pfnDestroy = pfnDestroy;
    return SLclass_set_destroy_function(pClass, DestroyALevel);
}
