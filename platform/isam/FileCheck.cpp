#include "FileCheck.h"

#include "Entries.h"
#include "FileLayout.h"

#include "platform/bytes/ByteOrder.h"

#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace isam {
namespace {

// LMDB's data file, as this system's LMDB writes it (its integers in the
// machine's own order). A page: its number, a pad, its kind, then the
// bounds of its heads of entries and of its entries (an overflow page: its
// count of pages instead); entries are reached through the heads, offsets
// within the page.
constexpr size_t k_PageHead = 16;
constexpr uint16_t k_BranchPage = 0x01, k_LeafPage = 0x02, k_OverflowPage = 0x04, k_MetaPage = 0x08;
constexpr uint16_t k_PageKinds = 0x7f;
// An entry: two halves of its value's size (a branch entry: of its child's
// page number, whose high half is in its flags), its flags and key size,
// then its key and value.
constexpr size_t k_NodeHead = 8;
constexpr uint16_t k_BigValue = 0x01, k_NamedDatabase = 0x02, k_Duplicates = 0x04;
// A meta page: magic number, version, address, map size, the heads of the
// free list's tree and of the main database, the last page, the commit.
constexpr uint32_t k_Magic = 0xBEEFC0DE;
constexpr uint32_t k_Version = 1;
constexpr size_t k_TreeHeadSize = 48;
constexpr size_t k_MetaEnd = k_PageHead + 136;
constexpr uint64_t k_NoPage = ~uint64_t{0};
constexpr uint64_t k_FirstTreePage = 2;  // after the two meta pages
// LMDB's cursors follow trees at most this deep.
constexpr unsigned k_MaxDepth = 32;
constexpr int k_WalksOfAChangingFile = 10;
// The heads of values are read this many pages at a time.
constexpr uint64_t k_ChunkPages = 256;

template <typename T>
T At(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

struct TreeHead {
    uint16_t flags = 0;
    uint16_t depth = 0;
    uint64_t branchPages = 0;
    uint64_t leafPages = 0;
    uint64_t overflowPages = 0;
    uint64_t entries = 0;
    uint64_t root = k_NoPage;
};

TreeHead ReadTreeHead(const unsigned char* p)
{
    TreeHead head;
    head.flags = At<uint16_t>(p + 4);
    head.depth = At<uint16_t>(p + 6);
    head.branchPages = At<uint64_t>(p + 8);
    head.leafPages = At<uint64_t>(p + 16);
    head.overflowPages = At<uint64_t>(p + 24);
    head.entries = At<uint64_t>(p + 32);
    head.root = At<uint64_t>(p + 40);
    return head;
}

struct Meta {
    uint16_t pageKind = 0;
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t pageSize = 0;
    TreeHead freeList;
    TreeHead main;
    uint64_t lastPage = 0;
    uint64_t txnid = 0;
};

std::string Number(uint64_t n) { return std::to_string(n); }

// The meta pages read as LMDB reads them: the first at the file's start,
// the second one page size (the first's) further.
struct MetaPages {
    Meta meta[2];
    uint64_t filePages = 0;
    uint32_t pageSize = 0;
    const Meta& newest() const { return meta[1].txnid > meta[0].txnid ? meta[1] : meta[0]; }
};

std::string ReadMeta(int fd, off_t offset, int i, Meta& meta)
{
    unsigned char bytes[k_MetaEnd];
    if (pread(fd, bytes, sizeof bytes, offset) != static_cast<ssize_t>(sizeof bytes))
        return "cut short: it holds no meta page " + Number(i);
    const unsigned char* p = bytes + k_PageHead;
    meta.pageKind = At<uint16_t>(bytes + 10);
    meta.magic = At<uint32_t>(p);
    meta.version = At<uint32_t>(p + 4);
    meta.freeList = ReadTreeHead(p + 24);
    meta.pageSize = At<uint32_t>(p + 24);
    meta.main = ReadTreeHead(p + 24 + k_TreeHeadSize);
    meta.lastPage = At<uint64_t>(p + 24 + 2 * k_TreeHeadSize);
    meta.txnid = At<uint64_t>(p + 32 + 2 * k_TreeHeadSize);
    const std::string which = "meta page " + Number(i);
    if ((meta.pageKind & k_PageKinds) != k_MetaPage || meta.magic != k_Magic)
        return which + " is no meta page of LMDB's";
    if (meta.version != k_Version)
        return which + " is of LMDB's format " + Number(meta.version) + ", not " + Number(k_Version);
    const long systemPageSize = sysconf(_SC_PAGESIZE);
    if (static_cast<long>(meta.pageSize) != systemPageSize)
        return which + " names a page size of " + Number(meta.pageSize) + " bytes, not this system's " +
               Number(static_cast<uint64_t>(systemPageSize));
    return {};
}

std::string CheckTreeHead(const std::string& which, const char* pszTree, const TreeHead& head, uint64_t lastPage)
{
    if (head.root == k_NoPage) {
        if (head.depth != 0 || head.entries != 0)
            return which + " names no root of " + pszTree + ", but " + Number(head.entries) + " entries";
        return {};
    }
    if (head.root < k_FirstTreePage || head.root > lastPage)
        return which + " names the root of " + pszTree + " at page " + Number(head.root) + ", out of bounds (pages " +
               Number(k_FirstTreePage) + " to " + Number(lastPage) + ")";
    if (head.depth == 0 || head.depth > k_MaxDepth)
        return which + " names a tree " + Number(head.depth) + " deep for " + pszTree;
    return {};
}

std::string ReadMetaPages(int fd, MetaPages& pages)
{
    std::string fault = ReadMeta(fd, 0, 0, pages.meta[0]);
    if (fault.empty())
        fault = ReadMeta(fd, pages.meta[0].pageSize, 1, pages.meta[1]);
    if (!fault.empty())
        return fault;
    // The size after the meta pages: a commit's pages are on the disk before
    // its meta page, and the file never shrinks.
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return "its size cannot be read";
    pages.pageSize = pages.meta[0].pageSize;
    pages.filePages = static_cast<uint64_t>(st.st_size) / pages.pageSize;
    for (int i = 0; i < 2; ++i) {
        const Meta& meta = pages.meta[i];
        const std::string which = "meta page " + Number(i);
        if (meta.lastPage < k_FirstTreePage - 1)
            return which + " names its last page " + Number(meta.lastPage) + ", before the meta pages' end";
        if (meta.lastPage >= pages.filePages)
            return "cut short: " + which + " names " + Number(meta.lastPage + 1) + " pages, the file holds " +
                   Number(pages.filePages);
        fault = CheckTreeHead(which, "the free list", meta.freeList, meta.lastPage);
        if (fault.empty())
            fault = CheckTreeHead(which, "the main database", meta.main, meta.lastPage);
        if (!fault.empty())
            return fault;
    }
    return {};
}

// LMDB's own order of keys, and that of its free list (a commit's number).
int CompareBytes(const MDB_val* pA, const MDB_val* pB)
{
    const int c = std::memcmp(pA->mv_data, pB->mv_data, std::min(pA->mv_size, pB->mv_size));
    return c != 0 ? c : (pA->mv_size < pB->mv_size ? -1 : pA->mv_size > pB->mv_size ? 1 : 0);
}

int CompareCommits(const MDB_val* pA, const MDB_val* pB)
{
    // A key of another size is said by the entry's check.
    if (pA->mv_size != sizeof(uint64_t) || pB->mv_size != sizeof(uint64_t))
        return CompareBytes(pA, pB);
    const auto a = At<uint64_t>(static_cast<const unsigned char*>(pA->mv_data));
    const auto b = At<uint64_t>(static_cast<const unsigned char*>(pB->mv_data));
    return a < b ? -1 : a > b ? 1 : 0;
}

// The main database of this build's files holds the names of its databases
// in LMDB's order; that of an earlier build's index file held entries in
// the index's.
int CompareMainKeys(const MDB_val* pA, const MDB_val* pB)
{
    const int c = CompareBytes(pA, pB);
    return c < 0 ? c : CompareKeys(pA, pB);
}

using Compare = int (*)(const MDB_val*, const MDB_val*);
// Sees each entry of a tree in order (its value whole when the walk was
// asked for values, else only its size); false, with the fault said, to
// stop the walk.
using Visit = std::function<bool(uint64_t pageNo, const MDB_val& key, const MDB_val& value, uint16_t flags)>;
enum class Values { Read, Sized };

// Walks trees of one commit page by page, each page read once.
class PageWalk {
public:
    PageWalk(int fd, uint32_t pageSize, uint64_t lastPage)
        : m_fd(fd), m_pageSize(pageSize), m_lastPage(lastPage), m_seen(lastPage + 1, false), m_pages(k_MaxDepth)
    {
        m_seen[0] = m_seen[1] = true;
    }

    bool Walk(const std::string& name, const TreeHead& head, Compare compare, Values values, const Visit& visit);
    // Takes pages as the free list's: each within the file and in no tree.
    bool TakeFree(const std::string& name, uint64_t pageNo, uint64_t count);
    bool Fail(const std::string& fault)
    {
        if (m_fault.empty())
            m_fault = fault;
        return false;
    }
    const std::string& fault() const { return m_fault; }
    uint64_t pagesTaken() const { return m_uTaken; }

private:
    struct Counts {
        uint64_t branchPages = 0, leafPages = 0, overflowPages = 0, entries = 0;
    };
    struct Tree {
        const std::string& name;
        const TreeHead& head;
        Compare compare;
        Values values;
        const Visit& visit;
        Counts counts;
        ByteString lastKey;
        bool bAnyKey = false;
        // Values on pages of their own whose heads are still to be read.
        struct Value {
            uint64_t first, pages, from;
        };
        std::vector<Value> pending;
    };

    bool Take(const std::string& name, uint64_t from, uint64_t pageNo, uint64_t count);
    bool ReadPage(uint64_t pageNo, std::vector<unsigned char>& page);
    bool Read(uint64_t pageNo, unsigned char* p, size_t size);
    // The first page of each value pending: an overflow page of as many pages
    // as the value takes, or more. Read in order, many pages at a time.
    bool CheckValuePages(Tree& tree);
    bool Descend(Tree& tree, uint64_t from, uint64_t pageNo, unsigned depth, const MDB_val* pLow,
                 const MDB_val* pHigh);
    bool Leaf(Tree& tree, uint64_t pageNo, const unsigned char* pNode, size_t room, const MDB_val& key);
    bool InOrder(Tree& tree, uint64_t pageNo, const MDB_val& key, const MDB_val* pLow, const MDB_val* pHigh);

    int m_fd;
    uint64_t m_pageSize;
    uint64_t m_lastPage;
    std::vector<bool> m_seen;
    uint64_t m_uTaken = 2;
    std::vector<std::vector<unsigned char>> m_pages;  // one for each depth
    std::vector<unsigned char> m_value;
    std::vector<unsigned char> m_chunk;
    std::string m_fault;
};

bool PageWalk::Take(const std::string& name, uint64_t from, uint64_t pageNo, uint64_t count)
{
    const std::string where = name + ": page " + Number(pageNo) + " named on page " + Number(from);
    if (pageNo < k_FirstTreePage || pageNo > m_lastPage || count > m_lastPage - pageNo + 1)
        return Fail(where + " is out of bounds (pages " + Number(k_FirstTreePage) + " to " + Number(m_lastPage) + ")");
    for (uint64_t p = pageNo; p < pageNo + count; ++p) {
        if (m_seen[p])
            return Fail(where + (p == pageNo ? "" : " (over " + Number(count) + " pages)") +
                        " is met a second time: it belongs to one place only");
        m_seen[p] = true;
    }
    m_uTaken += count;
    return true;
}

bool PageWalk::TakeFree(const std::string& name, uint64_t pageNo, uint64_t count)
{
    return Take(name, 0, pageNo, count);
}

bool PageWalk::ReadPage(uint64_t pageNo, std::vector<unsigned char>& page)
{
    page.resize(m_pageSize);
    return Read(pageNo, page.data(), m_pageSize);
}

bool PageWalk::Read(uint64_t pageNo, unsigned char* p, size_t size)
{
    if (pread(m_fd, p, size, static_cast<off_t>(pageNo * m_pageSize)) != static_cast<ssize_t>(size))
        return Fail("page " + Number(pageNo) + " cannot be read");
    if (At<uint64_t>(p) != pageNo)
        return Fail("page " + Number(pageNo) + " holds the number " + Number(At<uint64_t>(p)) +
                    ": it does not belong where it is");
    return true;
}

bool PageWalk::CheckValuePages(Tree& tree)
{
    std::sort(tree.pending.begin(), tree.pending.end(),
              [](const Tree::Value& a, const Tree::Value& b) { return a.first < b.first; });
    uint64_t chunkFirst = 0, chunkPages = 0;
    for (const Tree::Value& value : tree.pending) {
        if (value.first >= chunkFirst + chunkPages) {
            chunkFirst = value.first;
            chunkPages = std::min<uint64_t>(k_ChunkPages, m_lastPage + 1 - value.first);
            m_chunk.resize(chunkPages * m_pageSize);
            if (!Read(chunkFirst, m_chunk.data(), m_chunk.size()))
                return false;
        }
        const unsigned char* pHead = m_chunk.data() + (value.first - chunkFirst) * m_pageSize;
        const uint32_t pages = At<uint32_t>(pHead + 12);
        if (At<uint64_t>(pHead) != value.first || (At<uint16_t>(pHead + 10) & k_PageKinds) != k_OverflowPage ||
            pages < value.pages)
            return Fail(tree.name + ": page " + Number(value.first) + " does not hold the value page " +
                        Number(value.from) + " names");
        if (pages > value.pages && !Take(tree.name, value.from, value.first + value.pages, pages - value.pages))
            return false;
        tree.counts.overflowPages += pages;
    }
    tree.pending.clear();
    return true;
}

bool PageWalk::Walk(const std::string& name, const TreeHead& head, Compare compare, Values values, const Visit& visit)
{
    Tree tree{name, head, compare, values, visit, {}, {}, false, {}};
    if (head.root != k_NoPage) {
        if (head.depth == 0 || head.depth > k_MaxDepth)
            return Fail(name + ": a tree " + Number(head.depth) + " deep");
        if (!Descend(tree, 0, head.root, 0, nullptr, nullptr) || !CheckValuePages(tree))
            return false;
    }
    const Counts& c = tree.counts;
    if (c.entries != head.entries || c.branchPages != head.branchPages || c.leafPages != head.leafPages ||
        c.overflowPages != head.overflowPages)
        return Fail(name + ": its head counts " + Number(head.entries) + " entries on " +
                    Number(head.branchPages + head.leafPages + head.overflowPages) + " pages, its tree holds " +
                    Number(c.entries) + " on " + Number(c.branchPages + c.leafPages + c.overflowPages));
    return true;
}

bool PageWalk::InOrder(Tree& tree, uint64_t pageNo, const MDB_val& key, const MDB_val* pLow, const MDB_val* pHigh)
{
    if ((pLow != nullptr && tree.compare(&key, pLow) < 0) || (pHigh != nullptr && tree.compare(&key, pHigh) >= 0))
        return Fail(tree.name + ": page " + Number(pageNo) + " holds a key outside the bounds its parent gives");
    return true;
}

bool PageWalk::Descend(Tree& tree, uint64_t from, uint64_t pageNo, unsigned depth, const MDB_val* pLow,
                       const MDB_val* pHigh)
{
    std::vector<unsigned char>& page = m_pages[depth];
    if (!Take(tree.name, from, pageNo, 1) || !ReadPage(pageNo, page))
        return false;
    const bool bLeafLevel = depth + 1 == tree.head.depth;
    const uint16_t kind = At<uint16_t>(page.data() + 10) & k_PageKinds;
    const std::string where = tree.name + ": page " + Number(pageNo);
    if (kind != (bLeafLevel ? k_LeafPage : k_BranchPage))
        return Fail(where + " is not a " + (bLeafLevel ? "leaf" : "branch") +
                    " page, as its place in the tree wants");
    const size_t lower = At<uint16_t>(page.data() + 12);
    const size_t upper = At<uint16_t>(page.data() + 14);
    if (lower < k_PageHead || (lower - k_PageHead) % 2 != 0 || lower > upper || upper > m_pageSize ||
        lower == k_PageHead)
        return Fail(where + " names the bounds of its entries wrongly");
    const size_t count = (lower - k_PageHead) / 2;
    (bLeafLevel ? tree.counts.leafPages : tree.counts.branchPages) += 1;
    MDB_val previous{};
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = At<uint16_t>(page.data() + k_PageHead + 2 * i);
        if (offset < upper || offset + k_NodeHead > m_pageSize)
            return Fail(where + ": entry " + Number(i) + " lies outside the page's entries");
        const unsigned char* pNode = page.data() + offset;
        const size_t keySize = At<uint16_t>(pNode + 6);
        const size_t room = m_pageSize - offset - k_NodeHead;
        if (keySize > room)
            return Fail(where + ": the key of entry " + Number(i) + " runs past the page");
        const MDB_val key{keySize, const_cast<unsigned char*>(pNode + k_NodeHead)};
        if (bLeafLevel) {
            if (!InOrder(tree, pageNo, key, pLow, pHigh) || !Leaf(tree, pageNo, pNode, room - keySize, key))
                return false;
            continue;
        }
        // A branch's first key is never compared: its child holds what lies
        // before the second.
        if (i > 0 && (!InOrder(tree, pageNo, key, pLow, pHigh) || (i > 1 && tree.compare(&previous, &key) >= 0)))
            return Fail(where + ": its keys are out of order");
        const uint64_t child = At<uint16_t>(pNode) | (uint64_t{At<uint16_t>(pNode + 2)} << 16) |
                               (uint64_t{At<uint16_t>(pNode + 4)} << 32);
        MDB_val next{};
        const MDB_val* pNextKey = pHigh;
        if (i + 1 < count) {
            const size_t nextOffset = At<uint16_t>(page.data() + k_PageHead + 2 * (i + 1));
            if (nextOffset < upper || nextOffset + k_NodeHead > m_pageSize ||
                At<uint16_t>(page.data() + nextOffset + 6) > m_pageSize - nextOffset - k_NodeHead)
                return Fail(where + ": entry " + Number(i + 1) + " lies outside the page's entries");
            next = MDB_val{At<uint16_t>(page.data() + nextOffset + 6),
                           const_cast<unsigned char*>(page.data() + nextOffset + k_NodeHead)};
            pNextKey = &next;
        }
        if (!Descend(tree, pageNo, child, depth + 1, i > 0 ? &key : pLow, pNextKey))
            return false;
        previous = key;
    }
    return true;
}

bool PageWalk::Leaf(Tree& tree, uint64_t pageNo, const unsigned char* pNode, size_t room, const MDB_val& key)
{
    const std::string where = tree.name + ": page " + Number(pageNo);
    if (tree.bAnyKey) {
        const MDB_val last{tree.lastKey.size(), tree.lastKey.data()};
        if (tree.compare(&last, &key) >= 0)
            return Fail(where + ": its keys are out of order");
    }
    tree.lastKey.assign(static_cast<const unsigned char*>(key.mv_data), key.mv_size);
    tree.bAnyKey = true;
    const uint16_t flags = At<uint16_t>(pNode + 4);
    const uint64_t size = At<uint16_t>(pNode) | (uint64_t{At<uint16_t>(pNode + 2)} << 16);
    const unsigned char* pValue = pNode + k_NodeHead + key.mv_size;
    MDB_val value{size, const_cast<unsigned char*>(pValue)};
    if ((flags & k_Duplicates) != 0 || (flags & (k_BigValue | k_NamedDatabase)) == (k_BigValue | k_NamedDatabase))
        return Fail(where + ": an entry of a kind no database of the kit holds");
    if ((flags & k_BigValue) != 0) {
        // The value lies on pages of its own, their number in the entry.
        if (room < sizeof(uint64_t))
            return Fail(where + ": an entry runs past the page");
        // As many pages as LMDB gives the value (more when a shorter value
        // was written over a longer one); their heads are read in order
        // once the tree is walked, unless the value is wanted now.
        const uint64_t first = At<uint64_t>(pValue);
        const uint64_t pages = (k_PageHead - 1 + size) / m_pageSize + 1;
        if (!Take(tree.name, pageNo, first, pages))
            return false;
        tree.pending.push_back({first, pages, pageNo});
        if (tree.values == Values::Read) {
            if (!CheckValuePages(tree))
                return false;
            m_value.resize(size);
            if (pread(m_fd, m_value.data(), size, static_cast<off_t>(first * m_pageSize + k_PageHead)) !=
                static_cast<ssize_t>(size))
                return Fail("page " + Number(first) + " cannot be read");
            value.mv_data = m_value.data();
        }
    } else if (size > room) {
        return Fail(where + ": an entry runs past the page");
    }
    ++tree.counts.entries;
    return tree.visit(pageNo, key, value, flags);
}

std::string Text(const MDB_val& val) { return std::string(static_cast<const char*>(val.mv_data), val.mv_size); }

// The kit's own entries in one commit: the layout's parts, then each part's
// keys as its kind wants.
class EntryCheck {
public:
    EntryCheck(PageWalk& walk, CheckedFile& checked) : m_walk(walk), m_checked(checked) {}

