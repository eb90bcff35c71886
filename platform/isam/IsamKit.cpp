#include "IsamKit.h"

#include "IsamStore.h"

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
using isam::Store;

// What one open file number holds.
struct OpenFile {
    std::shared_ptr<Store> store;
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

    std::mutex mutex;
    bool bStarted = false;
    // Set in a child of fork: the open files are still its parent's.
    bool bForked = false;
    std::vector<OpenFile> files;
    unsigned long ulOpenCounter = 0;
};

Kit& TheKit()
{
    static Kit kit;
    return kit;
}

// fork waits for the kit call under way, so that the child gets the kit in a
// state between calls, and with its mutex free.
void LockForFork() { TheKit().mutex.lock(); }

void UnlockInParent() { TheKit().mutex.unlock(); }

// The child lets go at once of the descriptors holding its parent's locks:
// while it kept them, a parent that dies in a call would leave them held.
void UnlockInChild()
{
    Kit& kit = TheKit();
    kit.bForked = true;
    for (OpenFile& f : kit.files)
        if (f.store)
            f.store->ForgetInChild();
    kit.mutex.unlock();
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
            isam::OpenStore(folders[i], leaves[i], kit.files[i].store);
            close(folders[i]);
        }
}

// The kit's mutex for the length of one call.
class KitLock {
public:
    KitLock() : kit(TheKit()), m_lock(kit.mutex)
    {
        if (kit.bForked)
            TakeOverFromParent(kit);
    }
    Kit& kit;

private:
    std::lock_guard<std::mutex> m_lock;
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

OpenFile* OpenSlot(Kit& kit, FILNO filno, Store::Kind kind)
{
    OpenFile* pFile = SlotOf(kit, filno);
    if (pFile == nullptr || !Usable(*pFile) || pFile->store->kind() != kind)
        return nullptr;
    return pFile;
}

// The data file an index named "N.idx" or "N.idx<k>" belongs to: the most
// recently opened data file named "N.dat" in the same folder.
FILNO DataFileOfIndex(Kit& kit, const Store& index)
{
    const std::string& indexName = index.leaf();
    const std::string::size_type dot = indexName.rfind(".idx");
    if (dot == std::string::npos)
        return -1;
    const std::string dataName = indexName.substr(0, dot) + ".dat";
    FILNO best = -1;
    unsigned long ulBestOrder = 0;
    for (size_t i = 0; i < kit.files.size(); ++i) {
        const OpenFile& f = kit.files[i];
        if (Usable(f) && f.store->kind() == Store::Kind::Data && f.store->leaf() == dataName &&
            f.store->InFolderOf(index) && f.ulOpenOrder >= ulBestOrder) {
            best = static_cast<FILNO>(i);
            ulBestOrder = f.ulOpenOrder;
        }
    }
    return best;
}

int Attach(Kit& kit, FILNO filno, std::shared_ptr<Store> store)
{
    OpenFile& f = kit.files[static_cast<size_t>(filno)];
    f = OpenFile{};
    f.store = std::move(store);
    f.bInUse = true;
    f.ulOpenOrder = ++kit.ulOpenCounter;
    if (f.store->kind() == Store::Kind::Index)
        f.dataFile = DataFileOfIndex(kit, *f.store);
    return 0;
}

// A commit reaches the disk whole only with the file's next sync: a power
// cut may take back the last commit of each file, each file on its own. So
// that no index is left with an entry whose record went back, or a record
// gone whose entries stayed, a file's last commit is made durable before a
// commit that depends on it in another file of the record file: the data
// file's before an entry is added, the indexes' before a record is deleted.
int FlushDataFileOf(Kit& kit, const OpenFile& index)
{
    OpenFile* pData = SlotOf(kit, index.dataFile);
    return pData != nullptr && Usable(*pData) ? pData->store->Flush() : 0;
}

int FlushIndexesOf(Kit& kit, FILNO datno)
{
    for (OpenFile& f : kit.files)
        if (Usable(f) && f.store->kind() == Store::Kind::Index && f.dataFile == datno && f.store->Flush() != 0)
            return ISAM_STORE_FAILED;
    return 0;
}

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
    OpenFile* pIndex = OpenSlot(kit, keyno, Store::Kind::Index);
    if (pIndex == nullptr) {
        Fail(ISAM_BAD_FILENO);
        return 0;
    }
    const int iError = move(*pIndex, pIndex->foundEntry);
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
    std::shared_ptr<Store> store;
    const int iError = isam::CreateStore(iFolder, pszName, Store::Kind::Data, 0, 0, iDataLength, store);
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, datno, std::move(store));
}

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
    const int iError = isam::CreateStore(iFolder, pszName, Store::Kind::Index, iKeyLength, iKeyType, 0, store);
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, keyno, std::move(store));
}

