/*
 * Reads and writes SGI image files one row of one channel at a time, stored either plain or
 * run-length coded. An image is opened for reading or created for writing, never both, and owns
 * its descriptor from then on, even when opening fails. Rows are numbered y + z * height, and that
 * number finds a plain row by its offset and a coded row through the start and length tables.
 * Coded rows are appended as they come while their tables stay in memory until Flush, so a written
 * file is complete only after Flush or Close. The functions at the end wrap the class for callers
 * that hold an IMAGE pointer.
 */
#include "platform/sgiimage/SgiImage.h"

#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/ClaimedSize.h"
#include "platform/imagesize/ImageSize.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain rows, or the two row tables of a coded file, begin right after these bytes.
constexpr int k_iHeaderSize = 512;
constexpr uint16_t k_usMagic = 474;
// A count has seven bits, as the eighth tells literal samples from a repeated one.
constexpr int k_iMaxRun = 127;

// Reads all n bytes or fails: short reads are continued, and the end of the file before n bytes is
// a failure. The offset is passed in each call, so the descriptor's own position plays no part.
bool ReadAt(int fd, void* pBuf, size_t n, uint64_t ulOffset)
{
    auto* p = static_cast<uint8_t*>(pBuf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, static_cast<off_t>(ulOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        ulOffset += static_cast<uint64_t>(got);
    }
    return true;
}

bool WriteAt(int fd, const void* pBuf, size_t n, uint64_t ulOffset)
{
    const auto* p = static_cast<const uint8_t*>(pBuf);
    while (n > 0) {
        ssize_t put = pwrite(fd, p, n, static_cast<off_t>(ulOffset));
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, because retrying it could loop without end.
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
        ulOffset += static_cast<uint64_t>(put);
    }
    return true;
}

}  // namespace

SgiImage::~SgiImage()
{
    // Close's result is lost here, so a writer that must know whether its file is whole has to
    // call Close itself.
    if (m_iFileDesc >= 0)
        Close();
}

SgiImage* SgiImage::OpenReadFd(int iFd)
{
    if (iFd < 0)
        return nullptr;
    // Only a plain file is read.
    struct stat st {};
    // No object owns the descriptor yet, so it is closed by hand; after the object has it,
    // deleting the object closes it.
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(iFd);
        return nullptr;
    }
    auto* pImage = new SgiImage();
    pImage->m_iFileDesc = iFd;
    if (!pImage->_ReadHeader()) {
        delete pImage;
        return nullptr;
    }
    return pImage;
}

// The sizes are references because dimensions that uiDim leaves out are set to 1 for the caller:
// uiDim 2 with uiZSize 7 makes a one-channel image. CreateFd relies on these corrected values.
bool SgiImage::_CheckCreate(unsigned uiType, unsigned uiDim, unsigned& uiXSize, unsigned& uiYSize, unsigned& uiZSize)
{
    // The high byte of the type selects the storage, the low byte the bytes a sample, of which
    // writing supports just 1.
    unsigned uiStorage = uiType & 0xFF00;
    if ((uiType & 0xFF) != 1 || (uiStorage != k_uiSgiVerbatim && uiStorage != k_uiSgiRle))
        return false;
    if (uiDim < 1 || uiDim > 3)
        return false;
    if (uiDim < 3)
        uiZSize = 1;
    if (uiDim < 2)
        uiYSize = 1;
    // Nothing is written that the readers would refuse.
    return uiXSize >= 1 && uiXSize <= 65535 && uiYSize >= 1 && uiYSize <= 65535 && uiZSize >= 1 && uiZSize <= 4 &&
           imagesize::PictureBytes(uiXSize, uiYSize, uiZSize) >= 0;
}

