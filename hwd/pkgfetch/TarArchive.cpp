#include "hwd/pkgfetch/TarArchive.h"

#include "platform/bytes/ClaimedSize.h"
#include "platform/bytes/WholeIo.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t k_iBlock = 512;
// What one member costs the disk beside its data, and the unit its data are
// kept in: a block of the file system each.
constexpr uint64_t k_iDiskBlock = 4096;
// The most bytes a pax extended header or a GNU long name may hold.
constexpr uint64_t k_iMaxExtension = 65536;

// The fields of a header block: offset and length.
struct Field {
    size_t iAt;
    size_t iLength;
};
constexpr Field k_Name{0, 100};
constexpr Field k_Size{124, 12};
constexpr Field k_Checksum{148, 8};
constexpr size_t k_iType = 156;
constexpr Field k_Link{157, 100};
constexpr Field k_Magic{257, 6};
constexpr Field k_Prefix{345, 155};

// Compressed files by their first bytes: tar would unpack each by itself.
struct Magic {
    std::string_view bytes;
    const char* pszName;
};
constexpr Magic k_aCompressed[] = {
    {std::string_view("\x1f\x8b", 2), "gzip"},           {std::string_view("\x1f\x9d", 2), "compress"},
    {std::string_view("BZh", 3), "bzip2"},               {std::string_view("\xfd" "7zXZ\0", 6), "xz"},
    {std::string_view("\x28\xb5\x2f\xfd", 4), "zstd"},   {std::string_view("LZIP", 4), "lzip"},
    {std::string_view("\x89LZO", 4), "lzop"},            {std::string_view("\x5d\0\0", 3), "lzma"},
};

using Block = unsigned char[k_iBlock];

uint64_t _RoundUp(uint64_t value, uint64_t unit) { return value / unit * unit + (value % unit != 0 ? unit : 0); }

bool _ReadAt(int iFd, uint64_t offset, void* pData, size_t n)
{
    return wholeio::Read(iFd, pData, n, static_cast<int64_t>(offset));
}

// A text field: up to its first NUL.
std::string _Text(const Block& block, Field field)
{
    const char* p = reinterpret_cast<const char*>(block) + field.iAt;
    return std::string(p, strnlen(p, field.iLength));
}

// A number field: octal digits between blanks, or GNU's base-256 form (a
// first byte of 0x80). False for anything else, a negative number or one past
// 64 bits.
bool _Number(const Block& block, Field field, uint64_t& value)
{
    const unsigned char* p = block + field.iAt;
    value = 0;
    if (p[0] == 0x80) {
        for (size_t i = 1; i < field.iLength; ++i) {
            if (value > (UINT64_MAX >> 8))
                return false;
            value = value << 8 | p[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < field.iLength && p[i] == ' ')
        ++i;
    bool bDigit = false;
    for (; i < field.iLength && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value > (UINT64_MAX >> 3))
            return false;
        value = value << 3 | static_cast<uint64_t>(p[i] - '0');
        bDigit = true;
    }
    for (; i < field.iLength; ++i)
        if (p[i] != ' ' && p[i] != '\0')
            return false;
    return bDigit;
}

// True when the block's checksum field holds the sum of its bytes, the field
// counted as blanks (unsigned, or signed as some old tar programs summed).
bool _ChecksumHolds(const Block& block)
{
    uint64_t stored = 0;
    if (!_Number(block, k_Checksum, stored))
        return false;
    long lUnsigned = 0, lSigned = 0;
    for (size_t i = 0; i < k_iBlock; ++i) {
        const bool bField = i >= k_Checksum.iAt && i < k_Checksum.iAt + k_Checksum.iLength;
        const unsigned char c = bField ? ' ' : block[i];
        lUnsigned += c;
        lSigned += static_cast<signed char>(c);
    }
    return static_cast<long>(stored) == lUnsigned || static_cast<long>(stored) == lSigned;
}

bool _IsZero(const Block& block)
{
    for (unsigned char c : block)
        if (c != 0)
            return false;
    return true;
}

std::vector<std::string> _Components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t iStart = 0;
    while (iStart <= path.size()) {
        const size_t iEnd = std::min(path.find('/', iStart), path.size());
        const std::string part = path.substr(iStart, iEnd - iStart);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        iStart = iEnd + 1;
    }
    return parts;
}

