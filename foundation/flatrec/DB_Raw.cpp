/*
 * Reads and writes fixed-length records through positioned file access, with the numbers of the
 * header and of numeric keys stored big-endian. A public call rereads the header into m_Header,
 * hands the work to helpers whose names start with an underscore, and stores their result in
 * m_iLastError. Calls are tied together by m_CurrentRecord, a record number counted from 1: walks,
 * finds and Goto move it, while reads, writes in place and Delete act on it. A writer takes the
 * file lock before it rereads the header, since the record count and lengths it relies on must not
 * change under it.
 */
#include "foundation/flatrec/DB_Raw.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/db/RecordTypes.h"
#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace byteorder;

namespace {

// Octal mode: owner and group may read and write, others may read.
constexpr mode_t k_CreateMode = 0664;
// The two values written to a record's first byte. _IsLive compares with k_ucLive alone, so a flag
// byte other than 0 reads as deleted.
constexpr unsigned char k_ucLive = 0;
constexpr unsigned char k_ucDeleted = 1;

// A flat record file's path on disk: the record layer's callers name their
// files from the unit's fixed paths.
vek::DiskPath RecordFilePath(const char* pszName) { return vek::OwnFilePath(pszName); }

// The header keeps times in 32 unsigned bits, so a clock value below zero is stored as 0 instead
// of wrapping to a huge number.
uint32_t NowSeconds()
{
    const time_t now = vek::Now();
    return now < 0 ? 0 : static_cast<uint32_t>(now);
}

// Holds the file's write lock for one read-modify-write of a writer.
class WriteLock {
public:
    // Taking the lock can fail, for instance when no file is open, and a constructor cannot return
    // that. Callers must therefore ask Held() before they write, and the destructor unlocks only
    // what was really taken.
    explicit WriteLock(const RawFile& file) : m_file(file), m_bHeld(file.Lock()) {}
    ~WriteLock()
    {
        if (m_bHeld)
            m_file.Unlock();
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool Held() const { return m_bHeld; }

private:
    // Held by reference, so the RawFile must outlive the lock object.
    const RawFile& m_file;
    bool m_bHeld;
};

}  // namespace

// ---------------------------------------------------------------------------
// RawFile

bool RawFile::OpenExisting(const vek::DiskPath& file)
{
    // The descriptor of an earlier file is released first, as the assignment below would otherwise
    // lose it.
    Close();
    m_iFd = vek::OpenPlainFile(file, O_RDWR);
    return m_iFd >= 0;
}

bool RawFile::CreateEmpty(const vek::DiskPath& file)
{
    Close();
    m_iFd = vek::OpenOwnFile(file, O_RDWR | O_TRUNC, k_CreateMode);
    return m_iFd >= 0;
}

void RawFile::Close()
{
    if (m_iFd >= 0)
        close(m_iFd);
    // Back to -1, so a second Close does nothing and cannot close a descriptor number the system
    // has since given to another file.
    m_iFd = -1;
}

// pread may deliver fewer bytes than asked, so the loop continues from where it stopped until n
// bytes have arrived. A signal (EINTR) is retried; end of file (0) or another error gives false,
// and the buffer may then be partly filled. A request for 0 bytes succeeds without touching the
// file.
bool RawFile::ReadAt(int64_t lOffset, void* pv, size_t n) const
{
    auto* p = static_cast<unsigned char*>(pv);
    while (n > 0) {
        const ssize_t got = pread(m_iFd, p, n, static_cast<off_t>(lOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        lOffset += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Works like ReadAt, resuming after a short write. On failure the bytes already put stay in the
// file. Writing at an offset past the end extends the file, which is how appended records make it
// grow.
bool RawFile::WriteAt(int64_t lOffset, const void* pv, size_t n) const
{
    const auto* p = static_cast<const unsigned char*>(pv);
    while (n > 0) {
        const ssize_t put = pwrite(m_iFd, p, n, static_cast<off_t>(lOffset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        lOffset += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Blocks until the lock is granted, and waits again when a signal interrupts it. An flock lock
// belongs to the open file description, so two objects that each opened the same file exclude each
// other even within one process.
bool RawFile::Lock() const
{
    while (flock(m_iFd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void RawFile::Unlock() const { flock(m_iFd, LOCK_UN); }

// ---------------------------------------------------------------------------
// Construction

DB_Raw::DB_Raw() = default;

// A constructor has no result to return, so success or failure is found in m_iLastError.
DB_Raw::DB_Raw(const char* pszDatabaseName) { Open(pszDatabaseName); }

DB_Raw::DB_Raw(const char* pszDatabaseName, int iKeyType, int iKeyLength, int iDataLength)
{
    Create(pszDatabaseName, iKeyType, iKeyLength, iDataLength);
}

// The m_File member closes the descriptor in its own destructor.
DB_Raw::~DB_Raw() = default;

// Remove deletes the file this object created or opened, never one it
// failed on: the name is kept on success and forgotten on failure.
int DB_Raw::_Opened(int iResult, const char* name)
{
    m_pszDatabaseName.clear();
    if (iResult != k_iDbOk) {
        Close();
        // Close sets m_iLastError to k_iDbOk, so the failure code has to be stored after it. The
        // callers pass a null name only with a failure code, which is why the assignment below
        // does not meet one.
        return m_iLastError = iResult;
    }
    try {
        // Copying the name may run out of memory; that becomes a result code and the file is
        // closed again, because Remove could not work without the name.
        m_pszDatabaseName = name;
    } catch (const std::bad_alloc&) {
        Close();
        return m_iLastError = k_iDbNoMemory;
    }
    return m_iLastError = k_iDbOk;
}

bool DB_Raw::Exists(const char* name, const KeyListStruct* /*list*/)
{
    // The last path component is looked up relative to its opened parent folder. A folder that
    // cannot be opened gives false, just as a missing file does.
    if (name == nullptr)
        return false;
    std::string leaf;
    const vek::UniqueFd folder(vek::OpenParentFolder(RecordFilePath(name), leaf));
    struct stat st {};
    return folder.valid() && fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int DB_Raw::OpenOrCreate(KeyListStruct* list, const char* name, int iKeyType, int iKeyLength, int iDataLength)
{
    // Create empties what it finds, so it is reached only when nothing stands at the name. A file
    // that is there but has an unreadable header keeps Open's error and its contents.
    const int iResult = list != nullptr ? Open(list, name) : Open(name);
    if (iResult == k_iDbOk || name == nullptr || Exists(name, list))
        return iResult;
    return list != nullptr ? Create(list, name, iKeyType, iKeyLength, iDataLength)
                           : Create(name, iKeyType, iKeyLength, iDataLength);
}

// ---------------------------------------------------------------------------
// Header

int DB_Raw::_ReadHeader()
{
    unsigned char bytes[k_iHeaderLength];
    if (!m_bInitialized || !m_File.ReadAt(0, bytes, sizeof bytes))
        return k_iDbReadFailed;
    // Decoded into a local first, so a rejected header leaves m_Header as the last good read set
    // it. A stored count of 0xFFFFFFFF turns into -1 and is refused below. With a record length of
    // 11 the largest key length accepted is 10, which leaves no data bytes.
    header_t header;
    header.m_Signature = GetBe32(bytes);
    header.m_Version = GetBe16(bytes + 4);
    header.m_HeaderLength = GetBe16(bytes + 6);
    header.m_CreationTime = GetBe32(bytes + 8);
    header.m_UpdateTime = GetBe32(bytes + 12);
    header.m_RecordCount = static_cast<int32_t>(GetBe32(bytes + 16));
    header.m_RecordLength = static_cast<int32_t>(GetBe32(bytes + 20));
    header.m_KeyLength = static_cast<int32_t>(GetBe32(bytes + 24));
    // Lengths that cannot describe a record would send reads and writes
    // outside the records: such a header counts as unreadable.
    if (header.m_RecordCount < 0 || header.m_RecordLength < 1 || header.m_KeyLength < 0 ||
        header.m_KeyLength > header.m_RecordLength - 1)
        return k_iDbReadFailed;
    m_Header = header;
    return k_iDbOk;
}

// Writes out all of m_Header with a fresh update time, so m_Header must have been read under the
// same lock, or a stale count would replace the one in the file. Placing each field at its own
// offset keeps the 28 bytes independent of the host's byte order and of struct padding.
int DB_Raw::_WriteHeader()
{
    m_Header.m_UpdateTime = NowSeconds();
    unsigned char bytes[k_iHeaderLength];
    PutBe32(bytes, m_Header.m_Signature);
    PutBe16(bytes + 4, m_Header.m_Version);
    PutBe16(bytes + 6, m_Header.m_HeaderLength);
    PutBe32(bytes + 8, m_Header.m_CreationTime);
    PutBe32(bytes + 12, m_Header.m_UpdateTime);
    PutBe32(bytes + 16, static_cast<uint32_t>(m_Header.m_RecordCount));
    PutBe32(bytes + 20, static_cast<uint32_t>(m_Header.m_RecordLength));
    PutBe32(bytes + 24, static_cast<uint32_t>(m_Header.m_KeyLength));
    return m_File.WriteAt(0, bytes, sizeof bytes) ? k_iDbOk : k_iRawWriteFailed;
}

// ---------------------------------------------------------------------------
// Files

int DB_Raw::Create(const char* name, const int /*iKeyType*/, const int iKeyLength, const int iDataLength)
{
    Close();
    // The sum is taken in 64 bits, so two large lengths cannot overflow before the comparison.
    // Zero lengths are allowed: with both at 0 a record is just its flag byte.
    if (name == nullptr || iKeyLength < 0 || iDataLength < 0 ||
        static_cast<int64_t>(iKeyLength) + iDataLength + 1 > INT32_MAX)
        return _Opened(k_iDbFileError, name);
    const uint32_t now = NowSeconds();
    // The record count starts at 0. A key length of 20 and a data length of 100 give a record
    // length of 121. The key type is not stored, so the caller has to keep using the same kind of
    // key on the file.
    m_Header = header_t{k_ulSignature, k_uVersion, static_cast<uint16_t>(k_iHeaderLength), now,
                        now,           0,          iKeyLength + iDataLength + 1,           iKeyLength};
    if (!m_File.CreateEmpty(RecordFilePath(name)))
        return _Opened(k_iDbFileError, name);
    m_bInitialized = true;
    return _Opened(_WriteHeader() == k_iDbOk ? k_iDbOk : k_iRawWriteFailed, name);
}

int DB_Raw::Open(const char* name)
{
    Close();
    if (name == nullptr || !m_File.OpenExisting(RecordFilePath(name)))
        return _Opened(k_iDbFileError, name);
    // Must be set before _ReadHeader, which fails on an object that is not initialized. If the
    // header is then rejected, _Opened closes the file and clears the flag again.
    m_bInitialized = true;
    return _Opened(_ReadHeader() == k_iDbOk ? k_iDbOk : k_iDbReadFailed, name);
}

// A flat file has no indexes: the forms that take a key list are refused.
int DB_Raw::Create(KeyListStruct*, const char*, const int, const int, const int) { return m_iLastError = k_iDbRefused; }

// The refusal touches nothing but m_iLastError: a file already open stays open.
int DB_Raw::Open(KeyListStruct*, const char*) { return m_iLastError = k_iDbRefused; }

// Clearing m_bInitialized makes later operations fail in _ReadHeader. The database name is kept,
// so Remove still works after Close.
int DB_Raw::Close()
{
    m_File.Close();
    m_bInitialized = false;
    return m_iLastError = k_iDbOk;
}

int DB_Raw::Remove()
{
    // The file is closed before it is deleted. Without a name there is nothing to delete, and that
    // counts as success.
    Close();
    if (m_pszDatabaseName.empty())
        return m_iLastError = k_iDbOk;
    const int iResult = vek::RemoveFile(RecordFilePath(m_pszDatabaseName.c_str()));
    // errno is looked at directly after RemoveFile, before another call can change it. A file that
    // was already missing counts as removed.
    const bool bGone = iResult == 0 || errno == ENOENT;
    m_pszDatabaseName.clear();
    return m_iLastError = bGone ? k_iDbOk : k_iDbFileError;
}

// ---------------------------------------------------------------------------
// Keys

DB_Raw::KeyImage DB_Raw::_TextKey(const char* key)
{
    // Keeps the caller's pointer, not a copy, so the image is good only while the caller's text
    // is. A null text is accepted here and turned down in _Find, _WriteKeyed and _Append.
    KeyImage image{KeyImage::k_Text, key, {0, 0, 0, 0}};
    return image;
}

// Big-endian bytes: 258 becomes 00 00 01 02 and -1 becomes FF FF FF FF.
DB_Raw::KeyImage DB_Raw::_IntKey(int32_t value)
{
    KeyImage image{KeyImage::k_Int, nullptr, {0, 0, 0, 0}};
    PutBe32(image.bytes, static_cast<uint32_t>(value));
    return image;
}

// Takes over the bit pattern of the float instead of converting its value: 1.0f becomes 3F 80 00
// 00.
DB_Raw::KeyImage DB_Raw::_FloatKey(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    KeyImage image{KeyImage::k_Float, nullptr, {0, 0, 0, 0}};
    PutBe32(image.bytes, bits);
    return image;
}

// How many bytes of the key field the key fills: a text with its NUL, a
// number's 4 bytes; never more than the key length.
int DB_Raw::_KeyBytes(const KeyImage& key, size_t& n) const
{
    // With a key length of 4, "ab" gives 3 (two letters and the NUL), while "abcd" and "abcdef"
    // both give 4. strnlen stops at the key length, so a long text is not scanned to its end. The
    // result code is k_iDbOk on every path, which lets callers ignore it.
    const size_t keyLength = static_cast<size_t>(m_Header.m_KeyLength);
    if (key.eKind == KeyImage::k_Text)
        n = std::min(keyLength, strnlen(key.pszText, keyLength) + 1);
    else
        n = std::min<size_t>(keyLength, 4);
    return k_iDbOk;
}

// A text matches a stored key equal to it as far as the key field holds it
// (a text longer than the field is kept cut, so it is found cut); a number
// matches by value over the bytes the field holds.
bool DB_Raw::_KeyMatches(const KeyImage& key, const unsigned char* pField, size_t n) const
{
    if (key.eKind == KeyImage::k_Text) {
        // n comes from _KeyBytes for this same key. For "ab" in a field of 4, n is 3 and the third
        // stored byte must be NUL, so a stored "abc" does not match. A text that fills all n bytes
        // has no NUL to check. With a key length of 0, n is 0 and the first live record matches.
        const size_t textLength = strnlen(key.pszText, n);
        return std::memcmp(pField, key.pszText, textLength) == 0 && (textLength == n || pField[textLength] == '\0');
    }
    // A key field shorter than 4 bytes holds the high-order bytes of the number; the zeros set
    // here make the bytes it lacks equal on both sides.
    unsigned char stored[4] = {0, 0, 0, 0};
    unsigned char wanted[4] = {0, 0, 0, 0};
    std::memcpy(stored, pField, n);
    std::memcpy(wanted, key.bytes, n);
    if (key.eKind == KeyImage::k_Int)
        return std::memcmp(stored, wanted, sizeof stored) == 0;
    // Floats are compared as values, not as bytes: 0.0 finds a stored -0.0 although the bits
    // differ, and a NaN matches nothing.
    const uint32_t storedBits = GetBe32(stored);
    const uint32_t wantedBits = GetBe32(wanted);
    float fStored = 0;
    float fWanted = 0;
    std::memcpy(&fStored, &storedBits, sizeof fStored);
    std::memcpy(&fWanted, &wantedBits, sizeof fWanted);
    return fStored == fWanted;
}

// ---------------------------------------------------------------------------
// Walking

int DB_Raw::_IsLive(int32_t n, bool& bLive) const
{
    // The flag is the first byte of the record. When it cannot be read, bLive is left as it was
    // and the error goes to the caller, so a file shorter than its count is not taken for the end
    // of the records.
    unsigned char flag = 0;
    if (!m_File.ReadAt(_RecordOffset(n), &flag, 1))
        return k_iDbReadFailed;
    bLive = flag == k_ucLive;
    return k_iDbOk;
}

// Steps from record iFrom in direction iStep to the first live record and
// makes it current; running out leaves the last record looked at current.
int DB_Raw::_Walk(int32_t iFrom, int iStep)
{
    // A start outside 1 to the record count skips the loop and leaves the position alone. Suppose
    // record 3 of 3 is deleted and 2 is current: Next looks at 3, makes it current and returns
    // k_iRawNoRecord.
    for (int32_t n = iFrom; n >= 1 && n <= m_Header.m_RecordCount; n += iStep) {
        bool bLive = false;
        if (_IsLive(n, bLive) != k_iDbOk)
            return k_iDbReadFailed;
        m_CurrentRecord = n;
        if (bLive)
            return k_iDbOk;
    }
    return k_iRawNoRecord;
}

int DB_Raw::First()
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    // In an empty file the walk ends at once and m_CurrentRecord keeps its value.
    return m_iLastError = _Walk(1, 1);
}

int DB_Raw::Last()
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    // Starts from the count just reread, so records appended through another object are included.
    return m_iLastError = _Walk(m_Header.m_RecordCount, -1);
}

int DB_Raw::Next()
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    // Stepping relies on the current record's number alone, so it also carries on from a record
    // deleted in the meantime.
    return m_iLastError = _Walk(m_CurrentRecord + 1, 1);
}

int DB_Raw::Previous()
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    // From record 1 the walk would start at 0, so it reports k_iRawNoRecord and stays on 1.
    return m_iLastError = _Walk(m_CurrentRecord - 1, -1);
}

int DB_Raw::Goto(const long pos)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    // A position outside the file is ignored and the result is still k_iDbOk; RecordNumber tells
    // where the object stands. The range is tested on the long, before the cast could cut it. The
    // deleted flag is not looked at.
    if (pos >= 1 && pos <= m_Header.m_RecordCount)
        m_CurrentRecord = static_cast<int32_t>(pos);
    return m_iLastError = k_iDbOk;
}

long DB_Raw::RecordNumber()
{
    // Both failures return -1; m_iLastError tells an object without an open file (k_iDbNoKit) from
    // an unreadable header. The number is not checked against the count: a new object on an empty
    // file gives 1.
    if (!m_bInitialized) {
        m_iLastError = k_iDbNoKit;
        return -1;
    }
    if ((m_iLastError = _ReadHeader()) != k_iDbOk)
        return -1;
    return m_CurrentRecord;
}

long DB_Raw::RecordCount()
{
    // -1 keeps a failure apart from the 0 of an empty file.
    if (!m_bInitialized) {
        m_iLastError = k_iDbNoKit;
        return -1;
    }
    if ((m_iLastError = _ReadHeader()) != k_iDbOk)
        return -1;
    return m_Header.m_RecordCount;
}

// ---------------------------------------------------------------------------
// Finds

int DB_Raw::_Find(const KeyImage& key)
{
    // Refused before the walk, so a null text does not move the current record.
    if (key.eKind == KeyImage::k_Text && key.pszText == nullptr)
        return k_iRawNoRecord;
    size_t n = 0;
    _KeyBytes(key, n);
    std::unique_ptr<unsigned char[]> field(new (std::nothrow) unsigned char[n + 1]);
    if (!field)
        return k_iDbNoMemory;
    // Scans from record 1 whatever the current position, so of several records with the same key
    // the lowest-numbered live one is found. The match becomes current; after a miss the old
    // position is lost, because _Walk has moved it along. The cost grows with the number of
    // records.
    int iResult = _Walk(1, 1);
    while (iResult == k_iDbOk) {
        // The added 1 skips the flag byte in front of the key field.
        if (!m_File.ReadAt(_RecordOffset(m_CurrentRecord) + 1, field.get(), n))
            return k_iDbReadFailed;
        if (_KeyMatches(key, field.get(), n))
            return k_iDbOk;
        iResult = _Walk(m_CurrentRecord + 1, 1);
    }
    return iResult;
}

int DB_Raw::Find(const char* key)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    return m_iLastError = _Find(_TextKey(key));
}

int DB_Raw::Find(const float key)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    return m_iLastError = _Find(_FloatKey(key));
}

int DB_Raw::Find(const int key)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    return m_iLastError = _Find(_IntKey(key));
}

// A long key is kept in the file's 4 bytes: it is its low 32 bits.
int DB_Raw::Find(const long key) { return Find(static_cast<int>(static_cast<int32_t>(key))); }

// Without an ordered index there is no wild-card or greater-or-equal search.
char* DB_Raw::FindWild(char*, char*)
{
    m_iLastError = k_iDbRefused;
    return nullptr;
}

int DB_Raw::FindGTE(const char*) { return m_iLastError = k_iDbRefused; }

// ---------------------------------------------------------------------------
// Reads

int DB_Raw::_ReadData(void* pvDatum, int iDatumSize)
{
    // Expects m_Header to be freshly read. _HasCurrent checks the record number against the count
    // and not the deleted flag.
    if (!_HasCurrent())
        return k_iDbReadFailed;
    // A negative size counts as 0, and a size above the data length is cut to it: asking for 150
    // bytes of a 100-byte field fills 100 and leaves the other 50 untouched. Size 0 succeeds
    // without a buffer.
    const int iSize = std::min(std::max(iDatumSize, 0), _DataLength());
    if (iSize == 0)
        return k_iDbOk;
    if (pvDatum == nullptr ||
        !m_File.ReadAt(_RecordOffset(m_CurrentRecord) + 1 + m_Header.m_KeyLength, pvDatum, static_cast<size_t>(iSize)))
        return k_iDbReadFailed;
    return k_iDbOk;
}

int DB_Raw::Read(void* pvDatum, const int iDatumSize)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    return m_iLastError = _ReadData(pvDatum, iDatumSize);
}

// The key field comes back as stored, at most iKeySize bytes and at most the
// key length; the rest of the caller's buffer is zeroed, so a buffer longer
// than the key text holds it terminated.
int DB_Raw::Read(char* pszKey, const int iKeySize, void* pvDatum, const int iDatumSize)
{
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    if (!_HasCurrent() || pszKey == nullptr || iKeySize <= 0)
        return m_iLastError = k_iDbReadFailed;
    std::memset(pszKey, 0, static_cast<size_t>(iKeySize));
    const int iSize = std::min(iKeySize, m_Header.m_KeyLength);
    if (iSize > 0 && !m_File.ReadAt(_RecordOffset(m_CurrentRecord) + 1, pszKey, static_cast<size_t>(iSize)))
        return m_iLastError = k_iDbReadFailed;
    // The key is already in the caller's buffer at this point, so an error from here can come with
    // a filled key.
    return m_iLastError = _ReadData(pvDatum, iDatumSize);
}

// Shared by the three numeric reads; bytes must have room for 4. It rereads the header itself, and
// its callers store the result in m_iLastError. With a key length of 2, stored bytes 01 02 come
// back as 01 02 00 00.
int DB_Raw::_ReadNumber(unsigned char* bytes, void* pvDatum, int iDatumSize)
{
    if (_ReadHeader() != k_iDbOk || !_HasCurrent())
        return k_iDbReadFailed;
    const size_t n = std::min<size_t>(static_cast<size_t>(m_Header.m_KeyLength), 4);
    std::memset(bytes, 0, 4);
    if (n > 0 && !m_File.ReadAt(_RecordOffset(m_CurrentRecord) + 1, bytes, n))
        return k_iDbReadFailed;
    return _ReadData(pvDatum, iDatumSize);
}

int DB_Raw::Read(float* pKey, void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    m_iLastError = _ReadNumber(bytes, pvDatum, iDatumSize);
    // The key is handed over only after the data was read as well, and a caller who does not want
    // it may pass null.
    if (m_iLastError == k_iDbOk && pKey != nullptr) {
        const uint32_t bits = GetBe32(bytes);
        std::memcpy(pKey, &bits, sizeof *pKey);
    }
    return m_iLastError;
}

int DB_Raw::Read(int* pKey, void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    m_iLastError = _ReadNumber(bytes, pvDatum, iDatumSize);
    if (m_iLastError == k_iDbOk && pKey != nullptr)
        *pKey = static_cast<int32_t>(GetBe32(bytes));
    return m_iLastError;
}

// The stored 32 bits are taken as signed before widening, so FF FF FF FF reads back as -1 also
// where long has 64 bits.
int DB_Raw::Read(long* pKey, void* pvDatum, const int iDatumSize)
{
    unsigned char bytes[4];
    m_iLastError = _ReadNumber(bytes, pvDatum, iDatumSize);
    if (m_iLastError == k_iDbOk && pKey != nullptr)
        *pKey = static_cast<int32_t>(GetBe32(bytes));
    return m_iLastError;
}

// ---------------------------------------------------------------------------
// Writes

// The data field is replaced whole: the caller's bytes, then zero bytes.
int DB_Raw::_WriteData(const void* pvDatum, int iDatumSize)
{
    // Needs the write lock held and the header read under it, because it ends by writing m_Header
    // back. The flag byte and the key field are left alone.
    if (!_HasCurrent())
        return k_iDbReadFailed;
    const int iDataLength = _DataLength();
    // The trailing parentheses zero the buffer, which supplies the padding: 4 bytes given for a
    // field of 10 are followed by 6 zeros. The extra byte keeps the allocation non-empty when the
    // data length is 0.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[static_cast<size_t>(iDataLength) + 1]());
    if (!data)
        return k_iDbNoMemory;
    // A null pointer counts as no data, so the field becomes all zeros.
    const int iSize = pvDatum != nullptr ? std::min(std::max(iDatumSize, 0), iDataLength) : 0;
    if (iSize > 0)
        std::memcpy(data.get(), pvDatum, static_cast<size_t>(iSize));
    if (!m_File.WriteAt(_RecordOffset(m_CurrentRecord) + 1 + m_Header.m_KeyLength, data.get(),
                        static_cast<size_t>(iDataLength)))
        return k_iRawWriteFailed;
    return _WriteHeader();
}

// Writes the record image of a live record with that key and data as record n.
int DB_Raw::_WriteRecord(int32_t n, const KeyImage& key, const void* pvDatum, int iDatumSize)
{
    // The record is built complete in zeroed memory and written with one WriteAt, so nothing of an
    // earlier key or data remains in its place. The header is left to the caller.
    const size_t recordLength = static_cast<size_t>(m_Header.m_RecordLength);
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[recordLength]());
    if (!image)
        return k_iDbNoMemory;
    // Writing over a deleted record with a key therefore makes it live again.
    image[0] = k_ucLive;
    size_t keyBytes = 0;
    _KeyBytes(key, keyBytes);
    const void* pvKey = key.eKind == KeyImage::k_Text ? static_cast<const void*>(key.pszText) : key.bytes;
    // For "ab" in a key field of 4, _KeyBytes gives 3 and this cuts it to 2; the zeroed image
    // supplies the rest of the field.
    if (key.eKind == KeyImage::k_Text)
        keyBytes = std::min(keyBytes, strnlen(key.pszText, keyBytes));  // the NUL is already there
    std::memcpy(image.get() + 1, pvKey, keyBytes);
    const int iSize = pvDatum != nullptr ? std::min(std::max(iDatumSize, 0), _DataLength()) : 0;
    if (iSize > 0)
        std::memcpy(image.get() + 1 + m_Header.m_KeyLength, pvDatum, static_cast<size_t>(iSize));
    return m_File.WriteAt(_RecordOffset(n), image.get(), recordLength) ? k_iDbOk : k_iRawWriteFailed;
}

int DB_Raw::Write(const void* pvDatum, const int iDatumSize)
{
    // The lock comes before the header read, so the count and lengths stay valid until the write
    // is done. Held() is checked after the header, so an object without an open file, where
    // locking fails too, reports k_iDbReadFailed rather than a write failure.
    WriteLock lock(m_File);
    if (_ReadHeader() != k_iDbOk)
        return m_iLastError = k_iDbReadFailed;
    if (!lock.Held())
        return m_iLastError = k_iRawWriteFailed;
    return m_iLastError = _WriteData(pvDatum, iDatumSize);
}

// Replaces key and data of the current record in place, without checking whether another record
// has the same key. The header follows only when the record was written.
int DB_Raw::_WriteKeyed(const KeyImage& key, const void* pvDatum, int iDatumSize)
{
    if (key.eKind == KeyImage::k_Text && key.pszText == nullptr)
        return k_iDbFileError;
    WriteLock lock(m_File);
    if (_ReadHeader() != k_iDbOk)
        return k_iDbReadFailed;
    if (!lock.Held())
        return k_iRawWriteFailed;
    if (!_HasCurrent())
        return k_iDbReadFailed;
    const int iResult = _WriteRecord(m_CurrentRecord, key, pvDatum, iDatumSize);
    return iResult != k_iDbOk ? iResult : _WriteHeader();
}

// The length argument is unused: the key ends at its NUL or at the key length, so the text must be
// terminated unless it fills the field.
int DB_Raw::Write(const char* pszKey, const int /*iKeyLength*/, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = _WriteKeyed(_TextKey(pszKey), pvDatum, iDatumSize);
}

int DB_Raw::Write(const float key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = _WriteKeyed(_FloatKey(key), pvDatum, iDatumSize);
}

int DB_Raw::Write(const int key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = _WriteKeyed(_IntKey(key), pvDatum, iDatumSize);
}

int DB_Raw::Write(const long key, const void* pvDatum, const int iDatumSize)
{
    // Keeps the low 32 bits, as Find does for a long: 4294967301 is stored as 5.
    return m_iLastError = _WriteKeyed(_IntKey(static_cast<int32_t>(key)), pvDatum, iDatumSize);
}

// Called with the header just read under the write lock. The count grows
// only after the record itself was written.
int DB_Raw::_Append(const KeyImage& key, const void* pvDatum, int iDatumSize)
{
    if (key.eKind == KeyImage::k_Text && key.pszText == nullptr)
        return k_iDbFileError;
    // At this count the increment below would overflow the signed 32-bit field.
    if (m_Header.m_RecordCount == INT32_MAX)
        return k_iRawWriteFailed;
    // The new record goes right behind the counted ones: with a record length of 121 and 2
    // records, number 3 starts at 28 + 2 * 121 = 270. If the write fails, the count still excludes
    // that place and the next append reuses it. The current record does not move.
    const int iResult = _WriteRecord(m_Header.m_RecordCount + 1, key, pvDatum, iDatumSize);
    if (iResult != k_iDbOk)
        return iResult;
    ++m_Header.m_RecordCount;
    return _WriteHeader();
}

// Called with the header just read under the write lock.
int DB_Raw::_Update(const KeyImage& key, const void* pvDatum, int iDatumSize)
{
    // The search skips deleted records, so a key that exists only on a deleted one is appended
    // anew. Only k_iRawNoRecord leads to an append; a read error is returned, since taking it for
    // a missing key could add a duplicate. A null text also ends in _Append, which refuses it.
    const int iFound = _Find(key);
    if (iFound == k_iRawNoRecord)
        return _Append(key, pvDatum, iDatumSize);
    if (iFound != k_iDbOk)
        return iFound;
    // _Find has made the match current, so this replaces its data and leaves the stored key as it
    // is.
    return _WriteData(pvDatum, iDatumSize);
}

namespace {

// Runs op with the lock in scope, so the result is computed before the lock is released. op is
// called even when locking failed and is told so, which lets it report an unreadable header first.
template <typename Op>
int UnderLock(const RawFile& file, Op op)
{
    WriteLock lock(file);
    return op(lock.Held());
}

}  // namespace

int DB_Raw::Append(const char* key, const void* pvDatum, const int iDatumSize)
{
    // The key is not looked up first: appending one that exists adds a second record, and Find
    // goes on returning the earlier one.
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Append(_TextKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Append(const float key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Append(_FloatKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Append(const int key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Append(_IntKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Append(const long key, const void* pvDatum, const int iDatumSize)
{
    // The cast to int also selects the int overload, which takes the lock and sets m_iLastError.
    return Append(static_cast<int>(static_cast<int32_t>(key)), pvDatum, iDatumSize);
}

int DB_Raw::Update(const char* key, const void* pvDatum, const int iDatumSize)
{
    // Search and write happen under one lock, so two writers updating the same new key cannot both
    // miss it and append it twice.
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Update(_TextKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Update(const float key, const void* pvDatum, const int iDatumSize)
{
    // The search compares floats by value, so an update for -0.0 can hit a record stored under
    // 0.0, whose key bytes then stay.
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Update(_FloatKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Update(const int key, const void* pvDatum, const int iDatumSize)
{
    return m_iLastError = UnderLock(m_File, [&](bool bHeld) {
               if (_ReadHeader() != k_iDbOk)
                   return k_iDbReadFailed;
               return bHeld ? _Update(_IntKey(key), pvDatum, iDatumSize) : k_iRawWriteFailed;
           });
}

int DB_Raw::Update(const long key, const void* pvDatum, const int iDatumSize)
{
    return Update(static_cast<int>(static_cast<int32_t>(key)), pvDatum, iDatumSize);
}

// The index-number forms belong to files with a value index.
int DB_Raw::Append(int, const char*, const void*, const int) { return m_iLastError = k_iDbRefused; }

int DB_Raw::Update(int, const char*, const void*, const int) { return m_iLastError = k_iDbRefused; }

// ---------------------------------------------------------------------------
// Deletes

int DB_Raw::Delete()
{
    // Only the flag byte changes: key, data and record count stay, later records keep their
    // numbers, and the space is not reclaimed. The header is not written, so its update time stays
    // too. The deleted record remains current, so Next or Previous can continue a walk from it.
    WriteLock lock(m_File);
    if (_ReadHeader() != k_iDbOk || !_HasCurrent())
        return m_iLastError = k_iDbReadFailed;
    if (!lock.Held() || !m_File.WriteAt(_RecordOffset(m_CurrentRecord), &k_ucDeleted, 1))
        return m_iLastError = k_iRawWriteFailed;
    return m_iLastError = k_iDbOk;
}

// Deleting by key is the keyed files' operation; here Find then Delete.
int DB_Raw::Delete(const char*) { return m_iLastError = k_iDbRefused; }

int DB_Raw::Delete(const KeyListStruct*, const char*) { return m_iLastError = k_iDbRefused; }