SgiImage* SgiImage::CreateFd(int iFd, unsigned uiType, unsigned uiDim, unsigned uiXSize, unsigned uiYSize,
                             unsigned uiZSize)
{
    if (iFd < 0)
        return nullptr;
    if (!_CheckCreate(uiType, uiDim, uiXSize, uiYSize, uiZSize)) {
        close(iFd);
        return nullptr;
    }
    auto* pImage = new SgiImage();
    pImage->m_iFileDesc = iFd;
    pImage->m_bWriting = true;
    pImage->m_bRle = (uiType & 0xFF00) == k_uiSgiRle;
    pImage->m_iBpc = 1;
    pImage->m_iDim = static_cast<int>(uiDim);
    pImage->m_iXSize = static_cast<int>(uiXSize);
    pImage->m_iYSize = static_cast<int>(uiYSize);
    pImage->m_iZSize = static_cast<int>(uiZSize);
    pImage->m_aucIo.resize(uiXSize);
    size_t nRows = static_cast<size_t>(uiYSize) * uiZSize;
    // A length of 0 marks a row not yet written; _ReadRle turns such a row into zeros.
    if (pImage->m_bRle) {
        pImage->m_aulStart.assign(nRows, 0);
        pImage->m_aulLength.assign(nRows, 0);
        // Leaves room for both tables, 4 bytes a row each, before the first coded row. An image of
        // 50 rows and 3 channels has 150 rows, so its data starts at 512 + 1200 = 1712.
        pImage->m_ulWriteEnd = k_iHeaderSize + 8 * nRows;
    }
    // Close sets the descriptor to -1, so the delete that follows does not close it a second time.
    if (!pImage->_WriteHeader()) {
        pImage->m_bFailed = true;
        pImage->Close();
        delete pImage;
        return nullptr;
    }
    return pImage;
}

bool SgiImage::_ReadHeader()
{
    uint8_t aucHead[k_iHeaderSize];
    if (!ReadAt(m_iFileDesc, aucHead, sizeof aucHead, 0))
        return false;
    if (byteorder::GetBe16(aucHead) != k_usMagic)
        return false;
    int iStorage = aucHead[2];
    m_iBpc = aucHead[3];
    m_iDim = byteorder::GetBe16(aucHead + 4);
    m_iXSize = byteorder::GetBe16(aucHead + 6);
    m_iYSize = byteorder::GetBe16(aucHead + 8);
    m_iZSize = byteorder::GetBe16(aucHead + 10);
    m_lPixMin = static_cast<int32_t>(byteorder::GetBe32(aucHead + 12));
    m_lPixMax = static_cast<int32_t>(byteorder::GetBe32(aucHead + 16));
    if (iStorage > 1 || (m_iBpc != 1 && m_iBpc != 2) || m_iDim < 1 || m_iDim > 3)
        return false;
    // Files may carry anything in the sizes their dimension count leaves out, so these are
    // replaced before the check for zero.
    if (m_iDim < 3)
        m_iZSize = 1;
    if (m_iDim < 2)
        m_iYSize = 1;
    if (m_iXSize < 1 || m_iYSize < 1 || m_iZSize < 1)
        return false;
    // The picture must be one the unit handles, and the file must hold what
    // the header says it does, before anything is sized from the header.
    const int64_t lPictureBytes = imagesize::PictureBytes(m_iXSize, m_iYSize, int64_t(m_iZSize) * m_iBpc);
    const uint64_t ulHeld = vek::BytesLeftFrom(m_iFileDesc, k_iHeaderSize);
    // This must come before the cast to unsigned below, which would turn a negative result into a
    // huge size.
    if (lPictureBytes < 0)
        return false;
    m_bRle = iStorage == 1;
    if (!m_bRle) {
        if (!vek::ClaimFits(uint64_t(lPictureBytes), 1, ulHeld))
            return false;
        // One row as stored in the file; GetRow also uses this buffer's size as the distance
        // between rows.
        m_aucIo.resize(static_cast<size_t>(m_iXSize) * m_iBpc);
        return true;
    }
    const size_t nRows = static_cast<size_t>(m_iYSize) * m_iZSize;
    if (!vek::ClaimFits(nRows, 8, ulHeld))
        return false;
    std::vector<uint8_t> aucTab(nRows * 8);
    if (!ReadAt(m_iFileDesc, aucTab.data(), aucTab.size(), k_iHeaderSize))
        return false;
    m_aulStart.resize(nRows);
    m_aulLength.resize(nRows);
    // All starts come first, then all lengths. With 150 rows, row 2 has its start at byte 8 and
    // its length at 4 * 152 = 608. Each row's claim is checked against the file here, so one bad
    // entry refuses the whole image at open.
    for (size_t i = 0; i < nRows; ++i) {
        m_aulStart[i] = byteorder::GetBe32(&aucTab[4 * i]);
        m_aulLength[i] = byteorder::GetBe32(&aucTab[4 * (nRows + i)]);
        if (!vek::ClaimFits(m_aulLength[i], 1, vek::BytesLeftFrom(m_iFileDesc, m_aulStart[i])))
            return false;
    }
    m_aucIo.resize(static_cast<size_t>(m_iXSize) * m_iBpc);
    return true;
}

