// SAT and RAD: a delivered satellite or radar image becomes a frame of the
// unit's image format in the loop's clips folder, converted by the image
// tools started with argument vectors.
#include "update/daemon/VEKUpdate.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"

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
    const char* pszClipsKey;
    const char* pszExpiresKey;
    long lDefaultExpiry;
    const char* pszDefaultExpiry;
    const char* pszMovieKey;
    const char* pszPercentKey;
    const char* pszColorTableKey;
    const char* pszGotCommand;
    const char* pszRender;
};

namespace {

constexpr int k_iDefaultPercent = 80;
constexpr const char* k_szFrameWildCard = "*.vek";
constexpr char k_szFrameExtension[] = ".vek";

const VEKUpdate::ImageKeys& SatelliteKeys();
const VEKUpdate::ImageKeys& RadarKeys();

// The converter's path as the system names it, and where it is started from.
std::string _Converter(const char* pszName) { return std::string("/zdn/bin/") + pszName; }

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

}  // namespace

int VEKUpdate::UpdateSatellite() { return _UpdateImage(SatelliteKeys()); }

int VEKUpdate::UpdateRadar() { return _UpdateImage(RadarKeys()); }

int VEKUpdate::_UpdateImage(const ImageKeys& keys)
{
    const std::string prefix = keys.pszPrefix;
    if (GetDifRec(keys.pszClipsKey) != 0 || m_dif_rec.szData[0] == '\0') {
        _Say(prefix + ": " + keys.pszClipsKey + ": not defined.");
        return 0;
    }
    const std::string clips = m_dif_rec.szData;
    // The clips folder is where frames are expired and images deleted: an
    // absolute path without "..", inside the unit's root once its links are
    // resolved, and none of the unit's own folders, holding none and lying
    // inside none.
    const auto clipsName = vek::CleanFolder::Check(clips);
    if (!clipsName) {
        _Say(prefix + ": refusing the clips folder " + clips + ": not an absolute path without \"..\"");
        return 0;
    }
    const vek::DiskPath clipsFolder = vek::FixedPath(*clipsName);
    std::string refusal;
    const vek::UniqueFd clipsFd(vek::OpenCleanFolder(*clipsName, refusal));
    if (!refusal.empty()) {
        _Say(prefix + ": refusing the clips folder " + clips + ": " + refusal);
        return 0;
    }
    if (!clipsFd.valid()) {
        _Say(prefix + ": cannot enter the clips folder " + clips);
        return 0;
    }
    // A relative image name is taken inside the clips folder.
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

    if (GetDifRec(keys.pszMovieKey) != 0) {
        _Say(prefix + ": '" + keys.pszMovieKey + "' not found in DIF");
        return 0;
    }
    // Only the age of the movie's own file counts, never that of what a link
    // there leads to.
    const auto movieName = vek::WriteName::Check(m_dif_rec.szData);
    struct stat movie {};
    if (movieName && lstat(vek::FixedPath(*movieName).c_str(), &movie) == 0 && vek::Now() - movie.st_mtime > lExpiry) {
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
    // A relative name is taken in the clips folder.
    const auto imageName = vek::ReadName::Check(image[0] == '/' ? image : clips + "/" + image);
    if (!imageName) {
        _Say(prefix + ": refusing the image file name " + image);
        return 0;
    }
    const vek::DiskPath file = vek::FixedPath(*imageName);
    const std::string base = _BaseName(image);
    // Images are taken only from the folders they arrive in: directly in
    // the delivery folder or in the clips folder, links resolved. Every
    // other file stays untouched, whatever the command names.
    std::string leaf;
    const vek::UniqueFd folder(vek::OpenParentFolder(vek::FixedPath(*imageName), leaf));
    const vek::UniqueFd delivery(vek::OpenFolder(vek::FixedPath(k_szDeliveryFolder)));
    if (!folder.valid() ||
        !(vek::IsSameFile(folder.get(), clipsFd.get()) || vek::IsSameFile(folder.get(), delivery.get()))) {
        _Say(prefix + ": refusing " + image + ": images are taken only from " + k_szDeliveryFolder +
             " and the clips folder " + clips);
        return 0;
    }

    int iPercent = k_iDefaultPercent;
    if (GetDifRec(keys.pszPercentKey) == 0)
        iPercent = vek::RecordInt(vek::k_rnPercentOpaque, m_dif_rec.szData);
    const std::string percent = std::to_string(iPercent);

    // The new frame by its system's name, and where it lies.
    const std::string frame = image + k_szFrameExtension;
    const vek::DiskPath diskFrame = file.WithEnding(k_szFrameExtension);
    struct stat st {};
    if (fstatat(folder.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        _Say("Super image file does not exist... !!!");
        return 0;
    }
    // Only a delivered image is converted and removed: never a folder, a
    // link or a device named by the command.
    if (!S_ISREG(st.st_mode)) {
        _Say(prefix + ": not a plain image file: " + image);
        return 0;
    }

    std::vector<std::string> argv;
    // The command names the system's paths, as the console shows it; the
    // converter is started with their places on disk.
    std::vector<std::pair<std::string, std::string>> disk = {{image, file}, {frame, diskFrame}};
    for (const char* pszConverter : {"palin", "pixpack", "rgbin", "satpack"})
        disk.push_back({_Converter(pszConverter), vek::FixedPath("/zdn/bin") / *vek::FileName::Check(pszConverter)});
    const char* pszLabel = nullptr;
    switch (m_ImageFormat.GetImageFormat(file)) {
    case ImageFormat::k_iGif87a:
    case ImageFormat::k_iGif89a:
        pszLabel = ": GIF to VEK cmd: ";
        argv = {_Converter("palin"), "-i", image, "-o", frame, "-a", percent};
        // Without a table the converter uses the image's own. A table named
        // by the record is handed on only when it is a plain file inside the
        // root.
        if (GetDifRec(keys.pszColorTableKey) == 0) {
            const std::string table = m_dif_rec.szData;
            _Say("Using colortable file [" + table + "]");
            const auto tableName = vek::ReadName::Check(table);
            if (!tableName || !vek::UniqueFd(vek::OpenOutsideFile(*tableName, O_RDONLY)).valid()) {
                _Say(prefix + ": refusing the colortable file " + table + ": not a plain file inside the unit's root");
                return 0;
            }
            argv.insert(argv.end(), {"-c", table});
            disk.push_back({table, vek::FixedPath(*tableName)});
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
        break;
    case ImageFormat::k_iVek:
    case ImageFormat::k_iVekC3: vek::MoveFile(file, diskFrame); break;
    default:
        _Say(prefix + ": Unknown input graphics file " + "format, removing and returning ..." + image);
        unlinkat(folder.get(), base.c_str(), 0);
        return 0;
    }
    if (!argv.empty()) {
        _Say(prefix + pszLabel + _CommandLine(argv));
        // The converter writes the frame's name as it finds it: whatever
        // lies there (an old frame, a planted link) goes first, so nothing
        // is written through a link.
        unlinkat(folder.get(), (base + k_szFrameExtension).c_str(), 0);
        for (std::string& arg : argv)
            for (const auto& [system, onDisk] : disk)
                if (arg == system) {
                    arg = onDisk;
                    break;
                }
        vek::RunProgram(argv);
    }

    const auto leaf = vek::FileName::Check(imageName->Leaf());
    _Say("Moving super img file: mv " + frame + " " + clips);
    if (!leaf || vek::MoveFile(diskFrame, (clipsFolder / *leaf).WithEnding(k_szFrameExtension)) != 0)
        _Say(prefix + ": no new frame: " + frame + " could not be moved");
    if (fstatat(folder.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        unlinkat(folder.get(), base.c_str(), 0);

    if (SendRequest(keys.pszRender) < 0)
        _Say(prefix + ": Failed to send RENDER cmd to YMR.");
    return 1;
}

namespace {

const VEKUpdate::ImageKeys& SatelliteKeys()
{
    static const VEKUpdate::ImageKeys keys = {"VEKUpdate::UpdateSatellite()",
                                              "c_satellite_clips_path",
                                              "c_satellite_movie_expires_in",
                                              26100,
                                              "7:15",
                                              "c_satellite_data_movie",
                                              "c_sat_percent_opaque",
                                              "c_sat_colortable_file",
                                              "got UPDATE_SAT command.",
                                              "CALL REND RENDER PROD SAT"};
    return keys;
}

const VEKUpdate::ImageKeys& RadarKeys()
{
    static const VEKUpdate::ImageKeys keys = {"VEKUpdate::UpdateRadar()",
                                              "c_radar_clips_path",
                                              "c_radar_movie_expires_in",
                                              2700,
                                              "0:45",
                                              "c_radar_data_movie",
                                              "c_rad_percent_opaque",
                                              "c_rad_colortable_file",
                                              "got UPDATE_RAD command.",
                                              "CALL REND RENDER PROD RAD"};
    return keys;
}

}  // namespace
