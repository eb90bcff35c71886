// The record file itself: keys, finds, moves, the value index and deletes.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/Table.h"
#include "foundation/core/PlainFiles.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

using dbtest::KeysInOrder;
using dbtest::HasPart;
using dbtest::MakeDif;
using dbtest::MakeErr;
using dbtest::QuietStdout;
using dbtest::TempDir;

namespace {

using ErrTable = Table<ERR, DB_CTree>;
using Difs = DifTable<DB_CTree>;

TEST(RecordFile, FindsAreExactAndFindGteIsNot)
{
    TempDir dir;
    ErrTable table(dir.File("t").c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    EXPECT_EQ(table.Find("abc"), k_iDbNotFound) << "empty file";
    EXPECT_EQ(table.RecordCount(), 0);

    ASSERT_EQ(table.Append("abcdef", MakeErr("abcdef", "1")), k_iDbOk);
    EXPECT_EQ(table.Find("abc"), k_iDbNotFound) << "a longer key is not the key";
    EXPECT_EQ(table.FindGTE("abc"), k_iDbOk);
    ERR err;
    ASSERT_EQ(table.Read(&err), k_iDbOk);
    EXPECT_STREQ(err.szErrorID, "abcdef");
    EXPECT_EQ(table.Find("abcdef"), k_iDbOk);
    EXPECT_EQ(table.Find("abcdefg"), k_iDbNotFound);
    EXPECT_EQ(table.FindGTE("b"), k_iDbNotFound);
}

// ADDVREC makes a record whole at a fresh position in one call; a read of a
// record that was returned since it was last read finds nothing.
TEST(RecordFile, AddedRecordsAreWholeAtFreshPositions)
{
    TempDir dir;
    QuietStdout quiet;
    ErrTable holder(dir.File("holder").c_str());  // the kit is started while a table is open
    ASSERT_EQ(holder.Error(), k_iDbOk);
    const FILNO datno = AVLFILNUM(1);
    ASSERT_GE(datno, 0);
    const vek::UniqueFd folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(0, CREDAT(datno, folder.get(), "records.dat", 0, 0, 0));
    const char first[] = "first record", second[] = "second";
    const RECPOS a = ADDVREC(datno, first, sizeof first);
    const RECPOS b = ADDVREC(datno, second, sizeof second);
    EXPECT_EQ(2, a);  // positions start at 2
    EXPECT_EQ(3, b);
    char read[32];
    std::memset(read, 'x', sizeof read);
    ASSERT_EQ(0, RDVREC(datno, b, read, sizeof read));
    EXPECT_STREQ(second, read);
    EXPECT_EQ(0, read[sizeof read - 1]);  // what the record lacks reads as zeros
    ASSERT_EQ(0, RDVREC(datno, a, read, sizeof first));
    EXPECT_STREQ(first, read);
    ASSERT_EQ(0, RETVREC(datno, a));
    EXPECT_EQ(ISAM_NO_RECORD, RDVREC(datno, a, read, sizeof first));  // not the copy read before
    EXPECT_EQ(4, ADDVREC(datno, first, sizeof first));  // positions are never reused
    ASSERT_EQ(0, RETVREC(datno, 4));                     // the last ones neither, in an emptied file
    ASSERT_EQ(0, RETVREC(datno, b));
    EXPECT_EQ(5, ADDVREC(datno, first, sizeof first));
    EXPECT_EQ(0, ADDVREC(datno, nullptr, 4));
    EXPECT_EQ(0, ADDVREC(static_cast<FILNO>(datno + 1), first, sizeof first));  // no file open there
    EXPECT_EQ(ISAM_BAD_FILENO, uerr_cod);
    EXPECT_EQ(0, CLSFIL(datno, 0));
}

TEST(RecordFile, MovesVisitKeysInOrderAndDuplicatesInArrivalOrder)
{
    TempDir dir;
    ErrTable table(dir.File("t").c_str());
    for (const char* pszKey : {"m", "b", "x", "b", "a", "b"})
        ASSERT_EQ(table.Append(pszKey, MakeErr(pszKey, std::to_string(table.RecordCount()).c_str())), 0);
    EXPECT_EQ(KeysInOrder(table), (std::vector<std::string>{"a=4", "b=1", "b=3", "b=5", "m=0", "x=2"}));
    EXPECT_EQ(table.Next(), k_iDbNotFound) << "past the end";
    EXPECT_EQ(table.RecordCount(), 6);

    ASSERT_EQ(table.Last(), k_iDbOk);
    std::vector<std::string> backwards;
    do {
        ERR err;
        ASSERT_EQ(table.Read(&err), k_iDbOk);
        backwards.push_back(std::string(err.szErrorID) + "=" + err.szData);
    } while (table.Previous() == 0);
    EXPECT_EQ(backwards, (std::vector<std::string>{"x=2", "m=0", "b=5", "b=3", "b=1", "a=4"}));
}

TEST(RecordFile, KeyedDeleteAndDeletesOfTheCurrentRecord)
{
    TempDir dir;
    ErrTable table(dir.File("t").c_str());
    for (const char* pszKey : {"a", "b", "c", "d"})
        ASSERT_EQ(table.Append(pszKey, MakeErr(pszKey, "v")), k_iDbOk);

    testing::internal::CaptureStdout();
    EXPECT_EQ(table.Delete("zz"), k_iDbNotFound);
    EXPECT_EQ(table.Delete(static_cast<const char*>(nullptr)), k_iDbFileError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DB_CTree::Delete(): 2. GetGTEKey() failed for key: zz"), std::string::npos) << out;
    EXPECT_NE(out.find("DB_CTree::Delete(): Bad Key"), std::string::npos) << out;

    EXPECT_EQ(table.Delete("b"), k_iDbOk);
    EXPECT_EQ(table.Find("b"), k_iDbNotFound);

    // Emptying a log: first, then delete and move on while that works.
    ASSERT_EQ(table.First(), k_iDbOk);
    while (table.Error() == 0) {
        ASSERT_EQ(table.Delete(), k_iDbOk);
        table.Next();
    }
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.Append("e", MakeErr("e", "again")), k_iDbOk);
    EXPECT_EQ(table.RecordCount(), 1);
}

TEST(RecordFile, NumericKeysFindLikeTextKeys)
{
    TempDir dir;
    DB_CTree db;
    ASSERT_EQ(db.Create(dir.File("n").c_str(), 0, 255, 10), k_iDbOk);
    const char szDatum[] = "ninechars";
    ASSERT_EQ(db.Append(42, szDatum, sizeof szDatum), k_iDbOk);
    ASSERT_EQ(db.Append(2.5f, szDatum, sizeof szDatum), k_iDbOk);
    ASSERT_EQ(db.Append(-7L, szDatum, sizeof szDatum), k_iDbOk);

    EXPECT_EQ(db.Find(42), k_iDbOk);
    EXPECT_EQ(db.Find(42L), k_iDbOk);
    EXPECT_EQ(db.Find(43), k_iDbNotFound);
    EXPECT_EQ(db.Find(2.5f), k_iDbOk);
    EXPECT_EQ(db.Find(-7), k_iDbOk);

    // The key goes to the caller's 4-byte variable and no further.
    struct {
        int iKey;
        int iGuard;
    } key = {0, 0x5a5a5a5a};
    char szOut[sizeof szDatum] = {};
    ASSERT_EQ(db.Find(42), k_iDbOk);
    ASSERT_EQ(db.Read(&key.iKey, szOut, sizeof szOut), k_iDbOk);
    EXPECT_EQ(key.iKey, 42);
    EXPECT_EQ(key.iGuard, 0x5a5a5a5a);
    EXPECT_STREQ(szOut, szDatum);
    float fKey = 0;
    ASSERT_EQ(db.Find(2.5f), k_iDbOk);
    ASSERT_EQ(db.Read(&fKey, szOut, sizeof szOut), k_iDbOk);
    EXPECT_EQ(fKey, 2.5f);

    // Update finds the numeric key or adds it.
    const char szOther[] = "otherdata";
    EXPECT_EQ(db.Update(42, szOther, sizeof szOther), k_iDbOk);
    EXPECT_EQ(db.Update(99, szOther, sizeof szOther), k_iDbOk);
    EXPECT_EQ(db.RecordCount(), 4);
}

TEST(RecordFile, LongKeysAreCutAndKeyReadsStayInTheCallersBuffer)
{
    TempDir dir;
    DB_CTree db;
    ASSERT_EQ(db.Create(dir.File("k").c_str(), 0, 8, 4), k_iDbOk);
    ASSERT_EQ(db.Append("abcdefghijkl", "1234", 4), k_iDbOk);
    EXPECT_EQ(db.Find("abcdefgh"), k_iDbOk) << "stored under the first 8 characters";
    EXPECT_EQ(db.Find("abcdefghXYZ"), k_iDbOk) << "so is the wanted key";

    char szKey[6];
    std::memset(szKey, 'x', sizeof szKey);
    char szGuard[4] = {'g', 'g', 'g', 'g'};
    char datum[4];
    ASSERT_EQ(db.Read(szKey, sizeof szKey, datum, sizeof datum), k_iDbOk);
    EXPECT_STREQ(szKey, "abcde");
    EXPECT_EQ(std::string(szGuard, 4), "gggg");
}

TEST(RecordFile, InterestListValuesAreIndexedAndFoundByPattern)
{
    TempDir dir;
    Difs difs(dir.File("vek_dif").c_str());
    ASSERT_EQ(difs.Error(), k_iDbOk);
    testing::internal::CaptureStdout();
    ASSERT_EQ(difs.Append("loc_ABCDEFG_idx", MakeDif("loc_ABCDEFG_idx", "1234567", -1)), k_iDbOk);
    ASSERT_EQ(difs.Append("loc_ZZZZZZZ_id", MakeDif("loc_ZZZZZZZ_id", "1234567", 0)), k_iDbOk);
    ASSERT_EQ(difs.Append("loc_ABCDEFG_id", MakeDif("loc_ABCDEFG_id", "1234567", -3)), k_iDbOk);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("An Interest list item iDataType: -3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DIF Append.. \n"), std::string::npos) << out;

    char szValue[] = "1234567";
    char szPattern[] = "loc_???????_id";
    const char* pszFound = difs.FindWild(szValue, szPattern);
    ASSERT_NE(pszFound, nullptr);
    EXPECT_STREQ(pszFound, "ABCDEFG");

    char szOtherValue[] = "7654321";
    EXPECT_EQ(difs.FindWild(szOtherValue, szPattern), nullptr);
    char szNoMatch[] = "site_???????_id";
    EXPECT_EQ(difs.FindWild(szValue, szNoMatch), nullptr);

    // A keyed delete takes the value entry with it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(difs.Delete("loc_ABCDEFG_id"), k_iDbOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(difs.FindWild(szValue, szPattern), nullptr);
}

TEST(RecordFile, ChangedValuesMoveTheirValueEntryAndStaleEntriesAreSkipped)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    Difs difs(dir.File("vek_dif").c_str());
    char szPattern[] = "loc_???????_id";
    ASSERT_EQ(difs.Append("loc_AAAAAAA_id", MakeDif("loc_AAAAAAA_id", "111", -1)), k_iDbOk);
    ASSERT_EQ(difs.Update("loc_AAAAAAA_id", MakeDif("loc_AAAAAAA_id", "222", -1)), k_iDbOk);
    char szOld[] = "111", szNew[] = "222";
    EXPECT_EQ(difs.FindWild(szOld, szPattern), nullptr);
    ASSERT_NE(difs.FindWild(szNew, szPattern), nullptr);
    EXPECT_STREQ(difs.FindWild(szNew, szPattern), "AAAAAAA");

