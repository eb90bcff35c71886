// SAT and RAD: a delivered satellite or radar image becomes a frame of the
// unit's image format in the loop's clips folder, converted by the image
// tools started with argument vectors.
#include "update/daemon/VEKUpdate.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/dirsort/DirSort.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "imageio/CompressedVEKIO3.h"
#include "imageio/ImageFormat.h"
#include "imageio/VekIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The records and texts that tell the satellite loop from the radar loop.
struct VEKUpdate::ImageKeys {
    const char* pszPrefix;
    vek::PathRecordId clipsRecord;
    const char* pszExpiresKey;
    long lDefaultExpiry;
    const char* pszDefaultExpiry;
    vek::PathRecordId movieRecord;
    const char* pszPercentKey;
    vek::PathRecordId colorTableRecord;
    const char* pszGotCommand;
    const char* pszRender;
};

namespace {

constexpr int k_iDefaultPercent = 80;
constexpr const char* k_szFrameWildCard = "*.vek";
constexpr char k_szFrameExtension[] = ".vek";
// A frame is made under a hidden work name until it proved whole.
constexpr char k_szPartPrefix[] = ".";
constexpr char k_szPartExtension[] = ".part";
constexpr const char* k_szPartWildCard = ".*.vek.part";
// The most bytes a clips folder's frames hold together: 16 frames of the
// largest picture (platform/imagesize) as RGBA rows, some 180 frames of the
// unit's 720 x 486. Past it the oldest frames go first.
constexpr int64_t k_lClipsFolderBytes = 256 * 1024 * 1024;

const VEKUpdate::ImageKeys& SatelliteKeys();
const VEKUpdate::ImageKeys& RadarKeys();

// The converter's path as the system names it, and where it is started from.
std::string _Converter(const char* pszName) { return std::string(vek::k_szProgramFolder) + "/" + pszName; }

std::string _CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& arg : argv)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

std::string _BaseName(const std::string& path)
{
    const size_t iSlash = path.rfind('/');
    return iSlash == std::string::npos ? path : path.substr(iSlash + 1);
}

// An image name from a command: no control characters, no ".." component
// and no name that a converter would take for an option.
bool _IsImageName(const std::string& name)
{
    const std::string base = _BaseName(name);
    return !namecheck::HasControlCharacter(name) && !namecheck::HasDotDotComponent(name) &&
           namecheck::IsPlainFileName(base) && base[0] != '-';
}

// The image tools end with this status after a conversion (0 after a
// failure, 128 and more when a signal ended them).
constexpr int k_iConverted = 1;