int OPNFIL(FILNO filno, int iFolder, const char* pszName, int /*iFileMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    if (!FreeNumber(kit, filno) || pszName == nullptr)
        return Fail(ISAM_BAD_FILENO);
    std::shared_ptr<Store> store;
    const int iError = isam::OpenStore(iFolder, pszName, store);
    if (iError != 0)
        return Fail(iError);
    return Attach(kit, filno, std::move(store));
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
    return pFile->store->keyLength();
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
    return MoveIndex(keyno, pvFound, iFoundSize, [pvTarget](OpenFile& index, ByteString& entry) {
        isam::MakeEntry(pvTarget, index.store->keyLength(), 0, index.madeEntry);
        return index.store->SeekAtLeast(index.madeEntry, entry);
    });
}

RECPOS NXTKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize, [](OpenFile& index, ByteString& entry) {
        if (index.currentEntry.empty())
            return static_cast<int>(ISAM_NO_CURRENT);
        return index.store->SeekAfter(index.currentEntry, entry);
    });
}

RECPOS PRVKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize, [](OpenFile& index, ByteString& entry) {
        if (index.currentEntry.empty())
            return static_cast<int>(ISAM_NO_CURRENT);
        return index.store->SeekBefore(index.currentEntry, entry);
    });
}

RECPOS FRSKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize,
                     [](OpenFile& index, ByteString& entry) { return index.store->SeekFirst(entry); });
}

RECPOS LSTKEY(FILNO keyno, void* pvFound, int iFoundSize)
{
    return MoveIndex(keyno, pvFound, iFoundSize,
                     [](OpenFile& index, ByteString& entry) { return index.store->SeekLast(entry); });
}

void* GETCURK(FILNO keyno, void* pvKey, int iKeySize)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Store::Kind::Index);
    if (pIndex == nullptr || pIndex->currentEntry.empty() || pvKey == nullptr || iKeySize <= 0) {
        Fail(pIndex == nullptr ? ISAM_BAD_FILENO : ISAM_NO_CURRENT);
        return nullptr;
    }
    // The entry holds the key without its trailing zero bytes: they are
    // given back up to the index's key length.
    const size_t stored = pIndex->currentEntry.size() - isam::k_PositionSize;
    const size_t wanted = std::min(static_cast<size_t>(pIndex->store->keyLength()), static_cast<size_t>(iKeySize));
    const size_t n = std::min(stored, wanted);
    std::memcpy(pvKey, pIndex->currentEntry.data(), n);
    std::memset(static_cast<unsigned char*>(pvKey) + n, 0, wanted - n);
    return pvKey;
}

int RDVREC(FILNO datno, RECPOS pos, void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pos <= 0 || pvBuffer == nullptr || iLength < 0)
        return Fail(ISAM_NO_RECORD);
    const int iError = pData->store->ReadRecord(pos, pvBuffer, static_cast<size_t>(iLength));
    return iError != 0 ? Fail(iError) : 0;
}

int WRTVREC(FILNO datno, RECPOS pos, const void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pos <= 0 || pvBuffer == nullptr || iLength < 0)
        return Fail(ISAM_NO_RECORD);
    const int iError = pData->store->WriteRecord(pos, pvBuffer, static_cast<size_t>(iLength));
    return iError != 0 ? Fail(iError) : 0;
}

RECPOS ADDVREC(FILNO datno, const void* pvBuffer, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr || pvBuffer == nullptr || iLength < 0) {
        Fail(ISAM_BAD_FILENO);
        return 0;
    }
    RECPOS pos = 0;
    const int iError = pData->store->AddRecord(pvBuffer, static_cast<size_t>(iLength), pos);
    if (iError != 0) {
        Fail(iError);
        return 0;
    }
    pData->currentRecord = pos;
    return pos;
}

RECPOS NEWVREC(FILNO datno, int iLength)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr || iLength < 0) {
        Fail(ISAM_BAD_FILENO);
        return 0;
    }
    RECPOS pos = 0;
    const int iError = pData->store->NewRecord(static_cast<size_t>(iLength), pos);
    if (iError != 0) {
        Fail(iError);
        return 0;
    }
    pData->currentRecord = pos;
    return pos;
}

int RETVREC(FILNO datno, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    int iError = FlushIndexesOf(kit, datno);
    if (iError == 0)
        iError = pData->store->DeleteRecord(pos);
    return iError != 0 ? Fail(iError) : 0;
}

int RETREC(FILNO datno, RECPOS pos) { return RETVREC(datno, pos); }

int LOKREC(FILNO datno, int /*iMode*/, RECPOS /*pos*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    return OpenSlot(kit, datno, Store::Kind::Data) != nullptr ? 0 : Fail(ISAM_BAD_FILENO);
}

int ADDKEY(FILNO keyno, const void* pvKey, RECPOS pos, int /*iMode*/)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Store::Kind::Index);
    if (pIndex == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pvKey == nullptr || pos <= 0)
        return Fail(ISAM_NO_RECORD);
    isam::MakeEntry(pvKey, pIndex->store->keyLength(), pos, pIndex->madeEntry);
    int iError = FlushDataFileOf(kit, *pIndex);
    if (iError == 0)
        iError = pIndex->store->AddEntry(pIndex->madeEntry);
    return iError != 0 ? Fail(iError) : 0;
}

