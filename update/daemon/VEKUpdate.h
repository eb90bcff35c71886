// The update daemon: registers with the communication manager YMR under the
// identity and name of its command line and serves its commands for ever.
// Each known command is acknowledged with "RA" at once, then run: tabular
// ingest (HO, FE, F5), satellite and radar images (SAT, RAD), flavour
// records and copy-split movies (CS_*), ski reports (SK), ad tags
// (TAG_CREATE, TAG_EXPIRE_OLD), bulletins (BUL), time stamps of data commands; the
// daemon then asks the engine's render service REND to render again what
// changed ("CALL REND RENDER GROUP <command>", "CALL REND RENDER PROD SAT",
// "... RAD", "... PERM") and calls sync() (under VEK_ROOT, for the root's
// file system alone).
//
// A command's record writes are one group (WriteGroup.h): a command costs a
// few syncs however many records it writes, and it is on the disk before the
// command says it is done: before its render request and its last line. A
// group that could not all be committed is said in a line. While the daemon
// waits for another program (a converter), the group lets other writers in.
//
// Programs are started with argument vectors and files are moved and removed
// with rename() and unlink(): nothing runs a shell on the commands' text.
#pragma once

#include "foundation/core/FloorPaths.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/WriteGroup.h"
#include "platform/tables/CommandTable.h"
#include "hwd/base/VEKHalAppClass.h"
#include "imageio/ImageFormat.h"

#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

class CUEBATCH;
class USIngest;
class VEKSkiDataAppClass;

// The daemon's commands by id; ids 9 and 19 to 29 are unused.
enum UpdateCommand : int {
    k_iUnknownCommand = -1,
    k_iQuitCommand = 1,
    k_iSatCommand = 2,
    k_iRadCommand = 3,
    k_iHOCommand = 4,
    k_iFECommand = 5,
    k_iF5Command = 6,
    k_iAQCommand = 7,
    k_iMACommand = 8,
    k_iSKCommand = 10,
    k_iGACommand = 11,
    k_iALCommand = 12,
    k_iCSCommand = 13,
    k_iBulCommand = 14,
    k_iF1HRCommand = 15,
    k_iF12HRCommand = 16,
    k_iFVARCommand = 17,
    k_iNWSCommand = 18,
    k_iCSClearCommand = 30,
    k_iCSAppendCommand = 31,
    k_iCSExpireOldCommand = 32,
    k_iCSCreateMvCommand = 33,
    k_iCSDeleteMvCommand = 34,
    k_iTagExpireOldCommand = 35,
    k_iTagCreateCommand = 36,
    k_iGT1Command = 37,
    k_iGT2Command = 38,
    k_iCRCommand = 39,
    k_iINCommand = 40,
};

// The command table, in its order, closed by the row of the empty name.
inline constexpr vek::Command<UpdateCommand> k_aUpdateCommands[] = {
    {k_iQuitCommand, "QUIT"},
    {k_iSatCommand, "SAT"},
    {k_iRadCommand, "RAD"},
    {k_iHOCommand, "HO"},
    {k_iFECommand, "FE"},
    {k_iF5Command, "F5"},
    {k_iAQCommand, "AQ"},
    {k_iMACommand, "MA"},
    {k_iSKCommand, "SK"},
    {k_iGACommand, "GA"},
    {k_iALCommand, "AL"},
    {k_iCSCommand, "CS"},
    {k_iBulCommand, "BUL"},
    {k_iCSClearCommand, "CS_CLEAR"},
    {k_iCSAppendCommand, "CS_APPEND"},
    {k_iCSExpireOldCommand, "CS_EXPIRE_OLD"},
    {k_iCSCreateMvCommand, "CS_CREATE_MV"},
    {k_iCSDeleteMvCommand, "CS_DELETE_MV"},
    {k_iTagExpireOldCommand, "TAG_EXPIRE_OLD"},
    {k_iTagCreateCommand, "TAG_CREATE"},
    {k_iGT1Command, "GT1"},
    {k_iGT2Command, "GT2"},
    {k_iCRCommand, "CR"},
    {k_iINCommand, "IN"},
    {k_iF1HRCommand, "F1HR"},
    {k_iF12HRCommand, "F12HR"},
    {k_iFVARCommand, "FVAR"},
    {k_iNWSCommand, "NWS"},
    {k_iUnknownCommand, ""},
};

class VEKUpdate : public VEKHalAppClass {
public:
    static constexpr int k_iCommandWordSize = 20;
    static constexpr const auto& k_szMoviesFolder = vek::k_szMoviesFolder;
    static constexpr const char* k_szSkiFile = "/ski/skidata.ski";
    // The folder the feed delivers files into: SAT and RAD take images
    // from here and from the loop's clips folder only.
    static constexpr char k_szDeliveryFolder[] = "/zdn/data";
    // Frames per second of a copy-split movie's last frame number.
    static constexpr double k_dFramesPerSecond = 29.97;
    // The longest flavour in seconds (71654442): a copy-split movie's last
    // frame (seconds x 29.97 - 1), every sum of durations CS_APPEND forms and
    // the engine's frame counts at that rate all stay within int.
    static constexpr int k_iMaxFlavorSeconds = static_cast<int>(INT_MAX / k_dFramesPerSecond);
    // The most slots one list of a flavour may hold: the engine refuses to
    // load a flavour with more. Slot keys number them "%02d", which prints
    // three digits from slot 100 on; the engine reads them the same way, and
    // CS_APPEND checks that such keys fit before it writes.
    static constexpr int k_iMaxFlavorSlots = 1000;
    // Result of Run: it returns after QUIT only.
    static constexpr int k_iRunQuit = 1;

    VEKUpdate();
    ~VEKUpdate() override;

