// The tabular parser and its builders: framed files and raw database records
// turned into select commands and update lists, against a seeded temporary
// record database under a pinned clock and time zone.
#include "update/ingest/USTabParser.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/tests/DbTestSupport.h"
#include "update/ingest/IngestStartup.h"
#include "foundation/select/Select.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
time_t g_now = 1800000000;  // 2027-01-15 08:00:00 UTC
time_t PinnedNow() { return g_now; }

// Fixed-width text of a raw field: the text, padded with blanks.
std::string Pad(const std::string& text, size_t iWidth)
{
    // Text longer than the field is cut, since the layouts below depend on exact widths:
    // Pad("72.5", 3) gives "72.", while Pad("UNL", 5) gives "UNL" and two blanks.
    std::string field = text.substr(0, iWidth);
    field.resize(iWidth, ' ');
    return field;
}

// A value of 0 gives a string of length 1 that holds a NUL, not an empty string, so zero bytes
// keep their place when fields are joined.
std::string Byte(unsigned v) { return std::string(1, static_cast<char>(v)); }

// An HO payload of the given fields.
struct HOFields {
    std::string station = "KATL";
    std::string temperature = "072";
    unsigned icon[3] = {0, 0, 0};
    std::string wind = "010";
    unsigned direction = 3;  // NE
    std::string gusts = "";
    std::string heat = "";
    std::string chill = "";
    std::string humidity = "056";
    std::string dew = "050";
    std::string altimeter = "30.01";
    std::string pressure = "29.95";
    char tendency = 'S';
    std::string visibility = "10";
    std::string ceiling = "UNL";

    std::string Raw() const
    {
        // Order and widths must match HO_Raw, which tests fill by memcpy. They add up to 69 bytes:
        // 25 before the icons, 3 icon bytes and 41 after them.
        return Pad(station, 6) + "261455" + Pad(temperature, 3) + Pad("OBS1", 6) + Pad("OB2", 4) + Byte(icon[0]) +
               Byte(icon[1]) + Byte(icon[2]) + Pad(wind, 3) + Byte(direction) + Pad(gusts, 3) + Pad(heat, 3) +
               Pad(chill, 3) + Pad(humidity, 3) + Pad(dew, 3) + Pad(altimeter, 6) + Pad(pressure, 6) +
               std::string(1, tendency) + Pad(visibility, 4) + Pad(ceiling, 5);
    }
};

std::string Digits(unsigned v)
{
    char sz[8];
    // Raw records hold small numbers as one byte, database entries as three decimal digits, so 12
    // becomes "012". The width is a minimum: a value above 999 would take more characters and
    // shift the fields after it.
    std::snprintf(sz, sizeof sz, "%03u", v);
    return sz;
}

// A forecast payload (F5 and FE share it).
std::string ForecastRaw(const std::string& station, int iWeekDay, unsigned period, unsigned a, unsigned b, unsigned c,
                        const std::string& low, const std::string& high)
{
    // The weekday must have one digit, or the fields after it move by a byte. The payload is 69
    // bytes, as long as an observation, so the type characters of the frame and not the length
    // tell the two apart.
    return Pad(station, 6) + "261200" + std::to_string(iWeekDay) + Byte(period) + Byte(0) + Byte(0) + Byte(a) +
           Byte(b) + Byte(c) + Pad(low, 3) + Pad("", 3) + Pad(high, 3) + Pad("", 3) + Byte(0) + Pad("", 9) + Byte(0) +
           Pad("", 15) + Pad("", 5) + Pad("", 5) + "ab";
}

std::string ForecastTransfer(const std::string& station, int iWeekDay, unsigned period, unsigned a, unsigned b,
                             unsigned c, const std::string& low, const std::string& high)
{
    // The database form of the same forecast. Eight byte fields take three digits each and the
    // last character gives way to the separator '|', so 69 bytes become 69 + 8 * 2 = 85. Entries
    // can be joined directly, as each brings its own separator.
    return Pad(station, 6) + "261200" + std::to_string(iWeekDay) + Digits(period) + "000000" + Digits(a) + Digits(b) +
           Digits(c) + Pad(low, 3) + Pad("", 3) + Pad(high, 3) + Pad("", 3) + "000" + Pad("", 9) + "000" + Pad("", 15) +
           Pad("", 5) + Pad("", 5) + "a|";
}

std::string HOTransfer(const std::string& station, const std::string& temperature, unsigned a, unsigned b, unsigned c,
                       char tendency, const std::string& ceiling)
{
    // The tendency is a character but travels as its decimal code: 'S' becomes "083" and 'D'
    // becomes "068". The ceiling has four characters here against five in the raw record, and the
    // separator takes the fifth place, which makes 69 + 5 * 2 = 79 bytes.
    return Pad(station, 6) + "261455" + Pad(temperature, 3) + Pad("OBS1", 6) + Pad("OB2", 4) + Digits(a) + Digits(b) +
           Digits(c) + "010" + "004" + Pad("", 3) + Pad("", 3) + Pad("", 3) + "056" + "050" + "30.01 " + "29.95 " +
           Digits(static_cast<unsigned char>(tendency)) + Pad("10", 4) + Pad(ceiling, 4) + "|";
}

std::string TIRaw(const std::string& station, const std::string& days, char first,
                  const std::vector<std::string>& times)
{
    // The days text holds one character for each of the eight tides, not one for each pair. The
    // list of times needs eight entries to fill the 85-byte payload.
    std::string raw = Pad(station, 6) + "261300" + Pad(days, 8) + std::string(1, first);
    for (const std::string& time : times)
        raw += Pad(time, 8);
    return raw;
}

