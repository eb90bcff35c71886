/*
 * Turns the numbered style records of one product into parameter blocks for its display list. A
 * caller starts with SetStyle and then calls GetNextData until it gives 0; a -1 stands for one
 * record that gave no block, and the next call goes on to the record after it. For each record the
 * keyword picks a row of one option table, the block is cleared for that type, and each option's
 * text has its bracketed references resolved, is converted and range-checked, and goes through the
 * row's store function into the block. The block owns its texts and hands out pointers into them,
 * so copying it or changing a text has to bind those pointers again. StyleNumberTable prints the
 * ranges from the same table, so the printout can't drift from what the parser applies.
 */
#include "engine/product/ProdStyler.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/NumberText.h"
#include "foundation/difaccess/DIFAccess.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// An option's value after conversion by its type; only the member of that
// type is meaningful.
struct OptionValue {
    int32_t iInt;
    float fFloat;
    // Refers to the caller's string and keeps no copy, so a store function must copy the text
    // before AddData returns.
    const std::string& text;
};

using P = StyleMarkerParameters;
using V = OptionValue;
// Puts a converted value into its member; null for options that are
// accepted and not stored.
using Store = void (*)(P&, const V&);

// One option of a keyword: how its text is converted, the range of its number and where the result
// goes. The store is a plain function pointer, so the lambdas in the tables can't capture
// anything; all they need comes in through the block and the converted value.
struct Option {
    DATATYPE iOptType;
    const char* pszOptAbbr;
    vek::NumberRange range;  // of an Int or Float option's number
    Store store;
};

// One keyword's row. Options are looked up only within their own row, so the same short name can
// mean different things: WID is an integer layer size under LAYERBEGIN but a float held to the
// drawing range under FONT.
struct OptionTable {
    StyleMarkerTypes eSMType;
    const char* szStyleMarkerName;
    std::vector<Option> stOptList;  // empty: any option is accepted and ignored
};

// Integers stored into one-byte members keep their low 8 bits.
unsigned char LowByte(int32_t i) { return static_cast<unsigned char>(i & 0xFF); }

// Texts into fixed fields are cut to the field.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text)
{
    // The text is passed as an argument and not as the format, so a percent sign in it is copied
    // as it stands. At most N - 1 characters are kept and the field is terminated in every case.
    std::snprintf(field, N, "%s", text.c_str());
}

// The ranges of the options' numbers; each option's is its row's third
// entry. Numbers are read as atoi (Int) and atof (Float) read them, by the
// one reader of ranged numbers. Where a value outside its range is held, it
// takes the nearer end.
constexpr vek::NumberOutside k_Held = vek::NumberOutside::k_Held;
// Texts carry no number.
constexpr vek::NumberRange k_Text{0, 0, k_Held};
// Any int: field numbers (a layer may end after its product, END=2147483647),
// choices, counts and layer sizes, which the display list holds or refuses
// where it uses them; one-byte options keep the low 8 bits of theirs.
constexpr vek::NumberRange k_Int{INT_MIN, INT_MAX, k_Held};
// Places and distances on the frame: the drawing range.
constexpr vek::NumberRange k_Place{k_iMinDrawCoordinate, k_iMaxDrawCoordinate, k_Held};
// Colours, alphas and blend factors (-1: not set).
constexpr vek::NumberRange k_Fraction{-1, 1, k_Held};
// Shadow offsets in percent of the character, and the shadow's blur.
constexpr vek::NumberRange k_Percent{-100, 100, k_Held};
// The offsets may go either way, but a blur has no negative side: SBLUR=-5 is stored as 0 and
// SBLUR=150 as 100.
constexpr vek::NumberRange k_Blur{0, 100, k_Held};
// Image zooms.
constexpr vek::NumberRange k_Zoom{-100, 100, k_Held};
// A band map's places and sizes: a value outside the drawing range (an
// infinity, NaN) makes no map, so its record is refused.
constexpr vek::NumberRange k_BandMapSize{k_iMinDrawCoordinate, k_iMaxDrawCoordinate, vek::NumberOutside::k_Refused};
// Unlike the sizes above, a step count outside its range doesn't refuse the record: STP=-3 is
// stored as 0.
constexpr vek::NumberRange k_BandMapSteps{0, k_iMaxDrawCoordinate, k_Held};