bool SgiImage::_WriteHeader()
{
    uint8_t aucHead[k_iHeaderSize] = {};
    byteorder::PutBe16(aucHead, k_usMagic);
    aucHead[2] = m_bRle ? 1 : 0;
    aucHead[3] = static_cast<uint8_t>(m_iBpc);
    byteorder::PutBe16(aucHead + 4, static_cast<uint16_t>(m_iDim));
    byteorder::PutBe16(aucHead + 6, static_cast<uint16_t>(m_iXSize));
    byteorder::PutBe16(aucHead + 8, static_cast<uint16_t>(m_iYSize));
    byteorder::PutBe16(aucHead + 10, static_cast<uint16_t>(m_iZSize));
    byteorder::PutBe32(aucHead + 12, static_cast<uint32_t>(m_lPixMin));
    byteorder::PutBe32(aucHead + 16, static_cast<uint32_t>(m_lPixMax));
    // The zero-filled header supplies the byte that ends the name.
    std::memcpy(aucHead + 24, "no name", 7);
    return WriteAt(m_iFileDesc, aucHead, sizeof aucHead, 0);
}

int SgiImage::GetRow(uint16_t* pusRow, int y, int z)
{
    if (m_iFileDesc < 0 || m_bWriting || pusRow == nullptr)
        return -1;
    if (y < 0 || y >= m_iYSize || z < 0 || z >= m_iZSize)
        return -1;
    // All rows of channel 0 come first, then those of channel 1: with 100 rows a channel, y 5 of z
    // 2 is row 205.
    long lIndex = static_cast<long>(y) + static_cast<long>(z) * m_iYSize;
    if (m_bRle)
        return _ReadRle(pusRow, lIndex) ? 0 : -1;
    uint64_t ulOffset = k_iHeaderSize + static_cast<uint64_t>(lIndex) * m_aucIo.size();
    if (!ReadAt(m_iFileDesc, m_aucIo.data(), m_aucIo.size(), ulOffset))
        return -1;
    // Samples are handed out as 16 bits whatever the file holds; one-byte values are widened, not
    // scaled.
    for (int x = 0; x < m_iXSize; ++x)
        pusRow[x] = m_iBpc == 1 ? m_aucIo[x] : byteorder::GetBe16(&m_aucIo[2 * x]);
    return 0;
}