// A member's name as tar places it in the unpacking folder ("" for the
// folder itself); false for an absolute name or one that holds "..".
bool _PlacedName(const std::string& name, std::string& placed)
{
    if (name.empty() || name[0] == '/')
        return false;
    placed.clear();
    for (const std::string& part : _Components(name)) {
        if (part == "..")
            return false;
        placed += (placed.empty() ? "" : "/") + part;
    }
    return true;
}

// True when a symbolic link at the placed name, leading to target, stays in
// the unpacking folder: a relative target whose ".." steps all come first
// and climb no higher than the link's own folder. A ".." after a name could
// climb out of a folder that a link of the archive put elsewhere.
bool _LinkStaysInside(const std::string& placed, const std::string& target)
{
    if (target.empty() || target[0] == '/')
        return false;
    size_t iDepth = _Components(placed).size() - 1;
    bool bDescended = false;
    for (const std::string& part : _Components(target)) {
        if (part != "..") {
            bDescended = true;
            continue;
        }
        if (bDescended || iDepth == 0)
            return false;
        --iDepth;
    }
    return true;
}

// What tar is told by the headers before a member: a pax extended header's
// path, linkpath and size, GNU's long name and long link.
struct Overrides {
    bool bName = false, bLink = false, bSize = false;
    std::string name, link;
    uint64_t size = 0;
};

// The pax keys GNU tar writes for a plain member. Any other key (GNU's
// sparse and volume records, the extended attributes, a character set) is
// one tar may act on in a way this reader does not follow.
constexpr std::string_view k_aPaxKeys[] = {"path", "linkpath", "size",  "mtime", "atime",
                                           "ctime", "uid",      "gid",   "uname", "gname"};

// Reads the records ("LENGTH key=value\n") of a pax extended header into
// overrides; why it is refused, or empty. Only the form both readers take
// alike is read: one blank after the length (tar skips any number, so
// " path" would be another key here and "path" there), known keys each
// given once, and no NUL anywhere (tar ends a name at it).
std::string _ReadPax(const std::string& data, Overrides& overrides)
{
    if (data.find('\0') != std::string::npos)
        return "a pax header holding a NUL";
    std::set<std::string> keys;
    size_t iAt = 0;
    while (iAt < data.size()) {
        size_t iLength = 0, i = iAt;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9' && iLength < data.size(); ++i)
            iLength = iLength * 10 + static_cast<size_t>(data[i] - '0');
        if (i == iAt || i >= data.size() || data[i] != ' ' || iLength <= i + 1 - iAt ||
            iLength > data.size() - iAt || data[iAt + iLength - 1] != '\n')
            return "a pax header that is not one";
        const std::string record = data.substr(i + 1, iAt + iLength - 1 - (i + 1));
        const size_t iEqual = record.find('=');
        if (iEqual == std::string::npos)
            return "a pax header that is not one";
        const std::string key = record.substr(0, iEqual);
        const std::string value = record.substr(iEqual + 1);
        if (!key.empty() && key[0] == ' ')
            return "a pax record with more than one blank after its length";
        if (std::find(std::begin(k_aPaxKeys), std::end(k_aPaxKeys), key) == std::end(k_aPaxKeys))
            return "a pax header with the unknown key " + key;
        if (!keys.insert(key).second)
            return "a pax header that gives " + key + " twice";
        if (key == "path") {
            overrides.bName = true;
            overrides.name = value;
        } else if (key == "linkpath") {
            overrides.bLink = true;
            overrides.link = value;
        } else if (key == "size") {
            uint64_t size = 0;
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
                return "a pax header with a size that is no number";
            for (char c : value)
                size = size * 10 + static_cast<uint64_t>(c - '0');
            overrides.bSize = true;
            overrides.size = size;
        }
        iAt += iLength;
    }
    return std::string();
}

// The member kinds tar would make that a package may not hold.
const char* _RefusedKind(char cType)
{
    switch (cType) {
    case '1': return "a hard link";
    case '3': return "a character device";
    case '4': return "a block device";
    case '6': return "a FIFO";
    case 'g': return "a global pax header";
    case 'S': return "a sparse file";
    case 'M':
    case 'V': return "a multi-volume member";
    default: return nullptr;
    }
}