// The options of a text definition, in table order. TEXT uses them as they
// are, CLOCK adds its clock types before AAD, and a DVE takes the part up to
// DAT for its own text definition.
std::vector<Option> TextOptions(bool bClock, bool bDve)
{
    // STR and DAT both set the block's one string, so if a record has both, the later one in the
    // record stays. ZC has no store: it is accepted, its number is never read, but its value must
    // still not be empty.
    std::vector<Option> options = {
        {DATATYPE::String, "STR", k_Text, [](P& p, const V& v) { p.SetString(v.text); }},
        {DATATYPE::Int, "ALGN", k_Int, [](P& p, const V& v) { p.Text().Alingment = LowByte(v.iInt); }},
        {DATATYPE::Int, "XC", k_Place, [](P& p, const V& v) { p.Text().XCoord = v.iInt; }},
        {DATATYPE::Int, "YC", k_Place, [](P& p, const V& v) { p.Text().YCoord = v.iInt; }},
        {DATATYPE::Int, "ZC", k_Int, nullptr},
        {DATATYPE::Float, "BWID", k_Place, [](P& p, const V& v) { p.Text().BoundWidth = v.fFloat; }},
        {DATATYPE::Float, "BHGT", k_Place, [](P& p, const V& v) { p.Text().BoundHeight = v.fFloat; }},
        {DATATYPE::String, "FID", k_Text, [](P& p, const V& v) { p.SetFontID(v.text); }},
        {DATATYPE::Float, "BRD", k_Fraction, [](P& p, const V& v) { p.Text().BackRed = v.fFloat; }},
        {DATATYPE::Float, "BGR", k_Fraction, [](P& p, const V& v) { p.Text().BackGreen = v.fFloat; }},
        {DATATYPE::Float, "BBL", k_Fraction, [](P& p, const V& v) { p.Text().BackBlue = v.fFloat; }},
        {DATATYPE::Float, "BALP", k_Fraction, [](P& p, const V& v) { p.Text().BackAlpha = v.fFloat; }},
        {DATATYPE::Float, "VMR", k_Place, [](P& p, const V& v) { p.Text().VertMargin = v.fFloat; }},
        {DATATYPE::Float, "HMR", k_Place, [](P& p, const V& v) { p.Text().HorzMargin = v.fFloat; }},
        {DATATYPE::Int, "TT", k_Int, [](P& p, const V& v) { p.Text().TextType = LowByte(v.iInt); }},
        {DATATYPE::String, "DAT", k_Text, [](P& p, const V& v) { p.SetString(v.text); }},
    };
    // Leaves before AAD and the clock types, so in a DVE record those names are unknown options
    // and refuse the record.
    if (bDve)
        return options;
    if (bClock) {
        options.push_back({DATATYPE::Int, "CTT", k_Int, [](P& p, const V& v) { p.Text().ClockTimeType = LowByte(v.iInt); }});
        options.push_back({DATATYPE::Int, "CDT", k_Int, [](P& p, const V& v) { p.Text().ClockDateType = LowByte(v.iInt); }});
    }
    options.push_back({DATATYPE::Int, "AAD", k_Int, [](P& p, const V& v) { p.Text().AddAlpha = v.iInt; }});
    return options;
}

// The image options of an IMAGE record; a DVE takes those up to IMGT for its
// image part, and the fill colour at the end of its list.
std::vector<Option> ImageOptions(bool bDve)
{
    // The stores go through Image(), which picks the IMAGE block or the image part of a DVE by the
    // block's type. That lets one list serve both keywords, provided the type was set before the
    // first option is stored.
    std::vector<Option> options = {
        {DATATYPE::String, "FL", k_Text, [](P& p, const V& v) { CopyText(p.Image().FileName, v.text); }},
        {DATATYPE::Int, "ANCX", k_Place, [](P& p, const V& v) { p.Image().XCoord = v.iInt; }},
        {DATATYPE::Int, "ANCY", k_Place, [](P& p, const V& v) { p.Image().YCoord = v.iInt; }},
        {DATATYPE::Int, "ANCZ", k_Int, nullptr},
        {DATATYPE::Float, "ZX", k_Zoom, [](P& p, const V& v) { p.Image().ZoomX = v.fFloat; }},
        {DATATYPE::Float, "ZY", k_Zoom, [](P& p, const V& v) { p.Image().ZoomY = v.fFloat; }},
        {DATATYPE::Float, "ZZ", k_Place, nullptr},
        {DATATYPE::Float, "ALP", k_Fraction, [](P& p, const V& v) { p.Image().Alpha = v.fFloat; }},
        {DATATYPE::Int, "BLDT", k_Int, [](P& p, const V& v) { p.Image().BlendType = v.iInt; }},
        {DATATYPE::Float, "BLDF", k_Fraction, [](P& p, const V& v) { p.Image().BlendFactor = v.fFloat; }},
        {DATATYPE::Int, "IMGT", k_Int, [](P& p, const V& v) { p.Image().ImageType = LowByte(v.iInt); }},
    };
    // Erasing the first entry relies on FL standing at the head of the list above; an option added
    // before it would be dropped in its place.
    if (bDve) {
        // The DVE's first FL fills its file names; the image part's stays empty.
        options.erase(options.begin());
        return options;
    }
    // Only IMAGE gets these two. In a DVE record BWID and BHGT therefore mean the bounds of its
    // text part, which are the only entries of those names in its list.
    options.push_back({DATATYPE::Float, "BWID", k_Place, [](P& p, const V& v) { p.Image().BoundWidth = v.fFloat; }});
    options.push_back({DATATYPE::Float, "BHGT", k_Place, [](P& p, const V& v) { p.Image().BoundHeight = v.fFloat; }});
    return options;
}

