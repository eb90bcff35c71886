#include "engine/script/DroppedCycles.h"

#include "engine/script/DroppedValues.h"
#include "engine/script/SLangLayouts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using slanglayout::Object;

// Candidates kept at most: a script that reads through many structs of a
// global list makes each one a candidate (each read counts it up and down).
// Past it the candidates start anew, so the latest are kept: what a run
// leaves, its local variables, is counted down as it ends.
constexpr std::size_t k_uiMostCandidates = 4096;

// The walk asks whether to stop after this many values.
constexpr std::size_t k_uiAskEvery = 1024;

// The walk reaches this many values at most (its own memory, some 30 MB,
// is not the scripts'); one that would reach more stops.
constexpr std::size_t k_uiMostReached = std::size_t{1} << 19;

// The candidates, in a table of its own that takes no memory as a script
// runs (a free goes on at every step of a script): open addressing over
// twice as many slots as candidates, a slot let go marked as such.
class CandidateTable {
public:
    std::size_t Size() const { return m_uiSize; }

    void Clear()
    {
        if (m_uiUsed == 0)
            return;
        m_Slots.fill(Slot{});
        m_uiSize = 0;
        m_uiUsed = 0;
    }

    // Adds the value (the table starts anew when its slots are used up).
    void Add(void* pValue, SLtype type)
    {
        if (m_uiUsed == k_uiMostCandidates)
            Clear();
        for (std::size_t i = Home(pValue);; i = (i + 1) % k_uiSlots) {
            Slot& slot = m_Slots[i];
            if (slot.pValue == pValue)
                return;
            if (slot.pValue == nullptr) {
                slot = Slot{pValue, type};
                ++m_uiSize;
                ++m_uiUsed;
                return;
            }
        }
    }

    void Remove(void* pValue)
    {
        if (m_uiSize == 0)
            return;
        for (std::size_t i = Home(pValue); m_Slots[i].pValue != nullptr; i = (i + 1) % k_uiSlots) {
            if (m_Slots[i].pValue == pValue) {
                m_Slots[i].pValue = Gone();
                --m_uiSize;
                return;
            }
        }
    }

    template <typename Each>
    void ForEach(Each&& each) const
    {
        for (const Slot& slot : m_Slots) {
            if (slot.pValue != nullptr && slot.pValue != Gone())
                each(slot.pValue, slot.type);
        }
    }

private:
    static constexpr std::size_t k_uiSlots = 2 * k_uiMostCandidates;
    struct Slot {
        void* pValue = nullptr;
        SLtype type = 0;
    };
    // A slot whose value was removed (no block of the interpreter's is here).
    static void* Gone() { return reinterpret_cast<void*>(alignof(std::max_align_t)); }
    static std::size_t Home(void* pValue)
    {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(pValue) >> 4) * 0x9E3779B97F4A7C15u >>
                                        48) %
               k_uiSlots;
    }

    std::array<Slot, k_uiSlots> m_Slots{};
    // Values in the table, and slots used (values and slots let go).
    std::size_t m_uiSize = 0;
    std::size_t m_uiUsed = 0;
};

CandidateTable s_Candidates;

// The values the walk looks into: those that hold other values and count
// the references to them, and that DroppedValues sets aside. A struct of a
// type a script defined is not among them: only those may have a destroy
// method, which would run the script's code as the walk frees.
bool Walked(SLtype type)
{
    return (type == SLANG_STRUCT_TYPE || type == SLANG_LIST_TYPE || type == SLANG_ARRAY_TYPE) &&
           slangdrops::HoldsValues(type);
}

long RefsOf(SLtype type, void* pValue)
{
    if (type == SLANG_STRUCT_TYPE)
        return static_cast<long>(static_cast<slanglayout::Struct*>(pValue)->uiRefs);
    if (type == SLANG_LIST_TYPE)
        return static_cast<slanglayout::List*>(pValue)->iRefs;
    return static_cast<long>(static_cast<SLang_Array_Type*>(pValue)->num_refs);
}

// Leaves one reference, the one its freeing lets go.
void LeaveOneRef(const Object& value)
{
    if (value.type == SLANG_STRUCT_TYPE)
        static_cast<slanglayout::Struct*>(value.pValue)->uiRefs = 1;
    else if (value.type == SLANG_LIST_TYPE)
        static_cast<slanglayout::List*>(value.pValue)->iRefs = 1;
    else
        static_cast<SLang_Array_Type*>(value.pValue)->num_refs = 1;
}

