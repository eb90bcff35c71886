// An operation of the record-file class changes the record file whole or not
// at all: an append with its keys, a rewrite with its value entry, a delete
// with its keys, an update's find with what it writes. Writers killed at any
// point leave no record that its key does not reach, no interest-list record
// that its value does not reach and no entry without its record; an update
// whose find the store refused writes nothing.
#include "DbTestSupport.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/Table.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using dbtest::EndWithTest;
using dbtest::MakeDif;
using dbtest::MakeErr;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;
using ErrTable = Table<ERR, DB_CTree>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Writers killed at random points

constexpr int k_iWriters = 2;
constexpr int k_iKeys = 8;         // keys of each writer, each appended, rewritten and deleted in turn
constexpr int k_iKillBefore = 20;  // each writer is killed in one of its first operations
constexpr int k_iMaxOps = 1000;

// What a record holds, as the test follows it.
struct Held {
    int16_t iType;
    std::string value;
    bool operator==(const Held& other) const { return iType == other.iType && value == other.value; }
};
using State = std::optional<Held>;  // none: no record under the key

// An operation a writer begins (bDone false) or that returned 0.
struct Report {
    int16_t iWriter;
    int16_t iKey;
    int16_t iType;  // the record's type after an append or update
    char cOp;       // 'A' append, 'U' update, 'D' delete
    bool bDone;
    int32_t iSeq;
};

std::string KeyOf(int iWriter, int iKey)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "w%d_%02d", iWriter, iKey);
    return sz;
}

std::string ValueOf(int iRound, int iWriter, int iSeq)
{
    return std::to_string(iRound) + "." + std::to_string(iWriter) + "." + std::to_string(iSeq);
}

// What the record under the key holds after the operation.
State After(const Report& r, int iRound)
{
    if (r.cOp == 'D')
        return std::nullopt;
    return Held{r.iType, ValueOf(iRound, r.iWriter, r.iSeq)};
}

// A writer: on its own keys, appends what is missing, and rewrites (an
// interest-list value moved to a new value, an item made an interest-list
// item and back) or deletes what is there, until it is killed.
int RunWriter(const std::string& name, int iRound, int iWriter, int fd)
{
    Difs difs(name.c_str());
    if (difs.Error() != k_iDbOk)
        return 2;
    std::mt19937 random(static_cast<unsigned>(iRound * k_iWriters + iWriter));
    for (int iSeq = 0; iSeq < k_iMaxOps; ++iSeq) {
        Report r{static_cast<int16_t>(iWriter), static_cast<int16_t>(random() % k_iKeys), 0, 'A', false, iSeq};
        const std::string key = KeyOf(iWriter, r.iKey);
        DIF held{};
        const int iFound = difs.GetRec(key.c_str(), &held);
        if (iFound != k_iDbOk && iFound != k_iDbNotFound)
            return 3;
        const unsigned choice = random() % 4;
        r.cOp = iFound == k_iDbNotFound ? 'A' : choice == 0 ? 'D' : 'U';
        r.iType = static_cast<int16_t>(choice == 1 ? 0 : -1);
        const std::string value = ValueOf(iRound, iWriter, iSeq);
        if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            return 4;
        const DIF dif = MakeDif(key.c_str(), value.c_str(), r.iType);
        const int rc = r.cOp == 'A'   ? difs.Append(key.c_str(), dif)
                       : r.cOp == 'U' ? difs.Update(key.c_str(), dif)
                                      : difs.Delete(key.c_str());
        if (rc != k_iDbOk)
            return 5;
        r.bDone = true;
        if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            return 4;
    }
    return 0;
}

// One record as the data file holds it.
struct Stored {
    std::string key;
    Held held;
};