bool SgiImage::_ReadRle(uint16_t* pusRow, long lIndex)
{
    uint32_t ulLength = m_aulLength[static_cast<size_t>(lIndex)];
    // A coded row never needs more than a count per sample plus the samples.
    if (ulLength > static_cast<uint32_t>(4 * m_iXSize * m_iBpc + 2 * m_iBpc))
        return false;
    std::vector<uint8_t> aucCoded(ulLength);
    if (ulLength > 0 && !ReadAt(m_iFileDesc, aucCoded.data(), ulLength, m_aulStart[static_cast<size_t>(lIndex)]))
        return false;
    size_t nIn = 0;
    int iOut = 0;
    // Takes the next unit, one or two bytes wide like the samples, and fails when the coded bytes
    // run out. Counts are read through it too, so in two-byte files a count fills a whole 16-bit
    // unit.
    auto next = [&](uint16_t& usValue) {
        if (nIn + m_iBpc > aucCoded.size())
            return false;
        usValue = m_iBpc == 1 ? aucCoded[nIn] : byteorder::GetBe16(&aucCoded[nIn]);
        nIn += static_cast<size_t>(m_iBpc);
        return true;
    };
    for (;;) {
        uint16_t usCode = 0;
        if (!next(usCode))
            break;  // rows may end without the zero count
        int iCount = usCode & 0x7F;
        if (iCount == 0)
            break;
        // Checked before anything is stored, since the caller's row has room for just m_iXSize
        // samples.
        if (iOut + iCount > m_iXSize)
            return false;
        // With the high bit set, that many samples follow; without it, one sample is repeated. In
        // one-byte files 0x83 5 6 7 gives 5, 6, 7 and 0x04 9 gives 9 four times.
        if (usCode & 0x80) {
            for (int i = 0; i < iCount; ++i)
                if (!next(pusRow[iOut++]))
                    return false;
        } else {
            uint16_t usValue = 0;
            if (!next(usValue))
                return false;
            for (int i = 0; i < iCount; ++i)
                pusRow[iOut++] = usValue;
        }
    }
    // A row that ends early is filled up with zeros, so the caller's buffer holds no old samples.
    for (; iOut < m_iXSize; ++iOut)
        pusRow[iOut] = 0;
    return true;
}

// Codes one row as stretches of literal samples and runs of three or more. The row 1 2 2 7 7 7
// becomes 0x83 1 2 2, then 0x03 7, then the closing 0.
std::vector<uint8_t> SgiImage::_EncodeRle(const uint16_t* pusRow) const
{
    std::vector<uint8_t> aucOut;
    aucOut.reserve(static_cast<size_t>(m_iXSize) * 2 + 1);
    int n = m_iXSize;
    int i = 0;
    // Compares low bytes only, as nothing else of a sample is stored: 0x0105 and 0x0005 belong to
    // one run.
    auto runAt = [&](int iStart) {
        int iEnd = iStart + 1;
        while (iEnd < n && (pusRow[iEnd] & 0xFF) == (pusRow[iStart] & 0xFF))
            ++iEnd;
        return iEnd - iStart;
    };
    while (i < n) {
        int iRun = runAt(i);
        // A run costs two bytes, so a pair gains nothing over staying among the literals. Longer
        // runs are split by the 127 limit: 300 equal samples become 127, 127 and 46.
        if (iRun >= 3) {
            while (iRun > 0) {
                int iTake = iRun > k_iMaxRun ? k_iMaxRun : iRun;
                aucOut.push_back(static_cast<uint8_t>(iTake));
                aucOut.push_back(static_cast<uint8_t>(pusRow[i]));
                i += iTake;
                iRun -= iTake;
            }
            continue;
        }
        int iStart = i;
        // Steps over whole short runs and stops where a run of three starts. It moves at least
        // once, because the run at i was just found to be shorter than three.
        while (i < n && runAt(i) < 3)
            i += runAt(i);
        while (iStart < i) {
            int iTake = i - iStart > k_iMaxRun ? k_iMaxRun : i - iStart;
            aucOut.push_back(static_cast<uint8_t>(0x80 | iTake));
            for (int k = 0; k < iTake; ++k)
                aucOut.push_back(static_cast<uint8_t>(pusRow[iStart + k]));
            iStart += iTake;
        }
    }
    aucOut.push_back(0);
    return aucOut;
}

int SgiImage::PutRow(const uint16_t* pusRow, int y, int z)
{
    if (m_iFileDesc < 0 || !m_bWriting || pusRow == nullptr)
        return -1;
    if (y < 0 || y >= m_iYSize || z < 0 || z >= m_iZSize)
        return -1;
    size_t nIndex = static_cast<size_t>(y) + static_cast<size_t>(z) * m_iYSize;
    if (m_bRle) {
        // Coded rows are appended, so rows may come in any order. Putting a row again appends a
        // new copy and points the table at it; the old bytes stay in the file unused.
        std::vector<uint8_t> aucCoded = _EncodeRle(pusRow);
        if (!WriteAt(m_iFileDesc, aucCoded.data(), aucCoded.size(), m_ulWriteEnd)) {
            // The flag is never cleared, so a later Flush or Close reports the failure even if
            // this result was ignored.
            m_bFailed = true;
            return -1;
        }
        m_aulStart[nIndex] = static_cast<uint32_t>(m_ulWriteEnd);
        m_aulLength[nIndex] = static_cast<uint32_t>(aucCoded.size());
        m_ulWriteEnd += aucCoded.size();
        return 0;
    }
    for (int x = 0; x < m_iXSize; ++x)
        m_aucIo[x] = static_cast<uint8_t>(pusRow[x]);
    if (!WriteAt(m_iFileDesc, m_aucIo.data(), m_aucIo.size(), k_iHeaderSize + nIndex * m_aucIo.size())) {
        m_bFailed = true;
        return -1;
    }
    return 0;
}