// True when the frame at the path is whole: its header is one of the unit's
// image formats and the file holds every row the header claims.
bool _IsWholeFrame(const vek::DiskPath& path)
{
    switch (ImageFormat().GetImageFormat(path)) {
    case ImageFormat::k_iVek: return VekIO(path).IsOpen();
    case ImageFormat::k_iVekC3: {
        CompressedVEKIO3 frame(path, 1);
        int iWidth = 0, iHeight = 0, iDepth = 0, iByteFormat = 0, iOrientation = 0;
        if (frame.GetHeaderInfo(iWidth, iHeight, iDepth, iByteFormat, iOrientation) != 1)
            return false;
        // Each row's coded bytes lie after the row index and inside the file.
        const long lFirstRow = CompressedVEKIO3::k_iIndexStart + 4L * iHeight;
        for (int iRow = 0; iRow < iHeight; ++iRow) {
            long lLength = 0;
            if (frame.GetSeekPoint(iRow, lLength) < lFirstRow || lLength < 0)
                return false;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

void VEKUpdate::RemovePartialFrames()
{
    for (const ImageKeys* pKeys : {&SatelliteKeys(), &RadarKeys()}) {
        // A loop without its record is passed over without a word.
        if (ReadDifRec(vek::PathRecordName(pKeys->clipsRecord)) != 0 || m_dif_rec.szData[0] == '\0')
            continue;
        const std::string clips = m_dif_rec.szData;
        // Only a clips folder that a command may clean is cleaned here.
        const vek::RecordFolder opened = vek::OpenRecordFolder(pKeys->clipsRecord, clips);
        if (!opened.refusal.empty() || !opened.folder.valid())
            continue;
        const int iRemoved = vek::RemoveMatchingAt(opened.folder.get(), k_szPartWildCard);
        if (iRemoved > 0)
            _Say(std::string(pKeys->pszPrefix) + ": removed " + std::to_string(iRemoved) +
                 " unfinished frame(s) an earlier run left in " + clips);
    }
}

void VEKUpdate::_HoldClipsFolder(const std::string& prefix, int iClipsFd, const std::string& clips)
{
    // Listed and trimmed in the checked folder, oldest first; a frame a
    // reader holds locked stays.
    DirSort frames(vek::UniqueFd(fcntl(iClipsFd, F_DUPFD_CLOEXEC, 0)), clips, k_szFrameWildCard,
                   DirSort::k_iByModifyTime, DirSort::k_iAscending, INT_MAX, -1, 1);
    const int iBefore = frames.GetListSize();
    frames.SetMaxListBytes(k_lClipsFolderBytes);
    frames.Rewind();
    if (frames.GetListSize() < iBefore)
        _Say(prefix + ": the clips folder holds at most " + std::to_string(k_lClipsFolderBytes >> 20) + " MB of frames: " +
             std::to_string(iBefore - frames.GetListSize()) + " of the oldest removed");
}

int VEKUpdate::UpdateSatellite() { return _UpdateImage(SatelliteKeys()); }

int VEKUpdate::UpdateRadar() { return _UpdateImage(RadarKeys()); }

int VEKUpdate::_UpdateImage(const ImageKeys& keys)
{
    const std::string prefix = keys.pszPrefix;
    const char* pszClipsKey = vek::PathRecordName(keys.clipsRecord);
    if (GetDifRec(pszClipsKey) != 0 || m_dif_rec.szData[0] == '\0') {
        _Say(prefix + ": " + pszClipsKey + ": not defined.");
        return 0;
    }
    const std::string clips = m_dif_rec.szData;
    // The clips folder is where frames are expired and images deleted: an
    // absolute path without "..", inside the unit's root once its links are
    // resolved, and none of the unit's own folders, holding none and lying
    // inside none.
    const vek::RecordFolder opened = vek::OpenRecordFolder(keys.clipsRecord, clips);
    if (!opened.refusal.empty()) {
        _Say(prefix + ": " + opened.refusal);
        return 0;
    }
    const vek::UniqueFd& clipsFd = opened.folder;
    if (!clipsFd.valid()) {
        _Say(prefix + ": cannot enter the clips folder " + clips);
        return 0;
    }
    // The daemon works in the clips folder, entered through its descriptor.
    if (fchdir(clipsFd.get()) != 0) {
        _Say(prefix + ": cannot enter the clips folder " + clips);
        return 0;
    }

    long lExpiry = keys.lDefaultExpiry;
    if (GetDifRec(keys.pszExpiresKey) == 0)
        lExpiry = static_cast<long>(vek::RecordValue(vek::k_rnMovieExpiryHours, m_dif_rec.szData) * 3600.0);
    else
        _Say(prefix + ": Can't find DIF entry " + keys.pszExpiresKey + " Defaulting movie expiration to " +
             keys.pszDefaultExpiry + " Hours.");

    const char* pszMovieKey = vek::PathRecordName(keys.movieRecord);
    if (GetDifRec(pszMovieKey) != 0) {
        _Say(prefix + ": '" + pszMovieKey + "' not found in DIF");
        return 0;
    }
    // Only the age of the movie's own file counts, never that of what a link
    // there leads to.
    const auto movieName = vek::RecordPathAs<vek::PathUse::Write>(keys.movieRecord, m_dif_rec.szData);
    const std::string movieLeaf = movieName ? movieName->Leaf() : std::string();
    const vek::UniqueFd movieFolder(movieName ? vek::OpenOutsideFileFolder(*movieName) : -1);
    struct stat movie {};
    if (movieFolder.valid() && fstatat(movieFolder.get(), movieLeaf.c_str(), &movie, AT_SYMLINK_NOFOLLOW) == 0 &&
        vek::Now() - movie.st_mtime > lExpiry) {
        _Say("Movie is old, expiring all previous frames");
        vek::RemoveMatchingAt(clipsFd.get(), k_szFrameWildCard);
    }

    if (m_pszParams[0] == '\0') {
        vek::ConsoleErr("%s| missing filename\n", keys.pszPrefix);
        return 0;
    }
    _Say(prefix + ": " + keys.pszGotCommand);
    const std::string image = m_pszParams;
    _Say(prefix + ": SuperImgFile: " + image);
    if (!_IsImageName(image)) {
        _Say(prefix + ": refusing the image file name " + image);
        return 0;
    }
    // A bare name is taken in the clips folder, through the descriptor it
    // was checked by; another is taken only from the folders images arrive
    // in: directly in the delivery folder or in the clips folder, links
    // resolved. Every other file stays untouched, whatever the command names.
    const std::string base = _BaseName(image);
    vek::UniqueFd folder;
    if (image.find('/') == std::string::npos) {
        folder.reset(fcntl(clipsFd.get(), F_DUPFD_CLOEXEC, 0));
    } else {
        const auto imageName = vek::ReadName::Check(image[0] == '/' ? image : clips + "/" + image);
        if (!imageName) {
            _Say(prefix + ": refusing the image file name " + image);
            return 0;
        }
        folder.reset(vek::OpenOutsideFileFolder(*imageName));
        const vek::UniqueFd delivery(vek::OpenFolder(vek::FixedPath(k_szDeliveryFolder)));
        if (!folder.valid() ||
            !(vek::IsSameFile(folder.get(), clipsFd.get()) || vek::IsSameFile(folder.get(), delivery.get()))) {
            _Say(prefix + ": refusing " + image + ": images are taken only from " + k_szDeliveryFolder +
                 " and the clips folder " + clips);
            return 0;
        }
    }

    int iPercent = k_iDefaultPercent;
    if (GetDifRec(keys.pszPercentKey) == 0)
        iPercent = vek::RecordInt(vek::k_rnPercentOpaque, m_dif_rec.szData);
    const std::string percent = std::to_string(iPercent);

    // Only a delivered image is converted and removed: never a folder, a
    // link or a device named by the command. What was opened here is what
    // the converter reads.
    const vek::UniqueFd imageFd(vek::OpenPlainFileAt(folder.get(), base, O_RDONLY));
    if (!imageFd.valid()) {
        _Say(errno == ENOENT ? std::string("Super image file does not exist... !!!")
                             : prefix + ": not a plain image file: " + image);
        return 0;
    }
    const vek::DiskPath file = vek::PathThroughFolder(folder.get(), base);

    // The new frame by its system's name, and the name it is made under in
    // the clips folder until it proved whole: a name the loop's listing
    // ("*.vek") does not take.
    const std::string frame = image + k_szFrameExtension;
    const std::string frameLeaf = base + k_szFrameExtension;
    const std::string partLeaf = k_szPartPrefix + frameLeaf + k_szPartExtension;
    // The converters get the image and the clips folder as descriptors of
    // their own, never by a name that could lead elsewhere by now, and
    // nothing else the daemon holds.
    vek::HandedFds handed;
    const std::string handedImage = handed.Hand(imageFd.get());
    const std::string handedPart = handed.Hand(clipsFd.get()) + "/" + partLeaf;
    // A converter that opens its input only without following a link reads
    // it in the checked folder.
    const std::string handedInFolder = handed.Hand(folder.get()) + "/" + base;

    std::vector<std::string> argv;
    // The command names the system's paths, as the console shows it; the
    // converter is started with the descriptors.
    std::vector<std::pair<std::string, std::string>> disk = {{image, handedImage}, {frame, handedPart}};
    for (const char* pszConverter : {"palin", "pixpack", "rgbin", "satpack"})
        disk.push_back({_Converter(pszConverter), vek::FixedPath(vek::k_szProgramFolder) / *vek::FileName::Check(pszConverter)});
    vek::UniqueFd tableFd;
    const char* pszColorTableKey = vek::PathRecordName(keys.colorTableRecord);
    const char* pszLabel = nullptr;
    bool bConverted = true;
    switch (m_ImageFormat.GetImageFormat(file)) {
    case ImageFormat::k_iGif87a:
    case ImageFormat::k_iGif89a:
        pszLabel = ": GIF to VEK cmd: ";
        argv = {_Converter("palin"), "-i", image, "-o", frame, "-a", percent};
        // Without a table the converter uses the image's own. A table named
        // by the record is handed on, open, when it is a plain file inside
        // the root (a link to one there is followed).
        if (GetDifRec(pszColorTableKey) == 0) {
            const std::string table = m_dif_rec.szData;
            _Say("Using colortable file [" + table + "]");
            const auto tableName = vek::RecordPathAs<vek::PathUse::Read>(keys.colorTableRecord, table);
            std::string why = "not an absolute path without \"..\"";
            if (tableName) {
                tableFd.reset(vek::OpenOutsideFileResolved(*tableName, O_RDONLY, why));
                if (why.empty())
                    why = "it is missing";
            }
            if (!tableFd.valid()) {
                _Say(prefix + ": refusing the colortable file " + table + " of " + pszColorTableKey + ": " + why);
                return 0;
            }
            argv.insert(argv.end(), {"-c", table});
            disk.push_back({table, handed.Hand(tableFd.get())});
        } else {
            _Say("Using colortable in image");
        }
        break;
    case ImageFormat::k_iTiff:
        pszLabel = ":TIFF to VEK cmd: ";
        argv = {_Converter("pixpack"), image, frame, percent};
        break;
    case ImageFormat::k_iSgi:
        pszLabel = ": RGB to VEK cmd: ";
        argv = {_Converter("rgbin"), image, frame, percent};
        break;
    case ImageFormat::k_iEsd:
        pszLabel = ": ESD to VEK cmd: ";
        argv = {_Converter("satpack"), "-i", image, "-o", frame, "-a", percent};
        disk.front().second = handedInFolder;
        break;
    case ImageFormat::k_iVek:
    case ImageFormat::k_iVekC3:
        // A frame of the unit's own format needs no converter.
        bConverted = vek::MoveFileAt(folder.get(), base, clipsFd.get(), partLeaf) == 0;
        break;
    default:
        _Say(prefix + ": Unknown input graphics file " + "format, removing and returning ..." + image);
        unlinkat(folder.get(), base.c_str(), 0);
        return 0;
    }
    if (!argv.empty()) {
        _Say(prefix + pszLabel + _CommandLine(argv));
        for (std::string& arg : argv)
            for (const auto& [system, onDisk] : disk)
                if (arg == system) {
                    arg = onDisk;
                    break;
                }
        // Whatever lies at the part's name (a frame left by a crash, a
        // planted link) goes first; the converter makes its own file there.
        unlinkat(clipsFd.get(), partLeaf.c_str(), 0);
        // No other writer waits for the record file while the converter runs.
        WriteGroup::LetOtherWritersIn();
        bConverted = vek::RunProgram(argv, handed) == k_iConverted;
    }

    // Only a whole frame joins the loop: one the converter reported done
    // and whose header its size bears out. The move stays in the checked
    // clips folder, whatever its name leads to by now.
    _Say("Moving super img file: mv " + frame + " " + clips);
    if (!bConverted || !_IsWholeFrame(vek::PathThroughFolder(clipsFd.get(), partLeaf))) {
        unlinkat(clipsFd.get(), partLeaf.c_str(), 0);
        _Say(prefix + ": no new frame: " + frame + " is not a whole frame; removed");
    } else if (renameat(clipsFd.get(), partLeaf.c_str(), clipsFd.get(), frameLeaf.c_str()) != 0) {
        unlinkat(clipsFd.get(), partLeaf.c_str(), 0);
        _Say(prefix + ": no new frame: " + frame + " could not be moved");
    }
    struct stat st {};
    if (fstatat(folder.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        unlinkat(folder.get(), base.c_str(), 0);
    _HoldClipsFolder(prefix, clipsFd.get(), clips);

    if (SendRequest(keys.pszRender) < 0)
        _Say(prefix + ": Failed to send RENDER cmd to YMR.");
    return 1;
}

namespace {

const VEKUpdate::ImageKeys& SatelliteKeys()
{
    static const VEKUpdate::ImageKeys keys = {"VEKUpdate::UpdateSatellite()",
                                              vek::PathRecordId::SatelliteClipsPath,
                                              "c_satellite_movie_expires_in",
                                              26100,
                                              "7:15",
                                              vek::PathRecordId::SatelliteDataMovie,
                                              "c_sat_percent_opaque",
                                              vek::PathRecordId::SatColorTable,
                                              "got UPDATE_SAT command.",
                                              "CALL REND RENDER PROD SAT"};
    return keys;
}

const VEKUpdate::ImageKeys& RadarKeys()
{
    static const VEKUpdate::ImageKeys keys = {"VEKUpdate::UpdateRadar()",
                                              vek::PathRecordId::RadarClipsPath,
                                              "c_radar_movie_expires_in",
                                              2700,
                                              "0:45",
                                              vek::PathRecordId::RadarDataMovie,
                                              "c_rad_percent_opaque",
                                              vek::PathRecordId::RadColorTable,
                                              "got UPDATE_RAD command.",
                                              "CALL REND RENDER PROD RAD"};
    return keys;
}

}  // namespace