std::string Text(const unsigned char* p, size_t size)
{
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

class KilledOperations : public testing::Test {
protected:
    static constexpr int k_iFiles = 4;
    static constexpr int k_iRoundsEach = 20;  // two writers killed in each: 160 kills

    // Starts the writers together and kills each in one of its operations,
    // at a random time from its beginning (up to about its length again);
    // returns once both have ended. The model takes every operation that
    // returned; inFlight, the one each writer was killed in.
    void RunRound(const std::string& name, int iRound, std::mt19937& random, std::map<std::string, State>& model,
                  std::vector<std::optional<Report>>& inFlight, long& lBegun)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<pid_t> writers;
        std::vector<int> killAt;
        for (int w = 0; w < k_iWriters; ++w) {
            killAt.push_back(static_cast<int>(random() % k_iKillBefore));
            std::fflush(stdout);
            const pid_t test = getpid();
            const pid_t pid = fork();
            if (pid == 0) {
                // It ends with the test, however long a busy machine takes.
                EndWithTest(test);
                std::freopen("/dev/null", "w", stdout);
                close(fds[0]);
                _exit(RunWriter(name, iRound, w, fds[1]));
            }
            writers.push_back(pid);
        }
        close(fds[1]);
        inFlight.assign(k_iWriters, std::nullopt);
        std::vector<Clock::time_point> began(k_iWriters);
        dbtest::KillsAtTimes kills;
        // Until both writers end.
        for (Report r{}; kills.NextReport(fds[0], r);) {
            ASSERT_TRUE(r.iWriter >= 0 && r.iWriter < k_iWriters);
            const size_t w = static_cast<size_t>(r.iWriter);
            if (r.bDone) {
                model[KeyOf(r.iWriter, r.iKey)] = After(r, iRound);
                inFlight[w].reset();
                m_opTime = (m_opTime * 15 + (Clock::now() - began[w])) / 16;
                continue;
            }
            ++lBegun;
            inFlight[w] = r;
            began[w] = Clock::now();
            if (r.iSeq == killAt[w]) {
                const auto upTo = std::chrono::duration_cast<std::chrono::microseconds>(m_opTime * 3 / 2).count();
                kills.Add(writers[w], began[w] + std::chrono::microseconds(random() % (upTo + 1)));
            }
        }
        close(fds[0]);
        for (size_t w = 0; w < writers.size(); ++w) {
            const int iStatus = WaitFor(writers[w]);
            EXPECT_EQ(iStatus, 128 + SIGKILL) << "writer " << w << " ended by itself";
            m_iKills += iStatus == 128 + SIGKILL;
        }
    }

    // Reads the record file through the kit's calls, and checks that every
    // record is reached by its key, every interest-list record by its value,
    // and that every entry of both indexes leads to its record. Positions up
    // to lastPos are looked at; the records found are returned by key.
    std::map<std::string, Stored> CheckFile(const TempDir& dir, long lastPos)
    {
        std::map<std::string, Stored> byKey;
        std::unique_ptr<Difs> pDifs;
        {
            QuietStdout quiet;
            pDifs = std::make_unique<Difs>(dir.File("vek_dif").c_str());
        }
        Difs& difs = *pDifs;
        EXPECT_EQ(difs.Error(), k_iDbOk) << "the file opens";
        const vek::UniqueFd folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FILNO files[3];
        const char* const apszParts[] = {"vek_dif.dat", "vek_dif.idx", "vek_dif.idx2"};
        for (int i = 0; i < 3; ++i) {
            files[i] = AVLFILNUM(1);
            EXPECT_EQ(OPNFIL(files[i], folder.get(), apszParts[i], 0), 0) << apszParts[i];
        }
        std::map<long, Stored> records;
        unsigned char stored[sizeof(DIF) + 1];
        for (long pos = 2; pos <= lastPos; ++pos) {
            const int rc = RDVREC(files[0], pos, stored, sizeof stored);
            if (rc == ISAM_NO_RECORD)
                continue;
            EXPECT_EQ(rc, 0) << "position " << pos;
            Stored& s = records[pos];
            s.key = Text(stored, sizeof(DIF::szProductID));
            s.held.iType = static_cast<int16_t>(byteorder::GetBe16(stored + k_iDifDataTypeOffset));
            s.held.value = Text(stored + k_iDifDataOffset, sizeof(DIF::szData));
            EXPECT_TRUE(byKey.emplace(s.key, s).second) << s.key << " has two records";
        }
        // Each entry leads to its record; each record has one entry in the
        // key index, and one in the value index when it is an interest-list
        // item, none otherwise.
        std::map<long, int> entries[3];
        char szEntry[256];
        for (int i : {1, 2})
            for (long pos = FRSKEY(files[i], szEntry, 255); pos != 0; pos = NXTKEY(files[i], szEntry, 255)) {
                szEntry[255] = '\0';
                const auto it = records.find(pos);
                if (it == records.end()) {
                    ADD_FAILURE() << apszParts[i] << ": the entry \"" << szEntry << "\" leads to no record (" << pos
                                  << ")";
                    continue;
                }
                ++entries[i][pos];
                const Stored& s = it->second;
                EXPECT_EQ(szEntry, i == 1 ? s.key : s.held.value) << apszParts[i] << " at " << s.key;
                if (i == 2) {
                    EXPECT_LT(s.held.iType, 0) << s.key << ": a value entry of an item of no interest list";
                }
            }
        for (const auto& [pos, s] : records) {
            EXPECT_EQ(entries[1][pos], 1) << s.key << ": entries in the key index";
            EXPECT_EQ(entries[2][pos], s.held.iType < 0 ? 1 : 0) << s.key << ": entries in the value index";
            // The record-file class's own calls reach it.
            EXPECT_EQ(difs.Find(s.key.c_str()), k_iDbOk) << s.key;
            EXPECT_EQ(difs.RecordNumber(), pos) << s.key;
            if (s.held.iType < 0) {
                std::string pattern = s.key;
                pattern.back() = '?';
                std::string value = s.held.value;
                const char* pszFound = difs.FindWild(&value[0], &pattern[0]);
                EXPECT_STREQ(pszFound, s.key.substr(s.key.size() - 1).c_str()) << s.key << ": FindWild";
            }
        }
        for (const FILNO f : files)
            CLSFIL(f, 0);
        return byKey;
    }

    Clock::duration m_opTime = std::chrono::milliseconds(2);
    int m_iKills = 0;
};