int DELCHK(FILNO keyno, const void* pvKey, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pIndex = OpenSlot(kit, keyno, Store::Kind::Index);
    if (pIndex == nullptr)
        return Fail(ISAM_BAD_FILENO);
    if (pvKey == nullptr)
        return Fail(ISAM_KEY_NOT_FOUND);
    isam::MakeEntry(pvKey, pIndex->store->keyLength(), pos, pIndex->madeEntry);
    const int iError = pIndex->store->DeleteEntry(pIndex->madeEntry);
    return iError != 0 ? Fail(iError) : 0;
}

int LKISAM(int /*iMode*/) { return 0; }

int SETCURI(FILNO datno, RECPOS pos)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    pData->currentRecord = pos;
    return 0;
}

int DELVREC(FILNO datno)
{
    KitLock locked;
    Kit& kit = locked.kit;
    OpenFile* pData = OpenSlot(kit, datno, Store::Kind::Data);
    if (pData == nullptr)
        return Fail(ISAM_BAD_FILENO);
    const RECPOS pos = pData->currentRecord;
    if (pos <= 0)
        return Fail(ISAM_NO_CURRENT);

    // Keys first, then the record.
    for (OpenFile& f : kit.files) {
        if (!Usable(f) || f.store->kind() != Store::Kind::Index || f.dataFile != datno)
            continue;
        int iError = 0;
        if (!f.currentEntry.empty() && isam::EntryPosition(f.currentEntry) == pos)
            iError = f.store->DeleteEntry(f.currentEntry);
        else
            iError = f.store->DeleteEntriesOf(pos);
        if (iError != 0 && iError != ISAM_KEY_NOT_FOUND)
            return Fail(iError);
    }
    const int iError = FlushIndexesOf(kit, datno) != 0 ? static_cast<int>(ISAM_STORE_FAILED)
                                                       : pData->store->DeleteRecord(pos);
    return iError != 0 ? Fail(iError) : 0;
}

int FLUSHKIT()
{
    KitLock locked;
    Kit& kit = locked.kit;
    int iResult = 0;
    for (OpenFile& f : kit.files)
        if (Usable(f) && f.store->Flush() != 0)
            iResult = Fail(ISAM_STORE_FAILED);
    return iResult;
}
