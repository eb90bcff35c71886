// The interpreter's values as its library lays them out in memory, for the
// walk over what scripts left (DroppedCycles.h). Arrays are laid out in
// slang.h; a value, a struct and a list are the library's own, declared
// here as the library in use has them. slang_layout_check, run whenever
// the engine's script library is built, makes values through the library's
// own functions and reads them back through these: a library laid out
// otherwise stops the build with a line naming what differs.
#pragma once

#include <slang.h>

namespace slanglayout {

// A value: its type, and the value or the pointer to it.
struct Object {
    SLtype type;
    VOID_STAR pValue;
};

// A struct's field: its name and its value.
struct StructField {
    const char* pszName;
    Object value;
};

// A struct (SLANG_STRUCT_TYPE): its fields, the references held to it, and
// the script's function run when it is freed (a destroy method), if any.
struct Struct {
    StructField* pFields;
    unsigned int uiFields;
    unsigned int uiRefs;
    SLang_Name_Type* pDestroyMethod;
};

// A list (SLANG_LIST_TYPE) holds its values in a chain of chunks.
struct ListChunk {
    ListChunk* pNext;
    ListChunk* pPrev;
    SLindex_Type iValues;
    SLindex_Type iRoom;
    Object* pValues;
};

struct List {
    SLindex_Type iLength;
    SLuindex_Type uiChunkRoom;
    ListChunk* pFirst;
    ListChunk* pLast;
    ListChunk* pRecent;
    SLindex_Type iRecentAt;
    int iRefs;
};

}  // namespace slanglayout