    bool Walk(const Meta& meta);

private:
    struct Named {
        std::string name;
        TreeHead head;
    };

    bool WalkPart(const Named& named, const MetaValues* pMeta);
    bool DataEntry(const std::string& name, uint64_t pageNo, const MDB_val& key, uint16_t flags);
    bool IndexEntry(const std::string& name, const MetaValues& meta, uint64_t pageNo, const MDB_val& key,
                    const MDB_val& value, uint16_t flags);

    PageWalk& m_walk;
    CheckedFile& m_checked;
    std::vector<Named> m_named;
    std::map<std::string, MetaValues> m_layout;
    bool m_bLayout = false;
    std::string m_dataPart;
    std::vector<uint64_t> m_positions;  // of the data part, in order
};

// The main database and the layout first: only a file of this build's
// layout is walked further. Any other is refused as another build's once its
// layout is read, and a writer of an earlier build may be changing it
// without regard for the slot of this open. Then the free list, the data
// part, and the indexes, whose entries name the data part's records.
bool EntryCheck::Walk(const Meta& meta)
{
    const bool bMain = m_walk.Walk("the main database", meta.main, CompareMainKeys, Values::Read,
                                   [&](uint64_t, const MDB_val& key, const MDB_val& value, uint16_t flags) {
        if ((flags & k_NamedDatabase) == 0)
            return true;
        if (value.mv_size != k_TreeHeadSize)
            return m_walk.Fail("the main database holds no whole head of the database " + Text(key));
        m_named.push_back({Text(key), ReadTreeHead(static_cast<const unsigned char*>(value.mv_data))});
        return true;
    });
    if (!bMain)
        return false;
    for (const Named& named : m_named)
        if (named.name == k_szLayoutName && !WalkPart(named, nullptr))
            return false;
    if (!m_bLayout)
        return true;
    const std::string freeList = "the free list";
    const bool bFree = m_walk.Walk(freeList, meta.freeList, CompareCommits, Values::Read,
                                   [&](uint64_t pageNo, const MDB_val& key, const MDB_val& value, uint16_t flags) {
        // A commit's freed pages: their count, then their numbers, highest
        // first (LMDB may leave room past them).
        const auto* p = static_cast<const unsigned char*>(value.mv_data);
        const uint64_t count = value.mv_size >= 8 ? At<uint64_t>(p) : 0;
        if (key.mv_size != 8 || (flags & ~k_BigValue) != 0 || value.mv_size < 8 || value.mv_size % 8 != 0 ||
            count > value.mv_size / 8 - 1)
            return m_walk.Fail(freeList + ": page " + Number(pageNo) + " holds an entry that is no list of pages");
        for (uint64_t i = 1; i <= count; ++i) {
            const uint64_t freed = At<uint64_t>(p + 8 * i);
            if (i > 1 && freed >= At<uint64_t>(p + 8 * (i - 1)))
                return m_walk.Fail(freeList + ": page " + Number(pageNo) + " lists pages out of order");
            if (!m_walk.TakeFree(freeList, freed, 1))
                return false;
        }
        m_checked.freePages += count;
        return true;
    });
    if (!bFree)
        return false;
    for (int pass = 0; pass < 2; ++pass)
        for (const Named& named : m_named) {
            if (named.name == k_szLayoutName)
                continue;
            const auto it = m_layout.find(named.name);
            const MetaValues* pMeta = it != m_layout.end() ? &it->second : nullptr;
            const bool bData = pMeta == nullptr || pMeta->cKind == 'D';
            if (bData == (pass == 0) && !WalkPart(named, pMeta))
                return false;
        }
    for (const auto& [name, meta] : m_layout)
        if (std::none_of(m_named.begin(), m_named.end(), [&](const Named& n) { return n.name == name; }))
            return m_walk.Fail("its layout names the part " + name + ", which it does not hold");
    return true;
}

bool EntryCheck::WalkPart(const Named& named, const MetaValues* pMeta)
{
    const std::string& name = named.name;
    if ((named.head.flags & (MDB_REVERSEKEY | MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED)) != 0)
        return m_walk.Fail(name + ": a database of a kind the kit never makes");
    if (name == k_szLayoutName)
        return m_walk.Walk(name, named.head, CompareBytes, Values::Read,
                           [&](uint64_t pageNo, const MDB_val& key, const MDB_val& value, uint16_t) {
            const std::string part = Text(key);
            if (part == k_szProtocolKey) {
                m_bLayout = value.mv_size == 8 &&
                            byteorder::GetBe64(static_cast<const unsigned char*>(value.mv_data)) == k_Protocol;
                return true;
            }
            MetaValues meta;
            if (value.mv_size != k_MetaValuesSize ||
                !ReadMetaValues(static_cast<const unsigned char*>(value.mv_data), meta))
                return m_walk.Fail(name + ": page " + Number(pageNo) + " holds no part's values for " + part);
            m_layout[part] = meta;
            return true;
        });
    // A database the layout does not name is no part: only its pages are
    // checked.
    if (pMeta == nullptr)
        return m_walk.Walk(name, named.head, CompareKeys, Values::Sized,
                           [](uint64_t, const MDB_val&, const MDB_val&, uint16_t) { return true; });
    ++m_checked.parts;
    if (pMeta->cKind == 'D') {
        if (!m_dataPart.empty())
            return m_walk.Fail("its layout names two data parts, " + m_dataPart + " and " + name);
        m_dataPart = name;
        return m_walk.Walk(name, named.head, CompareKeys, Values::Sized,
                           [&](uint64_t pageNo, const MDB_val& key, const MDB_val&, uint16_t flags) {
            return DataEntry(name, pageNo, key, flags);
        });
    }
    if (m_dataPart.empty())
        return m_walk.Fail("its layout names the index " + name + " but no data part");
    return m_walk.Walk(name, named.head, CompareKeys, Values::Sized,
                       [&](uint64_t pageNo, const MDB_val& key, const MDB_val& value, uint16_t flags) {
        return IndexEntry(name, *pMeta, pageNo, key, value, flags);
    });
}

bool EntryCheck::DataEntry(const std::string& name, uint64_t pageNo, const MDB_val& key, uint16_t flags)
{
    const auto* p = static_cast<const unsigned char*>(key.mv_data);
    if (key.mv_size != k_PositionSize || byteorder::GetBe64(p) < static_cast<uint64_t>(k_FirstPosition) ||
        (flags & k_NamedDatabase) != 0)
        return m_walk.Fail(name + ", a data part: page " + Number(pageNo) + " holds a record at no position (a key of " +
                           Number(key.mv_size) + " bytes)");
    m_positions.push_back(byteorder::GetBe64(p));
    ++m_checked.records;
    return true;
}

bool EntryCheck::IndexEntry(const std::string& name, const MetaValues& meta, uint64_t pageNo, const MDB_val& key,
                            const MDB_val& value, uint16_t flags)
{
    const std::string where = name + ", an index: page " + Number(pageNo);
    if (key.mv_size < k_PositionSize || key.mv_size - k_PositionSize > meta.keyLength || value.mv_size != 0 ||
        flags != 0)
        return m_walk.Fail(where + " holds an entry of " + Number(key.mv_size) + " bytes and a value of " +
                           Number(value.mv_size) + ": no key and position");
    const uint64_t pos =
        byteorder::GetBe64(static_cast<const unsigned char*>(key.mv_data) + key.mv_size - k_PositionSize);
    if (!std::binary_search(m_positions.begin(), m_positions.end(), pos))
        return m_walk.Fail(where + " holds an entry for position " + Number(pos) + ", where " + m_dataPart +
                           " holds no record");
    ++m_checked.entries;
    return true;
}

}  // namespace

