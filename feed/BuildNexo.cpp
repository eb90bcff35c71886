#include "feed/BuildNexo.h"

#include "foundation/infolog/InfoLog.h"
#include "feed/Trace.h"
#include "feed/TransferName.h"
#include "platform/bytes/ClaimedSize.h"
#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/WholeIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

using feed::Complain;
using feed::Mark;
using feed::Say;

namespace {

// Mode of the transfer files while they are written.
constexpr mode_t k_WorkMode = 0644;
// Mode of a delivered file.
constexpr mode_t k_DeliveredMode = 0754;

bool SameFile(const struct stat& st, const FileIdentity& id)
{
    return st.st_dev == id.m_Device && st.st_ino == id.m_Inode;
}

// Whether an open folder is the record database's folder or lies inside it:
// its files (data, indexes, locks) are never a transfer's target.
bool IsRecordDatabaseFolder(int iFolder)
{
    const vek::UniqueFd records(vek::OpenFolder(vek::FixedPath(k_szDifFolder)));
    return records.valid() && vek::IsFolderInside(iFolder, records.get());
}

// Opens a transfer file the receiver writes, emptied when bEmpty: whatever
// else stands at the name (a symbolic or hard link, a FIFO) is removed and the
// file made anew, so the feed's data never reaches a file behind the name.
// Its identity goes to id.
vek::UniqueFd OpenWorkFile(const std::string& name, bool bEmpty, FileIdentity& id)
{
    // A transfer name is the feed's: absolute or relative to the working
    // folder, its folder must lie inside the unit's root, links resolved.
    vek::UniqueFd fd(vek::OpenOwnGivenFile(name, O_RDWR | (bEmpty ? O_TRUNC : 0), k_WorkMode));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        return vek::UniqueFd();
    id = {st.st_dev, st.st_ino};
    return fd;
}

// Opens a transfer file that is already there: only the unit's own plain file
// with this name alone, and, when id holds one, that very file. With bRecord
// its identity goes to id. Null with errno set otherwise (EXDEV when the name
// leads to another file).
vek::UniqueFd OpenKeptFile(const std::string& name, int iFlags, FileIdentity& id, bool bRecord)
{
    vek::UniqueFd fd(vek::OpenGivenFile(name, iFlags));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        return vek::UniqueFd();
    if (st.st_nlink != 1 || st.st_uid != geteuid() || (!bRecord && !SameFile(st, id))) {
        errno = EXDEV;
        return vek::UniqueFd();
    }
    if (bRecord)
        id = {st.st_dev, st.st_ino};
    return fd;
}

}  // namespace

MsgHeader MsgHeader::FromBytes(const unsigned char* pucBytes)
{
    MsgHeader header;
    header.m_ulExpiration = byteorder::GetBe32(pucBytes);
    header.m_lDataType = static_cast<int32_t>(byteorder::GetBe32(pucBytes + 4));
    header.m_ulSpare[0] = byteorder::GetBe32(pucBytes + 8);
    header.m_ulSpare[1] = byteorder::GetBe32(pucBytes + 12);
    return header;
}

void ClassALogHdr::ToBytes(unsigned char* pucOut) const
{
    const uint32_t words[7] = {m_ulType, m_ulState, m_ulChecksum, m_ulReserved, m_ulExpire, m_ulStart, m_ulCompleted};
    for (int i = 0; i < 7; ++i)
        byteorder::PutBe32(pucOut + 4 * i, words[i]);
    std::memcpy(pucOut + 28, m_szFileName, sizeof m_szFileName);
}

ClassALogHdr ClassALogHdr::FromBytes(const unsigned char* pucBytes)
{
    ClassALogHdr header;
    uint32_t* words[7] = {&header.m_ulType,   &header.m_ulState, &header.m_ulChecksum, &header.m_ulReserved,
                          &header.m_ulExpire, &header.m_ulStart, &header.m_ulCompleted};
    for (int i = 0; i < 7; ++i)
        *words[i] = byteorder::GetBe32(pucBytes + 4 * i);
    std::memcpy(header.m_szFileName, pucBytes + 28, sizeof header.m_szFileName);
    header.m_szFileName[sizeof header.m_szFileName - 1] = '\0';
    return header;
}