// Kept apart from ImageOptions because the two keywords place them differently: right after the
// image options for IMAGE, after the band map for DVE. Both reach the fill colour through Image().
std::vector<Option> FillOptions()
{
    return {
        {DATATYPE::Float, "FRED", k_Fraction, [](P& p, const V& v) { p.Image().FillRed = v.fFloat; }},
        {DATATYPE::Float, "FGRN", k_Fraction, [](P& p, const V& v) { p.Image().FillGrn = v.fFloat; }},
        {DATATYPE::Float, "FBLU", k_Fraction, [](P& p, const V& v) { p.Image().FillBlu = v.fFloat; }},
        {DATATYPE::Float, "FALP", k_Fraction, [](P& p, const V& v) { p.Image().FillAlp = v.fFloat; }},
    };
}

// Appends the parts in the order given. The order counts, since a lookup takes the first entry of
// a name: if two parts share a name, the earlier part's store is used and the later one is never
// reached.
std::vector<Option> Join(std::initializer_list<std::vector<Option>> parts)
{
    std::vector<Option> all;
    for (const std::vector<Option>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

tagDVEDefinition& Dve(P& p) { return p.SMParams.stDveParams; }

// A DVE record is one flat list of options that fills several parts: the DVE's own fields, a text,
// an image and a band map. Names must stay unique over all the joined parts, or the later entry
// can't be reached; check the whole joined list when adding one to a shared part.
std::vector<Option> DveOptions()
{
    const std::vector<Option> head = {
        {DATATYPE::Int, "DTYP", k_Int, [](P& p, const V& v) { Dve(p).DVEType = v.iInt; }},
        {DATATYPE::Int, "ILB", k_Int, [](P& p, const V& v) { Dve(p).InLayerBegin = v.iInt; }},
        {DATATYPE::Int, "ILE", k_Int, [](P& p, const V& v) { Dve(p).InLayerEnd = v.iInt; }},
        {DATATYPE::Int, "ETYP", k_Int, [](P& p, const V& v) { Dve(p).ExecuteType = v.iInt; }},
        {DATATYPE::Int, "LNO", k_Int, [](P& p, const V& v) { Dve(p).LayerNumber = v.iInt; }},
        {DATATYPE::Float, "ART", k_Place, [](P& p, const V& v) { Dve(p).AnimateRate = v.fFloat; }},
        {DATATYPE::Int, "LORG", k_Place, [](P& p, const V& v) { Dve(p).LeftOrigin = v.iInt; }},
        {DATATYPE::Int, "RORG", k_Place, [](P& p, const V& v) { Dve(p).RightOrigin = v.iInt; }},
        {DATATYPE::String, "FL", k_Text,
         [](P& p, const V& v) {
             // One FL option names the file for both the DVE and its band map; each copy is cut to
             // the size of its own field.
             CopyText(Dve(p).FileName, v.text);
             CopyText(Dve(p).BandMapDef.szBitmapFileName, v.text);
         }},
        {DATATYPE::Int, "TIMG", k_Int, [](P& p, const V& v) { Dve(p).TotalImages = v.iInt; }},
    };
    const std::vector<Option> bandMap = {
        {DATATYPE::Float, "CNTX", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fCenterX = v.fFloat; }},
        {DATATYPE::Float, "CNTY", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fCenterY = v.fFloat; }},
        {DATATYPE::Float, "IWID", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fInitialWidth = v.fFloat; }},
        {DATATYPE::Float, "IHGT", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fInitialHeight = v.fFloat; }},
        {DATATYPE::Float, "STP", k_BandMapSteps, [](P& p, const V& v) { Dve(p).BandMapDef.fStepCnt = v.fFloat; }},
        {DATATYPE::Float, "FWID", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fFinalWidth = v.fFloat; }},
        {DATATYPE::Float, "FHGT", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fFinalHeight = v.fFloat; }},
        {DATATYPE::Float, "DWID", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fDisplayWidth = v.fFloat; }},
        {DATATYPE::Float, "DHGT", k_BandMapSize, [](P& p, const V& v) { Dve(p).BandMapDef.fDisplayHeight = v.fFloat; }},
        {DATATYPE::Int, "STYL", k_Int, [](P& p, const V& v) { Dve(p).Style = v.iInt; }},
    };
    const std::vector<Option> tail = {
        {DATATYPE::Int, "CAT", k_Int, [](P& p, const V& v) { Dve(p).LoopAt = v.iInt; }},
    };
    return Join({head, TextOptions(false, true), ImageOptions(true), bandMap, FillOptions(), tail});
}

