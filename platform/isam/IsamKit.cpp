#include "IsamKit.h"

#include "IsamStore.h"
#include "WriteTurns.h"

#include <lmdb.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

thread_local int uerr_cod = 0;

namespace {

using isam::ByteString;
using isam::PartRef;
using isam::Store;

// What one open file number holds: a part of a record file.
struct OpenFile {
    std::shared_ptr<Store> store;
    PartRef part;
    bool bInUse = false;
    unsigned long ulOpenOrder = 0;
    // Index files: the current entry (key + position) and the data file the
    // index belongs to; room for the entries a call makes and finds.
    ByteString currentEntry;
    ByteString madeEntry;
    ByteString foundEntry;
    FILNO dataFile = -1;
    // Data files: the current ISAM record.
    RECPOS currentRecord = 0;
};

void LockForFork();
void UnlockInParent();
void UnlockInChild();

struct Kit {
    Kit() { pthread_atfork(LockForFork, UnlockInParent, UnlockInChild); }

    bool bStarted = false;
    // Set in a child of fork: the open files are still its parent's.
    bool bForked = false;
    std::vector<OpenFile> files;
    unsigned long ulOpenCounter = 0;
};

// Closes the files still open as the process exits (after the static
// objects made since the kit's first call end, before those made earlier):
// under the kit's mutex, and in a child of fork without opening its
// parent's files again.
struct KitCloser {
    ~KitCloser();
};

// Never destroyed, as the kit's mutex: a table closed by a static object's
// destructor or an exit handler reaches the kit in whatever order those run,
// and finds its file closed once the closer has run.
Kit& TheKit()
{
    static Kit* pKit = new Kit;
    static KitCloser closer;
    return *pKit;
}

KitCloser::~KitCloser()
{
    isam::KitCall call;
    Kit& kit = TheKit();
    kit.files.clear();
    kit.bStarted = false;
}

// fork waits for the kit call under way, so that the child gets the kit in a
// state between calls, and with its mutex free.
void LockForFork() { isam::KitMutex().lock(); }

void UnlockInParent() { isam::KitMutex().unlock(); }

// The child lets go at once of the descriptors holding its parent's locks:
// while it kept them, a parent that dies in a call would leave them held.
void UnlockInChild()
{
    Kit& kit = TheKit();
    kit.bForked = true;
    for (OpenFile& f : kit.files)
        if (f.store)
            f.store->ForgetInChild();
    isam::ForgetTurnsInChild();
    isam::KitMutex().unlock();
}

// A child of fork never uses its parent's environments (LMDB forbids it): the
// child's first kit call lets them go and opens each file again for itself,
// under the same file number and with the same positions (and with
// descriptors of its own, so its locks are its own). A file that cannot be opened again
// stays allocated but unusable until it is closed.
void TakeOverFromParent(Kit& kit)
{
    kit.bForked = false;
    std::vector<int> folders(kit.files.size(), -1);
    std::vector<std::string> leaves(kit.files.size());
    for (size_t i = 0; i < kit.files.size(); ++i) {
        OpenFile& f = kit.files[i];
        if (f.store) {
            folders[i] = fcntl(f.store->folder(), F_DUPFD_CLOEXEC, 0);
            leaves[i] = f.store->leaf();
            f.store.reset();
        }
    }
    // Only now, with none of the parent's environments left: while one is,
    // the registry hands it out again for its file.
    for (size_t i = 0; i < kit.files.size(); ++i)
        if (folders[i] >= 0) {
            OpenFile& f = kit.files[i];
            if (isam::OpenStore(folders[i], leaves[i], f.store) == 0 && !f.store->FindPart(f.part.name, f.part))
                f.store.reset();
            close(folders[i]);
        }
}

// The kit's mutex for the length of one call.
class KitLock {
public:
    KitLock() : kit(TheKit())
    {
        if (kit.bForked)
            TakeOverFromParent(kit);
    }

private:
    isam::KitCall m_call;  // first: taken before the kit is looked at

public:
    Kit& kit;
};

bool Usable(const OpenFile& f) { return f.bInUse && f.store; }

int Fail(int iError)
{
    uerr_cod = iError;
    return iError;
}

OpenFile* SlotOf(Kit& kit, FILNO filno)
{
    if (!kit.bStarted || filno < 0 || static_cast<size_t>(filno) >= kit.files.size())
        return nullptr;
    return &kit.files[static_cast<size_t>(filno)];
}

enum class Kind { Data, Index };

OpenFile* OpenSlot(Kit& kit, FILNO filno, Kind kind)
{
    OpenFile* pFile = SlotOf(kit, filno);
    if (pFile == nullptr || !Usable(*pFile) || pFile->part.bData != (kind == Kind::Data))
        return nullptr;
    return pFile;
}

// The data file an index belongs to: the most recently opened data file of
// its record file.
FILNO DataFileOfIndex(Kit& kit, const OpenFile& index)
{
    FILNO best = -1;
    unsigned long ulBestOrder = 0;
    for (size_t i = 0; i < kit.files.size(); ++i) {
        const OpenFile& f = kit.files[i];
        if (Usable(f) && f.part.bData && f.store == index.store && f.ulOpenOrder >= ulBestOrder) {
            best = static_cast<FILNO>(i);
            ulBestOrder = f.ulOpenOrder;
        }
    }
    return best;
}

int Attach(Kit& kit, FILNO filno, std::shared_ptr<Store> store, const PartRef& part)
{
    OpenFile& f = kit.files[static_cast<size_t>(filno)];
    f = OpenFile{};
    f.store = std::move(store);
    f.part = part;
    f.bInUse = true;
    f.ulOpenOrder = ++kit.ulOpenCounter;
    if (!f.part.bData)
        f.dataFile = DataFileOfIndex(kit, f);
    return 0;
}

// A name the kit takes: "N.dat" for a data file, "N.idx" or "N.idx<k>" for an
// index of it. The record file is the environment "N.dat", the part the
// name's ending.
bool SplitName(const char* pszName, std::string& recordFile, std::string& part)
{
    const std::string name = pszName;
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    part = name.substr(dot + 1);
    const bool bIndex = part.compare(0, 3, "idx") == 0 &&
                        part.find_first_not_of("0123456789", 3) == std::string::npos;
    if (part != "dat" && !bIndex)
        return false;
    recordFile = name.substr(0, dot) + ".dat";
    return true;
}

// The record file of a part named pszName, opened (or shared with the
// process's other openers).
int OpenRecordFile(int iFolder, const char* pszName, std::shared_ptr<Store>& store, std::string& part)
{
    std::string recordFile;
    if (!SplitName(pszName, recordFile, part))
        return ISAM_NO_FILE;
    return isam::OpenStore(iFolder, recordFile, store);
}

// An operation of the kit's own, one transaction, ended by the holder.
class KitOperation {
public:
    KitOperation() { isam::BeginOperation(); }
    ~KitOperation()
    {
        if (!m_bEnded)
            isam::EndOperation();
    }
    int End()
    {
        m_bEnded = true;
        return isam::EndOperation();
    }

private:
    bool m_bEnded = false;
};

bool FreeNumber(Kit& kit, FILNO filno)
{
    OpenFile* pFile = SlotOf(kit, filno);
    return pFile != nullptr && !pFile->bInUse;
}

// Makes the entry found the index's current one and copies its key out.
RECPOS Position(OpenFile& index, void* pvFound, int iFoundSize)
{
    if (index.foundEntry.empty())
        return 0;
    index.currentEntry.swap(index.foundEntry);
    const ByteString& entry = index.currentEntry;
    const RECPOS pos = isam::EntryPosition(entry);
    if (pvFound != nullptr && iFoundSize > 0) {
        const size_t keyLength = entry.size() - isam::k_PositionSize;
        const size_t n = std::min(keyLength, static_cast<size_t>(iFoundSize));
        std::memcpy(pvFound, entry.data(), n);
        if (n < static_cast<size_t>(iFoundSize))
            std::memset(static_cast<unsigned char*>(pvFound) + n, 0, static_cast<size_t>(iFoundSize) - n);
    }
    return pos;
}

template <typename Move>
RECPOS MoveIndex(FILNO keyno, void* pvFound, int iFoundSize, Move move)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Kind::Index);
    if (pIndex == nullptr) {
        Fail(ISAM_BAD_FILENO);
        return 0;
    }
    const std::shared_ptr<Store> store = pIndex->store;
    pIndex->foundEntry.clear();
    const int iError = move(*pIndex, *store, pIndex->foundEntry);
    if (iError != 0) {
        Fail(iError);
        return 0;
    }
    return Position(*pIndex, pvFound, iFoundSize);
}

}  // namespace