BuildNexo::BuildNexo(unsigned long ulID, const MsgHeader& header, const void* pvData, int iLength)
    : m_ulMsgID(ulID), m_MsgHeader(header)
{
    if (pvData != nullptr && iLength > 0) {
        const auto* pucData = static_cast<const unsigned char*>(pvData);
        m_pcData.assign(pucData, pucData + iLength);
        m_iDataSize = m_iDataLength = iLength;
    }
}

BuildNexo::~BuildNexo()
{
    // Only a transfer that was started can have run out of time.
    const bool bExpired = m_EStoreStartTime != 0 && IsExpired(vek::Now());
    // Nothing waits on these closes: every write was checked as it was made.
    if (m_EStoreFile.valid()) {
        Say("BuildNexo::~BuildNexo| closing m_pEStoreFile\n");
        m_EStoreFile.reset();
    }
    // A status file put aside is opened again for the as-received entry.
    if (!m_EStoreLog.valid() && m_bLogOpened)
        m_EStoreLog = OpenKeptFile(m_pszEStoreLogName, O_RDONLY, m_LogId, false);
    if (m_EStoreLog.valid()) {
        LogAsRcvd(m_EStoreLog.get(), bExpired ? 1 : 0);
        Say("BuildNexo::~BuildNexo| closing m_pEStoreLog\n");
        m_EStoreLog.reset();
    }
    if (!m_pszEStoreFileName.empty()) {
        Say("BuildNexo::~BuildNexo| deleting m_pszEStoreFileName=[" + m_pszEStoreFileName + "]\n");
        if (m_DataClass != kClassA || bExpired) {
            Say("BuildNexo::~BuildNexo| unlinking file [" + m_pszEStoreFileName + "]\n");
            vek::RemoveGivenFile(m_pszEStoreFileName);
        }
        Say("BuildNexo::~BuildNexo| deleting [] m_pszEStoreFileName\n");
    }
    if (!m_pszEStoreLogName.empty()) {
        if (m_bComplete || bExpired) {
            Say("BuildNexo::~BuildNexo| unlinking m_pszEStoreLogName=[" + m_pszEStoreLogName + "]\n");
            vek::RemoveGivenFile(m_pszEStoreLogName);
        }
        Say("BuildNexo::~BuildNexo| deleting [] m_pszEStoreLogName\n");
    }
}

void BuildNexo::Abandon()
{
    PutFilesAside();
    m_bTransferOpen = m_bLogOpened = false;
    m_pszEStoreFileName.clear();
    m_pszEStoreLogName.clear();
}

void BuildNexo::PutFilesAside()
{
    m_EStoreFile.reset();
    m_EStoreLog.reset();
}

int BuildNexo::_TakeUpFiles()
{
    if (!m_bTransferOpen || HoldsFiles())
        return 0;
    // Both files exist since the transfer opened them: nothing is created or
    // emptied here. Class B goes on writing at the end of its file.
    // Only the files the transfer made are taken up: a name that now leads
    // elsewhere fails the transfer.
    m_EStoreFile = OpenKeptFile(m_pszEStoreFileName, O_RDWR, m_FileId, false);
    if (m_EStoreFile.valid() && m_DataClass == kClassA)
        m_EStoreLog = OpenKeptFile(m_pszEStoreLogName, O_RDWR, m_LogId, false);
    else if (m_EStoreFile.valid() && lseek(m_EStoreFile.get(), 0, SEEK_END) < 0)
        PutFilesAside();
    if (!m_EStoreFile.valid() || (m_DataClass == kClassA && !m_EStoreLog.valid())) {
        Complain("BuildNexo::TakeUpFiles|fopen failed for file [" +
                 (!m_EStoreFile.valid() ? m_pszEStoreFileName : m_pszEStoreLogName) + "]: " + std::strerror(errno) +
                 "\n");
        PutFilesAside();
        return -1;
    }
    return 0;
}

void BuildNexo::AddData(const void* pvData, int iLength)
{
    if (pvData == nullptr || iLength <= 0)
        return;
    const auto* pucData = static_cast<const unsigned char*>(pvData);
    m_pcData.insert(m_pcData.end(), pucData, pucData + iLength);
    m_iDataLength += iLength;
    if (m_iDataSize < m_iDataLength)
        m_iDataSize = static_cast<int>(m_pcData.capacity());
}

