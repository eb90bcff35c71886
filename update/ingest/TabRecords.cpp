/*
 * Turns table records of eight two-letter types into cleared _Temp structs with terminated texts,
 * and prints them. TabKindOf finds the kind and TabRawSize the size of its raw layout; an
 * assignment from a raw struct or from a text entry then fills the _Temp struct. An entry must
 * pass the Accept that takes it before it is assigned, because the assignment does not check the
 * digits again. The Accept without arguments looks at the filled struct and refuses a ';' in the
 * texts it searches. Each operator<< writes one line through DumpLine.
 */
#include "update/ingest/TabRecords.h"

#include "platform/tables/CommandTable.h"

#include <cstring>

namespace {

// Copies at most iWidth characters, stopping at a NUL; the target (of at
// least iWidth + 1 characters, cleared) stays terminated.
template <size_t N>
void CopyText(char (&target)[N], const char* pszSource, size_t iWidth)
{
    static_assert(N >= 1, "a text field has room for its terminator");
    // The source need not be terminated: strnlen looks at no more than the field's width, and N -
    // 1 caps it so the NUL has room. For a width of 3, "72" with a NUL gives "72", and "101"
    // running straight into the next field gives "101".
    const size_t iLength = strnlen(pszSource, iWidth < N - 1 ? iWidth : N - 1);
    std::memcpy(target, pszSource, iLength);
    target[iLength] = '\0';
}

// Three decimal digits of 000 to 255; -1 otherwise. The last character of an
// entry's last field is its separator, already turned into a NUL.
int ByteField(const char* pszDigits)
{
    // The first wrong character ends the loop, so a short string is not read past its NUL. "045"
    // gives 45; "256" and " 45" give -1.
    int iValue = 0;
    for (int i = 0; i < 3; ++i) {
        if (pszDigits[i] < '0' || pszDigits[i] > '9')
            return -1;
        iValue = iValue * 10 + (pszDigits[i] - '0');
    }
    return iValue <= 255 ? iValue : -1;
}

// The text must be terminated, which CopyText ensures for the _Temp strings; a plain character
// array needs memchr instead, as in TI_Temp::Accept.
bool HasSeparator(const char* pszText) { return std::strchr(pszText, ';') != nullptr; }

template <typename... Texts>
bool AnySeparator(const Texts*... pszTexts)
{
    // The fold stops at the first text with a ';'. It takes strings only, so single characters and
    // bytes cannot be passed.
    return (HasSeparator(pszTexts) || ...);
}

// A field of a dump line: the text, a number for a byte, the character itself.
class DumpLine {
public:
    // Length and type go out at once and each later field brings its own leading ", ", so calls
    // must follow the wanted field order and End must close the line. The stream is only referred
    // to and has to outlive the object.
    DumpLine(std::ostream& out, int iLength, const char* pszType) : m_out(out) { m_out << iLength << ", " << pszType; }
    DumpLine& Text(const char* pszText)
    {
        m_out << ", " << pszText;
        return *this;
    }
    DumpLine& Byte(unsigned char uc)
    {
        // Without the cast the stream would write the byte as a character: 65 would come out as
        // "A".
        m_out << ", " << static_cast<unsigned>(uc);
        return *this;
    }
    DumpLine& Char(char c)
    {
        m_out << ", " << c;
        return *this;
    }
    std::ostream& End() { return m_out << '\n'; }

private:
    std::ostream& m_out;
};

}  // namespace

int TabKindOf(char c1, char c2)
{
    static constexpr vek::Command<TabKind> k_aTypes[] = {{k_iKindHO, "HO"}, {k_iKindF5, "F5"}, {k_iKindFE, "FE"},
                                                         {k_iKindFK, "FK"}, {k_iKindFZ, "FZ"}, {k_iKindSU, "SU"},
                                                         {k_iKindAL, "AL"}, {k_iKindTI, "TI"}};
    // The lookup works on strings, hence the added NUL. A new type needs an entry above and a case
    // in TabRawSize.
    const char szType[] = {c1, c2, '\0'};
    return vek::CommandId(k_aTypes, szType, k_iKindEnd);
}

