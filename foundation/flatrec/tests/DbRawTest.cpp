// The flat record file through its record-database interface: walking past
// deleted records, finds by text and number, reads and writes of the current
// record, the typed table over it, and several objects and processes on one file.
#include "foundation/flatrec/DB_Raw.h"

#include "foundation/db/RecordTypes.h"
#include "foundation/db/Table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class TempDir {
public:
    TempDir()
    {
        char szTemplate[] = "/tmp/vekrawXXXXXX";
        const char* pszPath = mkdtemp(szTemplate);
        m_path = pszPath != nullptr ? pszPath : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadText(DB_Raw& db, int iSize = 16)
{
    std::vector<char> buffer(static_cast<size_t>(iSize) + 1, '\0');
    if (db.Read(buffer.data(), iSize) != 0)
        return "<read failed>";
    return buffer.data();
}

std::string CurrentKey(DB_Raw& db)
{
    char szKey[32] = {};
    char szData[16] = {};
    return db.Read(szKey, sizeof szKey, szData, sizeof szData) == 0 ? szKey : "<read failed>";
}

// Keys met walking forward from First.
std::vector<std::string> WalkKeys(DB_Raw& db)
{
    std::vector<std::string> keys;
    for (int r = db.First(); r == 0; r = db.Next())
        keys.push_back(CurrentKey(db));
    return keys;
}

struct RawFileTest : testing::Test {
    TempDir dir;
    std::string name = dir.File("flat");
    DB_Raw db{name.c_str(), 0, 8, 16};

    void Add(const char* key, const char* value)
    {
        ASSERT_EQ(db.Append(key, value, static_cast<int>(std::strlen(value)) + 1), 0);
    }
};

TEST_F(RawFileTest, DeletedRecordsAreSkippedButStillCounted)
{
    ASSERT_EQ(db.Error(), 0);
    Add("a", "1");
    Add("b", "2");
    Add("c", "3");
    ASSERT_EQ(db.Find("b"), 0);
    ASSERT_EQ(db.Delete(), 0);
    EXPECT_EQ(WalkKeys(db), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(db.RecordCount(), 3);
    // Backwards too, and a find no longer meets the deleted key.
    ASSERT_EQ(db.Last(), 0);
    EXPECT_EQ(CurrentKey(db), "c");
    ASSERT_EQ(db.Previous(), 0);
    EXPECT_EQ(CurrentKey(db), "a");
    EXPECT_EQ(db.Previous(), k_iRawNoRecord);
    EXPECT_EQ(db.Find("b"), k_iRawNoRecord);
}

TEST_F(RawFileTest, WalksThatFindNothingReturnNoRecord)
{
    // Empty file, then a file whose every record is deleted.
    EXPECT_EQ(db.First(), k_iRawNoRecord);
    EXPECT_EQ(db.Last(), k_iRawNoRecord);
    EXPECT_EQ(db.Find("never"), k_iRawNoRecord);
    EXPECT_EQ(db.Read(nullptr, 0), k_iDbReadFailed);  // no current record on an empty file
    EXPECT_EQ(db.Delete(), k_iDbReadFailed);
    EXPECT_EQ(db.Write("k", 0, "v", 2), k_iDbReadFailed);
    EXPECT_EQ(db.RecordCount(), 0);
    Add("x", "1");
    Add("y", "2");
    for (const char* key : {"x", "y"}) {
        ASSERT_EQ(db.Find(key), 0);
        ASSERT_EQ(db.Delete(), 0);
    }
    EXPECT_EQ(db.First(), k_iRawNoRecord);
    EXPECT_EQ(db.Last(), k_iRawNoRecord);
    EXPECT_EQ(db.Find("never"), k_iRawNoRecord);
}

TEST_F(RawFileTest, GotoOutsideTheFileKeepsTheCurrentRecord)
{
    Add("a", "1");
    Add("b", "2");
    Add("c", "3");
    ASSERT_EQ(db.Goto(2), 0);
    struct Case {
        long lPos;
        long lExpected;
    };
    for (const Case& c : {Case{0, 2}, Case{4, 2}, Case{-1, 2}, Case{3, 3}, Case{1, 1}}) {
        EXPECT_EQ(db.Goto(c.lPos), 0) << c.lPos;
        EXPECT_EQ(db.RecordNumber(), c.lExpected) << c.lPos;
    }
    // The end of the walk: Next on the last record and Previous on the first stay put.
    ASSERT_EQ(db.Goto(2), 0);
    EXPECT_EQ(db.Next(), 0);
    EXPECT_EQ(db.Next(), k_iRawNoRecord);
    EXPECT_EQ(db.RecordNumber(), 3);
    ASSERT_EQ(db.Goto(1), 0);
    EXPECT_EQ(db.Previous(), k_iRawNoRecord);
    EXPECT_EQ(db.RecordNumber(), 1);
}

TEST_F(RawFileTest, ReadsAndWritesStayInsideTheirFields)
{
    Add("a", "first");
    ASSERT_EQ(db.Find("a"), 0);
    // A buffer larger than the data length is filled only up to it.
    std::vector<unsigned char> big(40, 0xAA);
    ASSERT_EQ(db.Read(big.data(), static_cast<int>(big.size())), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(big.data()), "first");
    EXPECT_EQ(big[15], 0);
    EXPECT_EQ(big[16], 0xAA);
    // A short buffer gets only its own size.
    char small[3] = {'#', '#', '#'};
    ASSERT_EQ(db.Read(small, 2), 0);
    EXPECT_EQ(std::string(small, 3), "fi#");
    // A key read copies at most the buffer and at most the key length: a
    // full-length key comes back whole (without NUL, as the field keeps it)
    // into a buffer of the key length, and a shorter buffer gets its size.
    Add("abcdefgh", "full");
    ASSERT_EQ(db.Find("abcdefgh"), 0);
    struct KeyCase {
        int iBuffer;
        std::string expected;  // the whole buffer and the guard byte after it
    };
    const KeyCase keyCases[] = {{8, "abcdefgh#"}, {4, "abcd#"}, {12, std::string("abcdefgh\0\0\0\0#", 13)}};
    for (const KeyCase& c : keyCases) {
        std::string buffer(static_cast<size_t>(c.iBuffer) + 1, '#');
        char szData[8];
        ASSERT_EQ(db.Read(&buffer[0], c.iBuffer, szData, sizeof szData), 0);
        EXPECT_EQ(buffer, c.expected) << c.iBuffer;
        EXPECT_STREQ(szData, "full");
    }
    // Writing longer data than the field cuts it; shorter data clears the rest.
    const std::string longer(30, 'z');
    ASSERT_EQ(db.Write(longer.c_str(), static_cast<int>(longer.size())), 0);
    EXPECT_EQ(ReadText(db), std::string(16, 'z'));
    ASSERT_EQ(db.Write("ok", 2), 0);
    EXPECT_EQ(ReadText(db), "ok");
    EXPECT_EQ(CurrentKey(db), "abcdefgh");
}

TEST_F(RawFileTest, KeysAreFoundAsTheFieldKeepsThem)
{
    struct Case {
        const char* pszAppended;
        const char* pszFound;
        int iExpected;
    };
    Add("abcdefgh", "full");    // exactly the key length: no NUL in the field
    Add("abcdefghijk", "cut");  // longer: kept cut, found by the same text
    Add("ab", "short");
    const Case cases[] = {
        {"", "abcdefgh", 0},         {"", "abcdefgh?", 0},      {"", "abcdefghijk", 0},     {"", "ab", 0},
        {"", "abc", k_iRawNoRecord}, {"", "a", k_iRawNoRecord}, {"", "AB", k_iRawNoRecord},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.Find(c.pszFound), c.iExpected) << c.pszFound;
    ASSERT_EQ(db.Find("ab"), 0);
    EXPECT_EQ(ReadText(db), "short");
    ASSERT_EQ(db.Find("abcdefghijk"), 0);
    EXPECT_EQ(ReadText(db), "full");  // the first record of that stored key
}

TEST_F(RawFileTest, UpdateRewritesTheDataOfAKeyOrAppendsANewOne)
{
    Add("a", "1");
    Add("b", "2");
    ASSERT_EQ(db.Update("b", "two", 4), 0);
    EXPECT_EQ(db.RecordCount(), 2);
    ASSERT_EQ(db.Find("b"), 0);
    EXPECT_EQ(ReadText(db), "two");
    EXPECT_EQ(CurrentKey(db), "b");
    ASSERT_EQ(db.Update("c", "3", 2), 0);
    EXPECT_EQ(db.RecordCount(), 3);
    // A long key updates the record it was appended as, without a duplicate.
    ASSERT_EQ(db.Update("longer_than_8", "x", 2), 0);
    ASSERT_EQ(db.Update("longer_than_8", "y", 2), 0);
    EXPECT_EQ(db.RecordCount(), 4);
    EXPECT_EQ(WalkKeys(db), (std::vector<std::string>{"a", "b", "c", "longer_t"}));
    // The key form of Write replaces a whole record, a deleted one too.
    ASSERT_EQ(db.Find("a"), 0);
    ASSERT_EQ(db.Delete(), 0);
    ASSERT_EQ(db.Goto(1), 0);
    ASSERT_EQ(db.Write("z", 1, "26", 3), 0);
    EXPECT_EQ(WalkKeys(db), (std::vector<std::string>{"z", "b", "c", "longer_t"}));
    EXPECT_EQ(db.RecordCount(), 4);
}

TEST(RawFile, NumericKeysAreFoundByValue)
{
    TempDir dir;
    const std::string name = dir.File("numbers");
    DB_Raw db(name.c_str(), 0, 4, 8);
    ASSERT_EQ(db.Append(7, "seven", 6), 0);
    ASSERT_EQ(db.Append(2.5f, "float", 6), 0);
    ASSERT_EQ(db.Append(-3L, "long", 5), 0);
    ASSERT_EQ(db.Append(0.0f, "zero", 5), 0);

    EXPECT_EQ(db.Find(7), 0);
    EXPECT_EQ(ReadText(db, 8), "seven");
    EXPECT_EQ(db.Find(2.5f), 0);
    EXPECT_EQ(ReadText(db, 8), "float");
    EXPECT_EQ(db.Find(-3L), 0);
    EXPECT_EQ(ReadText(db, 8), "long");
    EXPECT_EQ(db.Find(-0.0f), 0);  // compared as floats
    EXPECT_EQ(ReadText(db, 8), "zero");
    EXPECT_EQ(db.Find(8), k_iRawNoRecord);
    EXPECT_EQ(db.Find(2.25f), k_iRawNoRecord);

    ASSERT_EQ(db.Goto(3), 0);
    long lKey = 0;
    char szData[8] = {};
    ASSERT_EQ(db.Read(&lKey, szData, sizeof szData), 0);
    EXPECT_EQ(lKey, -3);
    ASSERT_EQ(db.Goto(2), 0);
    float fKey = 0;
    ASSERT_EQ(db.Read(&fKey, szData, sizeof szData), 0);
    EXPECT_EQ(fKey, 2.5f);

    ASSERT_EQ(db.Update(7, "SEVEN", 6), 0);
    ASSERT_EQ(db.Update(9, "nine", 5), 0);
    EXPECT_EQ(db.RecordCount(), 5);
    ASSERT_EQ(db.Find(7), 0);
    EXPECT_EQ(ReadText(db, 8), "SEVEN");
}

TEST(RawFile, OpenCreateAndRemove)
{
    TempDir dir;
    const std::string missing = dir.File("missing");
    DB_Raw db;
    EXPECT_EQ(db.RecordCount(), -1);
    EXPECT_EQ(db.Error(), k_iDbNoKit);
    EXPECT_EQ(db.First(), k_iDbReadFailed);
    EXPECT_EQ(db.Open(missing.c_str()), k_iDbFileError);
    EXPECT_FALSE(DB_Raw::Exists(missing.c_str(), nullptr));

    // A file shorter than a header, and one whose lengths cannot describe a record.
    const std::string shortFile = dir.File("short");
    const std::string badFile = dir.File("bad");
    {
        FILE* f = std::fopen(shortFile.c_str(), "wb");
        std::fputs("tiny", f);
        std::fclose(f);
        unsigned char header[28] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 0, 0, 28};
        header[23] = 5;  // record length 5
        header[27] = 9;  // key length 9
        f = std::fopen(badFile.c_str(), "wb");
        std::fwrite(header, 1, sizeof header, f);
        std::fclose(f);
    }
    EXPECT_EQ(db.Open(shortFile.c_str()), k_iDbReadFailed);
    EXPECT_EQ(db.Open(badFile.c_str()), k_iDbReadFailed);
    EXPECT_EQ(db.RecordCount(), -1);
    EXPECT_EQ(db.Create(dir.File("neg").c_str(), 0, -1, 10), k_iDbFileError);
    EXPECT_FALSE(DB_Raw::Exists(dir.File("neg").c_str(), nullptr));

    // Created files are not writable by others; Remove deletes the file in use.
    const std::string name = dir.File("made");
    const mode_t old = umask(0);
    ASSERT_EQ(db.Create(name.c_str(), 0, 8, 8), 0);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    ASSERT_EQ(db.Append("k", "v", 2), 0);
    ASSERT_EQ(db.Close(), 0);
    EXPECT_EQ(db.RecordCount(), -1);
    ASSERT_EQ(db.Open(name.c_str()), 0);
    EXPECT_EQ(db.RecordCount(), 1);
    EXPECT_EQ(db.Remove(), 0);
    EXPECT_FALSE(DB_Raw::Exists(name.c_str(), nullptr));

    // Remove deletes the file in use, never one an open failed on nor the
    // one named at construction when another was created since.
    DB_Raw failed(badFile.c_str());
    EXPECT_EQ(failed.Error(), k_iDbReadFailed);
    EXPECT_EQ(failed.Remove(), 0);
    EXPECT_TRUE(DB_Raw::Exists(badFile.c_str(), nullptr));
    const std::string first = dir.File("first");
    const std::string second = dir.File("second");
    DB_Raw moved(first.c_str(), 0, 4, 4);
    ASSERT_EQ(moved.Create(second.c_str(), 0, 4, 4), 0);
    EXPECT_EQ(moved.Remove(), 0);
    EXPECT_TRUE(DB_Raw::Exists(first.c_str(), nullptr));
    EXPECT_FALSE(DB_Raw::Exists(second.c_str(), nullptr));

    // The indexed forms are refused.
    KeyListStruct list{1};
    EXPECT_EQ(db.Open(&list, name.c_str()), k_iDbRefused);
    EXPECT_EQ(db.FindGTE("a"), k_iDbRefused);
    EXPECT_EQ(db.Delete("a"), k_iDbRefused);
    EXPECT_EQ(db.Append(1, "a", "v", 2), k_iDbRefused);
}

// The file at the name is the one used: a link there is neither opened nor
// emptied through (a creation replaces the link and leaves the file it led
// to whole), and a FIFO is not opened.
TEST(RawFile, ALinkOrFifoAtTheNameIsNotUsedThrough)
{
    TempDir dir;
    const std::string target = dir.File("target");
    const std::string link = dir.File("link");
    const std::string fifo = dir.File("fifo");
    {
        DB_Raw db(target.c_str(), 0, 8, 8);
        ASSERT_EQ(db.Append("k", "v", 2), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    DB_Raw db;
    EXPECT_EQ(db.Open(link.c_str()), k_iDbFileError);
    EXPECT_EQ(db.Open(fifo.c_str()), k_iDbFileError);
    EXPECT_TRUE(DB_Raw::Exists(link.c_str(), nullptr));

    ASSERT_EQ(db.Create(link.c_str(), 0, 8, 8), 0);
    EXPECT_EQ(db.RecordCount(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    DB_Raw kept(target.c_str());
    EXPECT_EQ(kept.RecordCount(), 1);
}

TEST(RawFile, TwoObjectsOnOneFileSeeEachOthersRecords)
{
    TempDir dir;
    const std::string name = dir.File("shared");
    DB_Raw writer(name.c_str(), 0, 8, 8);
    DB_Raw reader(name.c_str());
    ASSERT_EQ(reader.Error(), 0);
    ASSERT_EQ(writer.Append("one", "1", 2), 0);
    EXPECT_EQ(reader.RecordCount(), 1);
    EXPECT_EQ(reader.Find("one"), 0);
    ASSERT_EQ(reader.Append("two", "2", 2), 0);
    EXPECT_EQ(writer.RecordCount(), 2);
    ASSERT_EQ(writer.Find("two"), 0);
    EXPECT_EQ(ReadText(writer, 8), "2");
}

// Processes appending at once: every record is kept and counted.
TEST(RawFile, ProcessesAppendingAtOnceLoseNoRecord)
{
    TempDir dir;
    const std::string name = dir.File("busy");
    {
        DB_Raw made(name.c_str(), 0, 16, 8);
        ASSERT_EQ(made.Error(), 0);
    }
    constexpr int k_iWriters = 4;
    constexpr int k_iEach = 200;
    std::vector<pid_t> pids;
    for (int w = 0; w < k_iWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DB_Raw db(name.c_str());
            for (int i = 0; i < k_iEach; ++i) {
                const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
                if (db.Error() != 0 || db.Append(key.c_str(), "v", 2) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DB_Raw db(name.c_str());
    EXPECT_EQ(db.RecordCount(), k_iWriters * k_iEach);
    EXPECT_EQ(WalkKeys(db).size(), static_cast<size_t>(k_iWriters * k_iEach));
    EXPECT_EQ(db.Find("w3_199"), 0);
}

// The typed table works over the flat file as over the keyed files.
TEST(RawFile, TableOfDifRecordsOverTheFlatFile)
{
    TempDir dir;
    const std::string name = dir.File("difs");
    Table<DIF, DB_Raw> table(name.c_str());
    ASSERT_EQ(table.Error(), 0);
    DIF dif{};
    std::strcpy(dif.szProductID, "c_site");
    std::strcpy(dif.szData, "Aspen");
    dif.iDataType = -2;
    dif.ulExpirationDate = 0x01020304;
    ASSERT_EQ(table.Update("c_site", dif), 0);
    DIF back{};
    ASSERT_EQ(table.GetRec("c_site", &back), 0);
    EXPECT_STREQ(back.szData, "Aspen");
    EXPECT_EQ(back.iDataType, -2);
    EXPECT_EQ(back.ulExpirationDate, 0x01020304u);
    EXPECT_EQ(table.RecordCount(), 1);

    Table<DIF, DB_Raw> again(name.c_str());  // opens, does not create anew
    EXPECT_EQ(again.RecordCount(), 1);
}

}  // namespace