void BuildNexo::SetSelect(const char* pszText)
{
    std::memset(m_szSelect, 0, sizeof m_szSelect);
    if (pszText != nullptr)
        std::strncpy(m_szSelect, pszText, sizeof m_szSelect - 1);
}

std::string BuildNexo::DataText() const
{
    const char* pszData = reinterpret_cast<const char*>(m_pcData.data());
    return std::string(pszData, strnlen(pszData, static_cast<size_t>(m_iDataLength)));
}

int BuildNexo::SetEStoreFileName()
{
    if (m_iDataLength == 0)
        return -1;
    const std::string description = DataText();
    Say("data field = [" + description + "]\n");
    Say("GetDataClass() =" + std::to_string(m_DataClass) + "\n");
    if (!m_pszEStoreFileName.empty()) {
        Say("BuildNexo::SetEStoreFileName| ERROR m_pszEStoreFileName allready set to [" + m_pszEStoreFileName + "]\n");
        return -2;
    }
    size_t nameEnd = 0;
    const std::string name = feed::TargetName(description, &nameEnd);
    const char* pszWhy = nullptr;
    if (!feed::IsUsableTargetName(name, &pszWhy)) {
        Complain("BuildNexo::SetEStoreFileName| refused target name [" + name.substr(0, 80) + "]: " + pszWhy + "\n");
        return -5;
    }
    // The record database changes only through its own calls: a delivered
    // file never replaces one of its files. Programs and data elsewhere in
    // the unit's folders are the feed's to deliver.
    const vek::NamedFile target = vek::NamedFile::OfGivenName(name);
    if (target.valid() && IsRecordDatabaseFolder(target.Folder())) {
        Complain("BuildNexo::SetEStoreFileName| refused target name [" + name.substr(0, 80) +
                 "]: a file of the record database\n");
        return -5;
    }
    m_sTargetName = name;
    m_uiTargetEnd = nameEnd;
    if (m_DataClass == kClassA)
        m_pszEStoreLogName = name + ".logA";
    if (feed::DescriptionNumber(description, nameEnd, "checksum=", m_EStoreChecksum))
        Say("m_EStoreChecksum=" + std::to_string(m_EStoreChecksum) + "\n");
    else
        Say("m_EStoreChecksum= NOT FOUND\n");
    if (feed::DescriptionNumber(description, nameEnd, "modtime=", m_EStoreModtime))
        Say("m_EStoreModtime=" + std::to_string(m_EStoreModtime) + "\n");
    else
        Say("m_EStoreModtime= NOT FOUND\n");
    m_pszEStoreFileName = name + ".xfer";
    Say("EStore xfer file name: [" + m_pszEStoreFileName + "]\n");
    Say("EStore logA file name: [" + m_pszEStoreLogName + "]\n");
    return 0;
}

int BuildNexo::_ReadHeader(ClassALogHdr& header)
{
    unsigned char bytes[ClassALogHdr::k_iSize];
    if (!wholeio::Read(m_EStoreLog.get(), bytes, sizeof bytes, 0))
        return -1;
    header = ClassALogHdr::FromBytes(bytes);
    return 0;
}

int BuildNexo::_WriteHeader(const ClassALogHdr& header)
{
    unsigned char bytes[ClassALogHdr::k_iSize];
    header.ToBytes(bytes);
    return wholeio::Write(m_EStoreLog.get(), bytes, sizeof bytes, 0) ? 0 : -1;
}