std::string FZRaw(const std::string& station, unsigned period, const std::string& caution, unsigned valid,
                  unsigned direction, const std::string& wmin, const std::string& wmax, const std::string& smin,
                  const std::string& smax, unsigned condition)
{
    // Texts keep their blanks up to these widths when they reach the update list, while the single
    // bytes come out there as plain numbers.
    return Pad(station, 6) + "261400" + "M" + Byte(period) + Pad(caution, 32) + Byte(valid) + Byte(0) +
           Byte(direction) + Pad(wmin, 3) + Pad(wmax, 3) + Pad("", 3) + Byte(0) + Pad("", 6) + Pad(smin, 4) +
           Pad(smax, 4) + Byte(condition) + Byte(0) + "xy";
}

std::string FKRaw(const std::string& station, unsigned period, const std::string& a, const std::string& b,
                  const std::string& ab, const std::string& c, const std::string& d, const std::string& cd)
{
    return Pad(station, 6) + "261500" + "K" + Byte(period) + Pad(a, 16) + Pad(b, 16) + Pad(ab, 3) + Pad(c, 16) +
           Pad(d, 16) + Pad(cd, 3);
}

// A framed record: length byte (payload + 2), type, payload.
std::string Frame(const char* pszType, const std::string& payload)
{
    // The length counts the two type characters but not itself, so a 69-byte observation gets 71.
    // It must fit one byte, which limits a payload to 253 bytes, and it cannot be 0, which matters
    // because the reader skips zero bytes between records.
    return std::string(1, static_cast<char>(payload.size() + 2)) + pszType + payload;
}

// The items "key value" of a key-blank-value list, in order.
std::vector<std::string> Items(const char* pszList, const char* pszSeparator = "; ")
{
    std::vector<std::string> items;
    std::string list = pszList != nullptr ? pszList : "";
    size_t iAt = 0, iEnd;
    // A list that ends with the separator yields no empty last item, and a null list yields no
    // items. A field written without a value keeps its blank: "wind_calm_label ; " gives
    // "wind_calm_label ", so tests can tell an empty value from a missing field.
    while ((iEnd = list.find(pszSeparator, iAt)) != std::string::npos) {
        items.push_back(list.substr(iAt, iEnd - iAt));
        iAt = iEnd + std::strlen(pszSeparator);
    }
    if (iAt < list.size())
        items.push_back(list.substr(iAt));
    return items;
}

