// Style records read back as parameter blocks: the numbered series, the
// keywords and their options, data references in values, skipped records and
// texts cut to their fields.
#include "engine/product/ProdStyler.h"

#include "engine/pages/tests/ScriptTestSupport.h"
#include "engine/product/tests/StyleRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using styletest::WriteProduct;

// One answer of GetNextData together with the block it filled, so a test can check the sequence of
// answers first and the blocks afterwards.
struct Step {
    int iResult;
    StyleMarkerParameters params;
};

// Fixture around one ProdStyler. The helpers write a product's numbered records with WriteProduct,
// select it with SetStyle and pull blocks with GetNextData. Printed can only work while a stdout
// capture is running, so one must already be active when a test body starts.
class ProdStylerTest : public scripttest::QuietTest {
protected:
    void SetUp() override
    {
        QuietTest::SetUp();
        // These three records feed the references used below: [t] gives 72, valid_rec is the
        // record that makes NullIfAnyValid yield nothing, and icons:5 is what Init(5) followed by
        // Lookup(icons) finds.
        ASSERT_EQ(_DIFAccess->Update("t", "72"), 1);
        ASSERT_EQ(_DIFAccess->Update("valid_rec", "here"), 1);
        ASSERT_EQ(_DIFAccess->Update("icons:5", "partly"), 1);
    }

    // Every answer of GetNextData for the product until it ends (its final 0
    // included).
    std::vector<Step> ReadAll(const char* pszProduct)
    {
        std::vector<Step> steps;
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one. The helpers therefore run on after a failure.
        EXPECT_EQ(m_styler.SetStyle(pszProduct), 1);
        // The bound keeps a reader that never answers 0 from hanging the test. No product here has
        // more than three records, so a correct run ends far below 100.
        for (int i = 0; i < 100; ++i) {
            Step step;
            step.iResult = m_styler.GetNextData(&step.params);
            // The step is stored before the test for 0, so the final 0 is part of the result and
            // the vector holds at least one step even for a product without records.
            steps.push_back(step);
            if (step.iResult == 0)
                break;
        }
        return steps;
    }

    // The block of a product made of the one marker.
    StyleMarkerParameters One(const std::string& marker)
    {
        WriteProduct("g_one", {marker});
        const std::vector<Step> steps = ReadAll("g_one");
        // Two steps are the one used record and the closing 0. If the count is wrong the helper
        // still goes on, and front() stays valid because ReadAll returns at least one step.
        EXPECT_EQ(steps.size(), 2u) << marker;
        EXPECT_EQ(steps.front().iResult, 1) << marker;
        // The vector is destroyed on return, so the block handed back has to carry its own copies
        // of the texts.
        return steps.front().params;
    }

    // The answer for a product made of the one marker: 1 used, -1 skipped.
    int Answer(const std::string& marker)
    {
        WriteProduct("g_one", {marker});
        EXPECT_EQ(m_styler.SetStyle("g_one"), 1);
        StyleMarkerParameters params;
        const int iResult = m_styler.GetNextData(&params);
        // The second call must end the product: whether the record was used or skipped, it has
        // been consumed and is not offered again.
        EXPECT_EQ(m_styler.GetNextData(&params), 0) << marker;
        return iResult;
    }

    // What the test printed since the last call.
    static std::string Printed()
    {
        // Fetching the text also ends the capture, so a new one is started at once for the next
        // call. Tests call this and drop the result to discard earlier output before the step they
        // want to check.
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return out;
    }

    // The selected product and the position in it live in this object between calls. GoogleTest
    // builds a new fixture for each test, so neither carries over to another test.
    ProdStyler m_styler;
};

// Reduces a run to its answers, so that one comparison checks their number, their order and the
// closing 0.
std::vector<int> Results(const std::vector<Step>& steps)
{
    std::vector<int> results;
    for (const Step& step : steps)
        results.push_back(step.iResult);
    return results;
}

