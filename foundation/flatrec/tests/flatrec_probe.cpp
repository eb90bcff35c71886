// Writes a known flat record file, or lists one, for the byte-level checks of
// the test kit beside it.
//   flatrec_probe make FILE   creates FILE at a pinned time and fills it
//   flatrec_probe dump FILE   prints the record count and every live record
#include "foundation/flatrec/DB_Raw.h"

#include "foundation/core/VekClock.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

time_t g_tNow = 1000000000;
time_t PinnedNow() { return g_tNow; }

int Make(const char* pszName)
{
    vek::SetClockHook(PinnedNow);
    DB_Raw db(pszName, 0, 64, 2048);
    if (db.Error() != 0)
        return db.Error();
    g_tNow = 1000000100;
    const std::string fullKey(64, 'K');
    const char szData[] = "data of b";
    int iResult = db.Append("a", "A", 2);
    if (iResult == 0)
        iResult = db.Append(fullKey.c_str(), szData, sizeof szData);
    if (iResult == 0)
        iResult = db.Append(0x01020304, "\x01\x02\x03", 3);
    if (iResult == 0)
        iResult = db.Find("a");
    if (iResult == 0)
        iResult = db.Delete();
    return iResult;
}

int Dump(const char* pszName)
{
    DB_Raw db(pszName);
    if (db.Error() != 0)
        return db.Error();
    std::printf("count %ld\n", db.RecordCount());
    int iResult = db.First();
    while (iResult == 0) {
        char szKey[256] = {};
        char szData[256] = {};
        if ((iResult = db.Read(szKey, sizeof szKey, szData, sizeof szData - 1)) != 0)
            return iResult;
        std::printf("%ld [%s] [%s]\n", db.RecordNumber(), szKey, szData);
        iResult = db.Next();
    }
    return iResult == k_iRawNoRecord ? 0 : iResult;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int iResult = std::strcmp(argv[1], "make") == 0 ? Make(argv[2]) : Dump(argv[2]);
    if (iResult != 0)
        std::printf("error %d\n", iResult);
    return iResult == 0 ? 0 : 1;
}