tagLayerDefinition& Layer(P& p) { return p.SMParams.stLayerParams; }

// Widths, heights and the frame and layer numbers take any int here, while only the draw position
// LDX and LDY is held to the drawing range. LTYP, LSTYP and LZ go into one-byte members, so a
// value of 257 is stored as 1.
std::vector<Option> LayerOptions()
{
    return {
        {DATATYPE::Int, "STRT", k_Int, [](P& p, const V& v) { Layer(p).Start = v.iInt; }},
        {DATATYPE::Int, "END", k_Int, [](P& p, const V& v) { Layer(p).End = v.iInt; }},
        {DATATYPE::Float, "RD", k_Fraction, [](P& p, const V& v) { Layer(p).Red = v.fFloat; }},
        {DATATYPE::Float, "GR", k_Fraction, [](P& p, const V& v) { Layer(p).Green = v.fFloat; }},
        {DATATYPE::Float, "BL", k_Fraction, [](P& p, const V& v) { Layer(p).Blue = v.fFloat; }},
        {DATATYPE::Float, "ALP", k_Fraction, [](P& p, const V& v) { Layer(p).Alpha = v.fFloat; }},
        {DATATYPE::Float, "DALP", k_Fraction, [](P& p, const V& v) { Layer(p).DrawAlpha = v.fFloat; }},
        {DATATYPE::Int, "BLDT", k_Int, [](P& p, const V& v) { Layer(p).BlendType = v.iInt; }},
        {DATATYPE::Int, "BKGR", k_Int, nullptr},
        {DATATYPE::Int, "LTYP", k_Int, [](P& p, const V& v) { Layer(p).LayerType = LowByte(v.iInt); }},
        {DATATYPE::Int, "LSTYP", k_Int, [](P& p, const V& v) { Layer(p).LayerSizeType = LowByte(v.iInt); }},
        {DATATYPE::Int, "LZ", k_Int, [](P& p, const V& v) { Layer(p).LayerZoom = LowByte(v.iInt); }},
        {DATATYPE::Int, "LNO", k_Int, [](P& p, const V& v) { Layer(p).LayerNumber = v.iInt; }},
        {DATATYPE::Int, "WID", k_Int, [](P& p, const V& v) { Layer(p).Width = v.iInt; }},
        {DATATYPE::Int, "HGT", k_Int, [](P& p, const V& v) { Layer(p).Height = v.iInt; }},
        {DATATYPE::Int, "LDX", k_Place, [](P& p, const V& v) { Layer(p).LayerDrawX = v.iInt; }},
        {DATATYPE::Int, "LDY", k_Place, [](P& p, const V& v) { Layer(p).LayerDrawY = v.iInt; }},
        {DATATYPE::Int, "DF", k_Int, [](P& p, const V& v) { Layer(p).DrawFrame = v.iInt; }},
        {DATATYPE::Int, "KF", k_Int, [](P& p, const V& v) { Layer(p).KillFrame = v.iInt; }},
        {DATATYPE::Int, "MST", k_Int, [](P& p, const V& v) { Layer(p).MovieStartAt = v.iInt; }},
        {DATATYPE::Int, "MEND", k_Int, [](P& p, const V& v) { Layer(p).MovieEndAt = v.iInt; }},
        {DATATYPE::String, "LNM", k_Text, [](P& p, const V& v) { CopyText(Layer(p).LayerName, v.text); }},
        {DATATYPE::String, "FL", k_Text, [](P& p, const V& v) { CopyText(Layer(p).FileName, v.text); }},
        {DATATYPE::Int, "IOT", k_Int, [](P& p, const V& v) { Layer(p).ImagesOnTop = v.iInt; }},
        {DATATYPE::Int, "MCNT", k_Int, [](P& p, const V& v) { Layer(p).MovieLoopAt = v.iInt; }},
    };
}

