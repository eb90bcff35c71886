// One feed message in assembly at the feed receiver: its header, the address
// or data collected so far, and, for a message that carries a file, the
// transfer file (".xfer") and, for confirmed transfers, the status file
// (".logA") with one status byte per segment, so a broken-off transfer can be
// completed by a later transmission of the same file. A transfer keeps its
// files open only while its own packets come: put aside, it opens them again
// at its next packet, so transfers that wait hold no descriptors. Every write
// goes straight to its descriptor and is checked: a segment is marked
// received only once its bytes are written, and a transfer with a failed
// write is never put in place.
#pragma once

#include "foundation/core/PlainFiles.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

// The 16-byte header at the start of a message's first address packet.
struct MsgHeader {
    static constexpr int k_iSize = 16;
    uint32_t m_ulExpiration = 0;  // handed on as the record's expiration
    int32_t m_lDataType = 0;      // negative: urgent
    uint32_t m_ulSpare[2] = {0, 0};

    static MsgHeader FromBytes(const unsigned char* pucBytes);
};

// Transfer classes.
inline constexpr int kClassA = 0;  // confirmed: segments at their place, status file
inline constexpr int kClassB = 1;  // appended in order
inline constexpr int kClassNone = 2;

// Status-file states; the expired state only appears in the as-received log.
inline constexpr int kClassALogHdrStateOpen = 0;
inline constexpr int kClassALogHdrStateComplete = 1;
inline constexpr int kClassALogHdrStateExpired = 2;

// Data bytes of a full feed packet: the size of one class-A segment.
inline constexpr long k_lSegmentSize = 498;

// The status file's header, stored big-endian.
struct ClassALogHdr {
    static constexpr int k_iSize = 284;
    uint32_t m_ulType = 0;
    uint32_t m_ulState = 0;
    uint32_t m_ulChecksum = 0;
    uint32_t m_ulReserved = 0;
    uint32_t m_ulExpire = 0;
    uint32_t m_ulStart = 0;
    uint32_t m_ulCompleted = 0;
    char m_szFileName[256] = {};

    void ToBytes(unsigned char* pucOut) const;
    static ClassALogHdr FromBytes(const unsigned char* pucBytes);
};

// Which file on disk a transfer file is: a file put aside is taken up again,
// and the delivered file given its mode, only when the name still leads to
// the very file the transfer made.
struct FileIdentity {
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
};

class BuildNexo {
public:
    BuildNexo(unsigned long ulID, const MsgHeader& header, const void* pvData, int iLength);
    // Closes the files and removes those no longer wanted (see the .cpp).
    ~BuildNexo();
    BuildNexo(const BuildNexo&) = delete;
    BuildNexo& operator=(const BuildNexo&) = delete;

    void AddData(const void* pvData, int iLength);
    void SetSelect(const char* pszText);

    // Transfer operations.
    int SetEStoreFileName();
    int OpenEStoreFile();
    int AddFileData(const void* pvData, int iLength);
    int AddFileData(const void* pvData, int iLength, unsigned long ulSeq, unsigned char ucStatus);
    int IsEStoreComplete();
    void CloseEStoreFile();
    void LogAsRcvd(int iStatusFile, int iExpired);
    // Closes the files without touching anything on disk, so the next run of
    // the daemon finds them as they are; the object is then inert.
    void Abandon();
    // Closes the files of an open transfer while it waits; the transfer
    // operations open them again when they are next needed.
    void PutFilesAside();

    // Text of the data block up to its first zero byte.
    std::string DataText() const;
    // The transfer's files were opened and it has not been closed (its files
    // may be put aside meanwhile).
    bool IsTransferOpen() const { return m_bTransferOpen; }
    bool HoldsFiles() const { return m_EStoreFile.valid() || m_EStoreLog.valid(); }
    bool IsExpired(time_t tNow) const { return static_cast<time_t>(m_EStoreExpire) < tNow; }

    unsigned long m_ulMsgID;
    MsgHeader m_MsgHeader;
    unsigned long m_ulNextSeq = 0;
    int m_bComplete = 0;
    char m_szSelect[65] = {};
    int m_iDataSize = 0;
    int m_iDataLength = 0;
    std::vector<unsigned char> m_pcData;
    unsigned long m_EStoreChecksum = 0;
    unsigned long m_EStoreModtime = 0;
    unsigned long m_EStoreSeqStart = 0;
    uint32_t m_EStoreStartTime = 0;
    uint32_t m_EStoreExpire = 0;
    int m_DataClass = kClassNone;
    std::string m_pszEStoreFileName;  // empty: none
    vek::UniqueFd m_EStoreFile;
    std::string m_pszEStoreLogName;  // empty: none
    vek::UniqueFd m_EStoreLog;
    int m_EStoreMaxAge = 0;
    int m_bNewLog = 0;
    // Where the message was taken into assembly, counted up by the receiver:
    // the smaller, the older.
    unsigned long m_ulArrival = 0;

private:
    // Opens the files of an open transfer that were put aside. 0, or -1 (the
    // files stay closed).
    int _TakeUpFiles();
    int _ReadHeader(ClassALogHdr& header);
    int _WriteHeader(const ClassALogHdr& header);
    // Writes the transfer file's bytes to disk; for class A, a failure
    // drops the segments the status file holds, since which of them reached
    // the disk is not known. False on a failure.
    bool _SyncTransferFile();
    // Whether the transfer may be put in place, checked through the folder
    // the move goes through (see the .cpp); false with a message otherwise.
    bool _MayDeliverInto(int iFolder);

    // The target name as checked when the transfer was set up, and where it
    // ends in the description: the final move uses this name whatever text
    // the message collects later.
    std::string m_sTargetName;
    size_t m_uiTargetEnd = 0;
    bool m_bTransferOpen = false;
    FileIdentity m_FileId;
    FileIdentity m_LogId;
    // The status file was opened, so the as-received log gets an entry.
    bool m_bLogOpened = false;
    // A class-B write failed: the file is not whole and is not delivered.
    bool m_bWriteFailed = false;
};