// The archive read block by block.
class ArchiveWalk {
public:
    ArchiveWalk(int iFd, const TarArchive::Room& room) : m_iFd(iFd), m_room(room), m_iFileSize(vek::BytesLeftFrom(iFd, 0)) {}

    std::string Run()
    {
        std::string why = _FirstBlock();
        while (why.empty() && !m_bEnded)
            why = _Next();
        if (why.empty())
            why = _NoneBehindLinks();
        if (why.empty())
            why = _Fits();
        return why;
    }

private:
    std::string _FirstBlock()
    {
        char head[8] = {};
        const size_t iHead = static_cast<size_t>(std::min<uint64_t>(m_iFileSize, sizeof head));
        if (!_ReadAt(m_iFd, 0, head, iHead))
            return "not a tar archive";
        for (const Magic& magic : k_aCompressed)
            if (magic.bytes.size() <= iHead && std::string_view(head, magic.bytes.size()) == magic.bytes)
                return std::string("a compressed archive (") + magic.pszName + ")";
        return m_iFileSize < k_iBlock ? "not a tar archive" : std::string();
    }

    // Reads the header at the offset and the member or extension it begins.
    std::string _Next()
    {
        if (m_offset == m_iFileSize && m_pendingKinds.empty()) {
            m_bEnded = true;
            return std::string();
        }
        Block block;
        if (m_iFileSize - m_offset < k_iBlock || !_ReadAt(m_iFd, m_offset, block, k_iBlock))
            return "it breaks off inside a header";
        if (_IsZero(block)) {
            if (!m_pendingKinds.empty())
                return "it ends after an extended header";
            m_bEnded = true;
            return std::string();
        }
        if (!_ChecksumHolds(block))
            return m_offset == 0 ? "not a tar archive" : "a header that is not one, after " + m_lastName;
        const char cType = static_cast<char>(block[k_iType]);
        uint64_t size = 0;
        if (!_Number(block, k_Size, size))
            return "a header whose size is no number";
        if (m_pending.bSize && cType != 'x' && cType != 'L' && cType != 'K')
            size = m_pending.size;
        const uint64_t dataAt = m_offset + k_iBlock;
        if (size > m_iFileSize - dataAt || _RoundUp(size, k_iBlock) > m_iFileSize - dataAt)
            return "it breaks off inside the data of " + _RawName(block);
        m_offset = dataAt + _RoundUp(size, k_iBlock);

        if (cType == 'x' || cType == 'L' || cType == 'K') {
            if (size > k_iMaxExtension)
                return "an extended header of " + std::to_string(size) + " bytes";
            std::string data(size, '\0');
            if (!_ReadAt(m_iFd, dataAt, data.data(), data.size()))
                return "it breaks off inside an extended header";
            if (const std::string why = _ExtensionAllowed(cType); !why.empty())
                return why;
            m_pendingKinds += cType;
            if (cType == 'x')
                return _ReadPax(data, m_pending);
            (cType == 'L' ? m_pending.bName : m_pending.bLink) = true;
            (cType == 'L' ? m_pending.name : m_pending.link) = data.c_str();
            return std::string();
        }
        Overrides overrides = m_pending;
        m_pending = Overrides();
        m_pendingKinds.clear();
        return _Member(block, cType, size, overrides);
    }

    // Whether an extended header of the kind may follow those already read
    // before the same member. GNU tar keeps only the last of two of a kind,
    // and lets a pax header win over a GNU long name or link whichever came
    // first; so only one of each kind is taken, and pax and GNU's kinds not
    // together.
    std::string _ExtensionAllowed(char cType) const
    {
        if (m_pendingKinds.find(cType) != std::string::npos)
            return cType == 'x'   ? "two pax headers before one member"
                   : cType == 'L' ? "two GNU long names before one member"
                                  : "two GNU long links before one member";
        const bool bPax = cType == 'x' || m_pendingKinds.find('x') != std::string::npos;
        if (bPax && !m_pendingKinds.empty())
            return "a pax header and a GNU long name or link before one member";
        return std::string();
    }