// Owns what the parser reaches through globals: the database behind g_pDifTable and the names of
// the dump files. SetUp builds the parser last, when these are set; TearDown destroys it first and
// clears the globals before their targets go.
class TabularTest : public testing::Test {
protected:
    void SetUp() override
    {
        vek::SetClockHook(PinnedNow);
        // DisplayHour moves the clock, so it is put back before each test.
        g_now = 1800000000;
        m_zone = std::make_unique<vek::ZoneSwitch>("UTC0");
        testing::internal::CaptureStdout();
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        g_pDifTable = m_pDifs.get();
        // The location code is part of the key and the station is the value, so a select for KATL
        // finds 1234567 and one for KBOS finds 7654321.
        Put("loc_1234567_location_id", "KATL", -1);
        Put("loc_7654321_location_id", "KBOS", -1);
        m_hoDump = m_dir.File("usHO.txt");
        m_tiDump = m_dir.File("usTI.txt");
        m_fzDump = m_dir.File("usFZ.txt");
        m_fkDump = m_dir.File("usFK.txt");
        // The globals take pointers into the strings' own buffers, so the dump name members must
        // not be assigned or resized while a parser may still write dumps.
        pHOExpFile = m_hoDump.data();
        pTIExpFile = m_tiDump.data();
        pFZExpFile = m_fzDump.data();
        pFKExpFile = m_fkDump.data();
        DumpData = 1;
        m_parser = std::make_unique<USTabParser>();
    }
    void TearDown() override
    {
        m_parser.reset();
        pHOExpFile = pTIExpFile = pFZExpFile = pFKExpFile = nullptr;
        g_pDifTable = nullptr;
        m_pDifs.reset();
        // SetUp started this capture and it has to end here whether or not the test failed, since
        // GoogleTest allows one stdout capture at a time.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        m_zone.reset();
        vek::SetClockHook(nullptr);
    }
    void Put(const char* pszKey, const std::string& value, int16_t iType = 0, uint32_t ulExpires = 0)
    {
        // A failed ASSERT returns from Put and not from the calling test, which goes on without
        // the record. An expiry of 0 does not count as expired: records stored with the default
        // are parsed.
        ASSERT_EQ(m_pDifs->Update(pszKey, MakeDif(pszKey, value.c_str(), iType, ulExpires)), k_iDbOk);
    }
    std::string WriteTab(const std::string& bytes, const char* pszName = "obs.tab")
    {
        const std::string path = m_dir.File(pszName);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps NUL and length bytes as they are. A
        // second call with the same name overwrites the first file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The location code the parser's select command finds.
    std::string Location()
    {
        // The select object ends with this function, so the code it finds is copied into the
        // returned string first. A null result becomes "(none)", which keeps a failed lookup
        // readable in the test output.
        Select select(m_pDifs.get());
        const char* pszCode = select.ExecHostCommands(m_parser->SelectText());
        return pszCode != nullptr ? pszCode : "(none)";
    }

    TempDir m_dir;
    std::unique_ptr<vek::ZoneSwitch> m_zone;
    std::unique_ptr<Difs> m_pDifs;
    std::unique_ptr<USTabParser> m_parser;
    std::string m_hoDump, m_tiDump, m_fzDump, m_fkDump;
};

// ---- record layouts ----------------------------------------------------------

TEST(TabRecords, TransferHOEntryConvertsDigitsToBytesAndKeepsFourCeilingCharacters)
{
    std::string text = HOTransfer("KATL", "072", 1, 12, 0, 'D', "UNLX");
    ASSERT_EQ(text.size(), 79u);
    text.back() = '\0';  // the parser turns the separator into a NUL
    HO_Transfer entry;
    std::memcpy(&entry, text.data(), sizeof entry);
    ASSERT_TRUE(HO_Temp::Accept(entry));
    HO_Temp rec;
    rec = entry;
    EXPECT_EQ(rec.ucIcon[0], 1);
    EXPECT_EQ(rec.ucIcon[1], 12);
    EXPECT_EQ(rec.ucIcon[2], 0);
    EXPECT_EQ(rec.cTendency, 'D');
    EXPECT_STREQ(rec.szCeiling, "UNLX");
    EXPECT_STREQ(rec.szAltimeter, "30.01 ");
}

TEST(TabRecords, MalformedTransferEntriesAreRefused)
{
    const std::string good = HOTransfer("KATL", "072", 1, 2, 3, 'S', "UNL");
    struct Case {
        const char* pszWhat;
        // Offset 25 is the first icon digit, after fields of 6, 6, 3, 6 and 4 characters. Offset
        // 78 is the separator, the last of the 79 bytes.
        size_t iAt;
        char c;
    } cases[] = {{"icon not digits", 25, 'x'}, {"icon above 255", 25, '9'}, {"no separator", 78, 'Z'}};
    for (const Case& c : cases) {
        std::string text = good;
        text[c.iAt] = c.c;
        // The marker '9' selects this row. Its icon becomes "300", three proper digits whose value
        // does not fit a byte, so the range is what refuses it.
        if (c.iAt == 25 && c.c == '9')
            text.replace(25, 3, "300");
        // As in the parser, the separator becomes a NUL before the entry is checked. In the third
        // row the last byte is 'Z' and stays, so Accept sees an entry that does not end in a NUL.
        if (text.back() == '|')
            text.back() = '\0';
        HO_Transfer entry;
        std::memcpy(&entry, text.data(), sizeof entry);
        EXPECT_FALSE(HO_Temp::Accept(entry)) << c.pszWhat;
    }
}

TEST(TabRecords, RawTextsKeepBlanksAndStopAtANul)
{
    HOFields fields;
    std::string raw = fields.Raw();
    // The explicit length 6 keeps the embedded NUL, at which a plain literal would end. Six bytes
    // replace six, so the later fields stay in place.
    raw.replace(0, 6, std::string("KA\0TL ", 6));
    HO_Raw ho;
    std::memcpy(&ho, raw.data(), sizeof ho);
    HO_Temp rec;
    rec = ho;
    EXPECT_STREQ(rec.szStationId, "KA");
    EXPECT_STREQ(rec.szCeiling, "UNL  ");
    std::ostringstream dump;
    // The dump starts with the framed length, 69 + 2, and prints icon and direction bytes as
    // numbers but the tendency as a character.
    dump << rec;
    EXPECT_EQ(dump.str(),
              "71, HO, KA, 261455, 072, OBS1  , OB2 , 0, 0, 0, 010, 3,    ,    ,    , 056, 050, 30.01 , "
              "29.95 , S, 10  , UNL  \n");
}

TEST(TabRecords, DumpsOfTheOtherFamilies)
{
    TI_Raw ti;
    const std::string tiRaw =
        TIRaw("KSAV", "15151616", 'H', {"0100A", "0700A", "1300P", "1900P", "0140A", "0740A", "1340P", "1940P"});
    std::memcpy(&ti, tiRaw.data(), sizeof ti);
    TI_Temp tiRec;
    tiRec = ti;
    std::ostringstream out;
    out << tiRec;
    EXPECT_EQ(out.str(),
              "87, TI, KSAV  , 261300, 1, 5, 1, 5, 1, 6, 1, 6, H, 0100A   , 0700A   , 1300P   , 1900P   , "
              "0140A   , 0740A   , 1340P   , 1940P   \n");

    FK_Raw fk;
    const std::string fkRaw = FKRaw("KJAX", 1, "Alpha", "Beta", "12", "Gamma", "Delta", "7");
    std::memcpy(&fk, fkRaw.data(), sizeof fk);
    FK_Temp fkRec;
    fkRec = fk;
    out.str("");
    out << fkRec;
    EXPECT_EQ(out.str(),
              "86, FK, KJAX  , 261500, K, 1, Alpha           , Beta            , 12 , Gamma           , "
              "Delta           , 7  \n");

    F5_Raw f5;
    const std::string f5Raw = ForecastRaw("KATL", 3, 7, 12, 0, 0, "045", "067");
    std::memcpy(&f5, f5Raw.data(), sizeof f5);
    // An F5 record can be assigned to an FE record because both share one layout; the type in the
    // dump comes from the target.
    FE_Temp feRec;
    feRec = f5;
    out.str("");
    out << feRec;
    EXPECT_EQ(out.str().substr(0, 50), "71, FE, KATL  , 261200, 3, 7, 0, 0, 12, 0, 0, 045,");
    EXPECT_NE(out.str().find(", 045,    , 067,    , 0, "), std::string::npos);
    EXPECT_EQ(out.str().substr(out.str().size() - 7), ", a, b\n");
}

// ---- the framed file -----------------------------------------------------------

TEST_F(TabularTest, ZeroRunsAndGarbageBetweenRecordsAreSkipped)
{
    HOFields atl;
    HOFields bos;
    bos.station = "KBOS";
    // The length byte 7 before "Q!" would cover five bytes of the record that follows. KBOS is
    // found all the same, so after an unknown type the reader does not skip ahead by the length.
    const std::string path = WriteTab(std::string(5, '\0') + Frame("HO", atl.Raw()) + std::string(3, '\0') +
                                      std::string("\x07Q!", 3) + Frame("HO", bos.Raw()));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_EQ(Location(), "1234567");
    // The parser keeps its place in the file between calls, so the same path yields the next
    // record. The result is 1 for an accepted record, 0 for one that was read but not used, and -1
    // at the end.
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->SelectText(), "SELECT ALL WHERE loc_???????_location_id = KBOS  ;");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
    EXPECT_EQ(Read(m_hoDump), "\n");  // one empty line when the file was opened
}