tagFontDefinition& Font(P& p) { return p.SMParams.stFontParams; }

// FID is copied into a fixed field of the font definition here, whereas the FID of a text goes
// into the block's own string through SetFontID and is not cut to a field.
std::vector<Option> FontOptions()
{
    return {
        {DATATYPE::String, "FID", k_Text, [](P& p, const V& v) { CopyText(Font(p).FontID, v.text); }},
        {DATATYPE::Float, "WID", k_Place, [](P& p, const V& v) { Font(p).Width = v.fFloat; }},
        {DATATYPE::Float, "HGT", k_Place, [](P& p, const V& v) { Font(p).Height = v.fFloat; }},
        {DATATYPE::Int, "SHD", k_Int, [](P& p, const V& v) { Font(p).ShadowFlag = LowByte(v.iInt); }},
        {DATATYPE::Float, "SHDXP", k_Percent, [](P& p, const V& v) { Font(p).ShadowXOffsetPercent = v.fFloat; }},
        {DATATYPE::Float, "SHDYP", k_Percent, [](P& p, const V& v) { Font(p).ShadowYOffsetPercent = v.fFloat; }},
        {DATATYPE::Float, "RD", k_Fraction, [](P& p, const V& v) { Font(p).Red = v.fFloat; }},
        {DATATYPE::Float, "GR", k_Fraction, [](P& p, const V& v) { Font(p).Green = v.fFloat; }},
        {DATATYPE::Float, "BL", k_Fraction, [](P& p, const V& v) { Font(p).Blue = v.fFloat; }},
        {DATATYPE::Float, "SRD", k_Fraction, [](P& p, const V& v) { Font(p).ShadowRed = v.fFloat; }},
        {DATATYPE::Float, "SGR", k_Fraction, [](P& p, const V& v) { Font(p).ShadowGreen = v.fFloat; }},
        {DATATYPE::Float, "SBL", k_Fraction, [](P& p, const V& v) { Font(p).ShadowBlue = v.fFloat; }},
        {DATATYPE::Float, "SALP", k_Fraction, [](P& p, const V& v) { Font(p).ShadowAlpha = v.fFloat; }},
        {DATATYPE::Float, "SBLUR", k_Blur, [](P& p, const V& v) { Font(p).ShadowBlur = v.fFloat; }},
        {DATATYPE::String, "FCE", k_Text, [](P& p, const V& v) { CopyText(Font(p).FontFace, v.text); }},
    };
}

// The keywords and their options. Option names match exactly, the first
// entry of a name wins.
const std::vector<OptionTable>& g_stOptionTable()
{
    // Built on the first call and kept until the process ends, so the pointers to rows and options
    // that the lookups return stay valid. Rows with an empty list, such as LAYEREND, accept any
    // option name, but an option whose value comes out empty still refuses the record.
    static const std::vector<OptionTable> s_table = {
        {STYLE_TEXT, "TEXT", TextOptions(false, false)},
        {STYLE_IMAGE, "IMAGE", Join({ImageOptions(false), FillOptions()})},
        {STYLE_DVE, "DVE", DveOptions()},
        {STYLE_LAYERBEGIN, "LAYERBEGIN", LayerOptions()},
        {STYLE_LAYEREND, "LAYEREND", {}},
        {STYLE_LAYERADD, "LAYERADD", {}},
        {STYLE_FONT, "FONT", FontOptions()},
        {STYLE_PRODBEGIN,
         "PRODBEGIN",
         {{DATATYPE::String, "PRD", k_Text,
           [](P& p, const V& v) { CopyText(p.SMParams.stProdBeginParams.szProdctName, v.text); }}}},
        {STYLE_PRODEND, "PRODEND", {}},
        {STYLE_DRAWNOW,
         "DRAWNOW",
         {{DATATYPE::Int, "LNO", k_Int, [](P& p, const V& v) { p.SMParams.stDrawNowParams.iLayerNo = v.iInt; }}}},
        {STYLE_PRODENDALL, "PRODENDALL", {}},
        {STYLE_CLOCK, "CLOCK", TextOptions(true, false)},
        {STYLE_LAYERADDPERM, "LAYERADDP", {}},
    };
    return s_table;
}