// Calls each(type, pointer) for every walked value the value holds, once a
// reference: a struct's fields, a list's values, the elements of an array
// of structs, lists, arrays or values of any type.
template <typename Each>
void ForEachHeld(SLtype type, void* pValue, Each&& each)
{
    const auto held = [&](const Object& value) {
        if (value.pValue != nullptr && Walked(value.type))
            each(value.type, value.pValue);
    };
    if (type == SLANG_STRUCT_TYPE) {
        const auto* pStruct = static_cast<const slanglayout::Struct*>(pValue);
        for (unsigned int i = 0; i < pStruct->uiFields; ++i)
            held(pStruct->pFields[i].value);
        return;
    }
    if (type == SLANG_LIST_TYPE) {
        for (const slanglayout::ListChunk* pChunk = static_cast<const slanglayout::List*>(pValue)->pFirst;
             pChunk != nullptr; pChunk = pChunk->pNext) {
            for (SLindex_Type i = 0; i < pChunk->iValues; ++i)
                held(pChunk->pValues[i]);
        }
        return;
    }
    const auto* pArray = static_cast<const SLang_Array_Type*>(pValue);
    constexpr unsigned int k_uiNotOwned = SLARR_DATA_VALUE_IS_RANGE | SLARR_DATA_VALUE_IS_INTRINSIC;
    if ((pArray->flags & SLARR_DATA_VALUE_IS_POINTER) == 0 || (pArray->flags & k_uiNotOwned) != 0 ||
        pArray->data == nullptr)
        return;
    const bool bAny = pArray->data_type == SLANG_ANY_TYPE;
    if (!bAny && !Walked(pArray->data_type))
        return;
    auto* const* pElements = static_cast<VOID_STAR const*>(pArray->data);
    for (SLuindex_Type i = 0; i < pArray->num_elements; ++i) {
        if (pElements[i] == nullptr)
            continue;
        // A value of any type is a value of its own, held by its element.
        if (bAny)
            held(*static_cast<const Object*>(pElements[i]));
        else
            each(pArray->data_type, pElements[i]);
    }
}

// A value the walk reached: its type, and the references to it from
// outside the walk (its count, less what the walked values hold of it).
struct Reached {
    SLtype type;
    long lOutside;
    bool bKept = false;
};

// The walk, which may find no memory (and then frees nothing).
std::size_t Walk(const std::function<bool()>& stop)
{
    if (s_Candidates.Size() == 0)
        return 0;
    std::unordered_map<void*, Reached> reached;
    std::vector<void*> order;
    bool bTooMany = false;
    const auto reach = [&](SLtype type, void* pValue) {
        const auto found = reached.find(pValue);
        if (found != reached.end())
            return found;
        if (order.size() == k_uiMostReached) {
            bTooMany = true;
            return found;
        }
        order.push_back(pValue);
        return reached.emplace(pValue, Reached{type, RefsOf(type, pValue)}).first;
    };
    s_Candidates.ForEach([&](void* pValue, SLtype type) { reach(type, pValue); });
    for (std::size_t i = 0; i < order.size() && !bTooMany; ++i) {
        if (i % k_uiAskEvery == 0 && stop())
            return 0;
        void* const pValue = order[i];
        ForEachHeld(reached.at(pValue).type, pValue, [&](SLtype type, void* pHeld) {
            const auto at = reach(type, pHeld);
            if (at != reached.end())
                --at->second.lOutside;
        });
    }
    if (bTooMany)
        return 0;
    // What is held from outside, and all it reaches, stays.
    std::vector<void*> kept;
    for (void* const pValue : order) {
        Reached& value = reached.at(pValue);
        if (value.lOutside != 0) {
            value.bKept = true;
            kept.push_back(pValue);
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i % k_uiAskEvery == 0 && stop())
            return 0;
        ForEachHeld(reached.at(kept[i]).type, kept[i], [&](SLtype, void* pHeld) {
            Reached& value = reached.at(pHeld);
            if (!value.bKept) {
                value.bKept = true;
                kept.push_back(pHeld);
            }
        });
    }
    std::vector<Object> unreached;
    for (void* const pValue : order) {
        const Reached& value = reached.at(pValue);
        if (!value.bKept)
            unreached.push_back({value.type, pValue});
    }
    slangdrops::FreeTogether(unreached, LeaveOneRef);
    return unreached.size();
}

}  // namespace

namespace slangcycles {

std::size_t Candidates() { return s_Candidates.Size(); }

std::size_t FreeUnreached(const std::function<bool()>& stop)
{
    std::size_t uiFreed = 0;
    try {
        uiFreed = Walk(stop);
    } catch (const std::bad_alloc&) {
    }
    // A walk that did not end is not made again for the same candidates:
    // values a global keeps, reached from them, would take every later
    // command's time for freeing.
    s_Candidates.Clear();
    return uiFreed;
}

void NoteFree(SLtype type, VOID_STAR pValue)
{
    if (!Walked(type))
        return;
    void* const pHeld = *static_cast<VOID_STAR*>(pValue);
    if (pHeld == nullptr)
        return;
    if (RefsOf(type, pHeld) <= 1)
        s_Candidates.Remove(pHeld);
    else
        s_Candidates.Add(pHeld, type);
}

void Forget(void* pBlock) { s_Candidates.Remove(pBlock); }

}  // namespace slangcycles