TEST_F(TabularTest, FramedRecordsOfTheWrongLengthAreRefusedAndReadingGoesOn)
{
    HOFields atl;
    const std::string raw = atl.Raw();
    // The length bytes agree with the bytes that follow, 40 for 2 + 38 and 73 for 2 + 71, but a
    // framed HO record must have 71. Refused records are still passed over, so the ones behind
    // them are found.
    const std::string shortRecord = std::string(1, static_cast<char>(40)) + "HO" + raw.substr(0, 38);
    const std::string longRecord = std::string(1, static_cast<char>(73)) + "HO" + raw + "xx";
    const std::string tinyLength = std::string(1, '\x01') + "SU";
    const std::string path = WriteTab(shortRecord + longRecord + tinyLength + Frame("AL", std::string(103, 'a')) +
                                      Frame("HO", raw.substr(0, 50)));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // short
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // long
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // length below the type's two bytes
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // AL: converted, nothing built
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // cut short by the end of the file
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
    EXPECT_EQ(m_parser->SelectText(), nullptr);
}

TEST_F(TabularTest, MissingFileAndNullSource)
{
    // A file that cannot be opened gives the same -1 as the end of a file, so the result alone
    // does not tell the two apart.
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(m_dir.File("none.tab").c_str())), -1);
}

TEST_F(TabularTest, ASeparatorInAStationIdentifierRefusesTheRecord)
{
    HOFields fields;
    // The station goes into the select command, where ';' ends the condition, so this one would
    // cut it short. The record is refused before a select command is built.
    fields.station = "K;*";
    const std::string path = WriteTab(Frame("HO", fields.Raw()));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
    EXPECT_EQ(m_parser->SelectText(), nullptr);
}

// ---- observations ----------------------------------------------------------------

struct HOCase {
    const char* pszWhat;
    void (*pfnSet)(HOFields&);
    std::vector<std::string> present;  // "field value" items expected in the list
    std::vector<std::string> absent;   // fields that must not be written
};

TEST_F(TabularTest, ObservationRows)
{
    // A row starts from the HOFields defaults, such as 72 degrees and a wind of 10 from NE. Two
    // outcomes are kept apart: a field written without a value is listed under present with a
    // trailing blank, and a field left out of the list stands under absent.
    const HOCase cases[] = {
        {"calm with gusts",
         [](HOFields& f) {
             f.wind = "000";
             f.gusts = "015";
         },
         {"wind_speed 0", "wind_direction ", "wind_calm_label CALM", "wind_gusts_speed 15",
          "wind_gusts_label Wind Gusts", "wind_gusts_sensor_label Wind Gusts:"},
         {}},
        {"gusts not above the wind",
         [](HOFields& f) {
             f.wind = "012";
             f.gusts = "010";
         },
         {"wind_speed 12", "wind_direction NE", "wind_calm_label ", "wind_gusts_speed 0"},
         {}},
        {"wind out of range",
         [](HOFields& f) { f.wind = "200"; },
         {"wind_calm_label "},
         {"wind_speed", "wind_direction"}},
        {"blank wind is no calm", [](HOFields& f) { f.wind = ""; }, {"wind_calm_label "}, {"wind_speed"}},
        {"variable", [](HOFields& f) { f.direction = 17; }, {"wind_direction VAR"}, {}},
        {"code 18", [](HOFields& f) { f.direction = 18; }, {"wind_direction "}, {}},
        {"code 0", [](HOFields& f) { f.direction = 0; }, {"wind_direction "}, {}},
        {"heat index",
         [](HOFields& f) {
             f.temperature = "085";
             f.heat = "095";
         },
         {"temperature 85", "index_temperature 95", "index_label 1", "index_sensor_label 1"},
         {}},
        {"wind chill",
         [](HOFields& f) {
             // The dew point is lowered too, as the default 50 would lie above a temperature of
             // 35, a case that has its own row further down.
             f.temperature = "035";
             f.chill = "028";
             f.dew = "020";
         },
         {"index_temperature 28", "index_label 2", "index_sensor_label 2"},
         {}},
        {"no index",
         [](HOFields& f) { f.temperature = "060"; },
         {"index_temperature ", "index_label ", "index_sensor_label "},
         {}},
        {"heat index not above the temperature",
         [](HOFields& f) {
             // Unlike the row before, where the index fields are written empty, a heat index of 95
             // at 99 degrees leaves the index temperature and label out.
             f.temperature = "099";
             f.heat = "095";
         },
         {},
         {"index_temperature", "index_label"}},
        {"altimeter stands in for the pressure",
         [](HOFields& f) {
             f.altimeter = "30.12";
             f.pressure = "";
         },
         {"altimeter_setting 30.12", "pressure 30.12"},
         {}},
        {"pressure out of range",
         [](HOFields& f) {
             // 25.00 is outside the accepted pressures, so the altimeter setting takes its place,
             // as it does for a missing pressure.
             f.altimeter = "30.12";
             f.pressure = "25.00";
         },
         {"pressure 30.12"},
         {}},
        {"pressure and tendency", [](HOFields& f) { f.tendency = 'D'; }, {"pressure 29.95", "3hr_pressure F"}, {}},
        {"rising", [](HOFields& f) { f.tendency = 'I'; }, {"3hr_pressure R"}, {}},
        {"unknown tendency", [](HOFields& f) { f.tendency = 'x'; }, {}, {"3hr_pressure"}},
        {"unlimited ceiling", [](HOFields& f) { f.ceiling = "UNL"; }, {"ceiling_distance Unlimited"}, {}},
        {"ceiling and visibility",
         [](HOFields& f) {
             f.ceiling = "12000";
             f.visibility = "0.25";
         },
         {"ceiling_distance 12000", "visibility_distance 0.25"},
         {}},
        {"no icon", [](HOFields&) {}, {}, {"weather_condition_icon", "weather_condition_text"}},
        {"icon",
         [](HOFields& f) {
             // One icon byte other than 0 is enough: 12, 0 and 3 are joined to 12_0_3. When all
             // three are 0, as in the defaults, neither icon field is written.
             f.icon[0] = 12;
             f.icon[2] = 3;
         },
         {"weather_condition_icon 12_0_3", "weather_condition_text 12_0_3"},
         {}},
        {"humidity with the dew point above the temperature",
         [](HOFields& f) { f.temperature = "040"; },
         {"dew_point_temperature 50"},
         {"humidity"}},
        {"humidity without a dew point", [](HOFields& f) { f.dew = "M"; }, {"humidity 56"}, {"dew_point"}},
        {"temperature out of range", [](HOFields& f) { f.temperature = "151"; }, {}, {"temperature"}},
    };
    for (const HOCase& c : cases) {
        HOFields fields;
        c.pfnSet(fields);
        const std::string path = WriteTab(Frame("HO", fields.Raw()), "case.tab");
        // A fresh parser reads the rewritten case.tab from its start and brings no lists over from
        // the row before.
        USTabParser parser;
        ASSERT_EQ(parser.Parse(vek::CommandLinePath(path.c_str())), 1) << c.pszWhat;
        const std::vector<std::string> items = Items(parser.UpdateText());
        for (const std::string& want : c.present) {
            bool bFound = false;
            // The whole item is compared, so "wind_direction " matches a direction written without
            // a value and nothing else.
            for (const std::string& item : items)
                bFound = bFound || item == "loc_???????_" + want;
            EXPECT_TRUE(bFound) << c.pszWhat << ": " << want << " in " << parser.UpdateText();
        }
        // Searching with rfind from position 0 tests for a prefix. It begins at loc_ and ends in a
        // blank, so "temperature" does not match index_temperature or dew_point_temperature.
        for (const std::string& field : c.absent)
            for (const std::string& item : items)
                EXPECT_NE(item.rfind("loc_???????_" + field + " ", 0), 0u) << c.pszWhat << ": " << item;
    }
}