    const char* InitParserDelimeters(const char* pszDelimiters);
    // Splits the command text into the command word and its parameters;
    // the command's id, -1 when there is no word or it is unknown.
    int ParseCommand(const char* pszCommandText);
    static int IsAKnownCommand(const char* pszName);
    // The command loop: returns 1 after QUIT, 0 when a render request of a
    // data command could not be sent.
    int Run() override;

    // Satellite and radar images: 1 when the frame was handed over and the
    // render request attempted, 0 when the command failed.
    int UpdateSatellite();
    int UpdateRadar();
    // Removes from the satellite and radar clips folders the frames a
    // conversion of an earlier run left unfinished (its daemon killed, its
    // converter left to end alone): their hidden work files, which no later
    // conversion of another image would remove.
    void RemovePartialFrames();

    // Flavour records and copy-split movies. The commands check the names
    // and numbers of their text first: a flavour name must make record keys
    // (at most 41 visible characters, none of "',;=/\*?), and seconds lie
    // from 0 to k_iMaxFlavorSeconds.
    void ClearFlavorDifs(const char* pszFlavor);
    // Copies the source's list of the kind ("product", "sensor", "misc")
    // behind the target's: the sum of the source's start value and the
    // durations copied; 0 when either count record is missing or the list
    // is refused (nothing is then written).
    int AppendFlavor(const char* pszTarget, const char* pszSource, const char* pszKind);
    int CreateMovieDifs(const char* pszFlavor, const char* pszMovie, int iSeconds, int iFourth);
    int DeleteMovie(const char* pszFlavor);
    int SearchCPSPInventory(const char* pszFlavor);

    // The forecast fix-ups after FE and F5, at the time of now.
    void UpdateForecastData();

    // The tabular ingest of the parameters; negative when it failed.
    int RunIngester();

    // The records and texts of the satellite or the radar loop.
    struct ImageKeys;
    // One list of a flavour as CS_APPEND copies it.
    struct FlavorListCopy;

private:
    // One console line on standard output.
    static void _Say(const std::string& text) { DebugString(text.c_str()); }
    // Removes a file of the movies folder by its name there; a name that is
    // not a plain file name removes nothing and is said.
    static void _RemoveMovie(const std::string& leaf);

    // Writes a never-expiring record of the key and value; the table's result.
    int _WriteRecord(const char* pszKey, const char* pszValue, uint32_t ulExpiration = 0);
    // The time stamp written before and after SAT and RAD.
    void _WriteImageStamp(const char* pszKey);
    // The stamp-and-render path of the data commands.
    void _StampAndRender();
    // Ends the command's group of writes, if it is still open: true once
    // they are on the disk, false (with a line) when some were lost.
    bool _FinishWrites();
    // Sends a request to YMR; when the connection has dropped, registers
    // again and sends it once more. 0, or -1 when it could not be sent.
    int SendRequest(const char* pszText);
    int _UpdateImage(const ImageKeys& keys);
    // Holds the frames of a clips folder (open, checked; clips its system
    // name) to their byte bound, the oldest removed first, with a line.
    void _HoldClipsFolder(const std::string& prefix, int iClipsFd, const std::string& clips);
    // CS_CLEAR, CS_APPEND, CS_CREATE_MV, CS_DELETE_MV, CS_EXPIRE_OLD.
    void _FlavorCommand(int iCommand);
    // CS_APPEND: copies the source's product, sensor and misc lists after the
    // target's with AppendFlavor and adds what the product list's copy gives
    // (its start and durations) to the target's duration; nothing is
    // written unless every count and the new counts lie from 0 to
    // k_iMaxFlavorSlots, every duration and the new total from 0 to
    // k_iMaxFlavorSeconds, and every key fits.
    void _AppendFlavorCommand(const char* pszTarget, const char* pszSource);
    // Reads the list of copy.pszKind of both flavours into copy; false, with
    // a line, when a number or the result lies beyond its range. A look
    // ahead (bQuiet) prints no line for a missing record.
    bool _ReadFlavorList(const char* pszTarget, const char* pszSource, FlavorListCopy& copy, bool bQuiet);
    void _WriteFlavorList(const char* pszTarget, const FlavorListCopy& copy);
    // The number of the record just read into m_dif_rec (key names it in the
    // line): an empty value is 0; false, with a line, unless it is a whole
    // number from 0 to iMax.
    bool _FlavorNumber(const vek::RecordNumber& row, const std::string& key, int& iValue);
    // Deletes the copy-split movie flavours that no inventory record names.
    void _ExpireOldMovies();
    // BUL: stores or clears the bulletin named by the parameters; when it
    // changed the stored bulletins, stamps them and asks for the permanent
    // pages again.
    void _ProcessBulletin();
    // TAG_CREATE: builds the ad tag named by the parameters.
    void _CreateTag();
    // Reads the key into m_dif_rec; false when it is missing (with the
    // record layer's line unless bQuiet).
    bool _Read(const std::string& key, bool bQuiet = false);
    void _Remove(const std::string& key);
    void _WriteFlavor(const std::string& key, const std::string& value, bool bPrintSuccess = true,
                      const char* pszPrefix = "");

    ImageFormat m_ImageFormat;
    char m_szCommand[k_iCommandWordSize] = {};
    std::string m_sCommandText;
    std::unique_ptr<USIngest> m_pIngester;
    std::unique_ptr<Parser> m_pParser;
    std::unique_ptr<VEKSkiDataAppClass> m_pSkiData;
    // Made ready by its Initialize before each use.
    std::unique_ptr<CUEBATCH> m_pCueBatch;
    // The group of the command under way, until it is finished.
    std::optional<WriteGroup> m_commandWrites;
};