// Gives null for a type without a row, which includes STYLE_NONE, the type of an unknown keyword.
const OptionTable* FindKeyword(StyleMarkerTypes eType)
{
    for (const OptionTable& row : g_stOptionTable())
        if (row.eSMType == eType)
            return &row;
    return nullptr;
}

// Compares the whole name and its case, so "text" is not TEXT. An unknown keyword becomes
// STYLE_NONE, which makes ExtractParameters refuse the record before any option is read.
StyleMarkerTypes KeywordType(const char* pszKeyword)
{
    for (const OptionTable& row : g_stOptionTable())
        if (std::strcmp(row.szStyleMarkerName, pszKeyword) == 0)
            return row.eSMType;
    return STYLE_NONE;
}

}  // namespace

// Walks the table in its own order and gives one line per Int or Float option, for example "TEXT
// BRD -1 1 held". Options without a store are listed too, although AddData never checks their
// numbers.
std::string StyleNumberTable()
{
    std::string table;
    char szLine[256];
    for (const OptionTable& keyword : g_stOptionTable())
        for (const Option& option : keyword.stOptList)
            if (option.iOptType == DATATYPE::Int || option.iOptType == DATATYPE::Float) {
                // Fifteen significant digits print the ends of the int range in full, 2147483647
                // and not 2.14748e+09. Every row must end in a newline: the numbertables program
                // steps from one to the next, and without a last one its search would start over
                // at the first row.
                std::snprintf(szLine, sizeof szLine, "%s %s %.15g %.15g %s\n", keyword.szStyleMarkerName,
                              option.pszOptAbbr, option.range.dMin, option.range.dMax,
                              option.range.eOutside == vek::NumberOutside::k_Held ? "held" : "refused");
                table += szLine;
            }
    return table;
}

// The copied definitions still point into the other block's strings, which may change or go away
// first. Binding again makes String and FontID point at this block's own copies.
StyleMarkerParameters::StyleMarkerParameters(const StyleMarkerParameters& other)
    : eType(other.eType), SMParams(other.SMParams), m_String(other.m_String), m_FontID(other.m_FontID)
{
    _Bind();
}

StyleMarkerParameters& StyleMarkerParameters::operator=(const StyleMarkerParameters& other)
{
    // Assigning a block to itself changes nothing, so the copying and binding are skipped.
    if (this != &other) {
        eType = other.eType;
        SMParams = other.SMParams;
        m_String = other.m_String;
        m_FontID = other.m_FontID;
        _Bind();
    }
    return *this;
}

// Makes the block ready for a record of the given type and drops all that the previous record
// left. The type is set first because Text(), and with it _Bind, chooses its part by it.
void StyleMarkerParameters::Clear(StyleMarkerTypes eNewType)
{
    eType = eNewType;
    SMParams = Definitions{};
    m_String.clear();
    m_FontID.clear();
    // Values a DVE keeps when its record doesn't name them. A record with only FRED=0.5 gets red
    // 0.5 and keeps 0.83 for green and blue and 1 for the fill alpha. They must be set after the
    // definitions are reset and before any option is stored.
    if (eType == STYLE_DVE) {
        tagDVEDefinition& dve = SMParams.stDveParams;
        dve.ImageDef.FillRed = 0.83f;
        dve.ImageDef.FillGrn = 0.83f;
        dve.ImageDef.FillBlu = 0.83f;
        dve.ImageDef.FillAlp = 1.0f;
        dve.ExecuteType = 2;
        dve.RightOrigin = 720;
        dve.TextDefinition.Alingment = 1;
        dve.TextDefinition.ClockTimeType = 1;
    }
    _Bind();
}

// TEXT and CLOCK share one text definition, while a DVE carries its own inside its parameters. The
// choice follows eType at the time of the call.
tagTextDefinition& StyleMarkerParameters::Text()
{
    return eType == STYLE_DVE ? SMParams.stDveParams.TextDefinition : SMParams.stTextParams;
}

tagImageDefinition& StyleMarkerParameters::Image()
{
    return eType == STYLE_DVE ? SMParams.stDveParams.ImageDef : SMParams.stImgParams;
}

// Assigning can move the string's characters to new memory, so the pointer in the definition has
// to be set again each time.
void StyleMarkerParameters::SetString(const std::string& text)
{
    m_String = text;
    _Bind();
}

void StyleMarkerParameters::SetFontID(const std::string& text)
{
    m_FontID = text;
    _Bind();
}