TEST_F(TabularTest, ObservationListInOrder)
{
    HOFields fields;
    fields.icon[0] = 5;
    const std::string path = WriteTab(Frame("HO", fields.Raw()));
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_EQ(Location(), "1234567");
    // Whole numbers lose their leading zeros, "010" becoming 10, while 30.01 keeps its decimals.
    // The index rows are present without values because no index applies at 72 degrees.
    EXPECT_STREQ(m_parser->UpdateText(),
                 "loc_???????_weather_condition_icon 5_0_0; loc_???????_weather_condition_text 5_0_0; "
                 "loc_???????_temperature 72; loc_???????_wind_speed 10; loc_???????_wind_direction NE; "
                 "loc_???????_wind_calm_label ; loc_???????_wind_gusts_speed 0; "
                 "loc_???????_wind_gusts_label Wind Gusts; loc_???????_wind_gusts_sensor_label Wind Gusts:; "
                 "loc_???????_index_temperature ; loc_???????_index_label ; loc_???????_index_sensor_label ; "
                 "loc_???????_dew_point_temperature 50; loc_???????_humidity 56; "
                 "loc_???????_altimeter_setting 30.01; loc_???????_pressure 29.95; loc_???????_3hr_pressure S; "
                 "loc_???????_visibility_distance 10; loc_???????_ceiling_distance Unlimited; ");
}

TEST_F(TabularTest, WindDirectionNamesComeFromTheDatabase)
{
    Put("WindDirectionLangXlate:4", "NORDESTE");
    USTabParser parser;
    EXPECT_STREQ(USTabParser::WindDirectionName(4), "NORD");
    // Names are cut to four characters and shared by later parsers. ENE is therefore stored again
    // and a parser built to load it, or the shortened name could carry over into other tests.
    Put("WindDirectionLangXlate:4", "ENE");
    USTabParser restore;
    EXPECT_STREQ(USTabParser::WindDirectionName(4), "ENE");
}

TEST_F(TabularTest, DisplayHour)
{
    struct {
        int iMinute;
        int iOffsetMinutes;
    } cases[] = {{20, 40}, {49, 11}, {50, 60}, {59, 69}};
    for (const auto& c : cases) {
        // The base time is 18:00 UTC. Minutes 20 and 49 both lead to 19:00:17. From minute 50 the
        // expected offset is the minute plus 10, so 18:50:17 gives 19:50:17 and 18:59:17 gives
        // 20:08:17. The seconds are kept.
        g_now = 1800000000 + 10 * 3600 + c.iMinute * 60 + 17;  // hh:mm:17 UTC
        EXPECT_EQ(m_parser->HODisplayHour(), g_now + c.iOffsetMinutes * 60) << c.iMinute;
    }
}

// ---- raw database records ------------------------------------------------------------

TEST_F(TabularTest, RawObservationRecordUsesItsFirstEntry)
{
    const std::string first = HOTransfer("KATL", "072", 0, 0, 0, 'S', "UNL");
    const std::string second = HOTransfer("KBOS", "010", 0, 0, 0, 'S', "UNL");
    // Two 79-byte entries stand back to back in one record. Both are counted, but the select and
    // update texts come from the first, so KATL and 72 are expected and not KBOS and 10.
    Put("loc_1234567_raw_ho", first + second, 0, static_cast<uint32_t>(g_now + 600));
    EXPECT_EQ(m_parser->ParseRecord("loc_1234567_raw_ho"), 1);
    EXPECT_EQ(m_parser->EntryCount(), 2);
    EXPECT_EQ(m_parser->RawExpiration(), static_cast<uint32_t>(g_now + 600));
    EXPECT_EQ(Location(), "1234567");
    EXPECT_NE(std::string(m_parser->UpdateText()).find("loc_???????_temperature 72;"), std::string::npos);
}

