// The writer of the crash-state test, and its look at a state's indexes.
//
//   crash_writer write MARKS COUNT
// makes the record database under $VEK_ROOT (or opens it) and changes it
// COUNT times through the shared table, as difrec does: new keys, keys
// written again and keys deleted, a deleted key written anew later. It says
// in the marks file what it has done, with one plain write() a line:
//   open                  the database is made and open
//   done KEY TYPE VALUE   the write of KEY's new VALUE, of TYPE, has returned
//   deleted KEY TYPE      the deletion of KEY, a record of TYPE, has returned
// Each value names its key and the key's version ("k007@v3" over and over),
// so a value read after a cut shows whose it is. One key in four is an
// interest-list record (TYPE -1), whose value the database indexes too, and
// one in four is one on every other version (its value entry comes and goes
// as it is written again).
//
//   crash_writer check COUNT
// looks at the record database through the kit's calls: every entry of the
// key index leads to a record of its key, every entry of the value index to
// an interest-list record of its value, every interest-list record has its
// value entry, and every record is reached by its key. A record's position is
// never reused: COUNT changes put records at positions 2 to COUNT + 1 at the
// most, each of which is read. Prints each fault, one a line, and exits 1
// when there were any (2 when the database does not open).
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/RecordTypes.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The keys written first, all new; after them every third change is a new
// key and every fifth (of the others) a deletion.
constexpr int k_iFirstKeys = 40;

