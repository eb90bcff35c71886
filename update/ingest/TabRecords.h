// The tabular weather records in their three forms: the raw record of a
// tabular file's payload (binary, fixed widths, no terminators), the transfer
// record of a raw database record's entries (all ASCII, byte fields as three
// digits) and the working record the builders read (every text NUL-terminated).
//
// The records come from the outside feed. A conversion reads exactly the
// record's width and never writes past a working field; a transfer entry
// whose byte fields are not three digits of 0 to 255, or which does not end
// in its separator, is refused. A record whose texts hold the update lists'
// item separator ';' is refused too, so a field can never add an item.
#pragma once

#include <cstddef>
#include <ostream>

// The parser's record kinds.
enum TabKind {
    k_iKindRefused = -2,  // a framed record of a known type whose length or fields are malformed
    k_iKindEnd = -1,
    k_iKindHO = 0,
    k_iKindAL = 1,
    k_iKindF5 = 3,
    k_iKindSU = 4,
    k_iKindTI = 5,
    k_iKindFE = 6,
    k_iKindFZ = 7,
    k_iKindFK = 8,
};

// The kind of a two-letter record type, or k_iKindEnd for an unknown one.
int TabKindOf(char c1, char c2);
// The raw payload size of a kind (the length byte is 2 more); 0 for none.
size_t TabRawSize(int iKind);

// ---- HO, hourly observation ------------------------------------------------

struct HO_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char szTemperature[3];
    char szObsText1[6];
    char szObsText2[4];
    unsigned char ucIcon[3];
    char szWindSpeed[3];
    unsigned char ucWindDirection;
    char szWindGusts[3];
    char szHeatIndex[3];
    char szWindChill[3];
    char szHumidity[3];
    char szDewPoint[3];
    char szAltimeter[6];
    char szPressure[6];
    char cTendency;
    char szVisibility[4];
    char szCeiling[5];
};
static_assert(sizeof(HO_Raw) == 69, "HO raw record is 69 bytes");

struct HO_Transfer {
    char szStationId[6];
    char szTimeStamp[6];
    char szTemperature[3];
    char szObsText1[6];
    char szObsText2[4];
    char szIcon[3][3];
    char szWindSpeed[3];
    char szWindDirection[3];
    char szWindGusts[3];
    char szHeatIndex[3];
    char szWindChill[3];
    char szHumidity[3];
    char szDewPoint[3];
    char szAltimeter[6];
    char szPressure[6];
    char szTendency[3];
    char szVisibility[4];
    char szCeiling[5];  // its last character is the entry's separator
};
static_assert(sizeof(HO_Transfer) == 79, "HO transfer entry is 79 characters");

struct HO_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char szTemperature[4];
    char szObsText1[7];
    char szObsText2[5];
    unsigned char ucIcon[3];
    char szWindSpeed[4];
    unsigned char ucWindDirection;
    char szWindGusts[4];
    char szHeatIndex[4];
    char szWindChill[4];
    char szHumidity[4];
    char szDewPoint[4];
    char szAltimeter[7];
    char szPressure[7];
    char cTendency;
    char szVisibility[5];
    char szCeiling[6];

    HO_Temp& operator=(const HO_Raw& raw);
    // The entry must have passed Accept.
    HO_Temp& operator=(const HO_Transfer& entry);
    static bool Accept(const HO_Transfer& entry);
    bool Accept() const;
};

// ---- F5 city forecast and FE extended forecast (one layout) ---------------

struct F5_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char szWeekDay[1];
    unsigned char ucPeriod;
    unsigned char ucFcValue1;
    unsigned char ucFcValue2;
    unsigned char ucIconCode[3];
    char szTemp[4][3];
    unsigned char ucFcValue3;
    char szFcText1[3][3];
    unsigned char ucFcValue4;
    char szFcText2[5][3];
    char szFcText3[5];
    char szFcText4[5];
    char cFcFlag1;
    char cFcFlag2;
};
static_assert(sizeof(F5_Raw) == 69, "F5 raw record is 69 bytes");

struct F5_Transfer {
    char szStationId[6];
    char szTimeStamp[6];
    char szWeekDay[1];
    char szPeriod[3];
    char szFcValue1[3];
    char szFcValue2[3];
    char szIconCode[3][3];
    char szTemp[4][3];
    char szFcValue3[3];
    char szFcText1[3][3];
    char szFcValue4[3];
    char szFcText2[5][3];
    char szFcText3[5];
    char szFcText4[5];
    char cFcFlag1;
    char cFcFlag2;  // the entry's separator
};
static_assert(sizeof(F5_Transfer) == 85, "F5 transfer entry is 85 characters");

