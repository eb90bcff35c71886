// Reads a product's style records ("P_0001", "P_0002", ... up to the first
// missing number), one style marker each: a keyword and options NAME=value
// separated by commas. Data references in square brackets inside a value are
// resolved to display text; each usable record becomes one parameter block
// holding the definition record that the display list takes.
#pragma once

#include "engine/render/Definitions.h"
#include "engine/resolve/Resolve.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/parse/Parser.h"

#include <string>

enum StyleMarkerTypes {
    STYLE_NONE = 0,
    STYLE_TEXT = 1,
    STYLE_IMAGE = 2,
    STYLE_DVE = 3,
    STYLE_LAYERBEGIN = 4,
    STYLE_LAYEREND = 5,
    STYLE_LAYERADD = 6,
    STYLE_FONT = 7,
    STYLE_PRODBEGIN = 8,
    STYLE_PRODEND = 9,
    STYLE_DRAWNOW = 10,
    STYLE_PRODENDALL = 11,
    STYLE_CLOCK = 12,
    STYLE_LAYERADDPERM = 13,
};

// The value type of an option: how its text is converted before it is stored.
enum class DATATYPE { Unknown = 0, Int = 1, Float = 2, String = 3 };

// One style record's keyword and its definition record. Only the definition
// that belongs to the keyword is filled; the others stay zero.
//
// The String and FontID texts of the text definition (TEXT, CLOCK, or the
// text part of a DVE) point into the block's own copies, so they stay valid
// as long as the block and move with it when it is copied.
class StyleMarkerParameters {
public:
    struct Definitions {
        tagImageDefinition stImgParams;
        tagFontDefinition stFontParams;
        tagTextDefinition stTextParams;
        tagLayerDefinition stLayerParams;
        tagDVEDefinition stDveParams;
        tagProdBeginDefinition stProdBeginParams;
        tagDrawNow stDrawNowParams;
    };

    StyleMarkerParameters() = default;
    StyleMarkerParameters(const StyleMarkerParameters& other);
    StyleMarkerParameters& operator=(const StyleMarkerParameters& other);

    // An empty block of that keyword type.
    void Clear(StyleMarkerTypes eType);

    // The text definition the keyword fills (the DVE's own text part for a
    // DVE), and the image definition (the DVE's image part for a DVE).
    tagTextDefinition& Text();
    tagImageDefinition& Image();

    // A later STR or DAT replaces an earlier one.
    void SetString(const std::string& text);
    void SetFontID(const std::string& text);

    StyleMarkerTypes eType = STYLE_NONE;
    Definitions SMParams;

private:
    // Points the text definition's String and FontID at the block's copies,
    // null when they were never set.
    void _Bind();

    std::string m_String;
    std::string m_FontID;
};

class ProdStyler {
public:
    // The longest product name: its record names ("%s_%04d") must fit a key.
    static constexpr size_t k_iMaxProductName = sizeof(DIF::szProductID) - 1 - 5;
    // Options a record may carry; the rest of a longer record is ignored.
    static constexpr int k_iMaxOptions = 64;
    // The highest record number a product can have.
    static constexpr int k_iMaxRecordNo = 9999;

    ProdStyler();
    ProdStyler(const ProdStyler&) = delete;
    ProdStyler& operator=(const ProdStyler&) = delete;

    // 1 and the product selected from its first record; 0 for a name of two
    // characters or less (or too long for its record names).
    int SetStyle(const char* pszProductName);
    // 1 with the next record's block copied out; 0 when no product is
    // selected or it has no further record (the product is then
    // deselected); -1 when the record exists but cannot be used.
    int GetNextData(StyleMarkerParameters* pParams);
    // Parses the keyword and options of m_stGcfgDif: 1 usable, 0 empty data,
    // -1 unknown keyword or a failing option.
    int GetGcfgParams();
    // Reads the options of the current record: 1 done, -1 unknown keyword
    // or a failing option.
    int ExtractParameters();
    // Stores one option: 1 stored or ignored, -1 unknown option, a value
    // that resolves to the empty text, or a number outside a range that
    // refuses it (the option's range in the option table; a line says so).
    int AddData(const char* pszOption, const char* pszValue);
    // Clears the block for the current keyword; 1 when a keyword is current.
    int InitStyleMarkerParameters();
    // Diagnostics: names the block's type when it lies outside TEXT to
    // PRODEND (1 to 9), prints nothing otherwise.
    void PrintStyleInfo();

private:
    // The value with every bracketed data reference replaced by its text.
    std::string _BuildValue(const char* pszValue);

    DIF m_stGcfgDif;
    StyleMarkerTypes m_eCurrentStyleMarkerType = STYLE_NONE;
    StyleMarkerParameters m_stSMParams;
    Parser m_cPrsr;
    Resolve m_cResolve;
    std::string m_szCurrentProdId;
    std::string m_szProductName;
    int m_iProdIdNo = -1;
};

// The numeric options of the style records, one line each: "<KEYWORD>
// <OPTION> <min> <max> held|refused", in the option table's order.
std::string StyleNumberTable();
