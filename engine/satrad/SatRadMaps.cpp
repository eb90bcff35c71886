/*
 * Builds the looping satellite or radar map product in the main event list and returns its length
 * in video fields, or 0 when nothing is built. SatRadMaps reads the loop's settings from DIF
 * records into a LoopValues, checks them and opens the clips folder before it begins the product,
 * so a refusal leaves the event list untouched. It then adds layers from bottom to top: base map,
 * optional city names, one timed layer per picture, and a top layer with borders, overlay and
 * text. The helpers share two globals, _DIFAccess for the records and _MainEventList for the
 * output, and layers have to be begun, filled, ended and added in that order.
 */
#include "engine/satrad/SatRadMaps.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineTrace.h"
#include "engine/base/TimeLine.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/dirsort/DirSort.h"

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// This dot goes with the cities over the base map, the other one with the cities in the top layer.
constexpr const char* k_szLocatorDot = "/zdn/elements/LocatorDot.vek";
constexpr const char* k_szTopLocatorDot = "/zdn/elements/TopLocatorDot.vek";

// A line of the older configuration's trace of the build on the console.
template <typename... Args>
void OlderTrace(const char* format, Args... args)
{
    // The test is settled at compile time, so other configurations print nothing. The arguments
    // are still evaluated by the caller, so they should have no side effects.
    if constexpr (engine::k_bOlderEngine)
        printf(format, args...);
}

// A record key from a format and its arguments.
template <typename... Args>
std::string Key(const char* format, Args... args)
{
    char key[256];
    // snprintf stops at 255 characters plus the terminator, so an overlong key is cut short and
    // does not overrun the buffer.
    snprintf(key, sizeof key, format, args...);
    return key;
}

// The record's text; when it is missing the value stays as it was.
void ReadText(const std::string& key, std::string& value)
{
    char data[2048];
    if (_DIFAccess != nullptr && _DIFAccess->GetDifRec(key.c_str(), data) == DIFAccess::k_iDone)
        value = data;
}

std::string Text(const std::string& key)
{
    // Starts empty, so a missing record, or no DIF access at all, comes back as an empty string.
    // Complete() relies on that to spot missing texts.
    std::string value;
    ReadText(key, value);
    return value;
}

// The record's number under its row of the record numbers' table (a missing
// record reads 0); a value held to the row's range is reported.
int Int(const vek::RecordNumber& row, const std::string& key)
{
    const std::string text = Text(key);
    // The note only reports. The value returned below still comes from RecordInt, so the build
    // goes on with the held number.
    if (const std::string note = vek::HeldNote(row, key, text); !note.empty())
        printf("PE|SatRadMaps| %s.$\n", note.c_str());
    return vek::RecordInt(row, text);
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text)
{
    // N is deduced from the array, so each field is cut to its own size and stays terminated. The
    // "%s" keeps a percent sign in the text from being taken as a format.
    snprintf(field, N, "%s", text.c_str());
}

// The configuration of one loop.
struct LoopValues {
    // Zero and the empty string stand for "not read" throughout this struct, which is what
    // Complete() tests for.
    int VideoFieldsPerImage = 0, NumLoopFrames = 0, NumLoopImages = 0;
    int ProductHeight = 0, ProductWidth = 0, CutHeight = 0, CutWidth = 0;
    int MapCenterX = 0, MapCenterY = 0, DataCenterX = 0, DataCenterY = 0;
    int NumInterested = 0;
    // Held in seconds, although the record gives hours.
    long FrameExpiresIn = 0;
    std::string BaseMapName, BordersBaseMapName, SuperImageName, TopLayer, ClipsPath;
    std::string DefaultFont, TopLayerFont, NotAvailFont;
    // Remembers which record named the clips folder, because the folder is opened under that
    // record as well as under its path.
    vek::PathRecordId ClipsRecord = vek::PathRecordId::SatelliteClipsPath;
    // A bit mask: 1 puts the city names over the base map, 2 puts them in the top layer, 3 does
    // both and 0 neither.
    int SatRadTextOnTop = 0;

