/*
 * Builds a converted copy beside the record file, swaps it with the live data file while holding
 * the record file's lock, then moves the earlier files aside.
 */
#include "foundation/db/RecordConversion.h"

#include "foundation/db/RecordFileLock.h"
#include "foundation/db/RecordFolder.h"
#include "platform/isam/EarlierLayout.h"
#include "platform/isam/IsamKit.h"

namespace {

constexpr char k_szCopy[] = ".new";
constexpr char k_szEarlier[] = ".earlier";

}  // namespace

int ConvertEarlierRecordFile(const std::string& name)
{
    const RecordFolder folder(name);
    if (folder.Folder() < 0)
        return ISAM_NO_FILE;
    RecordFileLock lock(folder);
    const std::string copy = std::string(k_szCopy) + ".dat";
    // Clears a copy left by a run that ended before its exchange.
    folder.Remove(copy);
    const int iResult = isam::CopyEarlierRecordFile(folder.Folder(), folder.Beside(""), folder.Beside(copy));
    if (iResult != 0)
        return iResult;
    if (!folder.Exchange(copy, ".dat")) {
        folder.Remove(copy);
        return ISAM_STORE_FAILED;
    }
    // The earlier files are kept under names no table opens.
    for (const char* pszPart : {".dat", ".idx", ".idx2"}) {
        // After the exchange the earlier data file stands at N.new.dat, so that name becomes
        // N.earlier.dat; the indexes still have their own names.
        const std::string from = pszPart == std::string(".dat") ? copy : pszPart;
        if (folder.Has(from))
            folder.Rename(from, k_szEarlier + std::string(pszPart));
        folder.RemoveLockFileOf(pszPart);
    }
    folder.RemoveLockFileOf(copy);
    return 0;
}