// Sets the definition's pointers to the block's own strings, or to null for an empty one, so
// readers must expect null where a record gave no text or font. The pointers hold only until the
// strings change or the block is destroyed.
void StyleMarkerParameters::_Bind()
{
    tagTextDefinition& text = Text();
    text.String = m_String.empty() ? nullptr : m_String.data();
    text.FontID = m_FontID.empty() ? nullptr : m_FontID.data();
}

// The record buffer is cleared byte by byte, which is right only as long as the record type is
// plain data.
ProdStyler::ProdStyler() { std::memset(&m_stGcfgDif, 0, sizeof m_stGcfgDif); }

// Starts a product over from its first record. The name has a two-character prefix: with "E_Radar"
// the records are looked up under the whole name, while references in values are resolved with
// "Radar". A null name, one with nothing after the prefix or one that is too long gives 0 and sets
// the record number to -1, so GetNextData gives 0 until a valid name is set.
int ProdStyler::SetStyle(const char* pszProductName)
{
    const size_t iLength = pszProductName != nullptr ? std::strlen(pszProductName) : 0;
    if (iLength <= 2 || iLength > k_iMaxProductName) {
        engine::Trace("  |ProdStyler::SetStyle(): Invalid Product name: %s\n",
                      pszProductName != nullptr ? pszProductName : "");
        m_szCurrentProdId.clear();
        m_szProductName.clear();
        m_iProdIdNo = -1;
        return 0;
    }
    m_szCurrentProdId = pszProductName;
    m_szProductName = m_szCurrentProdId.substr(2);
    m_iProdIdNo = 1;
    return 1;
}

// Gives 1 with a filled block, -1 for a record that is empty or refused, and 0 at the end. The
// first record number that can't be read ends the product, so a gap in the numbering hides all
// records after it. Once ended, it stays ended until the next SetStyle.
int ProdStyler::GetNextData(StyleMarkerParameters* pParams)
{
    if (m_iProdIdNo < 0 || pParams == nullptr)
        return 0;
    if (m_iProdIdNo > k_iMaxRecordNo || _DIFAccess == nullptr) {
        m_iProdIdNo = -1;
        return 0;
    }
    char szName[sizeof(DIF::szProductID)];
    // The number is padded to four digits: record 1 of "E_Radar" is "E_Radar_0001".
    std::snprintf(szName, sizeof szName, "%s_%04d", m_szCurrentProdId.c_str(), m_iProdIdNo);
    // Counted up before the record is read and parsed, so that after a -1 the next call moves on
    // and doesn't meet the same refused record forever.
    ++m_iProdIdNo;
    if (_DIFAccess->GetDifRec(szName, &m_stGcfgDif) != 1) {
        m_iProdIdNo = -1;
        return 0;
    }
    // The caller's block is left untouched on a -1; what was already stored from a refused record
    // stays in the member block, which is cleared when the next keyword has been read.
    if (GetGcfgParams() <= 0)
        return -1;
    *pParams = m_stSMParams;
    return 1;
}

// Gives 1 for a parsed record, 0 for one without even a keyword and -1 for an unknown keyword or a
// bad option.
int ProdStyler::GetGcfgParams()
{
    // The record's text is parsed in place; it ends inside its field.
    m_stGcfgDif.szData[sizeof m_stGcfgDif.szData - 1] = '\0';
    m_cPrsr.ParserStr(m_stGcfgDif.szData);
    const char* pszKeyword = m_cPrsr.ParserGetNextSymbol(",");
    if (pszKeyword == nullptr) {
        m_eCurrentStyleMarkerType = STYLE_NONE;
        return 0;
    }
    m_eCurrentStyleMarkerType = KeywordType(pszKeyword);
    return ExtractParameters() < 0 ? -1 : 1;
}

int ProdStyler::InitStyleMarkerParameters()
{
    m_stSMParams.Clear(m_eCurrentStyleMarkerType);
    return m_eCurrentStyleMarkerType != STYLE_NONE ? 1 : 0;
}

// Silent for types from STYLE_TEXT to STYLE_PRODEND and traces the number of any other. The test
// goes by enum value, so it depends on the order in which the types are declared.
void ProdStyler::PrintStyleInfo()
{
    if (m_stSMParams.eType < STYLE_TEXT || m_stSMParams.eType > STYLE_PRODEND)
        engine::Trace("The StyleMarker type is NOT DEFINED: %d\n", static_cast<int>(m_stSMParams.eType));
}