    // Fills every field from the records. Keys use three scopes: the family, as in
    // c_satellite_num_frames; the kind, as in c_sat_cut_width; and the kind with a two-digit map
    // number, as in c_sat_map_03_center_x. Records without a map number are therefore shared by
    // all maps of that kind or family, and changing one affects each of them.
    void Read(const char* kind, int map)
    {
        // Any kind other than "sat" takes the radar family's records, but its own text still goes
        // into the kind keys.
        const bool sat = std::strcmp(kind, "sat") == 0;
        const char* family = sat ? "satellite" : "radar";
        VideoFieldsPerImage = Int(vek::k_rnLoopFieldsPerImage, Key("c_%s_map_%02d_vfpi", kind, map));
        NumLoopFrames = Int(vek::k_rnLoopFrames, Key("c_%s_num_frames", family));
        NumLoopImages = Int(vek::k_rnLoopImages, Key("c_%s_num_images", family));
        ProductHeight = Int(vek::k_rnLoopProductSize, Key("c_%s_product_height", kind));
        ProductWidth = Int(vek::k_rnLoopProductSize, Key("c_%s_product_width", kind));
        CutHeight = Int(vek::k_rnLoopCutSize, Key("c_%s_cut_height", kind));
        CutWidth = Int(vek::k_rnLoopCutSize, Key("c_%s_cut_width", kind));
        MapCenterX = Int(vek::k_rnLoopCenter, Key("c_%s_map_%02d_center_x", kind, map));
        MapCenterY = Int(vek::k_rnLoopCenter, Key("c_%s_map_%02d_center_y", kind, map));
        DataCenterX = Int(vek::k_rnLoopCenter, Key("c_%s_map_%02d_data_center_x", kind, map));
        DataCenterY = Int(vek::k_rnLoopCenter, Key("c_%s_map_%02d_data_center_y", kind, map));
        NumInterested = Int(vek::k_rnLoopCities, Key("c_%s_map_%02d_interested", kind, map));
        // Hours to seconds: a record of 6 gives 21600. The multiplication comes before the cast,
        // so a fraction of an hour is not dropped first.
        FrameExpiresIn = static_cast<long>(
            vek::RecordValue(vek::k_rnFramesExpiryHours, Text(Key("c_%s_frames_expires_in", family))) * 3600);
        BaseMapName = Text(Key("c_%s_map_%02d_map", kind, map));
        BordersBaseMapName = Text(Key("c_%s_map_%02d_borders_map", kind, map));
        SuperImageName = Text(Key("c_%s_map_%02d_super_img", kind, map));
        if (sat) {
            TopLayer = Text("c_satellite_top_layer");
        } else if (engine::k_bOlderEngine) {
            TopLayer = Text("c_radar_top_layer");
        } else {
            // The map's own top layer wins, and the common radar one is used only when Find does
            // not find the map's record. A record that is present but empty therefore stays empty,
            // and Complete() then rejects the loop.
            TopLayer = Text(Key("c_%s_map_%02d_top_layer", kind, map));
            if (_DIFAccess == nullptr ||
                _DIFAccess->Find(Key("c_%s_map_%02d_top_layer", kind, map).c_str()) != DIFAccess::k_iDone)
                TopLayer = Text("c_radar_top_layer");
        }
        ClipsRecord = sat ? vek::PathRecordId::SatelliteClipsPath : vek::PathRecordId::RadarClipsPath;
        ClipsPath = Text(vek::PathRecordName(ClipsRecord));
        DefaultFont = Text(Key("c_%s_map_%02d_default_font", kind, map));
        // The older configuration has no top-layer font record.
        TopLayerFont = "RadarTopLayer";
        // The name set above is the default. ReadText leaves it alone when the record is missing,
        // so this font cannot be reported missing for lack of a record.
        if constexpr (!engine::k_bOlderEngine)
            ReadText(Key("c_%s_map_%02d_top_layer_font", kind, map), TopLayerFont);
        NotAvailFont = Text(Key("c_%s_not_avail_font", kind));
        SatRadTextOnTop = Int(vek::k_rnLoopTextOnTop, "c_sat_rad_text_on_top");
    }

    // The loop's fields, VideoFieldsPerImage × NumLoopFrames; 0 (reported)
    // when either is no positive number or the loop would last longer than
    // a time line, so no layer window is formed past int.
    int LoopFields() const
    {
        // Multiplied in 64 bits so that two large record values cannot overflow before they are
        // compared with the limit. For example, 12 frames of 15 fields give 180.
        const int64_t fields = int64_t(NumLoopFrames) * VideoFieldsPerImage;
        if (NumLoopFrames > 0 && VideoFieldsPerImage > 0 && fields <= engine::k_iMaxTimeLineFrames)
            return static_cast<int>(fields);
        printf("PE|SatRadMaps| %d frames of %d fields each are no loop of 1 to %d fields: nothing built.$\n",
               NumLoopFrames, VideoFieldsPerImage, engine::k_iMaxTimeLineFrames);
        return 0;
    }