TEST_F(TabularTest, RawRecordFailures)
{
    std::string bad = HOTransfer("KATL", "072", 0, 0, 0, 'S', "UNL");
    bad.replace(25, 3, "x01");
    Put("loc_1234567_raw_ho", bad);
    // The kind is taken from the end of the key, so a well-formed HO entry under raw_zz is
    // refused.
    Put("loc_1234567_raw_zz", HOTransfer("KATL", "072", 0, 0, 0, 'S', "UNL"));
    // An expiry one second before the pinned clock is enough. The result is then 0, not the -1 of
    // a missing or malformed record.
    Put("loc_1234567_raw_fe", ForecastTransfer("KATL", 3, 1, 0, 0, 0, "045", "067"), 0,
        static_cast<uint32_t>(g_now - 1));
    EXPECT_EQ(m_parser->ParseRecord("loc_1234567_raw_ho"), -1);  // malformed entry
    EXPECT_EQ(m_parser->ParseRecord("loc_1234567_raw_zz"), -1);  // no known kind
    // A missing record is reported with the database's system path, also
    // when the files lie under a root.
    setenv("VEK_ROOT", "/srv/unitroot", 1);
    EXPECT_EQ(m_parser->ParseRecord("loc_9999999_raw_ho"), -1);
    unsetenv("VEK_ROOT");
    // Reading the captured text ends the capture, so a new one is started at once; TearDown needs
    // one to be running.
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(printed.find("UsTabParser::ReadFromDif: Error while finding data for 'loc_9999999_raw_ho' in file "
                           "/zdn/dif/vek_dif. ECode: "),
              std::string::npos)
        << printed;
    EXPECT_EQ(m_parser->ParseRecord("loc_1234567_raw_fe"), 0);  // expired: no entries
    EXPECT_EQ(m_parser->EntryCount(), 0);
}

// ---- city and extended forecasts -------------------------------------------------------

TEST_F(TabularTest, CityForecastGroupFromARawRecord)
{
    // Two entries with successive weekdays, 3 and 4, fill days 0 and 1 in one call. The second has
    // a high of 999, out of range, and no icon, so day 01 gets neither row. City icons carry the
    // prefix f5_.
    Put("loc_1234567_raw_f5", ForecastTransfer("KATL", 3, 40, 12, 0, 0, "045", "067") +
                                  ForecastTransfer("KATL", 4, 41, 0, 0, 0, "050", "999"));
    EXPECT_EQ(m_parser->ParseRecord("loc_1234567_raw_f5"), 1);
    EXPECT_EQ(Location(), "1234567");
    EXPECT_STREQ(m_parser->UpdateText(),
                 "loc_???????_ex_day_0 3; loc_???????_ex_day_00_abbr 3; "
                 "loc_???????_day_00_weather_condition_icon f5_12_0_0; "
                 "loc_???????_day_00_weather_condition_text f5_12_0_0; loc_???????_day_00_temperature_low 45; "
                 "loc_???????_day_00_temperature_high 67; loc_???????_ex_day_1 4; loc_???????_ex_day_01_abbr 4; "
                 "loc_???????_day_01_temperature_low 50; ");
}

TEST_F(TabularTest, CityForecastWeekdaysAndTemperatureBounds)
{
    // The second record's weekday does not follow: nothing handed over; the
    // next one with the expected weekday completes the group.
    const std::string path = WriteTab(Frame("F5", ForecastRaw("KBOS", 6, 60, 0, 0, 1, "-99", "150")) +
                                      Frame("F5", ForecastRaw("KBOS", 2, 61, 0, 0, 0, "", "")) +
                                      Frame("F5", ForecastRaw("KBOS", 0, 62, 0, 0, 0, "151", "N/A")) +
                                      Frame("F5", ForecastRaw("KBOS", 1, 63, 0, 0, 0, "151", "")));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    // A result of 1 does not promise an update list: the first record of a group is accepted and
    // kept, and the list stays null until the group is complete.
    EXPECT_EQ(m_parser->UpdateText(), nullptr);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
    EXPECT_EQ(m_parser->UpdateText(), nullptr);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->UpdateText(),
                 "loc_???????_ex_day_0 6; loc_???????_ex_day_00_abbr 6; "
                 "loc_???????_day_00_weather_condition_icon f5_0_0_1; "
                 "loc_???????_day_00_weather_condition_text f5_0_0_1; loc_???????_day_00_temperature_low -99; "
                 "loc_???????_day_00_temperature_high 150; loc_???????_ex_day_1 0; loc_???????_ex_day_01_abbr 0; ");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);  // a third day is not taken
    EXPECT_EQ(Location(), "7654321");
}

TEST_F(TabularTest, CityForecastFirstLowIsWrittenEmpty)
{
    const std::string path = WriteTab(Frame("F5", ForecastRaw("KATL", 1, 80, 0, 0, 0, "", "")) +
                                      Frame("F5", ForecastRaw("KATL", 2, 81, 0, 0, 0, "", "")));
    m_parser->Parse(vek::CommandLinePath(path.c_str()));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    // A missing low is treated differently by day: day 00 gets the row without a value, day 01
    // gets no row. The high is left out for both.
    EXPECT_STREQ(m_parser->UpdateText(),
                 "loc_???????_ex_day_0 1; loc_???????_ex_day_00_abbr 1; "
                 "loc_???????_day_00_temperature_low ; "
                 "loc_???????_ex_day_1 2; loc_???????_ex_day_01_abbr 2; ");
}