int BuildNexo::OpenEStoreFile()
{
    if (m_EStoreFile.valid() && m_EStoreLog.valid()) {
        Complain("EStore file pointer error\n");
        return -1;
    }
    const time_t tNow = vek::Now();
    if (m_pszEStoreFileName.empty()) {
        Complain("BuildNexo::OpenEStoreFile|fopen failed for file []\n");
        return -8;
    }
    if (m_DataClass != kClassA) {
        Say("Opening EStore xfer file. Name = [" + m_pszEStoreFileName + "]\n");
        m_EStoreFile = OpenWorkFile(m_pszEStoreFileName, true, m_FileId);
        if (!m_EStoreFile.valid()) {
            Complain("BuildNexo::OpenEStoreFile|fopen failed for file [" + m_pszEStoreFileName + "]: " +
                     std::strerror(errno) + "\n");
            return -8;
        }
        m_EStoreStartTime = static_cast<uint32_t>(tNow);
        m_EStoreExpire = static_cast<uint32_t>(tNow + m_EStoreMaxAge);
        m_bWriteFailed = false;
        m_bTransferOpen = true;
        return 0;
    }

    if (!m_EStoreLog.valid()) {
        m_EStoreLog = OpenWorkFile(m_pszEStoreLogName, false, m_LogId);
        if (!m_EStoreLog.valid()) {
            Complain("BuildNexo::OpenEStoreFile|fopen failed for file [" + m_pszEStoreLogName + "]: " +
                     std::strerror(errno) + "\n");
            return -3;
        }
        m_bLogOpened = true;
    }
    m_bNewLog = 0;
    ClassALogHdr header;
    if (_ReadHeader(header) != 0) {
        Say("new .logA file.\n");
        header = ClassALogHdr();
    }
    // Another file under the same name starts the transfer over. The
    // segments the status file holds are kept only while the transfer file
    // they were written to is still there as the receiver left it; without
    // it they are dropped and the transfer keeps its times.
    const bool bTruncate = header.m_ulChecksum != static_cast<uint32_t>(m_EStoreChecksum);
    if (!bTruncate)
        m_EStoreFile = OpenKeptFile(m_pszEStoreFileName, O_RDWR, m_FileId, true);
    if (!m_EStoreFile.valid()) {
        if (ftruncate(m_EStoreLog.get(), bTruncate || header.m_ulStart == 0 ? 0 : ClassALogHdr::k_iSize) != 0) {
            Complain("BuildNexo::OpenEStoreFile|truncate failed for file [" + m_pszEStoreLogName + "]: " +
                     std::strerror(errno) + "\n");
            return -3;
        }
        Say("BuildNexo::OpenEStoreFile| TRUNCATED " + m_pszEStoreLogName + "\n");
        if (bTruncate)
            header = ClassALogHdr();
    }
    if (header.m_ulStart == 0) {
        header = ClassALogHdr();
        header.m_ulType = 1;
        header.m_ulState = kClassALogHdrStateOpen;
        header.m_ulStart = static_cast<uint32_t>(tNow);
        header.m_ulChecksum = static_cast<uint32_t>(m_EStoreChecksum);
        header.m_ulExpire = static_cast<uint32_t>(tNow + m_EStoreMaxAge);
        std::strncpy(header.m_szFileName, m_pszEStoreFileName.c_str(), sizeof header.m_szFileName - 1);
        if (_WriteHeader(header) != 0)
            return -5;
        m_bNewLog = 1;
    }
    m_EStoreStartTime = header.m_ulStart;
    m_EStoreExpire = header.m_ulExpire;

    if (!m_EStoreFile.valid()) {
        m_EStoreFile = OpenWorkFile(m_pszEStoreFileName, true, m_FileId);
        if (!m_EStoreFile.valid()) {
            Complain("BuildNexo::OpenEStoreFile|truncate fopen failed for file [" + m_pszEStoreFileName + "]: " +
                     std::strerror(errno) + "\n");
            return -7;
        }
    }
    Say("BuildNexo::OpenEStoreFile| fopen successfull for " + m_pszEStoreFileName + "\n");
    m_bTransferOpen = true;
    return 0;
}

int BuildNexo::AddFileData(const void* pvData, int iLength)
{
    int iWritten = -2;
    if (_TakeUpFiles() == 0 && m_EStoreFile.valid())
        iWritten = wholeio::Write(m_EStoreFile.get(), pvData, static_cast<size_t>(iLength)) ? iLength : 0;
    // A file with a piece missing is not the file sent: it is not delivered.
    if (iWritten != iLength && !m_bWriteFailed) {
        Complain("BuildNexo::AddFileData| write to [" + m_pszEStoreFileName + "] failed: " + std::strerror(errno) +
                 "; the file is not delivered\n");
        m_bWriteFailed = true;
    }
    return iWritten;
}