size_t TabRawSize(int iKind)
{
    switch (iKind) {
    case k_iKindHO: return sizeof(HO_Raw);
    case k_iKindF5:
    case k_iKindFE: return sizeof(F5_Raw);
    case k_iKindSU: return sizeof(SU_Raw);
    case k_iKindFZ: return sizeof(FZ_Raw);
    case k_iKindFK: return sizeof(FK_Raw);
    case k_iKindAL: return sizeof(AL_Raw);
    case k_iKindTI: return sizeof(TI_Raw);
    default: return 0;
    }
}

// ---- HO ------------------------------------------------------------------------

HO_Temp& HO_Temp::operator=(const HO_Raw& raw)
{
    // Clears the whole struct, so shorter texts leave nothing of an earlier record behind them.
    // This works only while the struct has plain members; a std::string or a virtual method would
    // be destroyed by it. The other assignments below rely on the same.
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    CopyText(szTemperature, raw.szTemperature, 3);
    CopyText(szObsText1, raw.szObsText1, 6);
    CopyText(szObsText2, raw.szObsText2, 4);
    // Icons are bytes, not text: a 0 is a value here and must not stop the copy, as it would in
    // CopyText.
    std::memcpy(ucIcon, raw.ucIcon, 3);
    CopyText(szWindSpeed, raw.szWindSpeed, 3);
    ucWindDirection = raw.ucWindDirection;
    CopyText(szWindGusts, raw.szWindGusts, 3);
    CopyText(szHeatIndex, raw.szHeatIndex, 3);
    CopyText(szWindChill, raw.szWindChill, 3);
    CopyText(szHumidity, raw.szHumidity, 3);
    CopyText(szDewPoint, raw.szDewPoint, 3);
    CopyText(szAltimeter, raw.szAltimeter, 6);
    CopyText(szPressure, raw.szPressure, 6);
    cTendency = raw.cTendency;
    CopyText(szVisibility, raw.szVisibility, 4);
    CopyText(szCeiling, raw.szCeiling, 5);
    return *this;
}

bool HO_Temp::Accept(const HO_Transfer& entry)
{
    // Everything the assignment converts with ByteField is tested here: three icons, wind
    // direction and tendency. A byte field added there must be added here.
    for (const auto& icon : entry.szIcon)
        if (ByteField(icon) < 0)
            return false;
    // The last field ends with the entry's separator, already a NUL, so szCeiling holds at most
    // four characters; any other character at index 4 means the entry does not end where the
    // layout says.
    return ByteField(entry.szWindDirection) >= 0 && ByteField(entry.szTendency) >= 0 && entry.szCeiling[4] == '\0';
}

HO_Temp& HO_Temp::operator=(const HO_Transfer& entry)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, entry.szStationId, 6);
    CopyText(szTimeStamp, entry.szTimeStamp, 6);
    CopyText(szTemperature, entry.szTemperature, 3);
    CopyText(szObsText1, entry.szObsText1, 6);
    CopyText(szObsText2, entry.szObsText2, 4);
    // Three digits become one byte, "045" the value 45. Without the Accept above, a bad field's -1
    // would be stored as 255.
    for (int i = 0; i < 3; ++i)
        ucIcon[i] = static_cast<unsigned char>(ByteField(entry.szIcon[i]));
    CopyText(szWindSpeed, entry.szWindSpeed, 3);
    ucWindDirection = static_cast<unsigned char>(ByteField(entry.szWindDirection));
    CopyText(szWindGusts, entry.szWindGusts, 3);
    CopyText(szHeatIndex, entry.szHeatIndex, 3);
    CopyText(szWindChill, entry.szWindChill, 3);
    CopyText(szHumidity, entry.szHumidity, 3);
    CopyText(szDewPoint, entry.szDewPoint, 3);
    CopyText(szAltimeter, entry.szAltimeter, 6);
    CopyText(szPressure, entry.szPressure, 6);
    // The character arrives as its decimal code: "043" becomes '+', which the dump then writes as
    // a character.
    cTendency = static_cast<char>(ByteField(entry.szTendency));
    CopyText(szVisibility, entry.szVisibility, 4);
    CopyText(szCeiling, entry.szCeiling, 5);
    return *this;
}

// Needs a filled struct, since the search runs to the NUL that the assignment set. Here and in
// F5_Temp only the station id is searched.
bool HO_Temp::Accept() const { return !AnySeparator(szStationId); }

