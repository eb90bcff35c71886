// Helpers of the image-format, media and engine tests: a temporary folder,
// running the independent Debian tools and the reference scripts, and netpbm
// files as reference pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace imagetest {

// A fresh folder under $TMPDIR (or /tmp), removed with its files; ImageMagick's
// scratch folder while it lives.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

// Runs a Debian tool (looked up in /usr/bin, where the packages put them,
// ahead of anything earlier on PATH) with standard output and error sent to
// files ("" discards them). Returns the exit status, or -1.
int RunTool(const std::vector<std::string>& astrArgv, const std::string& strStdout = "",
            const std::string& strStderr = "");

// Runs a Python script of the source tree (its path from the top, e.g.
// "foundation/core/tests/zone_time.py") with Debian's python3, which has the
// packaged modules (python3-ephem), and returns its standard output less the
// final line ends; its standard error goes to the test's.
std::string RunPython(const std::string& strScript, const std::vector<std::string>& astrArgs);

// Runs body in a forked child, for what must not reach the test's own process
// (the kernel's confinement, a limit), and gives its exit status (-1 when it
// did not exit).
int InChild(const std::function<int()>& body);
// 0 when opening the path with iFlags succeeds (a file it makes gets mode
// 0644; the descriptor is closed again), else the open's errno.
int OpenError(const std::string& strPath, int iFlags);

// Limits the size of files this process writes (writes past it fail with
// EFBIG); for the write-failure cases, run inside a death test's child.
void LimitFileSize(long lBytes);

std::string ReadFile(const std::string& strPath);
// Little-endian signed 16-bit samples of a raw file (ffmpeg's "s16le").
std::vector<int16_t> ReadSamples(const std::string& strPath);
// ffprobe's fields (key=value) of one stream of a media file, frames
// counted ("nb_read_frames"); strScratch is a file it may write.
std::map<std::string, std::string> ProbeStream(const std::string& strMedia, const std::string& strStream,
                                               const std::string& strScratch);
void WriteFile(const std::string& strPath, const std::string& strData);
void WriteBytes(const std::string& strPath, const std::vector<uint8_t>& aucData);

// A picture of 8-bit samples, top row first, channels interleaved.
struct Picture {
    int iWidth = 0;
    int iHeight = 0;
    int iChannels = 0;
    int iMaxVal = 255;
    std::vector<uint16_t> ausSamples;
    uint16_t At(int x, int yFromTop, int c) const
    {
        return ausSamples[(size_t(yFromTop) * iWidth + x) * iChannels + c];
    }
};

// Reads a P5, P6 or P7 netpbm file (maxval up to 65535); false on error.
bool ReadNetpbm(const std::string& strPath, Picture& stPicture);
// Writes a picture as P5 (1 channel, its maxval), P6 (3 channels) or P7
// RGB_ALPHA (4 channels), 8-bit samples.
void WriteNetpbm(const std::string& strPath, const Picture& stPicture);
// A deterministic picture with runs and noise, to exercise run-length coders.
Picture MakeTestPicture(int iWidth, int iHeight, int iChannels, unsigned uSeed);

}  // namespace imagetest