int BuildNexo::AddFileData(const void* pvData, int iLength, unsigned long ulSeq, unsigned char ucStatus)
{
    if (_TakeUpFiles() != 0 || !m_EStoreFile.valid() || !m_EStoreLog.valid())
        return -2;
    const uint64_t segment = ulSeq - m_EStoreSeqStart;
    const off_t logOffset = static_cast<off_t>(ClassALogHdr::k_iSize + segment);
    if (!m_bNewLog) {
        unsigned char ucHave = 0;
        if (!wholeio::Read(m_EStoreLog.get(), &ucHave, 1, logOffset))
            ucHave = 0;
        if (ucHave & 0x01)
            return iLength;
    }
    // The segment's number claims a file that long: it must fit in what the
    // file system can give the transfer file before the file is extended.
    if (!vek::ClaimFits(segment + 1, k_lSegmentSize, vek::RoomToGrow(m_EStoreFile.get()))) {
        Complain("BuildNexo::AddFileData| segment " + std::to_string(segment) + " of [" + m_pszEStoreFileName +
                 "] lies past what the disk holds; not written\n");
        return 0;
    }
    if (!wholeio::Write(m_EStoreFile.get(), pvData, static_cast<size_t>(iLength),
                        static_cast<int64_t>(segment * k_lSegmentSize))) {
        // Not marked: a later transmission writes the segment again.
        Complain("fwrite for m_pEStoreFile FAILED. segment " + std::to_string(segment) + ": " + std::strerror(errno) +
                 "\n");
        return 0;
    }
    Mark("A");
    if (!wholeio::Write(m_EStoreLog.get(), &ucStatus, 1, logOffset))
        Complain("ERROR updating .LogA LogOffset = " + std::to_string(logOffset) + ": " + std::strerror(errno) + "\n");
    return iLength;
}

int BuildNexo::IsEStoreComplete()
{
    if (_TakeUpFiles() != 0 || !m_EStoreLog.valid())
        return 0;
    unsigned char block[4096];
    uint64_t offset = ClassALogHdr::k_iSize;
    bool bLast = false;
    while (!bLast) {
        const size_t uiCount = std::min<uint64_t>(sizeof block, vek::BytesLeftFrom(m_EStoreLog.get(), offset));
        if (uiCount == 0 || !wholeio::Read(m_EStoreLog.get(), block, uiCount, static_cast<int64_t>(offset)))
            return 0;
        offset += uiCount;
        for (size_t i = 0; i < uiCount && !bLast; ++i) {
            const unsigned char c = block[i];
            if (!(c & 0x01))
                return 0;
            bLast = (c & 0x80) != 0;
        }
    }
    ClassALogHdr header;
    if (_ReadHeader(header) != 0)
        return 0;
    const time_t tNow = vek::Now();
    header.m_ulState = kClassALogHdrStateComplete;
    header.m_ulCompleted = static_cast<uint32_t>(tNow);
    Say("xfer time was " + std::to_string(static_cast<long>(tNow) - static_cast<long>(header.m_ulStart)) + "\n");
    return _WriteHeader(header) == 0 ? 1 : 0;
}

bool BuildNexo::_SyncTransferFile()
{
    if (fdatasync(m_EStoreFile.get()) == 0)
        return true;
    Complain("BuildNexo::CloseEStoreFile| writing [" + m_pszEStoreFileName + "] to disk failed: " +
             std::strerror(errno) + "; the file is not delivered\n");
    if (m_DataClass == kClassA && ftruncate(m_EStoreLog.get(), ClassALogHdr::k_iSize) != 0)
        Complain("BuildNexo::CloseEStoreFile| truncate failed for file [" + m_pszEStoreLogName + "]: " +
                 std::strerror(errno) + "\n");
    return false;
}

bool BuildNexo::_MayDeliverInto(int iFolder)
{
    if (!IsRecordDatabaseFolder(iFolder))
        return true;
    Complain("error: [" + m_sTargetName + "] is a file of the record database; not delivered\n");
    return false;
}