// Two writers at a time through the record-file class, killed at random
// points of their operations, 160 times: every record is reached by its key,
// every interest-list record by its value, every entry of both indexes
// leads to its record; and every key holds what its last operation that
// returned wrote, or what the operation it was killed in would have.
TEST_F(KilledOperations, LeaveEveryRecordReachedByItsKeysAndNoEntryWithoutItsRecord)
{
    std::mt19937 random(77);
    for (int iFile = 0; iFile < k_iFiles && !HasFailure(); ++iFile) {
        TempDir dir;
        std::map<std::string, State> model;
        long lBegun = 0;
        for (int iRound = 0; iRound < k_iRoundsEach && !HasFailure(); ++iRound) {
            SCOPED_TRACE("file " + std::to_string(iFile) + ", round " + std::to_string(iRound));
            std::vector<std::optional<Report>> inFlight;
            RunRound(dir.File("vek_dif"), iRound, random, model, inFlight, lBegun);
            // Each operation appends one record at the most.
            std::map<std::string, Stored> stored = CheckFile(dir, 1 + lBegun);
            std::map<std::string, State> found;
            for (auto& [key, s] : stored)
                found[key] = s.held;
            for (const auto& [key, state] : model)
                found.emplace(key, std::nullopt);
            for (const auto& [key, state] : found) {
                State expected = model.count(key) != 0 ? model[key] : std::nullopt;
                for (const auto& r : inFlight)
                    if (r && KeyOf(r->iWriter, r->iKey) == key && state == After(*r, iRound))
                        expected = state;  // the operation it was killed in, whole
                EXPECT_TRUE(state == expected) << key << ": " << (state ? state->value : "no record") << ", not "
                                               << (expected ? expected->value : "no record");
                model[key] = state;
            }
        }
    }
    EXPECT_GE(m_iKills, 150);
}

// ---------------------------------------------------------------------------
// The kit's delete of the current record

// A delete of the current record through the kit's own call takes the
// record's entries in every index with it in one commit, for a caller that
// makes no operation of it too: no state of the file shows the entries gone
// and the record there, or the record gone and an entry leading nowhere.
TEST(KitDelete, TheRecordAndItsEntriesGoInOneCommit)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    QuietStdout quiet;
    Difs difs(name.c_str());
    ASSERT_EQ(difs.Update("kept", MakeDif("kept", "value", -1)), k_iDbOk);
    ASSERT_EQ(difs.Update("gone", MakeDif("gone", "value", -1)), k_iDbOk);
    ASSERT_EQ(difs.Find("gone"), k_iDbOk);
    const long pos = difs.RecordNumber();
    const vek::UniqueFd folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FILNO datno = AVLFILNUM(1);
    ASSERT_EQ(OPNFIL(datno, folder.get(), "vek_dif.dat", 0), 0);
    ASSERT_EQ(SETCURI(datno, pos), 0);
    const size_t before = dbtest::LastCommit(name);
    ASSERT_NE(before, 0u);
    EXPECT_EQ(DELVREC(datno), 0);
    EXPECT_EQ(dbtest::LastCommit(name), before + 1) << "commits of one delete";
    CLSFIL(datno, 0);
    EXPECT_EQ(difs.Find("gone"), k_iDbNotFound);
    char szValue[] = "value";
    char szPattern[] = "gon?";
    EXPECT_EQ(difs.FindWild(szValue, szPattern), nullptr);
    char szKept[] = "kep?";
    EXPECT_STREQ(difs.FindWild(szValue, szKept), "t");
}