void RefuseDamaged(const std::string& leaf, const std::string& fault)
{
    // A daemon tries a refused file again each second: the same refusal is
    // said again once a minute, as the daemon's own line is.
    static std::mutex s_Mutex;
    static std::string s_Said;
    static std::chrono::steady_clock::time_point s_SaidAt;
    const std::string line = leaf + ": a damaged record file: " + fault + "; it is not opened";
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (line == s_Said && now - s_SaidAt < std::chrono::minutes(1))
        return;
    s_Said = line;
    s_SaidAt = now;
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string CheckMetaPages(int fd)
{
    MetaPages pages;
    return ReadMetaPages(fd, pages);
}

std::string CheckCommit(int fd, CheckedFile* pChecked)
{
    // A fault found while the newest commit moved on may be the file changing
    // under a walk no slot protects (a writer of an earlier build's): the
    // file is walked again, a few times at most.
    std::string fault;
    for (int i = 0; i < k_WalksOfAChangingFile; ++i) {
        MetaPages pages, after;
        fault = ReadMetaPages(fd, pages);
        if (!fault.empty())
            return fault;
        const Meta& meta = pages.newest();
        PageWalk walk(fd, pages.pageSize, meta.lastPage);
        CheckedFile checked;
        checked.txnid = meta.txnid;
        if (EntryCheck(walk, checked).Walk(meta)) {
            checked.pages = walk.pagesTaken() - checked.freePages;
            if (pChecked != nullptr)
                *pChecked = checked;
            return {};
        }
        fault = walk.fault();
        if (!ReadMetaPages(fd, after).empty() || after.newest().txnid == meta.txnid)
            break;
    }
    return fault;
}

}  // namespace isam