void BuildNexo::CloseEStoreFile()
{
    _TakeUpFiles();
    if (m_bWriteFailed) {
        Complain("BuildNexo::CloseEStoreFile| [" + m_pszEStoreFileName + "] is not whole; not delivered\n");
        m_bComplete = 0;
    }
    // The file's bytes are written out before a class-A status file is read
    // for completion: a transfer counts as complete only once it is on disk.
    if (m_bComplete == 1 && m_EStoreFile.valid() && !_SyncTransferFile())
        m_bComplete = 0;
    if (m_DataClass == kClassA && IsEStoreComplete() == 0)
        m_bComplete = 0;
    if (m_EStoreFile.valid()) {
        Say("BuildNexo::CloseEStoreFile| closing m_pEStoreFile\n");
        if (close(m_EStoreFile.release()) != 0 && m_bComplete == 1) {
            Complain("BuildNexo::CloseEStoreFile| closing [" + m_pszEStoreFileName + "] failed: " +
                     std::strerror(errno) + "; not delivered\n");
            m_bComplete = 0;
        }
    } else {
        Say("ERROR: EStore file was NOT open\n");
        m_bComplete = 0;
    }
    // The status file waits closed for the message's end and its entry in
    // the as-received log.
    PutFilesAside();
    m_bTransferOpen = false;
    if (m_bComplete != 1)
        return;
    const std::string description = DataText();
    Say("data field = " + description + "\n");
    if (m_uiTargetEnd < description.size())
        Complain("got stuff at the end: " + description.substr(m_uiTargetEnd) + "\n");
    Say("renaming " + m_pszEStoreFileName + " to " + m_sTargetName + "\n");
    // Both names lie in one folder. The move goes by name, so what lands at
    // the target must be the file the transfer wrote: anything else moved
    // there in its place (a link planted at the transfer name) is taken away
    // again, and the mode is set on the delivered file itself.
    const vek::NamedFile transfer = vek::NamedFile::OfGivenName(m_pszEStoreFileName);
    const int iFolder = transfer.Folder();
    const std::string& xferLeaf = transfer.Leaf();
    const std::string targetLeaf = xferLeaf.substr(0, xferLeaf.size() - (m_pszEStoreFileName.size() - m_sTargetName.size()));
    if (transfer.valid() && !_MayDeliverInto(iFolder)) {
        unlinkat(iFolder, xferLeaf.c_str(), 0);
        m_bComplete = 0;
        return;
    }
    if (!transfer.valid() || renameat(iFolder, xferLeaf.c_str(), iFolder, targetLeaf.c_str()) != 0) {
        Complain(std::string("error renaming file: ") + std::strerror(errno) + "\n");
        m_bComplete = 0;
        return;
    }
    const vek::UniqueFd delivered(vek::OpenPlainFileAt(iFolder, targetLeaf, O_RDONLY));
    struct stat st {};
    if (!delivered.valid() || fstat(delivered.get(), &st) != 0 || !SameFile(st, m_FileId) || st.st_nlink != 1) {
        Complain("error: [" + m_pszEStoreFileName + "] was not the file received; [" + m_sTargetName + "] removed\n");
        unlinkat(iFolder, targetLeaf.c_str(), 0);
        m_bComplete = 0;
        return;
    }
    if (fchmod(delivered.get(), k_DeliveredMode) != 0) {
        Complain(std::string("error while chmod: ") + std::strerror(errno) + "\n");
        m_bComplete = 0;
    }
}

void BuildNexo::LogAsRcvd(int iStatusFile, int iExpired)
{
    InfoLog log(std::cout, "AsRcvd.log");
    Say("BuildNexo::LogAsRcvd| Begin\n");
    unsigned char bytes[ClassALogHdr::k_iSize];
    if (!wholeio::Read(iStatusFile, bytes, sizeof bytes, 0)) {
        Say("BuildNexo::LogAsRcvd| ERROR reading LogHdr! Aborting.\n");
        return;
    }
    ClassALogHdr header = ClassALogHdr::FromBytes(bytes);
    if (iExpired && header.m_ulState != kClassALogHdrStateComplete) {
        Say("BuildNexo::LogAsRcvd| setting LogHdr.state = kClassALogHdrStateExpired\n");
        header.m_ulState = kClassALogHdrStateExpired;
    }
    char szLine[512];
    std::snprintf(szLine, sizeof szLine, "%-2d %-2d %-11d%-11d%-11d%-11d%-80s\n", static_cast<int>(header.m_ulType),
                  static_cast<int>(header.m_ulState), static_cast<int>(vek::Now()), static_cast<int>(header.m_ulExpire),
                  static_cast<int>(header.m_ulStart), static_cast<int>(header.m_ulCompleted), header.m_szFileName);
    log << szLine << "\nDeframer VERSION 3.0"
        << "\n";
    log.flush();
}