    // Leaving the list drops the entry; joining it adds one.
    ASSERT_EQ(difs.Update("loc_AAAAAAA_id", MakeDif("loc_AAAAAAA_id", "222", 0)), k_iDbOk);
    EXPECT_EQ(difs.FindWild(szNew, szPattern), nullptr);
    ASSERT_EQ(difs.Update("loc_AAAAAAA_id", MakeDif("loc_AAAAAAA_id", "222", -2)), k_iDbOk);
    EXPECT_STREQ(difs.FindWild(szNew, szPattern), "AAAAAAA");

    // A plain record table rewrites data only and leaves a stale entry behind;
    // the search passes over it to the record that still matches.
    ASSERT_EQ(difs.Append("loc_BBBBBBB_id", MakeDif("loc_BBBBBBB_id", "333", -1)), k_iDbOk);
    ASSERT_EQ(difs.Append("loc_CCCCCCC_id", MakeDif("loc_CCCCCCC_id", "333", -1)), k_iDbOk);
    DB_CTree raw;
    ASSERT_EQ(raw.Open(DifTable<DB_CTree>::m_pstKeyList, dir.File("vek_dif").c_str()), k_iDbOk);
    unsigned char stored[sizeof(DIF)];
    RecordTraits<DIF>::Encode(MakeDif("loc_BBBBBBB_id", "999", -1), stored);
    ASSERT_EQ(raw.Update("loc_BBBBBBB_id", stored, sizeof stored), k_iDbOk);
    testing::internal::GetCapturedStdout();
    char szThree[] = "333";
    EXPECT_STREQ(difs.FindWild(szThree, szPattern), "CCCCCCC");
}

