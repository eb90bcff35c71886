/*
 * Holds the ingest's switches and dump file names, and appends text to a dump file. The names are
 * null until Initialize sets them, and AppendDump writes nothing for a null name.
 */
#include "update/ingest/IngestStartup.h"

#include "foundation/core/PlainFiles.h"

#include <cstring>
#include <fcntl.h>
#include <string>

int PostData = 1;
int DumpData = 1;
char* pHOExpFile = nullptr;
char* pTIExpFile = nullptr;
char* pF5ExpFile = nullptr;
char* pFEExpFile = nullptr;
char* pFKExpFile = nullptr;
char* pFZExpFile = nullptr;
char* pNarExpFile = nullptr;

namespace {

// The module keeps the names for the life of the process.
char* DumpName(char*& rpszName, const char* pszKind)
{
    // Allocates only while the name is null, so a second Initialize keeps the earlier buffers and
    // pointers already handed out stay valid. The kind "HO" gives "usHO.txt".
    if (rpszName == nullptr) {
        const std::string name = std::string("us") + pszKind + ".txt";
        rpszName = new char[name.size() + 1];
        std::memcpy(rpszName, name.c_str(), name.size() + 1);
    }
    return rpszName;
}

}  // namespace

void AppendDump(const char* pszFile, const std::string& text)
{
    if (pszFile == nullptr)
        return;
    const vek::UniqueFd dump(vek::OpenOwnFile(vek::OwnFilePath(pszFile), O_WRONLY | O_APPEND, 0666));
    if (dump.valid())
        vek::WriteFull(dump.get(), text.data(), text.size());
}

void Initialize()
{
    // Replaces the static default of 1, so posting is off once this has run.
    PostData = 0;
    DumpData = 1;
    DumpName(pHOExpFile, "HO");
    DumpName(pTIExpFile, "TI");
    DumpName(pF5ExpFile, "F5");
    DumpName(pFEExpFile, "FE");
    DumpName(pFKExpFile, "FK");
    DumpName(pFZExpFile, "FZ");
    DumpName(pNarExpFile, "NAR");
}
