#include "foundation/db/DB_CTree.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/db/RecordFileLock.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/WriteGroup.h"
#include "foundation/log/Console.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/IsamKit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int DB_CTree::m_iReferenceCount = 0;

namespace {

constexpr int k_iCreateMode = 5;  // shared, variable-length records
constexpr int k_iSharedMode = 1;
constexpr int k_iWildResultSize = 16;
constexpr int k_iWildPartMax = 63;

// The files of a record file: its data file, which holds its indexes too,
// and the index files an earlier layout kept beside it, removed with it.
const char* const k_aszSuffixes[] = {".dat", ".idx", ".idx2"};

// A new record file is made under its name with this added, then renamed.
const char k_szScratch[] = ".new";

// Removes the files of a record file named N + ending (".new" for the
// scratch names of a creation), the data file first.
void RemoveFilesOf(const RecordFolder& folder, const std::string& ending)
{
    for (const char* pszSuffix : k_aszSuffixes)
        folder.Remove(ending + pszSuffix);
}

// The data file is the record file: a new one is renamed into place whole.
bool RecordFileExists(const RecordFolder& folder) { return folder.Has(".dat"); }

// The folder a record file's files lie in, open while the kit makes or
// opens them, and the name they share there. The record file's name is the
// program's own, made from the unit's fixed paths.
class KitFolder {
public:
    explicit KitFolder(const std::string& base);
    int get() const { return m_folder.get(); }
    // The name of one of the files in the folder.
    std::string Leaf(const std::string& suffix) const { return m_leaf + suffix; }

private:
    // The leaf first: the folder's opening fills it in.
    std::string m_leaf;
    vek::UniqueFd m_folder;
};

KitFolder::KitFolder(const std::string& base) : m_folder(vek::OpenParentFolder(vek::OwnFilePath(base), m_leaf)) {}

void PutNumericKey(unsigned char* p, uint32_t bits) { byteorder::PutBe32(p, bits); }

uint32_t FloatBits(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Runs one operation of a record file (a record with its keys, a rewrite
// with its value entry, a find with the write that follows it) as one
// transaction of the kit: its record and index entries change together or
// not at all, and what the find found stays so until the write. A commit
// that fails gives iFailed.
template <typename Fn>
int AsOneOperation(int iFailed, Fn fn)
{
    LKISAM(2);
    const int iResult = fn();
    return LKISAM(0) == 0 ? iResult : iFailed;
}

// An update's second step after its find: the record found is rewritten, a
// key not found is appended; a find the store refused is no answer of "no
// such key", and nothing is written.
template <typename Rewrite, typename Append>
int AfterFind(int iFound, Rewrite rewrite, Append append)
{
    if (iFound == k_iDbOk)
        return rewrite();
    return iFound == k_iDbNotFound ? append() : iFound;
}

int16_t StoredDifType(const unsigned char* pStored)
{
    return static_cast<int16_t>(byteorder::GetBe16(pStored + k_iDifDataTypeOffset));
}

const char* StoredDifValue(const unsigned char* pStored)
{
    return reinterpret_cast<const char*>(pStored + k_iDifDataOffset);
}

}  // namespace

void TranslateKey(void* pvDest, const void* pvSrc, int iDestSize, int iSrcSize)
{
    if (pvDest == nullptr || iDestSize <= 0)
        return;
    std::memset(pvDest, 0, static_cast<size_t>(iDestSize));
    if (pvSrc != nullptr && iSrcSize > 0)
        std::memcpy(pvDest, pvSrc, static_cast<size_t>(std::min(iSrcSize, iDestSize)));
}

// ---------------------------------------------------------------------------
// Construction

DB_CTree::DB_CTree()
{
    if (m_iReferenceCount++ == 0)
        m_iLastError = INTREE(m_MaxBuffers, m_MaxFiles, m_MaxSectors) != 0 ? k_iDbNoKit : k_iDbOk;
}

DB_CTree::DB_CTree(const char* /*pszDatabaseName*/) : DB_CTree() {}

DB_CTree::DB_CTree(const char* /*pszDatabaseName*/, int /*iKeyType*/, int iKeyLength, int iDataLength) : DB_CTree()
{
    m_KeyLength = static_cast<short>(iKeyLength);
    m_DataLength = static_cast<short>(iDataLength);
}

DB_CTree::~DB_CTree()
{
    // The files are closed here so that a process making and dropping
    // tables never runs out of the kit's file numbers.
    Close();
    if (--m_iReferenceCount == 0)
        STPUSR();
    m_iLastError = 0;
}

std::string DB_CTree::_ValueIndexName(const char* name, const KeyListStruct* list) const
{
    char szName[4096];
    std::snprintf(szName, sizeof szName, "%s.idx%d", name, list->iNumberOfKeys + 1);
    return szName;
}

// ---------------------------------------------------------------------------
// Files

int DB_CTree::Create(const char* name, const int iKeyType, const int iKeyLength, const int iDataLength)
{
    return Create(nullptr, name, iKeyType, iKeyLength, iDataLength);
}

int DB_CTree::Create(KeyListStruct* list, const char* name, const int iKeyType, const int iKeyLength,
                     const int iDataLength)
{
    if (name == nullptr)
        return m_iLastError = k_iDbFileError;
    const RecordFolder folder(name);
    RecordFileLock lock(folder);
    return m_iLastError = _CreateFiles(folder, list, name, iKeyType, iKeyLength, iDataLength);
}

int DB_CTree::Open(const char* name) { return Open(nullptr, name); }

// An open takes no lock: a record file comes into place whole, by a rename,
// and an opener holds up no other opener and no maker.
int DB_CTree::Open(KeyListStruct* list, const char* name)
{
    if (name == nullptr)
        return m_iLastError = k_iDbFileError;
    return m_iLastError = _OpenFiles(list, name);
}

int DB_CTree::OpenOrCreate(KeyListStruct* list, const char* name, int iKeyType, int iKeyLength, int iDataLength)
{
    if (name == nullptr)
        return m_iLastError = k_iDbFileError;
    const RecordFolder folder(name);
    if (RecordFileExists(folder))
        return m_iLastError = _OpenFiles(list, name);
    // The making is one step among the processes: the first makes it, the
    // others open what it made.
    RecordFileLock lock(folder);
    m_iLastError = RecordFileExists(folder) ? _OpenFiles(list, name)
                                            : _CreateFiles(folder, list, name, iKeyType, iKeyLength, iDataLength);
    return m_iLastError;
}

int DB_CTree::_CreateFiles(const RecordFolder& folder, KeyListStruct* list, const char* name, int iKeyType,
                           int iKeyLength, int iDataLength)
{
    m_DataLength = static_cast<short>(iDataLength);
    int iKitKeyLength = iKeyLength;
    int iKitKeyType = 0;
    if (iKeyType == 1) {
        iKitKeyLength = 16;
        iKitKeyType = 9;
    } else if (iKeyType == 2 || iKeyType == 3) {
        iKitKeyLength = 16;
        iKitKeyType = 8;
    }

    const std::string base(name);
    m_strDatabaseName = base;
    _RemoveFiles(folder);  // creation always starts from nothing (and forgets the name)

    // The record file (its data file and indexes in one file) is made under
    // a scratch name, closed and renamed into place: whatever process dies on
    // the way, the record file is there whole or not at all.
    const std::string scratch = base + k_szScratch;
    int iResult = _MakeFiles(list, base, scratch, iKitKeyLength, iKitKeyType);
    Close();
    if (iResult == k_iDbOk && !folder.Rename(std::string(k_szScratch) + ".dat", ".dat")) {
        vek::ConsoleOut("DB_CTree::Create() Error #%d in RenameFile(\"%s\")\n", errno, (base + ".dat").c_str());
        iResult = k_iDbFileError;
    }
    RemoveFilesOf(folder, k_szScratch);
    if (iResult != k_iDbOk)
        return iResult;
    iResult = _OpenFiles(list, name);
    m_KeyLength = static_cast<short>(iKeyLength);
    m_strDatabaseName.clear();
    return iResult;
}

int DB_CTree::_MakeFiles(KeyListStruct* list, const std::string& base, const std::string& scratch, int iKitKeyLength,
                         int iKitKeyType)
{
    const KitFolder folder(scratch);
    m_DB = AVLFILNUM(1);
    int e = CREDAT(m_DB, folder.get(), folder.Leaf(".dat").c_str(), m_DataLength, m_ExtendSize, k_iCreateMode);
    if (e != 0) {
        vek::ConsoleOut("DB_CTree::Create() Error #%d in CreateDataFile(\"%s.dat\")\n", e, base.c_str());
        m_DB = -1;
        return k_iDbFileError;
    }
    m_IDX = AVLFILNUM(1);
    if (list == nullptr)
        vek::ConsoleOut("DB_CTree::Create(): Index File Number m_IDX: %d\n", m_IDX);
    e = CREIDX(m_IDX, folder.get(), folder.Leaf(".idx").c_str(), iKitKeyLength, iKitKeyType, 1, 0, m_ExtendSize,
               k_iSharedMode);
    if (e != 0) {
        vek::ConsoleOut("DB_CTree::Create() Error #%d in CreateIndexFile(\"%s.idx\")\n", e, base.c_str());
        m_IDX = -1;
        return k_iDbFileError;
    }
    if (list != nullptr) {
        m_IDX2 = AVLFILNUM(1);
        vek::ConsoleOut("DB_CTree::Create(): Index File No2: %d\n", m_IDX2);
        e = CREIDX(m_IDX2, folder.get(), folder.Leaf(_ValueIndexName("", list)).c_str(), iKitKeyLength, iKitKeyType, 1,
                   0, m_ExtendSize, k_iSharedMode);
        if (e != 0) {
            vek::ConsoleOut("DB_CTree::Create() Error #%d in CreateIndexFile(\"%s\")\n", e,
                            _ValueIndexName(base.c_str(), list).c_str());
            m_IDX2 = -1;
            return k_iDbFileError;
        }
    }
    return k_iDbOk;
}

int DB_CTree::_OpenFiles(KeyListStruct* list, const char* name)
{
    m_strDatabaseName = name;
    const KitFolder folder(name);

    m_DB = AVLFILNUM(1);
    int e = OPNFIL(m_DB, folder.get(), folder.Leaf(".dat").c_str(), k_iSharedMode);
    if (e != 0) {
        vek::ConsoleOut("DB_CTree::Open() Error #%d in OpenCtFile( m_DB )\n", e);
        m_DB = -1;
        return k_iDbFileError;
    }
    m_IDX = AVLFILNUM(1);
    e = OPNFIL(m_IDX, folder.get(), folder.Leaf(".idx").c_str(), k_iSharedMode);
    if (e != 0) {
        vek::ConsoleOut("DB_CTree::Open() Error #%d in OpenCtFile( m_IDX )\n", e);
        m_IDX = -1;
        Close();
        return k_iDbFileError;
    }
    m_KeyLength = static_cast<short>(GETFIL(m_IDX, 1));
    if (list != nullptr) {
        m_IDX2 = AVLFILNUM(1);
        e = OPNFIL(m_IDX2, folder.get(), folder.Leaf(_ValueIndexName("", list)).c_str(), k_iSharedMode);
        if (e != 0) {
            vek::ConsoleOut("DB_CTree::Open() Error #%d in OpenCtFile( m_IDX2 )\n", e);
            m_IDX2 = -1;
            Close();
            return k_iDbFileError;
        }
        m_KeyLength = static_cast<short>(GETFIL(m_IDX2, 1));
    }
    return k_iDbOk;
}

int DB_CTree::Close()
{
    struct {
        short* pFile;
        const char* pszName;
    } files[] = {{&m_IDX, "m_IDX"}, {&m_IDX2, "m_IDX2"}, {&m_DB, "m_DB"}};
    for (auto& f : files) {
        if (*f.pFile < 0)
            continue;
        const int e = CLSFIL(*f.pFile, 0);
        if (e != 0)
            vek::ConsoleOut("DB_CTree::Close() Error #%d in CloseCtFile( %s )\n", e, f.pszName);
        *f.pFile = -1;
    }
    return k_iDbOk;
}

int DB_CTree::Remove()
{
    if (m_strDatabaseName.empty()) {
        Close();
        return k_iDbOk;
    }
    const RecordFolder folder(m_strDatabaseName);
    RecordFileLock lock(folder);
    _RemoveFiles(folder);
    lock.RemoveFile();
    return k_iDbOk;
}

void DB_CTree::_RemoveFiles(const RecordFolder& folder)
{
    Close();
    if (m_strDatabaseName.empty())
        return;
    RemoveFilesOf(folder, "");
    RemoveFilesOf(folder, k_szScratch);
    m_strDatabaseName.clear();
}

// ---------------------------------------------------------------------------
// Keys and finds

bool DB_CTree::_MakeTextKey(const char* key, KeyBuffer& buffer) const
{
    if (key == nullptr || m_KeyLength <= 0 || m_KeyLength >= static_cast<int>(sizeof buffer.bytes))
        return false;
    TranslateKey(buffer.bytes, key, m_KeyLength + 1, static_cast<int>(strnlen(key, m_KeyLength)));
    return true;
}

bool DB_CTree::_MakeNumericKey(const void* pvValue, KeyBuffer& buffer) const
{
    if (m_KeyLength < 4 || m_KeyLength >= static_cast<int>(sizeof buffer.bytes))
        return false;
    TranslateKey(buffer.bytes, pvValue, m_KeyLength + 1, 4);
    return true;
}

int DB_CTree::_FindKey(const KeyBuffer& key, int iCompareLength, bool bExact)
{
    KeyBuffer found;
    m_lCurrentRecord = GTEKEY(m_IDX, key.bytes, found.bytes, m_KeyLength);
    // A store that refused the read (a damaged table of readers) found no
    // answer: it is not an answer of "no such key".
    if (m_lCurrentRecord == 0)
        return m_iLastError = uerr_cod == ISAM_STORE_FAILED ? k_iDbReadFailed : k_iDbNotFound;
    if (bExact && std::memcmp(found.bytes, key.bytes, static_cast<size_t>(iCompareLength)) != 0)
        return m_iLastError = k_iDbNotFound;
    return m_iLastError = k_iDbOk;
}

int DB_CTree::Find(const char* key)
{
    KeyBuffer buffer;
    if (!_MakeTextKey(key, buffer))
        return m_iLastError = k_iDbNotFound;
    return _FindKey(buffer, m_KeyLength, true);
}

int DB_CTree::FindGTE(const char* key)
{
    KeyBuffer buffer;
    if (!_MakeTextKey(key, buffer))
        return m_iLastError = k_iDbNotFound;
    return _FindKey(buffer, m_KeyLength, false);
}

int DB_CTree::Find(const float key)
{
    unsigned char bytes[4];
    PutNumericKey(bytes, FloatBits(key));
    KeyBuffer buffer;
    if (!_MakeNumericKey(bytes, buffer))
        return m_iLastError = k_iDbNotFound;
    return _FindKey(buffer, 4, true);
}

int DB_CTree::Find(const int key)
{
    unsigned char bytes[4];
    PutNumericKey(bytes, static_cast<uint32_t>(key));
    KeyBuffer buffer;
    if (!_MakeNumericKey(bytes, buffer))
        return m_iLastError = k_iDbNotFound;
    return _FindKey(buffer, 4, true);
}

int DB_CTree::Find(const long key) { return Find(static_cast<int>(key)); }

int DB_CTree::_Move(long (*move)(short, void*, int))
{
    KeyBuffer found;
    m_lCurrentRecord = move(m_IDX, found.bytes, m_KeyLength > 0 ? m_KeyLength : 1);
    // As a find: a store that refused the step (a damaged file) is no end
    // of the keys.
    if (m_lCurrentRecord == 0)
        return m_iLastError = uerr_cod == ISAM_STORE_FAILED ? k_iDbReadFailed : k_iDbNotFound;
    return m_iLastError = k_iDbOk;
}

int DB_CTree::Next() { return _Move(NXTKEY); }
int DB_CTree::Previous() { return _Move(PRVKEY); }
int DB_CTree::First() { return _Move(FRSKEY); }
int DB_CTree::Last() { return _Move(LSTKEY); }

// FindWild: among the interest-list records whose value equals pszKey, the
// first whose key matches the pattern; returns the characters under its run
// of '?' in a buffer that the next call overwrites.
char* DB_CTree::FindWild(char* pszKey, char* pszWildStr)
{
    static thread_local char szResult[k_iWildResultSize];
    if (pszKey == nullptr || pszWildStr == nullptr || m_IDX2 < 0) {
        m_iLastError = k_iDbNotFound;
        return nullptr;
    }
    const std::string pattern(pszWildStr);
    const std::string::size_type firstWild = pattern.find('?');
    const std::string prefix = pattern.substr(0, std::min<std::string::size_type>(firstWild, pattern.size()));
    std::string::size_type runEnd = firstWild == std::string::npos ? pattern.size() : firstWild;
    while (runEnd < pattern.size() && pattern[runEnd] == '?')
        ++runEnd;
    const size_t wildCount = runEnd - prefix.size();
    const std::string postfix = pattern.substr(runEnd);
    if (prefix.size() > k_iWildPartMax || postfix.size() > k_iWildPartMax) {
        m_iLastError = k_iDbNotFound;
        return nullptr;
    }

    KeyBuffer wanted;
    if (!_MakeTextKey(pszKey, wanted)) {
        m_iLastError = k_iDbNotFound;
        return nullptr;
    }
    KeyBuffer found;
    unsigned char record[sizeof(DIF)];
    m_lCurrentRecord = GTEKEY(m_IDX2, wanted.bytes, found.bytes, m_KeyLength);
    while (m_lCurrentRecord != 0 && std::memcmp(found.bytes, wanted.bytes, static_cast<size_t>(m_KeyLength)) == 0) {
        if (RDVREC(m_DB, m_lCurrentRecord, record, sizeof record) != 0) {
            vek::ConsoleOut("DB_Ctree::FindWild(): read failed ... for key: %s\n", pszKey);
            break;
        }
        // A record whose value has changed since it was indexed is passed over.
        const char* pszValue = StoredDifValue(record);
        const char* pszRecordKey = reinterpret_cast<const char*>(record);
        const size_t keyLength = strnlen(pszRecordKey, sizeof(DIF::szProductID));
        if (StoredDifType(record) < 0 && strncmp(pszValue, pszKey, sizeof(DIF::szData)) == 0 &&
            keyLength == pattern.size() && std::strncmp(pszRecordKey, prefix.c_str(), prefix.size()) == 0 &&
            std::strncmp(pszRecordKey + prefix.size() + wildCount, postfix.c_str(), postfix.size()) == 0) {
            const size_t n = std::min<size_t>(wildCount, k_iWildResultSize - 1);
            std::memcpy(szResult, pszRecordKey + prefix.size(), n);
            szResult[n] = '\0';
            return szResult;
        }
        m_lCurrentRecord = NXTKEY(m_IDX2, found.bytes, m_KeyLength);
    }
    m_iLastError = k_iDbNotFound;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reads and writes of the current record

int DB_CTree::Read(void* pvDatum, const int iDatumSize)
{
    if (m_lCurrentRecord <= 0 || RDVREC(m_DB, m_lCurrentRecord, pvDatum, iDatumSize) != 0)
        return m_iLastError = k_iDbReadFailed;
    return m_iLastError = k_iDbOk;
}

int DB_CTree::_ReadKeyThenRecord(void* pvKey, int iKeySize, void* pvDatum, int iDatumSize)
{
    if (pvKey == nullptr || iKeySize <= 0 || GETCURK(m_IDX, pvKey, std::min<int>(iKeySize, m_KeyLength)) == nullptr)
        return m_iLastError = k_iDbReadFailed;
    return Read(pvDatum, iDatumSize);
}

int DB_CTree::Read(char* pszKey, const int iKeySize, void* pvDatum, const int iDatumSize)
{
    if (pszKey != nullptr && iKeySize > 0)
        std::memset(pszKey, 0, static_cast<size_t>(iKeySize));
    // The key stays a terminated text within the caller's buffer.
    return _ReadKeyThenRecord(pszKey, iKeySize - 1, pvDatum, iDatumSize);
}

int DB_CTree::Read(float* pKey, void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    const int iResult = _ReadKeyThenRecord(bytes, sizeof bytes, pvDatum, iDatumSize);
    if (iResult == k_iDbOk && pKey != nullptr) {
        const uint32_t bits = byteorder::GetBe32(bytes);
        std::memcpy(pKey, &bits, sizeof *pKey);
    }
    return iResult;
}

int DB_CTree::Read(int* pKey, void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    const int iResult = _ReadKeyThenRecord(bytes, sizeof bytes, pvDatum, iDatumSize);
    if (iResult == k_iDbOk && pKey != nullptr)
        *pKey = static_cast<int>(byteorder::GetBe32(bytes));
    return iResult;
}

int DB_CTree::Read(long* pKey, void* pvDatum, const int iDatumSize)
{
    int iKey = 0;
    const int iResult = Read(&iKey, pvDatum, iDatumSize);
    if (iResult == k_iDbOk && pKey != nullptr)
        *pKey = iKey;
    return iResult;
}

int DB_CTree::Write(const void* pvDatum, const int iDatumSize)
{
    if (m_lCurrentRecord <= 0 || WRTVREC(m_DB, m_lCurrentRecord, pvDatum, iDatumSize) != 0) {
        LOKREC(m_DB, 0, m_lCurrentRecord);
        return m_iLastError = k_iDbNotFound;
    }
    return m_iLastError = k_iDbOk;
}

int DB_CTree::Write(const char* /*pszKey*/, const int /*iKeyLength*/, const void* pvDatum, const int iDatumSize)
{
    return Write(pvDatum, iDatumSize);
}

int DB_CTree::Write(const float, const void*, const int) { return 0; }
int DB_CTree::Write(const int, const void*, const int) { return 0; }
int DB_CTree::Write(const long, const void*, const int) { return 0; }

// ---------------------------------------------------------------------------
// Appends and updates

int DB_CTree::_AppendKey(const KeyBuffer& key, const void* pvDatum, int iDatumSize)
{
    // The record is committed whole before its key.
    m_lCurrentRecord = ADDVREC(m_DB, pvDatum, iDatumSize);
    if (m_lCurrentRecord == 0)
        return m_iLastError = k_iDbNotFound;
    if (ADDKEY(m_IDX, key.bytes, m_lCurrentRecord, 0) != 0) {
        RETREC(m_DB, m_lCurrentRecord);
        LOKREC(m_DB, 0, m_lCurrentRecord);
        return m_iLastError = k_iDbNotFound;
    }
    return m_iLastError = k_iDbOk;
}

int DB_CTree::Append(const char* key, const void* pvDatum, const int iDatumSize)
{
    KeyBuffer buffer;
    if (!_MakeTextKey(key, buffer))
        return m_iLastError = k_iDbNotFound;
    return m_iLastError = AsOneOperation(k_iDbNotFound, [&] { return _AppendKey(buffer, pvDatum, iDatumSize); });
}

int DB_CTree::Append(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError =
               AsOneOperation(k_iDbNotFound, [&] { return _AppendDif(iForDifOnly, key, pvDatum, iDatumSize); });
}

int DB_CTree::_AppendDif(int iForDifOnly, const char* key, const void* pvDatum, int iDatumSize)
{
    KeyBuffer buffer;
    if (!_MakeTextKey(key, buffer) || pvDatum == nullptr || iDatumSize < static_cast<int>(sizeof(DIF)))
        return m_iLastError = k_iDbNotFound;
    if (_AppendKey(buffer, pvDatum, iDatumSize) != k_iDbOk)
        return m_iLastError;

    const unsigned char* pStored = static_cast<const unsigned char*>(pvDatum);
    const int16_t iDataType = StoredDifType(pStored);
    if (iDataType < 0) {
        vek::ConsoleOut("An Interest list item iDataType: %d\n", iDataType);
        KeyBuffer value;
        if (!_MakeTextKey(StoredDifValue(pStored), value) || ADDKEY(m_IDX2, value.bytes, m_lCurrentRecord, 0) != 0) {
            DELCHK(m_IDX, buffer.bytes, m_lCurrentRecord);
            RETREC(m_DB, m_lCurrentRecord);
            LOKREC(m_DB, 0, m_lCurrentRecord);
            vek::ConsoleOut("DB_CTree::Append() Failed to Append 2nd Index file. %d\n", iForDifOnly);
            return m_iLastError = k_iDbNotFound;
        }
    }
    vek::ConsoleOut("DIF Append.. \n");
    return m_iLastError = k_iDbOk;
}

int DB_CTree::_AppendNumeric(const void* pvValue, const void* pvDatum, int iDatumSize)
{
    KeyBuffer buffer;
    if (!_MakeNumericKey(pvValue, buffer))
        return m_iLastError = k_iDbNotFound;
    return m_iLastError = AsOneOperation(k_iDbNotFound, [&] { return _AppendKey(buffer, pvDatum, iDatumSize); });
}

int DB_CTree::Append(const float key, const void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    PutNumericKey(bytes, FloatBits(key));
    return _AppendNumeric(bytes, pvDatum, iDatumSize);
}

int DB_CTree::Append(const int key, const void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    PutNumericKey(bytes, static_cast<uint32_t>(key));
    return _AppendNumeric(bytes, pvDatum, iDatumSize);
}

int DB_CTree::Append(const long key, const void* pvDatum, const int iDatumSize)
{
    return Append(static_cast<int>(key), pvDatum, iDatumSize);
}

// A feed rewrites every record of a station, most of them unchanged: such a
// record is left as it is without waiting for the writers' turn (which a
// group of another process may hold for a quarter of a second). In a group
// of its own the thread keeps its turns, and the update's find costs no more
// than this one: nothing is looked at twice. The record is read one byte
// longer than the update would write it, so that a longer record shows.
template <typename Lookup>
bool DB_CTree::_AlreadyHolds(Lookup find, const void* pvDatum, int iDatumSize)
{
    return !WriteGroup::Open() && pvDatum != nullptr && iDatumSize > 0 && find() == k_iDbOk &&
           _CurrentHolds(pvDatum, iDatumSize);
}

// A group's update of a record with what it holds writes nothing: not even
// the kit's write calls that would find nothing changed, each of which
// checks the table of readers with system calls (an unchanged hour's
// updates are thousands).
template <typename Rewrite>
int DB_CTree::_RewriteUnlessHeld(const void* pvDatum, int iDatumSize, Rewrite rewrite)
{
    return WriteGroup::Open() && _CurrentHolds(pvDatum, iDatumSize) ? k_iDbOk : rewrite();
}

bool DB_CTree::_CurrentHolds(const void* pvDatum, int iDatumSize)
{
    if (pvDatum == nullptr || iDatumSize <= 0)
        return false;
    m_heldRecord.assign(static_cast<size_t>(iDatumSize) + 1, 0);
    return RDVREC(m_DB, m_lCurrentRecord, m_heldRecord.data(), iDatumSize + 1) == 0 && m_heldRecord.back() == 0 &&
           std::memcmp(m_heldRecord.data(), pvDatum, static_cast<size_t>(iDatumSize)) == 0;
}

int DB_CTree::Update(const char* key, const void* pvDatum, const int iDatumSize)
{
    if (_AlreadyHolds([&] { return Find(key); }, pvDatum, iDatumSize))
        return m_iLastError = k_iDbOk;
    return m_iLastError = AsOneOperation(k_iDbNotFound, [&] {
               return AfterFind(
                   Find(key),
                   [&] { return _RewriteUnlessHeld(pvDatum, iDatumSize, [&] { return Write(pvDatum, iDatumSize); }); },
                   [&] { return Append(key, pvDatum, iDatumSize); });
           });
}

// Rewrites the current DIF record and keeps its value-index entry in step
// with its interest-list value, in the update's one transaction.
int DB_CTree::_RewriteDif(const void* pvDatum, int iDatumSize)
{
    if (m_IDX2 < 0 || iDatumSize < static_cast<int>(sizeof(DIF)))
        return Write(pvDatum, iDatumSize);
    unsigned char old[sizeof(DIF)];
    const long pos = m_lCurrentRecord;
    const unsigned char* pNew = static_cast<const unsigned char*>(pvDatum);
    KeyBuffer oldValue, newValue;
    const bool bOldIndexed = RDVREC(m_DB, pos, old, sizeof old) == 0 && StoredDifType(old) < 0 &&
                             _MakeTextKey(StoredDifValue(old), oldValue);
    const bool bNewIndexed = StoredDifType(pNew) < 0 && _MakeTextKey(StoredDifValue(pNew), newValue);
    if (bNewIndexed && ADDKEY(m_IDX2, newValue.bytes, pos, 0) != 0 && uerr_cod != ISAM_KEY_EXISTS)
        return m_iLastError = k_iDbNotFound;
    if (Write(pvDatum, iDatumSize) != k_iDbOk)
        return m_iLastError;
    if (bOldIndexed &&
        !(bNewIndexed && std::memcmp(oldValue.bytes, newValue.bytes, static_cast<size_t>(m_KeyLength)) == 0))
        DELCHK(m_IDX2, oldValue.bytes, pos);
    return m_iLastError;
}

int DB_CTree::Update(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize)
{
    if (_AlreadyHolds([&] { return Find(key); }, pvDatum, iDatumSize))
        return m_iLastError = k_iDbOk;
    return m_iLastError = AsOneOperation(k_iDbNotFound, [&] {
               return AfterFind(
                   Find(key),
                   [&] {
                       return _RewriteUnlessHeld(pvDatum, iDatumSize, [&] { return _RewriteDif(pvDatum, iDatumSize); });
                   },
                   [&] { return _AppendDif(iForDifOnly, key, pvDatum, iDatumSize); });
           });
}

template <typename Key>
int DB_CTree::_UpdateNumeric(Key key, const void* pvDatum, int iDatumSize)
{
    if (_AlreadyHolds([&] { return Find(key); }, pvDatum, iDatumSize))
        return m_iLastError = k_iDbOk;
    return m_iLastError = AsOneOperation(k_iDbNotFound, [&] {
               return AfterFind(
                   Find(key),
                   [&] { return _RewriteUnlessHeld(pvDatum, iDatumSize, [&] { return Write(pvDatum, iDatumSize); }); },
                   [&] { return Append(key, pvDatum, iDatumSize); });
           });
}

int DB_CTree::Update(const float key, const void* pvDatum, const int iDatumSize)
{
    return _UpdateNumeric(key, pvDatum, iDatumSize);
}

int DB_CTree::Update(const int key, const void* pvDatum, const int iDatumSize)
{
    return _UpdateNumeric(key, pvDatum, iDatumSize);
}

int DB_CTree::Update(const long key, const void* pvDatum, const int iDatumSize)
{
    return _UpdateNumeric(key, pvDatum, iDatumSize);
}

// ---------------------------------------------------------------------------
// Deletes

int DB_CTree::Delete()
{
    LKISAM(2);
    SETCURI(m_DB, m_lCurrentRecord);
    int s = DELVREC(m_DB);
    const int iFreed = LKISAM(0);
    s = s != 0 ? s : iFreed;
    if (s != 0) {
        vek::ConsoleOut("DB_CTree::Delete() Status = %d Error #%d in DeleteVRecord()\n", s, uerr_cod);
        return m_iLastError = k_iDbNotFound;
    }
    return m_iLastError = k_iDbOk;
}

int DB_CTree::Delete(const char* key) { return _DeleteKeyed(key, false); }

int DB_CTree::Delete(const KeyListStruct* list, const char* key)
{
    if (list == nullptr)
        vek::ConsoleOut("DB_CTree::Delete(): Bad Key list.\n");
    return _DeleteKeyed(key, true);
}

int DB_CTree::_DeleteKeyed(const char* key, bool bListForm)
{
    if (key == nullptr) {
        vek::ConsoleOut("DB_CTree::Delete(): Bad Key\n");
        return k_iDbFileError;
    }
    // A commit that fails passes the kit's error through.
    return m_iLastError = AsOneOperation(ISAM_STORE_FAILED, [&] { return _DeleteRecordOf(key, bListForm); });
}

int DB_CTree::_DeleteRecordOf(const char* key, bool bListForm)
{
    KeyBuffer wanted, found;
    m_iLastError = k_iDbNotFound;
    if (!_MakeTextKey(key, wanted))
        return m_iLastError;
    m_lCurrentRecord = GTEKEY(m_IDX, wanted.bytes, found.bytes, m_KeyLength);
    if (m_lCurrentRecord == 0) {
        vek::ConsoleOut("DB_CTree::Delete(): 2. GetGTEKey() failed for key: %s\n", key);
        return m_iLastError;
    }
    if (std::memcmp(found.bytes, wanted.bytes, static_cast<size_t>(m_KeyLength)) != 0) {
        vek::ConsoleOut("DB_CTree::Delete(): 1. GetGTEKey() failed for key: %s\n", key);
        return m_iLastError;
    }
    unsigned char record[sizeof(DIF)];
    if (Read(record, sizeof record) != k_iDbOk) {
        vek::ConsoleOut("DB_CTree::Delete()-> Read() failed. \n");
        return m_iLastError = k_iDbNotFound;
    }
    const long pos = m_lCurrentRecord;
    const int e = DELCHK(m_IDX, wanted.bytes, pos);
    if (e != 0) {
        if (bListForm)
            vek::ConsoleOut("DB_CTree::Delete(): Failed to remove key in index #1 file for key: %.64s\n",
                            reinterpret_cast<const char*>(record));
        else
            vek::ConsoleOut("DB_CTree::Delete(): Failed to remove key in index file for key: %s DBError:%d\n", key, e);
        return m_iLastError = e;
    }
    if (m_IDX2 >= 0 && StoredDifType(record) < 0)
        _RemoveValueEntry(record, pos, bListForm);

    m_iLastError = RETVREC(m_DB, pos);
    m_lCurrentRecord = -1;
    return m_iLastError;
}

void DB_CTree::_RemoveValueEntry(const unsigned char* pStoredDif, long pos, bool bListForm)
{
    KeyBuffer value, found;
    if (!_MakeTextKey(StoredDifValue(pStoredDif), value))
        return;
    long entry = GTEKEY(m_IDX2, value.bytes, found.bytes, m_KeyLength);
    if (!bListForm)
        vek::ConsoleOut("An interest Item to delete. %ld\n", entry);
    while (entry != 0 && entry != pos && std::memcmp(found.bytes, value.bytes, static_cast<size_t>(m_KeyLength)) == 0)
        entry = NXTKEY(m_IDX2, found.bytes, m_KeyLength);
    if (entry == pos && DELCHK(m_IDX2, value.bytes, pos) != 0)
        vek::ConsoleOut("DB_CTree::Delete(): Failed to remove key in index2 file for key: %.2048s\n",
                        StoredDifValue(pStoredDif));
}

// ---------------------------------------------------------------------------
// Positions

int DB_CTree::Goto(const long pos)
{
    m_lCurrentRecord = pos;
    return k_iDbOk;
}

long DB_CTree::RecordNumber()
{
    m_iLastError = k_iDbOk;
    return m_lCurrentRecord;
}

long DB_CTree::RecordCount()
{
    m_iLastError = k_iDbOk;
    if (First() != k_iDbOk)
        return 0;
    long lCount = 1;
    while (Next() == k_iDbOk)
        ++lCount;
    return lCount;
}