TEST_F(TabularTest, ExtendedForecastHandsOverAfterThePeriodThree)
{
    // The high "72.5" is cut to "72." by its three-character field and read as 72, and " 42" is
    // read past its blank as 42. Period 4 lies beyond the group of periods 1 to 3, which fill days
    // 2 to 4, and gives 0.
    const std::string path = WriteTab(Frame("FE", ForecastRaw("KATL", 2, 1, 0, 0, 1, "040", "060")) +
                                      Frame("FE", ForecastRaw("KATL", 3, 2, 0, 0, 0, "041", "")) +
                                      Frame("FE", ForecastRaw("KATL", 4, 3, 7, 7, 7, " 42", "72.5")) +
                                      Frame("FE", ForecastRaw("KATL", 5, 4, 0, 0, 0, "043", "063")));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_EQ(m_parser->UpdateText(), nullptr);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->UpdateText(),
                 "loc_???????_ex_day_2 2; loc_???????_ex_day_02_abbr 2; "
                 "loc_???????_day_02_weather_condition_icon 0_0_1; loc_???????_day_02_weather_condition_text 0_0_1; "
                 "loc_???????_day_02_temperature_low 40; loc_???????_day_02_temperature_high 60; "
                 "loc_???????_ex_day_3 3; loc_???????_ex_day_03_abbr 3; loc_???????_day_03_temperature_low 41; "
                 "loc_???????_ex_day_4 4; loc_???????_ex_day_04_abbr 4; "
                 "loc_???????_day_04_weather_condition_icon 7_7_7; loc_???????_day_04_weather_condition_text 7_7_7; "
                 "loc_???????_day_04_temperature_low 42; loc_???????_day_04_temperature_high 72; ");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
}

// ---- tides --------------------------------------------------------------------------------

TEST_F(TabularTest, TideRowsFollowTheFirstTideKind)
{
    // The list holds the time stamp and then eight pairs of a time and its day, 17 items. With 'L'
    // the odd times are low tides and the even ones high tides, so T1 is low tide 1 and T2 high
    // tide 1.
    const std::vector<std::string> times = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "12345678"};
    const std::string path = WriteTab(Frame("TI", TIRaw("KATL", "ABCDEFGH", 'L', times)) +
                                      Frame("TI", TIRaw("KATL", "ABCDEFGH", 'X', times)));
    DumpData = 0;  // the tide dump is written all the same
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_EQ(Location(), "1234567");
    const std::vector<std::string> items = Items(m_parser->UpdateText());
    ASSERT_EQ(items.size(), 17u);
    EXPECT_EQ(items[0], "UPDATE loc_???????_ti_time_stamp=261300");
    EXPECT_EQ(items[1], "UPDATE loc_???????_raw_low_tide1_time=T1      ");
    EXPECT_EQ(items[2], "UPDATE loc_???????_ti_day1=A");
    EXPECT_EQ(items[3], "UPDATE loc_???????_raw_high_tide1_time=T2      ");
    EXPECT_EQ(items[4], "UPDATE loc_???????_ti_day2=B");
    EXPECT_EQ(items[15], "UPDATE loc_???????_raw_high_tide4_time=12345678");
    EXPECT_EQ(items[16], "UPDATE loc_???????_ti_day8=H");
    // 'X' is neither 'L' nor 'H', so the times are not assigned and the time stamp stands alone;
    // the record still counts as accepted.
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->UpdateText(), "UPDATE loc_???????_ti_time_stamp=261300; ");
    EXPECT_EQ(Read(m_tiDump).substr(0, 23), "87, TI, KATL  , 261300,");
}