std::ostream& operator<<(std::ostream& out, const HO_Temp& r)
{
    // Icons and wind direction are written as numbers, the tendency as a character. The temporary
    // lives to the end of the statement, so the chain may refer to it.
    return DumpLine(out, 71, "HO")
        .Text(r.szStationId)
        .Text(r.szTimeStamp)
        .Text(r.szTemperature)
        .Text(r.szObsText1)
        .Text(r.szObsText2)
        .Byte(r.ucIcon[0])
        .Byte(r.ucIcon[1])
        .Byte(r.ucIcon[2])
        .Text(r.szWindSpeed)
        .Byte(r.ucWindDirection)
        .Text(r.szWindGusts)
        .Text(r.szHeatIndex)
        .Text(r.szWindChill)
        .Text(r.szHumidity)
        .Text(r.szDewPoint)
        .Text(r.szAltimeter)
        .Text(r.szPressure)
        .Char(r.cTendency)
        .Text(r.szVisibility)
        .Text(r.szCeiling)
        .End();
}

// ---- F5 / FE -------------------------------------------------------------------

F5_Temp& F5_Temp::operator=(const F5_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    CopyText(szWeekDay, raw.szWeekDay, 1);
    ucPeriod = raw.ucPeriod;
    ucFcValue1 = raw.ucFcValue1;
    ucFcValue2 = raw.ucFcValue2;
    std::memcpy(ucIconCode, raw.ucIconCode, 3);
    for (int i = 0; i < 4; ++i)
        CopyText(szTemp[i], raw.szTemp[i], 3);
    ucFcValue3 = raw.ucFcValue3;
    for (int i = 0; i < 3; ++i)
        CopyText(szFcText1[i], raw.szFcText1[i], 3);
    ucFcValue4 = raw.ucFcValue4;
    for (int i = 0; i < 5; ++i)
        CopyText(szFcText2[i], raw.szFcText2[i], 3);
    CopyText(szFcText3, raw.szFcText3, 5);
    CopyText(szFcText4, raw.szFcText4, 5);
    cFcFlag1 = raw.cFcFlag1;
    cFcFlag2 = raw.cFcFlag2;
    return *this;
}

bool F5_Temp::Accept(const F5_Transfer& entry)
{
    const char* const ppszBytes[] = {entry.szPeriod,      entry.szFcValue1,    entry.szFcValue2, entry.szIconCode[0],
                                     entry.szIconCode[1], entry.szIconCode[2], entry.szFcValue3, entry.szFcValue4};
    // One bad field refuses the whole entry, so after a true answer the assignment meets no -1. A
    // period of "1 5" gives false.
    for (const char* pszByte : ppszBytes)
        if (ByteField(pszByte) < 0)
            return false;
    // The last field is a single character, and its place is taken by the separator turned into a
    // NUL; anything else there shows an entry that does not end in step with the layout.
    return entry.cFcFlag2 == '\0';
}

F5_Temp& F5_Temp::operator=(const F5_Transfer& entry)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, entry.szStationId, 6);
    CopyText(szTimeStamp, entry.szTimeStamp, 6);
    CopyText(szWeekDay, entry.szWeekDay, 1);
    ucPeriod = static_cast<unsigned char>(ByteField(entry.szPeriod));
    ucFcValue1 = static_cast<unsigned char>(ByteField(entry.szFcValue1));
    ucFcValue2 = static_cast<unsigned char>(ByteField(entry.szFcValue2));
    for (int i = 0; i < 3; ++i)
        ucIconCode[i] = static_cast<unsigned char>(ByteField(entry.szIconCode[i]));
    for (int i = 0; i < 4; ++i)
        CopyText(szTemp[i], entry.szTemp[i], 3);
    ucFcValue3 = static_cast<unsigned char>(ByteField(entry.szFcValue3));
    for (int i = 0; i < 3; ++i)
        CopyText(szFcText1[i], entry.szFcText1[i], 3);
    ucFcValue4 = static_cast<unsigned char>(ByteField(entry.szFcValue4));
    for (int i = 0; i < 5; ++i)
        CopyText(szFcText2[i], entry.szFcText2[i], 3);
    CopyText(szFcText3, entry.szFcText3, 5);
    CopyText(szFcText4, entry.szFcText4, 5);
    cFcFlag1 = entry.cFcFlag1;
    cFcFlag2 = entry.cFcFlag2;
    return *this;
}