struct F5_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char szWeekDay[2];
    unsigned char ucPeriod;
    unsigned char ucFcValue1;
    unsigned char ucFcValue2;
    unsigned char ucIconCode[3];
    char szTemp[4][4];
    unsigned char ucFcValue3;
    char szFcText1[3][4];
    unsigned char ucFcValue4;
    char szFcText2[5][4];
    char szFcText3[6];
    char szFcText4[6];
    char cFcFlag1;
    char cFcFlag2;

    F5_Temp& operator=(const F5_Raw& raw);
    F5_Temp& operator=(const F5_Transfer& entry);
    static bool Accept(const F5_Transfer& entry);
    bool Accept() const;
};

struct FE_Raw : F5_Raw {};
struct FE_Transfer : F5_Transfer {};
struct FE_Temp : F5_Temp {
    using F5_Temp::operator=;
};

// ---- SU ---------------------------------------------------------------------

struct SU_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char szSuText1[7];
    char szSuText2[7];
};
static_assert(sizeof(SU_Raw) == 26, "SU raw record is 26 bytes");

struct SU_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char szSuText1[8];
    char szSuText2[8];

    SU_Temp& operator=(const SU_Raw& raw);
};

// ---- FZ marine forecast -----------------------------------------------------

struct FZ_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char cFzKind;
    unsigned char ucPeriod;
    char szCaution[32];
    unsigned char ucValidInterval;
    unsigned char ucFzValue1;
    unsigned char ucWindDirection;
    char szWindSpeed[3][3];
    unsigned char ucFzValue2;
    char szFzText1[2][3];
    char szSeaHeightMin[4];
    char szSeaHeightMax[4];
    unsigned char ucSeaCondition;
    unsigned char cFzFlag1;
    char cFzFlag2;
    char cFzFlag3;
};
static_assert(sizeof(FZ_Raw) == 77, "FZ raw record is 77 bytes");

struct FZ_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char cFzKind;
    unsigned char ucPeriod;
    char szCaution[33];
    unsigned char ucValidInterval;
    unsigned char ucFzValue1;
    unsigned char ucWindDirection;
    char szWindSpeed[3][4];
    unsigned char ucFzValue2;
    char szFzText1[2][4];
    char szSeaHeightMin[5];
    char szSeaHeightMax[5];
    unsigned char ucSeaCondition;
    unsigned char cFzFlag1;
    char cFzFlag2;
    char cFzFlag3;

    FZ_Temp& operator=(const FZ_Raw& raw);
    bool Accept() const;
};

// ---- FK paired-location index -----------------------------------------------

struct FK_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char cFkKind;
    unsigned char ucPeriod;
    char szLocationA[16];
    char szLocationB[16];
    char szIndexAB[3];
    char szLocationC[16];
    char szLocationD[16];
    char szIndexCD[3];
};
static_assert(sizeof(FK_Raw) == 84, "FK raw record is 84 bytes");

struct FK_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char cFkKind;
    unsigned char ucPeriod;
    char szLocationA[17];
    char szLocationB[17];
    char szIndexAB[4];
    char szLocationC[17];
    char szLocationD[17];
    char szIndexCD[4];

    FK_Temp& operator=(const FK_Raw& raw);
    bool Accept() const;
};

// ---- AL -----------------------------------------------------------------------

struct AL_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char cAlChar1;
    char cAlChar2;
    char szAlText1[8][8];
    char szAlText2[4][4];
    char cAlChar3;
    char szAlText3[6];
    char cAlChar4;
    char cAlChar5;
};
static_assert(sizeof(AL_Raw) == 103, "AL raw record is 103 bytes");

struct AL_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char cAlChar1;
    char cAlChar2;
    char szAlText1[8][9];
    char szAlText2[4][5];
    char cAlChar3;
    char szAlText3[7];
    char cAlChar4;
    char cAlChar5;

    AL_Temp& operator=(const AL_Raw& raw);
};

// ---- TI tides -----------------------------------------------------------------

struct TI_Raw {
    char szStationId[6];
    char szTimeStamp[6];
    char cTideDay[8];
    char cFirstTide;
    char szTideTime[8][8];
};
static_assert(sizeof(TI_Raw) == 85, "TI raw record is 85 bytes");

struct TI_Temp {
    char szStationId[7];
    char szTimeStamp[7];
    char cTideDay[8];
    char cFirstTide;
    char szTideTime[8][9];

    TI_Temp& operator=(const TI_Raw& raw);
    bool Accept() const;
};

// One-line dumps: the length byte, the type and the fields, ", " between.
std::ostream& operator<<(std::ostream& out, const HO_Temp& rec);
std::ostream& DumpForecast(std::ostream& out, const F5_Temp& rec, const char* pszType);
std::ostream& operator<<(std::ostream& out, const F5_Temp& rec);
std::ostream& operator<<(std::ostream& out, const FE_Temp& rec);
std::ostream& operator<<(std::ostream& out, const SU_Temp& rec);
std::ostream& operator<<(std::ostream& out, const FZ_Temp& rec);
std::ostream& operator<<(std::ostream& out, const FK_Temp& rec);
std::ostream& operator<<(std::ostream& out, const AL_Temp& rec);
std::ostream& operator<<(std::ostream& out, const TI_Temp& rec);