class Marks {
public:
    explicit Marks(const char* pszPath) : m_fd(open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~Marks()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Marks(const Marks&) = delete;
    Marks& operator=(const Marks&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Say(const std::string& line) const
    {
        const std::string text = line + "\n";
        return write(m_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int m_fd;
};

struct Key {
    int iVersion = 0;
    bool bLive = false;
};

std::string KeyName(int iKey)
{
    char acKey[16];
    std::snprintf(acKey, sizeof acKey, "k%03d", iKey);
    return acKey;
}

int16_t TypeOf(int iKey, int iVersion)
{
    const bool bListed = iKey % 4 == 3 || (iKey % 4 == 1 && iVersion % 2 == 1);
    return static_cast<int16_t>(bListed ? -1 : 0);
}

// The key's name and version, repeated to a length that varies from write
// to write (records of many sizes split and merge the file's pages).
std::string Value(const std::string& key, int iVersion, int iStep)
{
    const std::string tag = key + "@v" + std::to_string(iVersion);
    const size_t length = 40 + static_cast<size_t>(iStep * 53 % 900);
    std::string value = tag;
    while (value.size() + 1 + tag.size() <= length)
        value += "." + tag;
    return value;
}

DIF Record(const std::string& key, const std::string& value, int16_t iType)
{
    DIF record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.szProductID, key.data(), key.size());
    std::memcpy(record.szData, value.data(), value.size());
    record.iDataType = iType;
    return record;
}

// The first live key from iFrom on, round the keys; -1 when none is live.
int LiveKeyFrom(const std::vector<Key>& keys, int iFrom)
{
    const int iCount = static_cast<int>(keys.size());
    for (int i = 0; i < iCount; ++i) {
        const int iKey = (iFrom + i) % iCount;
        if (keys[static_cast<size_t>(iKey)].bLive)
            return iKey;
    }
    return -1;
}

int Write(const char* pszMarks, int iCount)
{
    const Marks marks(pszMarks);
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    if (!marks.IsOpen() || !table || table->Error() != k_iDbOk || !marks.Say("open")) {
        std::fprintf(stderr, "crash_writer: cannot open the marks or the record database\n");
        return 1;
    }
    std::vector<Key> keys;
    for (int iStep = 0; iStep < iCount; ++iStep) {
        const bool bNew = iStep < k_iFirstKeys || iStep % 3 == 0;
        const int iDelete = !bNew && iStep % 5 == 4 ? LiveKeyFrom(keys, iStep * 37) : -1;
        const int iKey = bNew           ? static_cast<int>(keys.size())
                         : iDelete >= 0 ? iDelete
                                        : iStep * 37 % static_cast<int>(keys.size());
        if (bNew)
            keys.emplace_back();
        Key& state = keys[static_cast<size_t>(iKey)];
        const std::string key = KeyName(iKey);
        int iCode = k_iDbOk;
        std::string mark;
        if (iDelete >= 0) {
            iCode = table->Delete(key.c_str());
            mark = "deleted " + key + " " + std::to_string(TypeOf(iKey, state.iVersion));
            state.bLive = false;
        } else {
            // A deleted key written again is a new record under the key.
            const int16_t iType = TypeOf(iKey, ++state.iVersion);
            const std::string value = Value(key, state.iVersion, iStep);
            iCode = table->Update(key.c_str(), Record(key, value, iType));
            mark = "done " + key + " " + std::to_string(iType) + " " + value;
            state.bLive = true;
        }
        if (iCode != k_iDbOk) {
            std::fprintf(stderr, "crash_writer: cannot %s %s (%d)\n", iDelete >= 0 ? "delete" : "write", key.c_str(),
                         iCode);
            return 1;
        }
        if (!marks.Say(mark)) {
            std::fprintf(stderr, "crash_writer: cannot write the marks\n");
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The look at the indexes

// The kit's file numbers of the record database's parts.
constexpr FILNO k_Data = 0;
constexpr FILNO k_Keys = 1;
constexpr FILNO k_Values = 2;

using Bytes = std::vector<unsigned char>;

// An index's key for a text: its first iLength bytes, zero-padded.
Bytes IndexKey(const char* psz, size_t maxLength, int iLength)
{
    Bytes key(static_cast<size_t>(iLength), 0);
    std::memcpy(key.data(), psz, std::min(strnlen(psz, maxLength), key.size()));
    return key;
}

// A text of at most max bytes, up to its first zero.
std::string Text(const void* pv, size_t max)
{
    const char* psz = static_cast<const char*>(pv);
    return std::string(psz, strnlen(psz, max));
}

// An index key as shown in a fault.
std::string Shown(const Bytes& key) { return Text(key.data(), key.size()).substr(0, 40); }

class Look {
public:
    int Faults() const { return m_iFaults; }
    void Fault(const std::string& text)
    {
        ++m_iFaults;
        std::printf("%s\n", text.c_str());
    }

    // Walks an index from its first entry: each entry's key and position to
    // visit; a walk the store stopped is a fault.
    template <typename Visit>
    long Walk(FILNO index, const char* pszName, Visit visit)
    {
        const int iLength = GETFIL(index, 1);
        Bytes key(static_cast<size_t>(iLength));
        long lEntries = 0;
        for (RECPOS pos = FRSKEY(index, key.data(), iLength); pos != 0; pos = NXTKEY(index, key.data(), iLength)) {
            ++lEntries;
            visit(key, pos);
        }
        if (uerr_cod != ISAM_KEY_NOT_FOUND)
            Fault(std::string("the walk of the ") + pszName + " stopped with error " + std::to_string(uerr_cod));
        return lEntries;
    }

    // The record at pos; false after a fault.
    bool Read(RECPOS pos, const Bytes& key, const char* pszIndex, DIF& record)
    {
        unsigned char stored[sizeof(DIF)] = {};
        if (RDVREC(k_Data, pos, stored, sizeof stored) != 0) {
            Fault(std::string("the ") + pszIndex + " entry " + Shown(key) + " leads to position " +
                  std::to_string(pos) + ", which holds no record (error " + std::to_string(uerr_cod) + ")");
            return false;
        }
        std::memcpy(record.szProductID, stored, sizeof record.szProductID);
        record.iDataType = static_cast<int16_t>(byteorder::GetBe16(stored + k_iDifDataTypeOffset));
        std::memcpy(record.szData, stored + k_iDifDataOffset, sizeof record.szData);
        return true;
    }

private:
    int m_iFaults = 0;
};

// Whether the value index holds the entry of value key at pos.
bool HasValueEntry(const Bytes& value, RECPOS pos)
{
    Bytes found(value.size());
    const int iLength = static_cast<int>(value.size());
    for (RECPOS at = GTEKEY(k_Values, value.data(), found.data(), iLength); at != 0 && found == value;
         at = NXTKEY(k_Values, found.data(), iLength)) {
        if (at == pos)
            return true;
    }
    return false;
}

int Check(long lCount)
{
    std::string leaf;
    const vek::UniqueFd folder(vek::OpenParentFolder(vek::FixedPath(k_szDifDatabase), leaf));
    if (!folder.valid() || INTREE(10, 8, 8) != 0 || OPNFIL(k_Data, folder.get(), (leaf + ".dat").c_str(), 1) != 0 ||
        OPNFIL(k_Keys, folder.get(), (leaf + ".idx").c_str(), 1) != 0 ||
        OPNFIL(k_Values, folder.get(), (leaf + ".idx2").c_str(), 1) != 0) {
        std::fprintf(stderr, "crash_writer: cannot open the record database (error %d)\n", uerr_cod);
        return 2;
    }
    Look look;
    const int iValueLength = GETFIL(k_Values, 1);
    std::vector<std::pair<RECPOS, Bytes>> listed;
    std::set<RECPOS> keyed;
    const long lKeys = look.Walk(k_Keys, "key index", [&](const Bytes& key, RECPOS pos) {
        DIF record{};
        if (!look.Read(pos, key, "key index", record))
            return;
        keyed.insert(pos);
        if (IndexKey(record.szProductID, sizeof record.szProductID, static_cast<int>(key.size())) != key)
            look.Fault("the key index entry " + Shown(key) + " leads to the record of " +
                       Text(record.szProductID, sizeof record.szProductID));
        if (record.iDataType < 0)
            listed.emplace_back(pos, IndexKey(record.szData, sizeof record.szData, iValueLength));
    });
    const long lValues = look.Walk(k_Values, "value index", [&](const Bytes& key, RECPOS pos) {
        DIF record{};
        if (!look.Read(pos, key, "value index", record))
            return;
        if (record.iDataType >= 0 || IndexKey(record.szData, sizeof record.szData, iValueLength) != key)
            look.Fault("the value index entry " + Shown(key) + " leads to a record of type " +
                       std::to_string(record.iDataType) + " and value " + Text(record.szData, 40));
    });
    for (const auto& [pos, value] : listed) {
        if (!HasValueEntry(value, pos))
            look.Fault("the interest-list record at position " + std::to_string(pos) + " of value " + Shown(value) +
                       " has no value index entry");
    }
    long lRecords = 0;
    for (RECPOS pos = 2; pos <= lCount + 1; ++pos) {
        unsigned char stored[sizeof(DIF)];
        if (RDVREC(k_Data, pos, stored, sizeof stored) != 0) {
            if (uerr_cod != ISAM_NO_RECORD)
                look.Fault("the read of position " + std::to_string(pos) + " failed with error " +
                           std::to_string(uerr_cod));
            continue;
        }
        ++lRecords;
        if (keyed.count(pos) == 0)
            look.Fault("the record at position " + std::to_string(pos) + " of " +
                       Text(stored, sizeof(DIF::szProductID)) + " is reached by no key");
    }
    std::printf("%ld records, %ld key index entries, %ld value index entries, %zu interest-list records\n", lRecords,
                lKeys, lValues, listed.size());
    STPUSR();
    return look.Faults() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const int iCount = command == "write" && argc == 4 ? std::atoi(argv[3]) : 0;
    if (command == "write" && iCount > 0)
        return Write(argv[2], iCount);
    const long lCount = command == "check" && argc == 3 ? std::atol(argv[2]) : 0;
    if (command == "check" && lCount > 0)
        return Check(lCount);
    std::fprintf(stderr, "usage: crash_writer write MARKS COUNT\n       crash_writer check COUNT\n");
    return 2;
}