TEST_F(ProdStylerTest, RecordsAreReadUpToTheFirstMissingNumber)
{
    // The last argument is the number given to the first record, here 2, so the series has records
    // but no beginning and the first call already answers 0.
    WriteProduct("g_none", {"LAYEREND", "LAYEREND"}, 2);  // no 0001
    EXPECT_EQ(Results(ReadAll("g_none")), std::vector<int>({0}));

    WriteProduct("g_gap", {"LAYEREND", "LAYERADD"});
    // The product now has records 1, 2 and 4. Reading stops at the gap, so PRODEND in record 4 is
    // never reached and the answers are 1, 1, 0.
    WriteProduct("g_gap", {"PRODEND"}, 4);  // 0003 missing
    const std::vector<Step> steps = ReadAll("g_gap");
    // ASSERT stops the test here if the count is off, because the next lines index the first two
    // steps.
    ASSERT_EQ(Results(steps), std::vector<int>({1, 1, 0}));
    EXPECT_EQ(steps[0].params.eType, STYLE_LAYEREND);
    EXPECT_EQ(steps[1].params.eType, STYLE_LAYERADD);

    // The ended product stays deselected; a new SetStyle starts it again.
    StyleMarkerParameters params;
    EXPECT_EQ(m_styler.GetNextData(&params), 0);
    EXPECT_EQ(Results(ReadAll("g_gap")), std::vector<int>({1, 1, 0}));

    // An alias record stands for the record it names.
    ASSERT_EQ(_DIFAccess->Update("shared_marker", "PRODENDALL"), 1);
    WriteProduct("g_alias", {"#shared_marker"});
    EXPECT_EQ(ReadAll("g_alias").front().params.eType, STYLE_PRODENDALL);
}

TEST_F(ProdStylerTest, ProductNames)
{
    StyleMarkerParameters params;
    const std::string longest(ProdStyler::k_iMaxProductName, 'p');
    const std::string tooLong = longest + "p";
    // Both limits are tried from each side: two characters are refused and three accepted,
    // k_iMaxProductName characters are accepted and one more refused. An empty or null name must
    // be refused too, without a crash.
    const struct {
        const char* pszName;
        int iExpected;
    } cases[] = {
        {"ab", 0}, {"", 0}, {nullptr, 0}, {"abc", 1}, {longest.c_str(), 1}, {tooLong.c_str(), 0},
    };
    for (const auto& c : cases) {
        // Empties the capture so that a message found at position 0 below was printed by this
        // SetStyle call.
        Printed();
        EXPECT_EQ(m_styler.SetStyle(c.pszName), c.iExpected) << (c.pszName ? c.pszName : "null");
        const std::string out = Printed();
        // The equality works both ways: a refused name must begin its output with the message, and
        // an accepted one must not.
        EXPECT_EQ(out.find("  |ProdStyler::SetStyle(): Invalid Product name: ") == 0, c.iExpected == 0) << out;
    }
    // A refused name deselects the product chosen before.
    WriteProduct("g_sel", {"LAYEREND"});
    ASSERT_EQ(m_styler.SetStyle("g_sel"), 1);
    EXPECT_EQ(m_styler.SetStyle("xy"), 0);
    EXPECT_EQ(m_styler.GetNextData(&params), 0);
}