bool F5_Temp::Accept() const { return !AnySeparator(szStationId); }

std::ostream& DumpForecast(std::ostream& out, const F5_Temp& r, const char* pszType)
{
    // The object has a name here because the loops add fields to it over several statements. Rows
    // go out in array order between the bytes around them, which keeps the line in the order of
    // the assignments.
    DumpLine line(out, 71, pszType);
    line.Text(r.szStationId).Text(r.szTimeStamp).Text(r.szWeekDay);
    line.Byte(r.ucPeriod).Byte(r.ucFcValue1).Byte(r.ucFcValue2);
    line.Byte(r.ucIconCode[0]).Byte(r.ucIconCode[1]).Byte(r.ucIconCode[2]);
    for (const auto& temp : r.szTemp)
        line.Text(temp);
    line.Byte(r.ucFcValue3);
    for (const auto& text : r.szFcText1)
        line.Text(text);
    line.Byte(r.ucFcValue4);
    for (const auto& text : r.szFcText2)
        line.Text(text);
    return line.Text(r.szFcText3).Text(r.szFcText4).Char(r.cFcFlag1).Char(r.cFcFlag2).End();
}

std::ostream& operator<<(std::ostream& out, const F5_Temp& r) { return DumpForecast(out, r, "F5"); }
std::ostream& operator<<(std::ostream& out, const FE_Temp& r) { return DumpForecast(out, r, "FE"); }

// ---- SU ------------------------------------------------------------------------

SU_Temp& SU_Temp::operator=(const SU_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    CopyText(szSuText1, raw.szSuText1, 7);
    CopyText(szSuText2, raw.szSuText2, 7);
    return *this;
}

std::ostream& operator<<(std::ostream& out, const SU_Temp& r)
{
    return DumpLine(out, 28, "SU").Text(r.szStationId).Text(r.szTimeStamp).Text(r.szSuText1).Text(r.szSuText2).End();
}

// ---- FZ ------------------------------------------------------------------------

FZ_Temp& FZ_Temp::operator=(const FZ_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    cFzKind = raw.cFzKind;
    ucPeriod = raw.ucPeriod;
    CopyText(szCaution, raw.szCaution, 32);
    ucValidInterval = raw.ucValidInterval;
    ucFzValue1 = raw.ucFzValue1;
    ucWindDirection = raw.ucWindDirection;
    for (int i = 0; i < 3; ++i)
        CopyText(szWindSpeed[i], raw.szWindSpeed[i], 3);
    ucFzValue2 = raw.ucFzValue2;
    for (int i = 0; i < 2; ++i)
        CopyText(szFzText1[i], raw.szFzText1[i], 3);
    CopyText(szSeaHeightMin, raw.szSeaHeightMin, 4);
    CopyText(szSeaHeightMax, raw.szSeaHeightMax, 4);
    ucSeaCondition = raw.ucSeaCondition;
    cFzFlag1 = raw.cFzFlag1;
    cFzFlag2 = raw.cFzFlag2;
    cFzFlag3 = raw.cFzFlag3;
    return *this;
}

bool FZ_Temp::Accept() const
{
    return !AnySeparator(szStationId, szTimeStamp, szCaution, szWindSpeed[0], szWindSpeed[1], szSeaHeightMin,
                         szSeaHeightMax);
}

std::ostream& operator<<(std::ostream& out, const FZ_Temp& r)
{
    DumpLine line(out, 79, "FZ");
    line.Text(r.szStationId).Text(r.szTimeStamp).Char(r.cFzKind).Byte(r.ucPeriod).Text(r.szCaution);
    line.Byte(r.ucValidInterval).Byte(r.ucFzValue1).Byte(r.ucWindDirection);
    for (const auto& speed : r.szWindSpeed)
        line.Text(speed);
    line.Byte(r.ucFzValue2);
    for (const auto& text : r.szFzText1)
        line.Text(text);
    // cFzFlag1 is written as a number, the two flags after it as characters.
    return line.Text(r.szSeaHeightMin)
        .Text(r.szSeaHeightMax)
        .Byte(r.ucSeaCondition)
        .Byte(r.cFzFlag1)
        .Char(r.cFzFlag2)
        .Char(r.cFzFlag3)
        .End();
}

// ---- FK ------------------------------------------------------------------------