    // True when each required value is present. A number that is really 0, such as a center
    // coordinate, counts as missing too. Negative numbers pass here; LoopFields() refuses them for
    // the frames and the fields per frame. SatRadTextOnTop is left out because 0 is a valid choice
    // there.
    bool Complete() const
    {
        return VideoFieldsPerImage != 0 && NumLoopFrames != 0 && NumLoopImages != 0 && ProductHeight != 0 &&
               ProductWidth != 0 && CutHeight != 0 && CutWidth != 0 && MapCenterX != 0 && MapCenterY != 0 &&
               DataCenterX != 0 && DataCenterY != 0 && NumInterested != 0 && FrameExpiresIn != 0 &&
               !BaseMapName.empty() && !SuperImageName.empty() && !TopLayer.empty() && !ClipsPath.empty() &&
               !DefaultFont.empty() && !TopLayerFont.empty() && !NotAvailFont.empty() &&
               // The older configuration requires the borders map as well.
               (!engine::k_bOlderEngine || !BordersBaseMapName.empty());
    }

    // Lists all the values, not just the missing ones, so the reader looks for a 0 or an empty
    // text. ProductHeight and ProductWidth appear under the labels ScreenHeight and ScreenWidth.
    void PrintMissing() const
    {
        printf("PE|SatRadMaps| FAILED to get all required DIF values.\n");
        const std::pair<const char*, long> numbers[] = {{"VideoFieldsPerImage", VideoFieldsPerImage},
                                                        {"NumLoopFrames", NumLoopFrames},
                                                        {"NumLoopImages", NumLoopImages},
                                                        {"ScreenHeight", ProductHeight},
                                                        {"ScreenWidth", ProductWidth},
                                                        {"CutHeight", CutHeight},
                                                        {"CutWidth", CutWidth},
                                                        {"MapCenterX", MapCenterX},
                                                        {"MapCenterY", MapCenterY},
                                                        {"DataCenterX", DataCenterX},
                                                        {"DataCenterY", DataCenterY},
                                                        {"NumInterested", NumInterested},
                                                        {"FrameExpiresIn", FrameExpiresIn}};
        for (const auto& [name, value] : numbers)
            printf("%s = %ld\n", name, value);
        const std::pair<const char*, const std::string*> texts[] = {
            {"BaseMapName", &BaseMapName},       {"BordersBaseMapName", &BordersBaseMapName},
            {"SuperImageName", &SuperImageName}, {"TopLayer", &TopLayer},
            {"ClipsPath", &ClipsPath},           {"DefaultFont", &DefaultFont},
            {"TopLayerFont", &TopLayerFont},     {"NotAvailFont", &NotAvailFont}};
        // The entries hold pointers to the members, so comparing addresses picks out TopLayerFont.
        // The older configuration skips it, having no record to set it from.
        for (const auto& [name, value] : texts)
            if (!engine::k_bOlderEngine || value != &TopLayerFont)
                printf("%s = %s\n", name, value->c_str());
        printf("SatRadTextOnTop = %d\n", SatRadTextOnTop);
    }
};

// The definitions as cleared before use.
tagLayerDefinition ClearedLayer()
{
    tagLayerDefinition def;
    def.Width = 720;
    def.Height = 504;
    def.LayerType = 1;
    // A placeholder that shows up if a layer is used without a name; LoopLayer replaces it, along
    // with the size.
    CopyField(def.LayerName, "Layer Name Not Initialized.");
    return def;
}

tagTextDefinition ClearedText()
{
    tagTextDefinition def;
    def.Alingment = 1;
    def.ClockTimeType = 1;
    return def;
}

tagDVEDefinition ClearedDVE()
{
    tagDVEDefinition def;
    def.ExecuteType = 2;
    def.RightOrigin = 720;
    def.ImageDef.FillRed = def.ImageDef.FillGrn = def.ImageDef.FillBlu = 0.83f;
    def.ImageDef.FillAlp = 1.0f;
    def.TextDefinition = ClearedText();
    return def;
}