// Takes name and value pairs until the record runs out. From "TEXT,XC=10,YC=20" the keyword is
// already gone, so the loop reads XC with 10, then YC with 20, and ends when no further name
// comes. One bad option refuses the whole record, whatever was stored before it.
int ProdStyler::ExtractParameters()
{
    if (InitStyleMarkerParameters() == 0)
        return -1;
    for (int iTaken = 0;; ++iTaken) {
        // Once the block is full the rest of the record is not read.
        if (iTaken == k_iMaxOptions) {
            // This counts as success: the block goes out with the first k_iMaxOptions options.
            engine::Trace("  |ProdStyler::ExtractParameters(): Option Count overflow. \n");
            return 1;
        }
        const char* pszName = m_cPrsr.ParserGetNextSymbol("= ");
        if (pszName == nullptr)
            return 1;
        // The tokenizer's symbol is overwritten by the value's.
        const std::string name = pszName;
        // A name without a value is passed on as an empty text, which AddData refuses.
        const char* pszValue = m_cPrsr.ParserGetNextSymbol(",");
        const std::string value = pszValue != nullptr ? pszValue : "";
        if (AddData(name.c_str(), value.c_str()) < 0)
            return -1;
    }
}

// Stores one option into the current block. The steps run from the name to the references, the
// number and the store, and a failure at any of them gives -1 before the block is touched.
int ProdStyler::AddData(const char* pszOption, const char* pszValue)
{
    const OptionTable* pRow = FindKeyword(m_eCurrentStyleMarkerType);
    if (pRow == nullptr || pszOption == nullptr || pszValue == nullptr)
        return -1;
    const Option* pOption = nullptr;
    for (const Option& option : pRow->stOptList)
        if (std::strcmp(option.pszOptAbbr, pszOption) == 0) {
            pOption = &option;
            break;
        }
    // An unknown name is an error only for keywords that list options; for the others the search
    // finds nothing and that is expected.
    if (pOption == nullptr && !pRow->stOptList.empty()) {
        engine::Trace("  |ProdStyler::AddData| pszOption: %s Unknown type not supported.\n", pszOption);
        return -1;
    }
    // A value whose references all resolve to nothing keeps the whole record
    // off the screen.
    const std::string value = _BuildValue(pszValue);
    if (value.empty())
        return -1;
    // Comes after the check for an empty value, so ignored options can still refuse a record, and
    // before the number is read, so their ranges never do.
    if (pOption == nullptr || pOption->store == nullptr)
        return 1;
    OptionValue converted{0, 0.0f, value};
    double dNumber = 0.0;
    // Held ranges bring the number to the nearer end and go on, so BRD=1.5 is stored as 1. A
    // refused range, as for CNTX, fails here and takes the whole record with it. Texts skip the
    // reading altogether.
    if (pOption->iOptType != DATATYPE::String &&
        !vek::ReadRanged(value, pOption->range, pOption->iOptType == DATATYPE::Int, dNumber)) {
        engine::Trace("  |ProdStyler::AddData| %s.\n", vek::RangeRefusal(pszOption, value, pOption->range).c_str());
        return -1;
    }
    if (pOption->iOptType == DATATYPE::Int)
        converted.iInt = static_cast<int32_t>(dNumber);  // an integer within int
    else if (pOption->iOptType == DATATYPE::Float)
        converted.fFloat = static_cast<float>(dNumber);  // within its range, so within float
    pOption->store(m_stSMParams, converted);
    return 1;
}

// Copies the value and replaces each [reference] by its resolved text, or by nothing if it
// resolves to null: "A[x]B" becomes "AB" then. Resolved text is appended and not scanned again, so
// brackets inside it stay as plain characters.
std::string ProdStyler::_BuildValue(const char* pszValue)
{
    std::string value;
    const char* p = pszValue;
    while (*p != '\0' && value.size() < DIFAccess::k_iMaxDataLength) {
        if (*p != '[') {
            value += *p++;
            continue;
        }
        // The first closing bracket ends the reference, so brackets don't nest: in "[a[b]" the
        // reference is "a[b".
        const char* pszClose = std::strchr(p + 1, ']');
        if (pszClose == nullptr) {
            value += p;  // an open bracket stays as it stands, with the rest
            break;
        }
        const std::string reference(p + 1, pszClose);
        const char* pszText = m_cResolve.ResolveThis(reference.c_str(), m_szProductName.c_str());
        if (pszText != nullptr)
            value += pszText;
        p = pszClose + 1;
    }
    // The loop checks the length only between steps, so one long resolved text, or the rest after
    // an open bracket, can go past the limit; the excess is cut here.
    if (value.size() > DIFAccess::k_iMaxDataLength)
        value.resize(DIFAccess::k_iMaxDataLength);
    return value;
}
