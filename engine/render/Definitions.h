// Definition records of a product's style lines, as the style-record reader
// fills them and the display list hands them on to its layers, elements and
// effects. Every record is plain data (trivially copyable): the reader keeps
// them in one parameter block and copies them whole.
//
// Texts in fixed fields are zero-terminated and cut to the field's size by
// whoever fills them. The text pointers of the text record (String, FontID)
// and of the movie record (FileName) belong to the caller; elements keep
// their own copies.
#pragma once

#include "foundation/core/PathRecords.h"

#include <cstdint>
#include <optional>
#include <type_traits>

inline constexpr int k_iDefNameSize = 64;
inline constexpr int k_iDefFileNameSize = 128;

// The drawing range: places and distances on the frame go to GL as 16-bit
// integers (raster positions, corners), so a record value beyond them cannot
// be drawn where it asks. Values held to it keep sums of a few far within int.
inline constexpr int k_iMinDrawCoordinate = -32768;
inline constexpr int k_iMaxDrawCoordinate = 32767;

// TEXT and CLOCK lines.
struct tagTextDefinition {
    char* String = nullptr;       // STR or DAT
    unsigned char Alingment = 0;  // ALGN: 1 left, 2 right, 3 centred
    int32_t XCoord = 0;           // XC
    int32_t YCoord = 0;           // YC
    float BoundWidth = 0.0f;      // BWID
    float BoundHeight = 0.0f;     // BHGT
    char* FontID = nullptr;       // FID
    float BackRed = 0.0f;         // BRD
    float BackGreen = 0.0f;       // BGR
    float BackBlue = 0.0f;        // BBL
    float BackAlpha = 0.0f;       // BALP
    float VertMargin = 0.0f;      // VMR
    float HorzMargin = 0.0f;      // HMR
    unsigned char TextType = 0;   // TT: 4 and 5 keep each segment as an image
    int32_t ClockTimeType = 0;    // CTT (CLOCK only)
    int32_t ClockDateType = 0;    // CDT (CLOCK only)
    int32_t AddAlpha = 0;         // AAD
};

// IMAGE lines, and the pictures the map loops place.
struct tagImageDefinition {
    char FileName[k_iDefFileNameSize] = {};  // FL
    int32_t XCoord = 0;                      // ANCX
    int32_t YCoord = 0;                      // ANCY
    float ZoomX = 0.0f;                      // ZX
    float ZoomY = 0.0f;                      // ZY
    float Alpha = 0.0f;                      // ALP: alpha-test threshold, negative = none
    int32_t BlendType = 0;                   // BLDT
    float BlendFactor = 0.0f;                // BLDF
    unsigned char ImageType = 0;             // IMGT: 1 SGI, 2 TIFF, 3 raw RGBA, 4 the unit's image
    // The path record FileName is read under: a style's, or a loop's record;
    // none for a name from the command line (a movie's frames).
    std::optional<vek::PathRecordId> FileRecord = vek::PathRecordId::StyleFile;
    int32_t SubXCoord = 0;                   // no option
    int32_t SubYCoord = 0;
    int32_t SubWidth = 0;
    int32_t SubHeight = 0;
    int32_t BlurIt = 0;
    float FillRed = 0.0f;      // FRED
    float FillGrn = 0.0f;      // FGRN
    float FillBlu = 0.0f;      // FBLU
    float FillAlp = 0.0f;      // FALP
    float BoundWidth = 0.0f;   // BWID
    float BoundHeight = 0.0f;  // BHGT
};

// The band map of a map effect.
struct tagBandMap {
    char szBitmapFileName[k_iDefFileNameSize] = {};  // FL
    float fDisplayWidth = 0.0f;                      // DWID
    float fDisplayHeight = 0.0f;                     // DHGT
    float fCenterX = 0.0f;                           // CNTX
    float fCenterY = 0.0f;                           // CNTY
    float fInitialWidth = 0.0f;                      // IWID
    float fInitialHeight = 0.0f;                     // IHGT
    float fStepCnt = 0.0f;                           // STP
    float fFinalWidth = 0.0f;                        // FWID
    float fFinalHeight = 0.0f;                       // FHGT
};