    std::string _RawName(const Block& block) const
    {
        return m_pending.bName ? m_pending.name : _Text(block, k_Name);
    }

    std::string _Member(const Block& block, char cType, uint64_t size, const Overrides& overrides)
    {
        std::string name = overrides.bName ? overrides.name : _Text(block, k_Name);
        // POSIX ustar keeps the front of a long name apart; GNU's format
        // keeps other fields there.
        if (!overrides.bName && std::memcmp(block + k_Magic.iAt, "ustar\0", k_Magic.iLength) == 0) {
            const std::string prefix = _Text(block, k_Prefix);
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        const std::string link = overrides.bLink ? overrides.link : _Text(block, k_Link);
        m_lastName = name;
        if (++m_iMembers > TarArchive::k_iMaxMembers)
            return "more than " + std::to_string(TarArchive::k_iMaxMembers) + " members";
        if (const char* pszKind = _RefusedKind(cType))
            return std::string(pszKind) + ", " + name;
        std::string placed;
        if (!_PlacedName(name, placed))
            return "a name outside the folder, " + name;
        // An old archive marks a folder by the slash that ends its name.
        const bool bFolder = cType == '5' || (cType == '\0' && name.back() == '/');
        const bool bFile = !bFolder && (cType == '0' || cType == '\0' || cType == '7');
        if (!bFolder && !bFile && cType != '2')
            return std::string("a member of the unknown type '") + cType + "', " + name;
        // tar makes a folder of a file member whose name ends in a slash.
        if (!bFolder && name.back() == '/')
            return "a name ending in a slash that is no folder, " + name;
        if (placed.empty() && !bFolder)
            return "a member that would replace the folder itself, " + name;
        if (!bFile && size != 0)
            return "data in a member that is no plain file, " + name;
        if (!placed.empty() && !m_names.insert(placed).second)
            return "a name given twice, " + name;
        if (cType == '2') {
            if (!_LinkStaysInside(placed, link))
                return "a link that leads outside the folder, " + name + " -> " + link;
            m_links.insert(placed);
        } else if (bFile) {
            m_ullBytes += _RoundUp(size, k_iDiskBlock);
        }
        return std::string();
    }

    // A member whose path passes through a link of the archive would be made
    // wherever that link leads.
    std::string _NoneBehindLinks() const
    {
        for (const std::string& name : m_names)
            for (size_t iSlash = name.find('/'); iSlash != std::string::npos; iSlash = name.find('/', iSlash + 1))
                if (m_links.count(name.substr(0, iSlash)) != 0)
                    return "a member behind a link of the archive, " + name;
        return std::string();
    }

    std::string _Fits() const
    {
        const uint64_t need = m_ullBytes + m_iMembers * k_iDiskBlock;
        if (need > m_room.ullBytes)
            return "its members need " + std::to_string(need) + " bytes, the disk has " +
                   std::to_string(m_room.ullBytes);
        if (m_iMembers > m_room.ullFiles)
            return "its " + std::to_string(m_iMembers) + " members need more files than the disk has left";
        return std::string();
    }

    const int m_iFd;
    const TarArchive::Room m_room;
    const uint64_t m_iFileSize;
    uint64_t m_offset = 0;
    bool m_bEnded = false;
    Overrides m_pending;
    // The kinds of the extended headers read since the last member.
    std::string m_pendingKinds;
    std::string m_lastName;
    uint64_t m_iMembers = 0;
    uint64_t m_ullBytes = 0;
    std::set<std::string> m_names, m_links;
};

}  // namespace

TarArchive::Room TarArchive::RoomOf(int iFolder)
{
    struct statvfs space {};
    Room room;
    if (fstatvfs(iFolder, &space) != 0)
        return room;
    const uint64_t blockSize = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    const uint64_t blocks = space.f_bavail;
    room.ullBytes = blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
    // A file system that counts no files has no limit on them.
    room.ullFiles = space.f_files == 0 ? UINT64_MAX : static_cast<uint64_t>(space.f_favail);
    return room;
}

std::string TarArchive::Check(int iFd, const Room& room) { return ArchiveWalk(iFd, room).Run(); }