// A layer covering the loop.
tagLayerDefinition LoopLayer(const LoopValues& v, int last, int blend, float alpha, const char* name)
{
    // Both Start and End belong to the layer, so last is the loop's length less one. The data
    // layers start from this definition too, then set their own End for each picture.
    tagLayerDefinition def = ClearedLayer();
    def.Start = 0;
    def.End = last;
    def.BlendType = blend;
    def.Alpha = alpha;
    def.DrawAlpha = 0;
    def.Width = v.ProductWidth;
    def.Height = v.ProductHeight;
    CopyField(def.LayerName, name);
    return def;
}

// A raw RGBA image at (x, y), drawn unscaled, read under the row of the
// record that names it (a locator dot is the unit's own element).
tagImageDefinition RawImage(const std::string& file, int x, int y, int blend,
                            vek::PathRecordId record = vek::PathRecordId::StyleFile)
{
    tagImageDefinition def;
    CopyField(def.FileName, file);
    def.FileRecord = record;
    def.XCoord = x;
    def.YCoord = y;
    def.ImageType = 3;
    def.ZoomX = def.ZoomY = 1.0f;
    def.Alpha = 0;
    def.BlendType = blend;
    return def;
}

// The city names with their locator dots, into the layer being built.
void AddCities(EventList& list, const char* kind, int map, int count, const std::string& font, const char* dot,
               int dotBlend)
{
    // The text definition holds bare pointers to writable characters, so the font and each city
    // name are copied into local strings that stay alive through the AddText call.
    tagTextDefinition text = ClearedText();
    std::string fontId = font;
    text.FontID = &fontId[0];
    text.BoundWidth = 300;
    text.BoundHeight = 26;
    // Declared outside the loop on purpose of carry-over: ReadText leaves a value alone when its
    // record is missing, so a city without, say, a dot offset takes the previous city's. Only the
    // first city starts from empty strings.
    std::string name, textX, textY, dotX, dotY;
    for (int n = 1; n <= count; ++n) {
        ReadText(Key("s_%03d%s_map_%02d_city_name", n, kind, map), name);
        ReadText(Key("s_%03d%s_map_%02d_city_name_offset_x", n, kind, map), textX);
        ReadText(Key("s_%03d%s_map_%02d_city_name_offset_y", n, kind, map), textY);
        ReadText(Key("s_%03d%s_map_%02d_dot_offset_x", n, kind, map), dotX);
        ReadText(Key("s_%03d%s_map_%02d_dot_offset_y", n, kind, map), dotY);
        // Converted directly and not through Int(), so an offset held to its range is not reported
        // on the console.
        text.XCoord = vek::RecordInt(vek::k_rnCityOffset, textX);
        text.YCoord = vek::RecordInt(vek::k_rnCityOffset, textY);
        // A fresh copy for each city, so anything written through text.String cannot reach the
        // name that may carry over to the next one.
        std::string city = name;
        text.String = &city[0];
        OlderTrace("Adding city %s at x=%d y=%d\n", city.c_str(), text.XCoord, text.YCoord);
        list.AddText(text);
        tagImageDefinition image = RawImage(dot, vek::RecordInt(vek::k_rnCityOffset, dotX),
                                              vek::RecordInt(vek::k_rnCityOffset, dotY), dotBlend);
        OlderTrace("Adding DOT at x=%d y=%d\n", image.XCoord, image.YCoord);
        list.AddBitMap(image);
    }
}

// Closes the layer being built, draws it now and makes it active.
void DrawAndAdd(EventList& list)
{
    // The layer is ended before it is drawn and added, so all its texts and bitmaps must be in by
    // now. The picture layers do not come through here, since they are drawn and killed at set
    // fields.
    list.EndLayer();
    list.DrawNow(0);
    list.AddLayer();
}

}  // namespace