int SgiImage::Flush()
{
    if (m_iFileDesc < 0)
        return -1;
    if (!m_bWriting)
        return 0;
    // The tables are written anew at each call from what is in memory, so Flush may be called
    // between rows.
    if (m_bRle) {
        size_t nRows = m_aulStart.size();
        std::vector<uint8_t> aucTab(nRows * 8);
        for (size_t i = 0; i < nRows; ++i) {
            byteorder::PutBe32(&aucTab[4 * i], m_aulStart[i]);
            byteorder::PutBe32(&aucTab[4 * (nRows + i)], m_aulLength[i]);
        }
        if (!WriteAt(m_iFileDesc, aucTab.data(), aucTab.size(), k_iHeaderSize))
            m_bFailed = true;
    } else {
        // Rows never written read back as zeros.
        off_t lSize = k_iHeaderSize + static_cast<off_t>(m_iXSize) * m_iYSize * m_iZSize;
        struct stat st {};
        if (fstat(m_iFileDesc, &st) != 0 || (st.st_size < lSize && ftruncate(m_iFileDesc, lSize) != 0))
            m_bFailed = true;
    }
    return m_bFailed ? -1 : 0;
}

int SgiImage::Close()
{
    if (m_iFileDesc < 0)
        return -1;
    // Must come before the descriptor is closed, as it writes the tables or extends the file.
    int iResult = Flush();
    // A failed close can mean lost data for a writer; for a reader it changes nothing and is
    // ignored.
    if (close(m_iFileDesc) != 0 && m_bWriting)
        iResult = -1;
    m_iFileDesc = -1;
    return iResult;
}

IMAGE* iopen(int iFd, const char* pszMode, unsigned uiType, unsigned uiDim, unsigned uiXSize, unsigned uiYSize,
             unsigned uiZSize)
{
    if (pszMode != nullptr && pszMode[0] == 'r')
        return SgiImage::OpenReadFd(iFd);
    if (pszMode != nullptr && pszMode[0] == 'w')
        return SgiImage::CreateFd(iFd, uiType, uiDim, uiXSize, uiYSize, uiZSize);
    // Even an unknown mode closes the descriptor, so the caller gives it up in every case.
    if (iFd >= 0)
        close(iFd);
    return nullptr;
}

int getrow(IMAGE* pImage, unsigned short* pusBuffer, unsigned uiY, unsigned uiZ)
{
    // The bound comes before the casts to int, where a very large value could turn negative.
    if (pImage == nullptr || uiY > 65535 || uiZ > 65535)
        return -1;
    return pImage->GetRow(pusBuffer, static_cast<int>(uiY), static_cast<int>(uiZ));
}

int putrow(IMAGE* pImage, const unsigned short* pusBuffer, unsigned uiY, unsigned uiZ)
{
    if (pImage == nullptr || uiY > 65535 || uiZ > 65535)
        return -1;
    return pImage->PutRow(pusBuffer, static_cast<int>(uiY), static_cast<int>(uiZ));
}

int iflush(IMAGE* pImage) { return pImage == nullptr ? -1 : pImage->Flush(); }

int iclose(IMAGE* pImage)
{
    if (pImage == nullptr)
        return -1;
    int iResult = pImage->Close();
    // The object is deleted even when Close failed, so the pointer must not be used again whatever
    // the result.
    delete pImage;
    return iResult;
}