// References resolve with the product name from its third character.
TEST_F(ProdStylerTest, ValuesWithDataReferences)
{
    // A reference without a record becomes empty text and keeps what surrounds it. An unclosed
    // bracket stays as written, and a reference ends at the first closing bracket, so "[t]]" gives
    // "72]". Quotes let a value contain a comma and are themselves removed.
    const struct {
        const char* pszValue;
        const char* pszExpected;
    } cases[] = {
        {"Temp [t] F", "Temp 72 F"},
        {"[t][t]", "7272"},
        {"[missing_rec]x", "x"},
        {"a [t", "a [t"},
        {"[t]]", "72]"},
        {"[@Init(5)Lookup(icons)]", "partly"},
        {"\"[t], and a comma\"", "72, and a comma"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        // DAT stands between two other options on purpose. YC is only 2 if the reader found the
        // true end of the value, for example past the comma inside the quotes.
        const StyleMarkerParameters params = One(std::string("TEXT, XC=1, DAT=") + c.pszValue + ", YC=2");
        ASSERT_NE(params.SMParams.stTextParams.String, nullptr) << c.pszValue;
        EXPECT_STREQ(params.SMParams.stTextParams.String, c.pszExpected) << c.pszValue;
        EXPECT_EQ(params.SMParams.stTextParams.YCoord, 2) << c.pszValue;
    }
}

// A record that cannot be used is passed over; the next call goes on with the
// record after it.
TEST_F(ProdStylerTest, UnusableRecordsAreSkipped)
{
    // A null message means that the output is not checked for that row. A value that resolves to
    // nothing as a whole makes the record unusable, as does an option without an equals sign, even
    // after LAYEREND, which otherwise ignores its options. Keywords match by case, so "text" is
    // unknown.
    const struct {
        const char* pszMarker;
        const char* pszMessage;
    } cases[] = {
        {"TEXT, DAT=[t@NullIfAnyValid(valid_rec)]", nullptr},
        {"TEXT, DAT=[missing_rec]", nullptr},
        {"TEXT, XC=5, BOGUS=1", "  |ProdStyler::AddData| pszOption: BOGUS Unknown type not supported."},
        {"TEXT, CTT=1", "Unknown type not supported."},  // clock types belong to CLOCK
        {"TEXT, XC=", nullptr},
        {"UNKNOWN, XC=5", nullptr},
        {"text, XC=5", nullptr},
        {"", nullptr},
        {"LAYEREND, ANY", nullptr},
        // A band map's places and sizes past the drawing range make no map.
        {"DVE, DTYP=12, CNTX=32768", nullptr},
        {"DVE, DTYP=12, CNTY=-1e308", nullptr},
        {"DVE, DTYP=12, IHGT=inf", nullptr},
        {"DVE, DTYP=12, FWID=1e9", nullptr},
    };
    for (const auto& c : cases) {
        // The record under test sits between two usable ones, so the answers 1, -1, 1, 0 show that
        // exactly one record was passed over and that reading neither stopped nor repeated.
        WriteProduct("g_skip", {"LAYERBEGIN, END=9", c.pszMarker, "LAYEREND"});
        Printed();
        const std::vector<Step> steps = ReadAll("g_skip");
        const std::string out = Printed();
        ASSERT_EQ(Results(steps), std::vector<int>({1, -1, 1, 0})) << c.pszMarker;
        EXPECT_EQ(steps[2].params.eType, STYLE_LAYEREND) << c.pszMarker;
        if (c.pszMessage != nullptr) {
            EXPECT_NE(out.find(c.pszMessage), std::string::npos) << out;
        }
    }
    // Options of keywords that take none are accepted and ignored.
    EXPECT_EQ(Answer("LAYEREND, X=1"), 1);
    EXPECT_EQ(Answer("PRODENDALL, ANYTHING=at all"), 1);
}

// The diagnostic names the block's type only outside TEXT to PRODEND: before
// any record, after an unknown keyword, and for the later keywords too.
TEST_F(ProdStylerTest, StyleInfoNamesTypesOutsideTextToProdEnd)
{
    Printed();
    // PrintStyleInfo takes no block: it reports the type the reader itself holds, which is 0
    // before anything has been read.
    m_styler.PrintStyleInfo();
    EXPECT_EQ(Printed(), "The StyleMarker type is NOT DEFINED: 0\n");

    const struct {
        const char* pszMarker;
        const char* pszPrinted;
    } cases[] = {
        {"TEXT, XC=1", ""},
        {"LAYEREND", ""},
        {"PRODEND", ""},
        {"DRAWNOW,LNO=0", "The StyleMarker type is NOT DEFINED: 10\n"},
        {"CLOCK, XC=1", "The StyleMarker type is NOT DEFINED: 12\n"},
        {"LAYERADDP", "The StyleMarker type is NOT DEFINED: 13\n"},
        {"UNKNOWN, XC=5", "The StyleMarker type is NOT DEFINED: 0\n"},
    };
    for (const auto& c : cases) {
        WriteProduct("g_info", {c.pszMarker});
        ASSERT_EQ(m_styler.SetStyle("g_info"), 1);
        StyleMarkerParameters params;
        // The answer is deliberately not checked, since the UNKNOWN row is skipped while the
        // others are used. Only the type left behind in the reader matters here.
        m_styler.GetNextData(&params);
        Printed();
        m_styler.PrintStyleInfo();
        EXPECT_EQ(Printed(), c.pszPrinted) << c.pszMarker;
    }
}

// The options a text definition takes, in TEXT, CLOCK and DVE records alike.
const char k_szTextOptions[] =
    "STR=first, ALGN=258, XC=11, YC=12, ZC=13, BWID=1.5, BHGT=2.5, FID=Font1, BRD=0.1, BGR=0.2, BBL=0.3, "
    "BALP=0.4, VMR=3.5, HMR=4.5, TT=260, DAT=second [t]";

// Checks the fields filled from k_szTextOptions. ZC has no expectation of its own; that it is
// accepted shows in One, which expects the answer 1, while an unknown option gives -1.
void ExpectTextOptions(const tagTextDefinition& t)
{
    EXPECT_STREQ(t.String, "second 72");  // DAT after STR replaces it
    EXPECT_EQ(t.Alingment, 2);            // low 8 bits
    EXPECT_EQ(t.XCoord, 11);
    EXPECT_EQ(t.YCoord, 12);
    EXPECT_FLOAT_EQ(t.BoundWidth, 1.5f);
    EXPECT_FLOAT_EQ(t.BoundHeight, 2.5f);
    EXPECT_STREQ(t.FontID, "Font1");
    EXPECT_FLOAT_EQ(t.BackRed, 0.1f);
    EXPECT_FLOAT_EQ(t.BackGreen, 0.2f);
    EXPECT_FLOAT_EQ(t.BackBlue, 0.3f);
    EXPECT_FLOAT_EQ(t.BackAlpha, 0.4f);
    EXPECT_FLOAT_EQ(t.VertMargin, 3.5f);
    EXPECT_FLOAT_EQ(t.HorzMargin, 4.5f);
    // TT=260 is 256 + 4, and only the 4 is kept, just as ALGN=258 leaves 2.
    EXPECT_EQ(t.TextType, 4);
}

// The options an image definition takes, in IMAGE and DVE records alike.
const char k_szImageOptions[] =
    "ANCX=10, ANCY=20, ANCZ=30, ZX=1.25, ZY=0.75, ZZ=9, ALP=0.5, BLDT=3, BLDF=0.25, IMGT=260, FRED=0.1, FGRN=0.2, "
    "FBLU=0.3, FALP=0.4";

// BWID and BHGT are left out of the shared image options because in a DVE record they fill the
// text part; the IMAGE test adds them itself. ANCZ and ZZ only have to be accepted.
void ExpectImageOptions(const tagImageDefinition& i)
{
    EXPECT_EQ(i.XCoord, 10);
    EXPECT_EQ(i.YCoord, 20);
    EXPECT_FLOAT_EQ(i.ZoomX, 1.25f);
    EXPECT_FLOAT_EQ(i.ZoomY, 0.75f);
    EXPECT_FLOAT_EQ(i.Alpha, 0.5f);
    EXPECT_EQ(i.BlendType, 3);
    EXPECT_FLOAT_EQ(i.BlendFactor, 0.25f);
    // IMGT=260 is cut to its low 8 bits: 260 - 256 = 4.
    EXPECT_EQ(i.ImageType, 4);
    EXPECT_FLOAT_EQ(i.FillRed, 0.1f);
    EXPECT_FLOAT_EQ(i.FillGrn, 0.2f);
    EXPECT_FLOAT_EQ(i.FillBlu, 0.3f);
    EXPECT_FLOAT_EQ(i.FillAlp, 0.4f);
    // No option in the list sets this field, so it must still be zero.
    EXPECT_EQ(i.SubWidth, 0);
}

TEST_F(ProdStylerTest, TextAndClockOptions)
{
    // AAD is added here and not in the shared list because a DVE record refuses it; the same holds
    // for CTT and CDT in the CLOCK record below.
    const StyleMarkerParameters text = One(std::string("TEXT, ") + k_szTextOptions + ", AAD=7");
    ASSERT_EQ(text.eType, STYLE_TEXT);
    ExpectTextOptions(text.SMParams.stTextParams);
    EXPECT_EQ(text.SMParams.stTextParams.ClockTimeType, 0);
    EXPECT_EQ(text.SMParams.stTextParams.AddAlpha, 7);

    const StyleMarkerParameters clock = One(std::string("CLOCK, ") + k_szTextOptions + ", CTT=257, CDT=3");
    ASSERT_EQ(clock.eType, STYLE_CLOCK);
    ExpectTextOptions(clock.SMParams.stTextParams);
    // CTT=257 is 256 + 1, so 1 remains.
    EXPECT_EQ(clock.SMParams.stTextParams.ClockTimeType, 1);
    EXPECT_EQ(clock.SMParams.stTextParams.ClockDateType, 3);
    // Without STR or DAT the text pointer stays null instead of pointing to an empty text, so
    // users of a block have to test it.
    EXPECT_EQ(One("CLOCK, XC=5").SMParams.stTextParams.String, nullptr);
}

TEST_F(ProdStylerTest, ImageLayerFontAndMarkerOptions)
{
    const StyleMarkerParameters image =
        One(std::string("IMAGE, FL=/zdn/images/a.sgi, ") + k_szImageOptions + ", BWID=100, BHGT=50");
    ASSERT_EQ(image.eType, STYLE_IMAGE);
    ExpectImageOptions(image.SMParams.stImgParams);
    EXPECT_STREQ(image.SMParams.stImgParams.FileName, "/zdn/images/a.sgi");
    EXPECT_FLOAT_EQ(image.SMParams.stImgParams.BoundWidth, 100.0f);
    EXPECT_FLOAT_EQ(image.SMParams.stImgParams.BoundHeight, 50.0f);

    // STRT=[t] shows that references also resolve in numeric options: the text 72 becomes the
    // number 72. LZ=259 is cut to 259 - 256 = 3.
    const StyleMarkerParameters layer =
        One("LAYERBEGIN, STRT=[t], END=299, RD=0.1, GR=0.2, BL=0.3, ALP=0.4, DALP=0.5, BLDT=2, BKGR=1, LTYP=7, "
            "LSTYP=2, LZ=259, LNO=4, WID=720, HGT=480, LDX=5, LDY=6, DF=7, KF=8, MST=9, MEND=10, LNM=Title, "
            "FL=/movies/m.mv, IOT=1, MCNT=11");
    ASSERT_EQ(layer.eType, STYLE_LAYERBEGIN);
    const tagLayerDefinition& l = layer.SMParams.stLayerParams;
    EXPECT_EQ(l.Start, 72);
    EXPECT_EQ(l.End, 299);
    EXPECT_FLOAT_EQ(l.Red, 0.1f);
    EXPECT_FLOAT_EQ(l.Green, 0.2f);
    EXPECT_FLOAT_EQ(l.Blue, 0.3f);
    EXPECT_FLOAT_EQ(l.Alpha, 0.4f);
    EXPECT_FLOAT_EQ(l.DrawAlpha, 0.5f);
    EXPECT_EQ(l.BlendType, 2);
    EXPECT_EQ(l.LayerType, 7);
    EXPECT_EQ(l.LayerSizeType, 2);
    EXPECT_EQ(l.LayerZoom, 3);
    EXPECT_EQ(l.LayerNumber, 4);
    EXPECT_EQ(l.Width, 720);
    EXPECT_EQ(l.Height, 480);
    EXPECT_EQ(l.LayerDrawX, 5);
    EXPECT_EQ(l.LayerDrawY, 6);
    EXPECT_EQ(l.DrawFrame, 7);
    EXPECT_EQ(l.KillFrame, 8);
    EXPECT_EQ(l.MovieStartAt, 9);
    EXPECT_EQ(l.MovieEndAt, 10);
    EXPECT_STREQ(l.LayerName, "Title");
    EXPECT_STREQ(l.FileName, "/movies/m.mv");
    EXPECT_EQ(l.ImagesOnTop, 1);
    EXPECT_EQ(l.MovieLoopAt, 11);
    EXPECT_EQ(l.Duration, 0);

    const StyleMarkerParameters font =
        One("FONT, FID=Big, WID=30, HGT=40, SHD=1, SHDXP=0.05, SHDYP=0.06, RD=1, GR=0.5, BL=0.25, SRD=0.1, "
            "SGR=0.2, SBL=0.3, SALP=0.7, SBLUR=2, FCE=/zdn/fonts/Helvetica");
    ASSERT_EQ(font.eType, STYLE_FONT);
    const tagFontDefinition& f = font.SMParams.stFontParams;
    EXPECT_STREQ(f.FontID, "Big");
    EXPECT_FLOAT_EQ(f.Width, 30.0f);
    EXPECT_FLOAT_EQ(f.Height, 40.0f);
    EXPECT_EQ(f.ShadowFlag, 1);
    EXPECT_FLOAT_EQ(f.ShadowXOffsetPercent, 0.05f);
    EXPECT_FLOAT_EQ(f.ShadowYOffsetPercent, 0.06f);
    EXPECT_FLOAT_EQ(f.Red, 1.0f);
    EXPECT_FLOAT_EQ(f.Green, 0.5f);
    EXPECT_FLOAT_EQ(f.Blue, 0.25f);
    EXPECT_FLOAT_EQ(f.ShadowRed, 0.1f);
    EXPECT_FLOAT_EQ(f.ShadowGreen, 0.2f);
    EXPECT_FLOAT_EQ(f.ShadowBlue, 0.3f);
    EXPECT_FLOAT_EQ(f.ShadowAlpha, 0.7f);
    EXPECT_FLOAT_EQ(f.ShadowBlur, 2.0f);
    EXPECT_STREQ(f.FontFace, "/zdn/fonts/Helvetica");

    // The temporary block lives until the end of the full expression, which is long enough for the
    // comparison to read its text.
    EXPECT_STREQ(One("PRODBEGIN, PRD=Generic Tag").SMParams.stProdBeginParams.szProdctName, "Generic Tag");
    // The blank after a comma is optional, as this record without one shows.
    EXPECT_EQ(One("DRAWNOW,LNO=3").SMParams.stDrawNowParams.iLayerNo, 3);
    const struct {
        const char* pszMarker;
        StyleMarkerTypes eType;
    } markers[] = {
        {"LAYEREND", STYLE_LAYEREND},     {"LAYERADD", STYLE_LAYERADD},      {"PRODEND", STYLE_PRODEND},
        {"PRODENDALL", STYLE_PRODENDALL}, {"LAYERADDP", STYLE_LAYERADDPERM},
    };
    for (const auto& m : markers) {
        const StyleMarkerParameters params = One(m.pszMarker);
        EXPECT_EQ(params.eType, m.eType) << m.pszMarker;
        // The same reader has just read END=299 and LNO=3 in this test. Zeros here show that
        // nothing of an earlier record leaks into a block whose keyword carries no options.
        EXPECT_EQ(params.SMParams.stLayerParams.End, 0) << m.pszMarker;
        EXPECT_EQ(params.SMParams.stDrawNowParams.iLayerNo, 0) << m.pszMarker;
    }
}

TEST_F(ProdStylerTest, EffectOptionsAndDefaults)
{
    // A DVE record does not start from all zeros: fill colour, ExecuteType, RightOrigin, alignment
    // and clock type have defaults of their own, which apply when their options are absent.
    const StyleMarkerParameters plain = One("DVE, DTYP=3");
    const tagDVEDefinition& d0 = plain.SMParams.stDveParams;
    EXPECT_EQ(d0.DVEType, 3);
    EXPECT_FLOAT_EQ(d0.ImageDef.FillRed, 0.83f);
    EXPECT_FLOAT_EQ(d0.ImageDef.FillGrn, 0.83f);
    EXPECT_FLOAT_EQ(d0.ImageDef.FillBlu, 0.83f);
    EXPECT_FLOAT_EQ(d0.ImageDef.FillAlp, 1.0f);
    EXPECT_EQ(d0.ExecuteType, 2);
    EXPECT_EQ(d0.RightOrigin, 720);
    EXPECT_EQ(d0.TextDefinition.Alingment, 1);
    // This default is final for an effect, because CTT is refused in a DVE record, as the end of
    // this test checks.
    EXPECT_EQ(d0.TextDefinition.ClockTimeType, 1);
    EXPECT_EQ(d0.TextDefinition.String, nullptr);
    EXPECT_EQ(d0.TextDefinition.FontID, nullptr);
    EXPECT_EQ(d0.LeftOrigin, 0);

    // Text and image options share one record here, so each name must reach the right part: BWID
    // goes to the text definition, ALP to the image, and FRED to FALP replace the default fill.
    const StyleMarkerParameters dve =
        One(std::string("DVE, DTYP=4, ILB=5, ILE=90, ETYP=1, LNO=2, ART=0.5, LORG=10, RORG=700, FL=/zdn/maps/band, "
                        "TIMG=12, ") +
            k_szTextOptions + ", " + k_szImageOptions +
            ", CNTX=100, CNTY=200, IWID=300, IHGT=400, STP=10, FWID=500, FHGT=600, DWID=720, DHGT=480, STYL=6, "
            "CAT=33");
    ASSERT_EQ(dve.eType, STYLE_DVE);
    const tagDVEDefinition& d = dve.SMParams.stDveParams;
    EXPECT_EQ(d.DVEType, 4);
    EXPECT_EQ(d.InLayerBegin, 5);
    EXPECT_EQ(d.InLayerEnd, 90);
    EXPECT_EQ(d.ExecuteType, 1);
    EXPECT_EQ(d.LayerNumber, 2);
    EXPECT_FLOAT_EQ(d.AnimateRate, 0.5f);
    EXPECT_EQ(d.LeftOrigin, 10);
    EXPECT_EQ(d.RightOrigin, 700);
    // FL names the effect's file and its band map; the image part keeps none.
    EXPECT_STREQ(d.FileName, "/zdn/maps/band");
    EXPECT_STREQ(d.BandMapDef.szBitmapFileName, "/zdn/maps/band");
    EXPECT_STREQ(d.ImageDef.FileName, "");
    EXPECT_EQ(d.TotalImages, 12);
    ExpectTextOptions(d.TextDefinition);
    ExpectImageOptions(d.ImageDef);
    const tagBandMap& b = d.BandMapDef;
    EXPECT_FLOAT_EQ(b.fCenterX, 100.0f);
    EXPECT_FLOAT_EQ(b.fCenterY, 200.0f);
    EXPECT_FLOAT_EQ(b.fInitialWidth, 300.0f);
    EXPECT_FLOAT_EQ(b.fInitialHeight, 400.0f);
    EXPECT_FLOAT_EQ(b.fStepCnt, 10.0f);
    EXPECT_FLOAT_EQ(b.fFinalWidth, 500.0f);
    EXPECT_FLOAT_EQ(b.fFinalHeight, 600.0f);
    EXPECT_FLOAT_EQ(b.fDisplayWidth, 720.0f);
    EXPECT_FLOAT_EQ(b.fDisplayHeight, 480.0f);
    EXPECT_EQ(d.Style, 6);
    EXPECT_EQ(d.LoopAt, 33);
    // The plain text definition of the block is left alone.
    EXPECT_EQ(dve.SMParams.stTextParams.String, nullptr);

    // The options of TEXT and CLOCK that a text part lacks are unknown to an effect.
    for (const char* pszOption : {"AAD=1", "CTT=1", "CDT=1"})
        EXPECT_EQ(Answer(std::string("DVE, DTYP=1, ") + pszOption), -1) << pszOption;
}

// Texts are cut to their fixed fields; long references and values stay within
// a data text.
TEST_F(ProdStylerTest, TextsAreBoundedByTheirFields)
{
    // The path has 5 + 300 = 305 characters and the name 100, so both exceed their fields, which
    // keep 127 and 63 characters.
    const std::string path = "/zdn/" + std::string(300, 'f');
    const std::string name(100, 'n');
    ASSERT_EQ(_DIFAccess->Update("long_rec", std::string(2047, 'L').c_str()), 1);

    EXPECT_EQ(std::string(One("IMAGE, FL=" + path).SMParams.stImgParams.FileName), path.substr(0, 127));
    const StyleMarkerParameters layer = One("LAYERBEGIN, LNM=" + name + ", FL=" + path);
    EXPECT_EQ(std::string(layer.SMParams.stLayerParams.LayerName), name.substr(0, 63));
    EXPECT_EQ(std::string(layer.SMParams.stLayerParams.FileName), path.substr(0, 127));
    const StyleMarkerParameters font = One("FONT, FID=" + name + ", FCE=" + name);
    EXPECT_EQ(std::string(font.SMParams.stFontParams.FontID), name.substr(0, 63));
    EXPECT_EQ(std::string(font.SMParams.stFontParams.FontFace), name.substr(0, 63));
    EXPECT_EQ(std::string(One("PRODBEGIN, PRD=" + path).SMParams.stProdBeginParams.szProdctName), path.substr(0, 127));
    const StyleMarkerParameters dve = One("DVE, FL=" + path);
    EXPECT_EQ(std::string(dve.SMParams.stDveParams.FileName), path.substr(0, 127));
    EXPECT_EQ(std::string(dve.SMParams.stDveParams.BandMapDef.szBitmapFileName), path.substr(0, 127));

    // Three long references make a value no longer than a data text.
    const StyleMarkerParameters text = One("TEXT, STR=[long_rec][long_rec][long_rec]");
    // Uncut, the value would have 3 * 2047 = 6141 characters. It stops at 2047, which the first
    // reference already fills.
    EXPECT_EQ(std::string(text.SMParams.stTextParams.String), std::string(2047, 'L'));
    // A record whose whole data is one value is read to its end.
    const std::string fullData = "TEXT, STR=" + std::string(2047 - 10, 'S');
    EXPECT_EQ(std::string(One(fullData).SMParams.stTextParams.String).size(), 2037u);
}

// A record takes at most 64 options: once 64 are taken the overflow is
// reported and the rest of the record is not read.
TEST_F(ProdStylerTest, AtMostSixtyFourOptionsAreTaken)
{
    // iXCoord tells which option was the last one taken. Exactly 64 options already count as
    // overflow even when nothing follows. In the last row BOGUS would make the record unusable if
    // it were read, yet One still expects the answer 1.
    struct Case {
        int iOptions;
        const char* pszTail;
        int iXCoord;
        bool bOverflow;
    } cases[] = {
        {63, "", 63, false},
        {64, "", 64, true},
        {64, ", XC=65, BOGUS=1", 64, true},
    };
    for (const Case& c : cases) {
        std::string marker = "TEXT";
        // Each XC replaces the one before and carries its own position, so the final coordinate
        // equals the number of options taken.
        for (int i = 1; i <= c.iOptions; ++i)
            marker += ", XC=" + std::to_string(i);
        Printed();
        EXPECT_EQ(One(marker + c.pszTail).SMParams.stTextParams.XCoord, c.iXCoord) << c.iOptions << c.pszTail;
        // Must follow the call to One above, whose output it fetches; the Printed call before that
        // dropped the output of the previous case.
        EXPECT_EQ(Printed().find("  |ProdStyler::ExtractParameters(): Option Count overflow. ") != std::string::npos,
                  c.bOverflow)
            << c.iOptions << c.pszTail;
    }
}

// A block handed out keeps its texts while the reader goes on.
TEST_F(ProdStylerTest, HandedOutBlocksOwnTheirTexts)
{
    WriteProduct("g_texts", {"TEXT, STR=first, FID=F1", "TEXT, STR=second, FID=F2", "DVE, STR=third"});
    const std::vector<Step> steps = ReadAll("g_texts");
    ASSERT_EQ(Results(steps), std::vector<int>({1, 1, 1, 0}));
    EXPECT_STREQ(steps[0].params.SMParams.stTextParams.String, "first");
    EXPECT_STREQ(steps[0].params.SMParams.stTextParams.FontID, "F1");
    EXPECT_STREQ(steps[1].params.SMParams.stTextParams.String, "second");
    EXPECT_STREQ(steps[2].params.SMParams.stDveParams.TextDefinition.String, "third");
    StyleMarkerParameters copy = steps[0].params;
    // Assigns over a block that already holds the texts of step 0, so the assignment has to
    // replace them as well as copy the new ones.
    copy = steps[1].params;
    EXPECT_STREQ(copy.SMParams.stTextParams.FontID, "F2");
    // This compares addresses, not characters: two blocks sharing one buffer would leave one of
    // them with a dangling text once the other is changed or destroyed.
    EXPECT_NE(copy.SMParams.stTextParams.String, steps[1].params.SMParams.stTextParams.String);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Has to come before RUN_ALL_TESTS, which sets the environment up ahead of the first test and
    // tears it down after the last. GoogleTest takes ownership of the pointer, so it must not be
    // deleted here.
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