// ---------------------------------------------------------------------------
// An update whose find the store refused

// Overwrites length bytes of the lock file at offset with zeros.
void OverwriteHead(const std::string& lockFile, off_t offset, size_t length)
{
    const int fd = open(lockFile.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string zeros(length, '\0');
    EXPECT_EQ(pwrite(fd, zeros.data(), zeros.size(), offset), static_cast<ssize_t>(zeros.size()));
    close(fd);
}

// The records of a table, in key order, as "key=value".
template <typename T>
std::vector<std::string> RecordsOf(Table<T, DB_CTree>& table)
{
    std::vector<std::string> records;
    for (int rc = table.First(); rc == 0; rc = table.Next()) {
        T record{};
        EXPECT_EQ(table.ReadRec(&record), k_iDbOk);
        // A record of a numeric key holds no key of its own: "=value".
        const char* pszRecord = reinterpret_cast<const char*>(&record);
        records.push_back(std::string(pszRecord) + "=" + (pszRecord + offsetof(T, szData)));
    }
    return records;
}

// The table of readers overwritten while the file is open: a find in it is
// refused (-5), so an update, of a key that is there or one that is not,
// writes nothing and returns the find's -5, not an append's answer. Once the
// file is closed and opened again (the table made anew), the key that was
// there has its one record, and the other none.
TEST(RefusedFind, AnUpdateWritesNothingAndReturnsTheFindsError)
{
    const struct {
        const char* pszWhat;
        // Updates the record of the key that is there, or of a new one.
        std::function<int(const std::string& name, bool bThere, const char* pszValue)> update;
        std::function<std::vector<std::string>(const std::string& name)> records;
    } forms[] = {
        {"a DIF record, an interest-list item",
         [](const std::string& name, bool bThere, const char* pszValue) {
             const char* pszKey = bThere ? "a" : "new";
             return Difs(name.c_str()).Update(pszKey, MakeDif(pszKey, pszValue, -1));
         },
         [](const std::string& name) {
             Difs difs(name.c_str());
             return RecordsOf(difs);
         }},
        {"a text key",
         [](const std::string& name, bool bThere, const char* pszValue) {
             const char* pszKey = bThere ? "a" : "new";
             return ErrTable(name.c_str()).Update(pszKey, MakeErr(pszKey, pszValue));
         },
         [](const std::string& name) {
             ErrTable table(name.c_str());
             return RecordsOf(table);
         }},
        {"a numeric key",
         [](const std::string& name, bool bThere, const char* pszValue) {
             return ErrTable(name.c_str()).Update(bThere ? 7 : 8, MakeErr("", pszValue));
         },
         [](const std::string& name) {
             ErrTable table(name.c_str());
             return RecordsOf(table);
         }},
    };
    const struct {
        const char* pszWhat;
        off_t offset;
        size_t length;
    } damages[] = {
        {"its head overwritten", 0, 256},
        {"its last commit overwritten", 48, 8},
    };
    for (const auto& form : forms)
        for (const auto& damage : damages)
            for (const bool bThere : {true, false}) {
                SCOPED_TRACE(std::string(form.pszWhat) + ", " + damage.pszWhat +
                             (bThere ? ", the key there" : ", a new key"));
                TempDir dir;
                const std::string name = dir.File("t");
                int iMade = 0, iUpdated = 0, iHeld = 0;
                std::vector<std::string> before, after;
                {
                    QuietStdout quiet;
                    testing::internal::CaptureStderr();
                    iMade = form.update(name, true, "kept");
                    before = form.records(name);
                    {
                        // The file is held open while its table is damaged.
                        DB_CTree holder;
                        iHeld = holder.Open(name.c_str());
                        OverwriteHead(name + ".dat-lock", damage.offset, damage.length);
                        iUpdated = form.update(name, bThere, "changed");
                    }
                    after = form.records(name);
                    testing::internal::GetCapturedStderr();
                }
                ASSERT_EQ(iMade, k_iDbOk);
                ASSERT_EQ(iHeld, k_iDbOk);
                EXPECT_EQ(before.size(), 1u);
                EXPECT_EQ(iUpdated, k_iDbReadFailed);
                EXPECT_EQ(after, before);
            }
}

}  // namespace
