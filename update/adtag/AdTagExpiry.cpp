/*
 * Removes the files and database records of ad tags whose marker file has outlived a lifetime kept
 * in the database. ExpireOldTags lists the markers and asks SearchTAGInventory about each tag;
 * those that are due go to DeleteAdTag, which takes the files first and the records after them.
 * While g_pDifTable is null, the default lifetime applies and each record delete counts as failed.
 */
#include "update/adtag/AdTagExpiry.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/RecordKey.h"
#include "foundation/dirsort/DirSort.h"
#include "foundation/log/Console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace adtag {

namespace {

constexpr const auto& k_szTagDir = vek::k_szAdTagFolder;
constexpr const char* k_szMarkerExt = ".n4f.log";
constexpr long k_lDefaultLifetime = 86400;

// The tag becomes part of a path, so both functions that build one ask here first. A null tag is
// refused before the name checks see it.
bool IsTagName(const char* pszTag)
{
    if (pszTag != nullptr && namecheck::IsPlainFileName(pszTag) && !namecheck::HasControlCharacter(pszTag))
        return true;
    vek::ConsoleOut("VEKUpdate::DeleteAdTag| tag name refused: %s\n", pszTag != nullptr ? pszTag : "(none)");
    return false;
}

// Every key the expiry removes for the tag fits the key field whole: the
// record layer would cut a longer one, and the cut key could name another
// record. The longest is "c_<tag>_product_duration_00"; the product lines
// "g_tag_<tag>_NNNN" are shorter.
bool KeysFit(const char* pszTag)
{
    // The fixed part is 22 characters, without the terminator, so a tag of 10 needs room for 32.
    constexpr size_t k_iLongestKeyRest = sizeof "c__product_duration_00" - 1;
    if (std::strlen(pszTag) + k_iLongestKeyRest <= record_key::k_iMaxLength)
        return true;
    vek::ConsoleOut(
        "VEKUpdate::DeleteAdTag| records of tag %s passed over: their keys would be longer than %zu characters\n",
        pszTag, record_key::k_iMaxLength);
    return false;
}

// The result goes back through pbDeleted for the numbered product lines, where a failed delete
// marks the end.
void DeleteRecord(const std::string& key, bool* pbDeleted = nullptr)
{
    const bool bDeleted = g_pDifTable != nullptr && g_pDifTable->Delete(key.c_str()) == k_iDbOk;
    vek::ConsoleOut("%s%s\n", bDeleted ? "DIF delete: " : "DIF delete failed for: ", key.c_str());
    if (pbDeleted != nullptr)
        *pbDeleted = bDeleted;
}

}  // namespace

int SearchTAGInventory(const char* pszTag)
{
    if (!IsTagName(pszTag))
        return 0;
    const std::string marker = std::string(k_szTagDir) + "/" + pszTag + k_szMarkerExt;
    const vek::NamedFile named = vek::NamedFile::OfGivenName(marker);
    struct stat st;
    // A link is judged by its own date, not by that of its target.
    if (!named.valid() || fstatat(named.Folder(), named.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    long lLifetime = k_lDefaultLifetime;
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    if (g_pDifTable != nullptr && g_pDifTable->Find("c_adtag_expires_in") == k_iDbOk &&
        g_pDifTable->Read(&dif) == k_iDbOk) {
        // Guarantees an end to the text before it is read as a number.
        dif.szData[sizeof dif.szData - 1] = '\0';
        lLifetime = static_cast<long>(vek::RecordValue(vek::k_rnAdTagExpiryHours, dif.szData) * 3600.0);
    } else {
        vek::ConsoleOut(
            "VEKUpdate::SearchTAGInventory|  Can't find DIF entry c_adtag_expires_in Defaulting adtag "
            "expiration to 24 Hours.\n");
    }
    // The age must exceed the lifetime: at 86400 seconds a marker of exactly that age stays, and
    // one of 86401 goes. A marker dated in the future has a negative age and stays under any
    // lifetime of zero or more.
    return lLifetime < static_cast<long>(vek::Now() - st.st_mtime) ? 1 : 0;
}

int DeleteAdTag(const char* pszTag)
{
    if (!IsTagName(pszTag))
        return 0;
    const std::string base = std::string(k_szTagDir) + "/" + pszTag;
    // The marker comes last, so a run that stops earlier in this loop leaves it for the next
    // ExpireOldTags to find.
    for (const char* pszExt : {".n4f.xfer", ".n4f.logA", ".rgb", ".vek", k_szMarkerExt}) {
        const std::string path = base + pszExt;
        vek::ConsoleOut("VEKUpdate::DeleteAdTag| Trying to unlink %s if present.\n", path.c_str());
        vek::RemoveGivenFile(path);
    }
    // The files are named by the tag alone; only the records need keys.
    if (!KeysFit(pszTag))
        return 0;
    const std::string tag(pszTag);
    for (const std::string& key : {"c_flavor_" + tag, "c_" + tag + "_product_00", "c_" + tag + "_product_duration_00",
                                   "c_" + tag + "_product_num", "c_" + tag + "_duration"})
        DeleteRecord(key);
    // Relies on the numbers running on from 0001 without a gap. With three lines stored, the
    // delete of 0004 fails and ends the loop, so one failure message per tag is normal.
    for (int n = 1; n <= 9999; ++n) {
        char szKey[sizeof(DIF::szProductID)];
        std::snprintf(szKey, sizeof szKey, "g_tag_%s_%04d", pszTag, n);
        bool bDeleted = false;
        DeleteRecord(szKey, &bDeleted);
        if (!bDeleted)
            break;
    }
    return 0;
}

int ExpireOldTags()
{
    return ForEachNameWithExtension(vek::FixedPath(k_szTagDir), k_szMarkerExt, "TAG_EXPIRE_OLD",
                                    [](const std::string& tag) {
                                        if (SearchTAGInventory(tag.c_str())) {
                                            vek::ConsoleOut("calling DeleteAdTag(%s)\n", tag.c_str());
                                            DeleteAdTag(tag.c_str());
                                        } else {
                                            vek::ConsoleOut("leaving flavor %s\n", tag.c_str());
                                        }
                                    });
}

}  // namespace adtag