// Builds the loop for one map. pszSatRad goes into the record keys as it stands, and iMapNumber
// selects the per-map records. A return of 0 means that no product was begun; otherwise the result
// is the loop's length in fields, even when no picture was found.
int SatRadMaps(char* pszSatRad, int iMapNumber)
{
    OlderTrace("PE|SatMap|In.$\n");
    EventList* list = _MainEventList;
    if (list == nullptr || pszSatRad == nullptr)
        return 0;
    LoopValues v;
    v.Read(pszSatRad, iMapNumber);
    if (!v.Complete()) {
        v.PrintMissing();
        return 0;
    }
    const int loopFields = v.LoopFields();
    if (loopFields == 0)
        return 0;
    // Old pictures are removed from the clips folder: one named by its record
    // outside the root, or one that meets the unit's own folders, is refused
    // and the loop is not built. A missing folder holds no pictures.
    vek::RecordFolder clips = vek::OpenRecordFolder(v.ClipsRecord, v.ClipsPath);
    if (!clips.refusal.empty()) {
        engine::Trace("PE|SatRadMaps|%s\n", clips.refusal.c_str());
        return 0;
    }
    char product[] = "Satellite/Radar Loop";
    // Every refusal is behind us at this point. There is no return between here and EndProduct,
    // and a new early exit would leave the product open.
    list->BeginProduct(product);

    OlderTrace("PE|SatRadMaps| g_Dirsort( ...,%d,%ld)\n", v.NumLoopImages, v.FrameExpiresIn);
    // The listing hands out each picture through the checked folder.
    DirSort listing(std::move(clips.folder), clips.name->System(), "*.vek", DirSort::k_iByModifyTime,
                    DirSort::k_iAscending, v.NumLoopImages, v.FrameExpiresIn, 1);
    const int numImagesFound = listing.GetListSize();
    // Layer ends are inclusive, so a loop of 180 fields runs from 0 to 179.
    const int lastFrame = loopFields - 1;
    tagDVEDefinition dve = ClearedDVE();
    OlderTrace("DVE|Clear() InLayerBegin    = %d\n", dve.InLayerBegin);
    OlderTrace("DVE|Clear() InLayerEnd      = %d\n", dve.InLayerEnd);

    // Base map.
    tagLayerDefinition layer = LoopLayer(v, lastFrame, 0, 1.0f, "Satellite/Radar Base Map");
    list->BeginLayer(layer);
    tagImageDefinition base = RawImage(v.BaseMapName, 0, 0, 0, vek::PathRecordId::LoopMap);
    OlderTrace("adding Basemap [%s]\n", base.FileName);
    list->AddBitMap(base);
    DrawAndAdd(*list);

    // City names and dots over the base map.
    if ((v.SatRadTextOnTop & 1) != 0) {
        layer = LoopLayer(v, lastFrame, 1, 0.0f, "CityName and Dot Layer");
        list->BeginLayer(layer);
        AddCities(*list, pszSatRad, iMapNumber, v.NumInterested, v.DefaultFont, k_szLocatorDot, 1);
        DrawAndAdd(*list);
    }

    // One layer per picture, oldest first; the newest stays to the loop's end.
    dve.DVEType = DVE_BAND_MAP;
    // The display size and data center are the same for all pictures, so the definition is filled
    // once and only the file names and the layer's end change in the loop.
    dve.BandMapDef.fDisplayWidth = static_cast<float>(v.ProductWidth);
    dve.BandMapDef.fDisplayHeight = static_cast<float>(v.ProductHeight);
    dve.BandMapDef.fCenterX = static_cast<float>(v.DataCenterX);
    dve.BandMapDef.fCenterY = static_cast<float>(v.DataCenterY);
    // The initial and final cut are equal, so the cut keeps its size for as long as a picture
    // shows.
    dve.BandMapDef.fInitialWidth = dve.BandMapDef.fFinalWidth = static_cast<float>(v.CutWidth);
    dve.BandMapDef.fInitialHeight = dve.BandMapDef.fFinalHeight = static_cast<float>(v.CutHeight);
    dve.BandMapDef.fStepCnt = 1;
    dve.InLayerBegin = 0;
    layer = LoopLayer(v, 0, 1, 0.0f, "Satellite/Radar Data Layers");
    char path[256];
    int isNew = 0;
    for (int curImg = 1; curImg <= numImagesFound && listing.GetNextFile(path, isNew) == 1; ++curImg) {
        // The picture by its system path: the recorded folder and its name.
        const char* entry = std::strrchr(path, '/');
        const std::string picture = clips.name->System() + "/" + (entry != nullptr ? entry + 1 : path);
        CopyField(dve.BandMapDef.szBitmapFileName, picture);
        CopyField(dve.FileName, picture);
        OlderTrace("adding file [%s]\n", dve.FileName);
        // layer.Start and layer.End count from the start of the loop, InLayerEnd from the start of
        // the layer. With 180 fields, 15 per picture and 10 pictures, the first runs 0 to 14 with
        // InLayerEnd 14. The tenth starts at 135 and is stretched to 179, giving InLayerEnd 44.
        if (curImg == numImagesFound) {
            layer.End = lastFrame;
            dve.InLayerEnd = lastFrame - layer.Start;
        } else {
            layer.End = layer.Start + v.VideoFieldsPerImage - 1;
            dve.InLayerEnd = v.VideoFieldsPerImage - 1;
        }
        OlderTrace("DVE PARAMS ILB=%d ILE=%d Start=%d End=%d\n", dve.InLayerBegin, dve.InLayerEnd, layer.Start,
                   layer.End);
        OlderTrace("_MainEventList->BeginLayer()\n");
        list->BeginLayer(layer);
        OlderTrace("_MainEventList->AddDVE()\n");
        list->AddDVE(dve);
        OlderTrace("_MainEventList->DrawAt()\n");
        // Drawing and killing at set fields is what makes the pictures follow one another: each
        // ends one field before the next starts. Both calls are made while the layer is still
        // open.
        list->DrawAt(layer.Start);
        OlderTrace("_MainEventList->KillAt()\n");
        list->KillAt(layer.End);
        OlderTrace("_MainEventList->EndLayer()\n");
        list->EndLayer();
        OlderTrace("_MainEventList->AddLayer()\n");
        list->AddLayer();
        OlderTrace("Data Layer DONE %d\n", curImg);
        // Pictures that would start after the loop's end never show.
        if (layer.Start > lastFrame - v.VideoFieldsPerImage)
            break;
        layer.Start += v.VideoFieldsPerImage;
        // Gives other threads a turn between pictures, as a long listing would otherwise keep the
        // processor busy.
        sched_yield();
    }

    // Top layer: borders and overlay, the cities again, or the missing-data text.
    layer = LoopLayer(v, lastFrame, 1, 0.0f, "Satellite/Radar Top Layer");
    list->BeginLayer(layer);
    // Borders are added before the overlay. They are optional except in the older configuration,
    // where Complete() has already refused a loop without them.
    if (!v.BordersBaseMapName.empty()) {
        tagImageDefinition borders = RawImage(v.BordersBaseMapName, 0, 0, 0, vek::PathRecordId::LoopBordersMap);
        OlderTrace("adding Bitmap [%s]\n", borders.FileName);
        list->AddBitMap(borders);
    }
    tagImageDefinition top = RawImage(v.TopLayer, 0, 0, 0, vek::PathRecordId::LoopTopLayer);
    OlderTrace("adding Bitmap [%s]\n", top.FileName);
    list->AddBitMap(top);
    if ((v.SatRadTextOnTop & 2) != 0)
        AddCities(*list, pszSatRad, iMapNumber, v.NumInterested, v.TopLayerFont, k_szTopLocatorDot, 0);
    // Both strings are declared outside the block below so that the pointers placed in the text
    // definition stay valid until the layer has been drawn and added.
    std::string notAvailable;
    std::string notAvailFont = v.NotAvailFont;
    // With no pictures the loop above added no layers, so this label is shown over the base map
    // and overlay for the whole loop.
    if (numImagesFound == 0) {
        tagTextDefinition text = ClearedText();
        text.Alingment = 3;
        text.FontID = &notAvailFont[0];
        text.XCoord = 50;
        text.YCoord = 100;
        text.BoundWidth = 620;
        text.BoundHeight = 33;
        notAvailable = Text(Key("loc_0000000_%s_not_available_label", pszSatRad));
        text.String = &notAvailable[0];
        list->AddText(text);
    }
    // Records whether the loop has any pictures: "1" if so, empty if not. The key, such as
    // l_sat001a_valid, does not include iMapNumber, so building another map of the same kind
    // overwrites it.
    if (_DIFAccess != nullptr)
        _DIFAccess->Update(Key("l_%s001a_valid", pszSatRad).c_str(), numImagesFound > 0 ? "1" : "");
    DrawAndAdd(*list);
    list->EndProduct();
    OlderTrace("PE|SatRadMaps|Out.$\n");
    return loopFields;
}