FK_Temp& FK_Temp::operator=(const FK_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    cFkKind = raw.cFkKind;
    ucPeriod = raw.ucPeriod;
    CopyText(szLocationA, raw.szLocationA, 16);
    CopyText(szLocationB, raw.szLocationB, 16);
    CopyText(szIndexAB, raw.szIndexAB, 3);
    CopyText(szLocationC, raw.szLocationC, 16);
    CopyText(szLocationD, raw.szLocationD, 16);
    CopyText(szIndexCD, raw.szIndexCD, 3);
    return *this;
}

bool FK_Temp::Accept() const
{
    // Every string the assignment fills is searched; cFkKind and ucPeriod are no strings and are
    // left out.
    return !AnySeparator(szStationId, szTimeStamp, szLocationA, szLocationB, szIndexAB, szLocationC, szLocationD,
                         szIndexCD);
}

std::ostream& operator<<(std::ostream& out, const FK_Temp& r)
{
    return DumpLine(out, 86, "FK")
        .Text(r.szStationId)
        .Text(r.szTimeStamp)
        .Char(r.cFkKind)
        .Byte(r.ucPeriod)
        .Text(r.szLocationA)
        .Text(r.szLocationB)
        .Text(r.szIndexAB)
        .Text(r.szLocationC)
        .Text(r.szLocationD)
        .Text(r.szIndexCD)
        .End();
}

// ---- AL ------------------------------------------------------------------------

AL_Temp& AL_Temp::operator=(const AL_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    cAlChar1 = raw.cAlChar1;
    cAlChar2 = raw.cAlChar2;
    // Eight texts of 8 characters, then four of 4. These loop counts must match the arrays by
    // hand, while the dump takes its counts from the arrays themselves.
    for (int i = 0; i < 8; ++i)
        CopyText(szAlText1[i], raw.szAlText1[i], 8);
    for (int i = 0; i < 4; ++i)
        CopyText(szAlText2[i], raw.szAlText2[i], 4);
    cAlChar3 = raw.cAlChar3;
    CopyText(szAlText3, raw.szAlText3, 6);
    cAlChar4 = raw.cAlChar4;
    cAlChar5 = raw.cAlChar5;
    return *this;
}

std::ostream& operator<<(std::ostream& out, const AL_Temp& r)
{
    DumpLine line(out, 105, "AL");
    line.Text(r.szStationId).Text(r.szTimeStamp).Char(r.cAlChar1).Char(r.cAlChar2);
    for (const auto& text : r.szAlText1)
        line.Text(text);
    for (const auto& text : r.szAlText2)
        line.Text(text);
    return line.Char(r.cAlChar3).Text(r.szAlText3).Char(r.cAlChar4).Char(r.cAlChar5).End();
}

// ---- TI ------------------------------------------------------------------------

TI_Temp& TI_Temp::operator=(const TI_Raw& raw)
{
    std::memset(this, 0, sizeof *this);
    CopyText(szStationId, raw.szStationId, 6);
    CopyText(szTimeStamp, raw.szTimeStamp, 6);
    // Eight separate characters with no NUL added behind them, so they are copied as a block and
    // must not be treated as a string.
    std::memcpy(cTideDay, raw.cTideDay, 8);
    cFirstTide = raw.cFirstTide;
    for (int i = 0; i < 8; ++i)
        CopyText(szTideTime[i], raw.szTideTime[i], 8);
    return *this;
}

bool TI_Temp::Accept() const
{
    // memchr looks at the whole array, where strchr would stop at a zero entry or run past an
    // array without one.
    if (AnySeparator(szStationId, szTimeStamp) || std::memchr(cTideDay, ';', sizeof cTideDay) != nullptr)
        return false;
    for (const auto& time : szTideTime)
        if (HasSeparator(time))
            return false;
    return true;
}

std::ostream& operator<<(std::ostream& out, const TI_Temp& r)
{
    DumpLine line(out, 87, "TI");
    line.Text(r.szStationId).Text(r.szTimeStamp);
    // Written one by one because the array is no string; all days come before cFirstTide and the
    // times.
    for (char cDay : r.cTideDay)
        line.Char(cDay);
    line.Char(r.cFirstTide);
    for (const auto& time : r.szTideTime)
        line.Text(time);
    return line.End();
}