TEST_F(TabularTest, HighFirstTideOrder)
{
    const std::string path =
        WriteTab(Frame("TI", TIRaw("KATL", "11112222", 'H', {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"})));
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    const std::vector<std::string> items = Items(m_parser->UpdateText());
    ASSERT_EQ(items.size(), 17u);
    // The low tide row still comes first in a pair and just its source changes: with 'H', low tide
    // 1 takes the second time and high tide 1 the first, and the last pair takes T8 and T7.
    EXPECT_EQ(items[1], "UPDATE loc_???????_raw_low_tide1_time=T2      ");
    EXPECT_EQ(items[3], "UPDATE loc_???????_raw_high_tide1_time=T1      ");
    EXPECT_EQ(items[13], "UPDATE loc_???????_raw_low_tide4_time=T8      ");
    EXPECT_EQ(items[15], "UPDATE loc_???????_raw_high_tide4_time=T7      ");
}

// ---- marine forecasts and paired-location index ------------------------------------------

TEST_F(TabularTest, MarineGroupOfTwoPeriods)
{
    Put("loc_0000000_ma_location_id", "KCHS", -1);
    // The HO record behind the two periods is read while the marine group is being collected. It
    // must be kept for the next call, or the observation would be lost.
    const std::string path =
        WriteTab(Frame("FZ", FZRaw("KCHS", 1, "SMALL CRAFT", 6, 9, "10", "15", "2", "4", 3)) +
                     Frame("FZ", FZRaw("KCHS", 2, "", 12, 10, "15", "20", "3", "5", 4)) + Frame("HO", HOFields().Raw()),
                 "marine.tab");
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->SelectText(), "SELECT ALL WHERE loc_0000000_ma_location_id = KCHS  ;");
    // The time stamp and caution are written once, from the first record; the other seven rows
    // repeat with _01 and _02. Commands here are divided by ';' without a blank after it, unlike
    // the tide list.
    EXPECT_STREQ(m_parser->UpdateText(),
                 "UPDATE loc_0000000_ma_time_stamp=261400;"
                 "UPDATE loc_0000000_mar_caution=SMALL CRAFT                     ;"
                 "UPDATE loc_0000000_ma_valid_interval_01=6;UPDATE loc_0000000_wind_direction_01=9;"
                 "UPDATE loc_0000000_wind_speed_min_01=10 ;UPDATE loc_0000000_wind_speed_max_01=15 ;"
                 "UPDATE loc_0000000_min_sea_height_01=2   ;UPDATE loc_0000000_max_sea_height_01=4   ;"
                 "UPDATE loc_0000000_sea_condition_01=3;"
                 "UPDATE loc_0000000_ma_valid_interval_02=12;UPDATE loc_0000000_wind_direction_02=10;"
                 "UPDATE loc_0000000_wind_speed_min_02=15 ;UPDATE loc_0000000_wind_speed_max_02=20 ;"
                 "UPDATE loc_0000000_min_sea_height_02=3   ;UPDATE loc_0000000_max_sea_height_02=5   ;"
                 "UPDATE loc_0000000_sea_condition_02=4;");
    EXPECT_EQ(Read(m_fzDump).substr(0, 30), "marine.tab: 79, FZ, KCHS  , 26");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);  // the HO record read ahead
    EXPECT_EQ(Location(), "1234567");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
}

TEST_F(TabularTest, MarineRecordsThatDoNotContinueTheGroupAreHandedBack)
{
    const std::string path = WriteTab(Frame("FZ", FZRaw("KCHS", 1, "A", 6, 9, "10", "15", "2", "4", 3)) +
                                      Frame("FZ", FZRaw("KCHS", 3, "B", 7, 9, "10", "15", "2", "4", 3)));
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    // One period gives nine commands: time stamp, caution and seven rows. Period 3 does not follow
    // period 1, so the first group closes after a single record.
    EXPECT_EQ(Items(m_parser->UpdateText(), ";").size(), 9u);
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);  // the handed-back record starts its own group
    const std::vector<std::string> items = Items(m_parser->UpdateText(), ";");
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[1], "UPDATE loc_0000000_mar_caution=B                               ");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);  // the end handed back
    // A later ingest reads normally.
    const std::string next = WriteTab(Frame("HO", HOFields().Raw()), "next.tab");
    USTabParser parser;
    EXPECT_EQ(parser.Parse(vek::CommandLinePath(next.c_str())), 1);
}

TEST_F(TabularTest, ARecordReadAheadDoesNotOutliveItsIngest)
{
    HOFields bos;
    bos.station = "KBOS";
    const std::string path =
        WriteTab(Frame("FZ", FZRaw("KCHS", 1, "A", 6, 9, "10", "15", "2", "4", 3)) + Frame("HO", bos.Raw()));
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);  // the ingest stops here, the HO record read ahead
    // This assignment constructs the new parser before it destroys the old one. Neither step may
    // let the KBOS record that was read ahead turn up in ParseRecord, which has to find the KATL
    // entry.
    m_parser = std::make_unique<USTabParser>();
    Put("loc_1234567_raw_ho", HOTransfer("KATL", "072", 0, 0, 0, 'S', "UNL"));
    ASSERT_EQ(m_parser->ParseRecord("loc_1234567_raw_ho"), 1);
    EXPECT_EQ(Location(), "1234567");
    m_parser = std::make_unique<USTabParser>();
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->SelectText(), "SELECT ALL WHERE loc_0000000_ma_location_id = KCHS  ;");
}

TEST_F(TabularTest, IndexPairsAndTheirRangeChecks)
{
    // Periods 4 and 5 follow each other and form a group, though it does not start at 1; period 9
    // opens the next. The accepted range depends on the row: 50 is written as psi_01, 51 is left
    // out as psi_02 and 99 is written as psi_03. The names of a pair are written even when its
    // value is not.
    const std::string path = WriteTab(Frame("FK", FKRaw("KJAX", 4, "Alpha", "Beta", "50", "Gamma", "Delta", "51")) +
                                      Frame("FK", FKRaw("KJAX", 5, "Eps", "Zeta", "99", "x", "y", "1")) +
                                      Frame("FK", FKRaw("KJAX", 9, "Eta", "Theta", "-1", "Iota", "Kappa", "0")));
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    EXPECT_STREQ(m_parser->UpdateText(),
                 "UPDATE loc_0000000_fk_time_stamp=261500;UPDATE loc_0000000_location_A=Alpha           ;"
                 "UPDATE loc_0000000_location_B=Beta            ;UPDATE loc_0000000_psi_01=50 ;"
                 "UPDATE loc_0000000_location_C=Gamma           ;UPDATE loc_0000000_location_D=Delta           ;"
                 "UPDATE loc_0000000_location_E=Eps             ;UPDATE loc_0000000_location_F=Zeta            ;"
                 "UPDATE loc_0000000_psi_03=99 ;");
    ASSERT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 1);
    // In the second group -1 is left out and 0 is written, so 0 is still a valid value.
    const std::string list = m_parser->UpdateText();
    EXPECT_EQ(list.find("psi_01"), std::string::npos);
    EXPECT_NE(list.find("UPDATE loc_0000000_psi_02=0  ;"), std::string::npos);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
}

TEST_F(TabularTest, ASeparatorInAMarineTextRefusesTheRecord)
{
    // The caution would go into a list divided by ';', where the text after its own ';' would read
    // as a separate command. The whole record is refused, not just the caution, so no update list
    // exists.
    const std::string path =
        WriteTab(Frame("FZ", FZRaw("KCHS", 1, "X;UPDATE c_nexo_id=1", 6, 9, "10", "15", "2", "4", 3)));
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
    EXPECT_EQ(m_parser->UpdateText(), nullptr);
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
}

}  // namespace