// DVE lines: one effect of the layer being built.
struct tagDVEDefinition {
    int32_t DVEType = 0;                     // DTYP
    int32_t InLayerBegin = 0;                // ILB
    int32_t InLayerEnd = 0;                  // ILE
    int32_t LoopAt = 0;                      // CAT
    int32_t ExecuteType = 0;                 // ETYP
    int32_t LayerNumber = 0;                 // LNO
    tagTextDefinition TextDefinition;        // the TEXT options
    tagImageDefinition ImageDef;             // the IMAGE options
    tagBandMap BandMapDef;                   // the band-map options
    float AnimateRate = 0.0f;                // ART
    int32_t LeftOrigin = 0;                  // LORG
    int32_t RightOrigin = 0;                 // RORG
    char FileName[k_iDefFileNameSize] = {};  // FL
    int32_t TotalImages = 0;                 // TIMG
    int32_t Style = 0;                       // STYL
};

// LAYERBEGIN lines.
struct tagLayerDefinition {
    int32_t Start = 0;                       // STRT
    int32_t End = 0;                         // END
    float Red = 0.0f;                        // RD
    float Green = 0.0f;                      // GR
    float Blue = 0.0f;                       // BL
    float Alpha = 0.0f;                      // ALP
    float DrawAlpha = 0.0f;                  // DALP
    int32_t BlendType = 0;                   // BLDT
    unsigned char LayerType = 0;             // LTYP: 7 a movie layer
    unsigned char LayerSizeType = 0;         // LSTYP
    unsigned char LayerZoom = 0;             // LZ
    int32_t LayerNumber = 0;                 // LNO
    int32_t Width = 0;                       // WID
    int32_t Height = 0;                      // HGT
    int32_t LayerDrawX = 0;                  // LDX
    int32_t LayerDrawY = 0;                  // LDY
    int32_t DrawFrame = 0;                   // DF
    int32_t KillFrame = 0;                   // KF
    int32_t MovieStartAt = 0;                // MST
    int32_t MovieLoopAt = 0;                 // MCNT
    int32_t MovieEndAt = 0;                  // MEND
    char LayerName[k_iDefNameSize] = {};     // LNM
    char FileName[k_iDefFileNameSize] = {};  // FL
    int32_t ImagesOnTop = 0;                 // IOT
    int32_t Duration = 0;                    // no option: the loop length of a permanent layer
};

// FONT lines.
struct tagFontDefinition {
    char FontID[k_iDefNameSize] = {};    // FID
    float Width = 0.0f;                  // WID
    float Height = 0.0f;                 // HGT
    unsigned char ShadowFlag = 0;        // SHD
    float ShadowXOffsetPercent = 0.0f;   // SHDXP
    float ShadowYOffsetPercent = 0.0f;   // SHDYP
    float Red = 0.0f;                    // RD
    float Green = 0.0f;                  // GR
    float Blue = 0.0f;                   // BL
    float ShadowRed = 0.0f;              // SRD
    float ShadowGreen = 0.0f;            // SGR
    float ShadowBlue = 0.0f;             // SBL
    float ShadowAlpha = 0.0f;            // SALP
    float ShadowBlur = 0.0f;             // SBLUR
    char FontFace[k_iDefNameSize] = {};  // FCE: the face's file name without extension
    void* FontHandle = nullptr;          // no option
};

// PRODBEGIN lines.
struct tagProdBeginDefinition {
    char szProdctName[k_iDefFileNameSize] = {};  // PRD
};

// DRAWNOW lines.
struct tagDrawNow {
    int32_t iLayerNo = 0;  // LNO
};

// A movie handed to the engine's movie slots.
struct tagMovieDefinition {
    int32_t Start = 0;
    int32_t End = 0;
    char* FileName = nullptr;
};

static_assert(std::is_trivially_copyable_v<tagTextDefinition> && std::is_trivially_copyable_v<tagImageDefinition> &&
                  std::is_trivially_copyable_v<tagBandMap> && std::is_trivially_copyable_v<tagDVEDefinition> &&
                  std::is_trivially_copyable_v<tagLayerDefinition> && std::is_trivially_copyable_v<tagFontDefinition> &&
                  std::is_trivially_copyable_v<tagProdBeginDefinition> && std::is_trivially_copyable_v<tagDrawNow> &&
                  std::is_trivially_copyable_v<tagMovieDefinition>,
              "definition records are copied whole");