TEST(RecordFile, CreatingOverAnExistingFileEmptiesIt)
{
    TempDir dir;
    const std::string name = dir.File("t");
    {
        ErrTable table(name.c_str());
        ASSERT_EQ(table.Append("a", MakeErr("a", "1")), k_iDbOk);
    }
    ErrTable table(name.c_str());
    ASSERT_EQ(table.RecordCount(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(table.Create(nullptr, 0, 255), k_iDbOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(table.RecordCount(), 0);
    ErrTable other(name.c_str());
    EXPECT_EQ(other.Error(), k_iDbOk);
    EXPECT_EQ(other.RecordCount(), 0);
}

// Makes a record file holding the record "kept".
void MakeKeptRecord(const std::string& name)
{
    testing::internal::CaptureStdout();
    Difs difs(name.c_str());
    const int iAppended = difs.Append("kept", MakeDif("kept", "value"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(iAppended, k_iDbOk);
}

TEST(RecordFile, AnOpenThatFailsNeverRecreatesTheFile)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    ASSERT_NO_FATAL_FAILURE(MakeKeptRecord(name));
    // Damage the record file: the open fails, and nothing is created over it.
    const std::string file = name + ".dat";
    std::filesystem::rename(file, file + ".saved");
    {
        std::ofstream(file) << "this is not a record file, and it is long enough to be read as one";
    }
    testing::internal::CaptureStdout();
    {
        Difs difs(name.c_str());
        EXPECT_EQ(difs.Error(), k_iDbFileError);
        EXPECT_EQ(difs.Find("kept"), k_iDbNotFound);
    }
    std::filesystem::remove(file);
    std::filesystem::rename(file + ".saved", file);
    // A record file without the value index fails the open with the key list.
    const std::string plain = dir.File("plain");
    {
        DB_CTree table;
        ASSERT_EQ(table.Create(plain.c_str(), 0, 255, sizeof(DIF)), k_iDbOk);
    }
    {
        Difs difs(plain.c_str());
        EXPECT_EQ(difs.Error(), k_iDbFileError);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(HasPart(plain, "idx"));
    EXPECT_FALSE(HasPart(plain, "idx2"));

    Difs difs(name.c_str());
    ASSERT_EQ(difs.Error(), k_iDbOk);
    DIF dif;
    ASSERT_EQ(difs.Find("kept"), k_iDbOk);
    ASSERT_EQ(difs.Read(&dif), k_iDbOk);
    EXPECT_STREQ(dif.szData, "value");
}

// Links planted at a record file's names are not followed, and a FIFO at
// one is not waited on: the open fails, and nothing is made over them.
TEST(RecordFile, LinksAndFifosAtItsNamesAreNotOpened)
{
    TempDir dir;
    const std::string real = dir.File("real");
    ASSERT_NO_FATAL_FAILURE(MakeKeptRecord(real));
    const std::string linked = dir.File("linked");
    for (const char* suffix : {".dat", ".idx", ".idx2"})
        std::filesystem::create_symlink(real + suffix, linked + suffix);
    ASSERT_EQ(mkfifo(dir.File("fifo.dat").c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    {
        Difs difs(linked.c_str());
        EXPECT_EQ(difs.Error(), k_iDbFileError);
        EXPECT_EQ(difs.Find("kept"), k_iDbNotFound);
        const vek::UniqueFd folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FILNO filno = AVLFILNUM(1);
        EXPECT_EQ(ISAM_NO_FILE, OPNFIL(filno, folder.get(), "fifo.dat", 0));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_symlink(linked + ".dat"));
    EXPECT_EQ(Difs(real.c_str()).Find("kept"), k_iDbOk);
}

// What a process killed while making or removing a record file leaves
// behind does not stop the next table from making it: the files made under
// the scratch name, or index files without their data file.
TEST(RecordFile, LeftoversOfAnUnfinishedCreationAreReplaced)
{
    const struct {
        const char* pszCase;
        const char* pszLeftOver;  // a whole record file of this name ...
        const char* pszRemoved;   // ... without this file
    } cases[] = {
        {"made, not yet renamed", "vek_dif.new", nullptr},
        {"renamed but for the data file", "vek_dif", ".dat"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string leftOver = dir.File(c.pszLeftOver);
        {
            QuietStdout quiet;
            Difs difs(leftOver.c_str());
            ASSERT_EQ(difs.Append("old", MakeDif("old", "value", -1)), k_iDbOk);
        }
        if (c.pszRemoved != nullptr)
            std::filesystem::remove(leftOver + c.pszRemoved);

        const std::string name = dir.File("vek_dif");
        std::unique_ptr<Difs> pDifs;
        {
            QuietStdout quiet;
            pDifs = std::make_unique<Difs>(name.c_str());
        }
        EXPECT_EQ(pDifs->Error(), k_iDbOk) << c.pszCase;
        EXPECT_EQ(pDifs->RecordCount(), 0) << c.pszCase;
        for (const char* pszSuffix : {".dat", ".idx", ".idx2"})
            EXPECT_FALSE(std::filesystem::exists(name + ".new" + pszSuffix)) << c.pszCase << pszSuffix;
    }
}

// Remove deletes every file of a record file it opened, its lock file too.
TEST(RecordFile, RemoveLeavesNothingBehind)
{
    TempDir dir;
    const std::string name = dir.File("t");
    {
        ErrTable made(name.c_str());
    }
    ErrTable table(name.c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    ASSERT_EQ(table.Append("a", MakeErr("a", "1")), k_iDbOk);
    EXPECT_EQ(table.Remove(), k_iDbOk);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(RecordFile, ManyTablesComeAndGoWithoutRunningOutOfFiles)
{
    TempDir dir;
    Difs shared(dir.File("vek_dif").c_str());
    ASSERT_EQ(shared.Error(), k_iDbOk);
    for (int i = 0; i < 50; ++i) {
        ErrTable table(dir.File("log").c_str());
        ASSERT_EQ(table.Error(), k_iDbOk) << "round " << i;
    }
}

// The meta record of a file (at the key of eight zero bytes) is neither a
// record nor an entry: the kit refuses it at position 0 through every call
// that names a position or an entry, and the file keeps opening with its
// meta values.
TEST(RecordFile, TheMetaRecordIsReachedByNoCall)
{
    TempDir dir;
    QuietStdout quiet;
    // A table keeps the kit started.
    ErrTable started(dir.File("started").c_str());
    const vek::UniqueFd folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FILNO datno = AVLFILNUM(2);
    const FILNO keyno = static_cast<FILNO>(datno + 1);
    ASSERT_EQ(CREDAT(datno, folder.get(), "m.dat", 64, 0, 0), 0);
    ASSERT_EQ(CREIDX(keyno, folder.get(), "m.idx", 16, 0, 1, 0, 0, 0), 0);
    const char szZeros[16] = {};
    char szRecord[64] = {};
    EXPECT_EQ(DELCHK(keyno, szZeros, 0), ISAM_KEY_NOT_FOUND);
    EXPECT_EQ(RDVREC(datno, 0, szRecord, sizeof szRecord), ISAM_NO_RECORD);
    EXPECT_EQ(WRTVREC(datno, 0, "x", 1), ISAM_NO_RECORD);
    EXPECT_EQ(RETVREC(datno, 0), ISAM_NO_RECORD);
    char szFound[16] = {};
    EXPECT_EQ(FRSKEY(keyno, szFound, sizeof szFound), 0) << "the meta record read as an entry";
    ASSERT_EQ(CLSFIL(datno, 0), 0);
    ASSERT_EQ(CLSFIL(keyno, 0), 0);
    ASSERT_EQ(OPNFIL(datno, folder.get(), "m.dat", 0), 0);
    ASSERT_EQ(OPNFIL(keyno, folder.get(), "m.idx", 0), 0);
    EXPECT_EQ(GETFIL(keyno, 1), 16);
    EXPECT_EQ(ADDVREC(datno, "first", 5), 2);
    EXPECT_EQ(CLSFIL(datno, 0), 0);
    EXPECT_EQ(CLSFIL(keyno, 0), 0);
}

}  // namespace