int INTREE(int /*maxBuffers*/, int maxFiles, int /*maxSectors*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (maxFiles <= 0 || maxFiles > 32767)
        return Fail(ISAM_NO_SPACE);
    kit.files.clear();
    kit.files.resize(static_cast<size_t>(maxFiles));
    kit.bStarted = true;
    return 0;
}

int STPUSR()
{
    KitLock locked;
    Kit& kit = locked.kit;
    kit.files.clear();
    kit.bStarted = false;
    return 0;
}

FILNO AVLFILNUM(int count)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (!kit.bStarted || count <= 0) {
        Fail(ISAM_NOT_STARTED);
        return -1;
    }
    const size_t n = static_cast<size_t>(count);
    for (size_t first = 0; first + n <= kit.files.size(); ++first) {
        bool bFree = true;
        for (size_t i = first; i < first + n && bFree; ++i)
            bFree = !kit.files[i].bInUse;
        if (bFree)
            return static_cast<FILNO>(first);
    }
    Fail(ISAM_NO_SPACE);
    return -1;
}

int CREDAT(FILNO datno, int iFolder, const char* pszName, int iDataLength, int /*iExtendSize*/, int /*iFileMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (!FreeNumber(kit, datno) || pszName == nullptr)
        return Fail(ISAM_BAD_FILENO);
    std::string recordFile, part;
    if (!SplitName(pszName, recordFile, part) || part != "dat")
        return Fail(ISAM_NO_FILE);
    isam::MetaValues meta;
    meta.cKind = 'D';
    meta.dataLength = static_cast<uint64_t>(iDataLength);
    meta.next = isam::k_FirstPosition;
    std::shared_ptr<Store> store;
    int iError = isam::CreateStore(iFolder, recordFile, part, meta, store);
    PartRef made;
    if (iError == 0 && !store->FindPart(part, made))
        iError = ISAM_NO_FILE;
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, datno, std::move(store), made);
}

// An index is made in the record file of its data file, which must exist.
int CREIDX(FILNO keyno, int iFolder, const char* pszName, int iKeyLength, int iKeyType, int /*iDuplicates*/,
           int /*iMembers*/, int /*iExtendSize*/, int /*iFileMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (!FreeNumber(kit, keyno) || pszName == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (iKeyLength <= 0 || iKeyLength > isam::k_MaxKeyLength)
        return Fail(ISAM_STORE_FAILED);
    std::shared_ptr<Store> store;
    std::string part;
    int iError = OpenRecordFile(iFolder, pszName, store, part);
    if (iError == 0 && part == "dat")
        iError = ISAM_FILE_EXISTS;
    isam::MetaValues meta;
    meta.cKind = 'I';
    meta.keyLength = static_cast<uint64_t>(iKeyLength);
    meta.keyType = static_cast<uint64_t>(iKeyType);
    if (iError == 0)
        iError = store->AddPart(part, meta);
    PartRef made;
    if (iError == 0 && !store->FindPart(part, made))
        iError = ISAM_NO_FILE;
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, keyno, std::move(store), made);
}

int OPNFIL(FILNO filno, int iFolder, const char* pszName, int /*iFileMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (!FreeNumber(kit, filno) || pszName == nullptr)
        return Fail(ISAM_BAD_FILENO);
    std::shared_ptr<Store> store;
    std::string name;
    int iError = OpenRecordFile(iFolder, pszName, store, name);
    PartRef part;
    if (iError == 0 && !store->FindPart(name, part))
        iError = ISAM_NO_FILE;
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, filno, std::move(store), part);
}

int GETFIL(FILNO filno, int iMode)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pFile = SlotOf(kit, filno);
    if (pFile == nullptr || !Usable(*pFile) || iMode != 1) {
        Fail(ISAM_BAD_FILENO);
        return -1;
    }
    return pFile->part.keyLength;
}

int CLSFIL(FILNO filno, int /*iFileMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pFile = SlotOf(kit, filno);
    if (pFile == nullptr || !pFile->bInUse)
        return Fail(ISAM_BAD_FILENO);
    *pFile = OpenFile{};
    return 0;
}

RECPOS GTEKEY(FILNO keyno, const void* pvTarget, void* pvFound, int iFoundSize)
{
    if (pvTarget == nullptr) {
        Fail(ISAM_KEY_NOT_FOUND);
        return 0;
    }
    return MoveIndex(keyno, pvFound, iFoundSize, [pvTarget](OpenFile& index, Store& store, ByteString& entry) {
        isam::MakeEntry(pvTarget, index.part.keyLength, 0, index.madeEntry);
        return store.SeekAtLeast(index.part, index.madeEntry, entry);
    });
}

RECPOS NXTKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize, [](OpenFile& index, Store& store, ByteString& entry) {
        if (index.currentEntry.empty())
            return static_cast<int>(ISAM_NO_CURRENT);
        return store.SeekAfter(index.part, index.currentEntry, entry);
    });
}

RECPOS PRVKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize, [](OpenFile& index, Store& store, ByteString& entry) {
        if (index.currentEntry.empty())
            return static_cast<int>(ISAM_NO_CURRENT);
        return store.SeekBefore(index.part, index.currentEntry, entry);
    });
}

RECPOS FRSKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize,
                     [](OpenFile& index, Store& store, ByteString& entry) { return store.SeekFirst(index.part, entry); });
}

RECPOS LSTKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize,
                     [](OpenFile& index, Store& store, ByteString& entry) { return store.SeekLast(index.part, entry); });
}

void* GETCURK(FILNO keyno, void* pvKey, int iKeySize)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Kind::Index);
    if (pIndex == nullptr || pIndex->currentEntry.empty() || pvKey == nullptr || iKeySize <= 0) {
        Fail(pIndex == nullptr ? ISAM_BAD_FILENO : ISAM_NO_CURRENT);
        return nullptr;
    }
    // The entry holds the key without its trailing zero bytes: they are
    // given back up to the index's key length.
    const size_t stored = pIndex->currentEntry.size() - isam::k_PositionSize;
    const size_t wanted = std::min(static_cast<size_t>(pIndex->part.keyLength), static_cast<size_t>(iKeySize));
    const size_t n = std::min(stored, wanted);
    std::memcpy(pvKey, pIndex->currentEntry.data(), n);
    std::memset(static_cast<unsigned char*>(pvKey) + n, 0, wanted - n);
    return pvKey;
}

int RDVREC(FILNO datno, RECPOS pos, void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pos <= 0 || pvBuffer == nullptr || iLength < 0)
        return Fail(ISAM_NO_RECORD);
    const std::shared_ptr<Store> store = pData->store;
    const int iError = store->ReadRecord(pData->part, pos, pvBuffer, static_cast<size_t>(iLength));
    return iError != 0 ? Fail(iError) : 0;
}

int WRTVREC(FILNO datno, RECPOS pos, const void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pos <= 0 || pvBuffer == nullptr || iLength < 0)
        return Fail(ISAM_NO_RECORD);
    const std::shared_ptr<Store> store = pData->store;
    const int iError = store->WriteRecord(pData->part, pos, pvBuffer, static_cast<size_t>(iLength));
    return iError != 0 ? Fail(iError) : 0;
}

namespace {

RECPOS AddRecord(FILNO datno, const void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr || pvBuffer == nullptr || iLength < 0) {
        Fail(ISAM_BAD_FILENO);
        return 0;
    }
    const std::shared_ptr<Store> store = pData->store;
    RECPOS pos = 0;
    const int iError = store->AddRecord(pData->part, pvBuffer, static_cast<size_t>(iLength), pos);
    if (iError != 0) {
        Fail(iError);
        return 0;
    }
    pData->currentRecord = pos;
    return pos;
}

}  // namespace

RECPOS ADDVREC(FILNO datno, const void* pvBuffer, int iLength) { return AddRecord(datno, pvBuffer, iLength); }

// An empty record: WRTVREC gives it its bytes later.
RECPOS NEWVREC(FILNO datno, int iLength) { return AddRecord(datno, iLength < 0 ? nullptr : "", 0); }

int RETVREC(FILNO datno, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    const std::shared_ptr<Store> store = pData->store;
    const int iError = store->DeleteRecord(pData->part, pos);
    return iError != 0 ? Fail(iError) : 0;
}

int RETREC(FILNO datno, RECPOS pos) { return RETVREC(datno, pos); }

int LOKREC(FILNO datno, int /*iMode*/, RECPOS /*pos*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    return OpenSlot(kit, datno, Kind::Data) != nullptr ? 0 : Fail(ISAM_BAD_FILENO);
}

int ADDKEY(FILNO keyno, const void* pvKey, RECPOS pos, int /*iMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Kind::Index);
    if (pIndex == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pvKey == nullptr || pos <= 0)
        return Fail(ISAM_NO_RECORD);
    const std::shared_ptr<Store> store = pIndex->store;
    isam::MakeEntry(pvKey, pIndex->part.keyLength, pos, pIndex->madeEntry);
    const int iError = store->AddEntry(pIndex->part, pIndex->madeEntry);
    return iError != 0 ? Fail(iError) : 0;
}

int DELCHK(FILNO keyno, const void* pvKey, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Kind::Index);
    if (pIndex == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pvKey == nullptr || pos <= 0)
        return Fail(ISAM_KEY_NOT_FOUND);
    const std::shared_ptr<Store> store = pIndex->store;
    isam::MakeEntry(pvKey, pIndex->part.keyLength, pos, pIndex->madeEntry);
    const int iError = store->DeleteEntry(pIndex->part, pIndex->madeEntry);
    return iError != 0 ? Fail(iError) : 0;
}

int LKISAM(int iMode)
{
    KitLock locked;
    int iResult = 0;
    if (iMode == 0 || iMode == 1)
        iResult = isam::EndOperation();
    if (iMode != 0)
        isam::BeginOperation();
    return iResult != 0 ? Fail(iResult) : 0;
}

int SETCURI(FILNO datno, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    pData->currentRecord = pos;
    return 0;
}

int DELVREC(FILNO datno)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    const RECPOS pos = pData->currentRecord;
    if (pos <= 0)
        return Fail(ISAM_NO_CURRENT);

    // The keys and the record in one transaction.
    const std::shared_ptr<Store> store = pData->store;
    KitOperation operation;
    for (OpenFile& f : kit.files) {
        if (!Usable(f) || f.part.bData || f.store != store)
            continue;
        int iError = 0;
        if (!f.currentEntry.empty() && isam::EntryPosition(f.currentEntry) == pos)
            iError = store->DeleteEntry(f.part, f.currentEntry);
        else
            iError = store->DeleteEntriesOf(f.part, pos);
        if (iError != 0 && iError != ISAM_KEY_NOT_FOUND)
            return Fail(iError);
    }
    const int iError = store->DeleteRecord(pData->part, pos);
    const int iEnded = operation.End();
    if (iError != 0)
        return Fail(iError);
    return iEnded != 0 ? Fail(iEnded) : 0;
}

int BeginWriteGroup()
{
    KitLock locked;
    return isam::BeginGroup();
}

int EndWriteGroup()
{
    KitLock locked;
    const int iResult = isam::EndGroup();
    return iResult != 0 ? Fail(iResult) : 0;
}

int LetOtherWritersIn()
{
    KitLock locked;
    const int iResult = isam::CommitAllBut(nullptr);
    return iResult != 0 ? Fail(iResult) : 0;
}

int isam::CheckRecordFile(int iFolder, const char* pszName, CheckedFile& checked)
{
    KitLock locked;
    std::shared_ptr<Store> store;
    const int iError = OpenStore(iFolder, pszName, store);
    return iError != 0 ? iError : store->Check(checked);
}
