// The stored record types of the foundation and how they are kept on disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Describes the indexes of a record file beyond the first one.
struct KeyListStruct {
    int iNumberOfKeys;
};

// Every DIF record file has the key index and one value index (N.idx2).
extern KeyListStruct g_IndexKeyListDetails;

// The record of the record database.
struct DIF {
    char szProductID[64];
    int16_t iDataType;  // negative: an interest-list item, its value indexed too
    int16_t iSegment;
    char szData[2048];          // "#key" makes the record an alias of record "key"
    uint32_t ulExpirationDate;  // seconds since the epoch; 0 = never
};
static_assert(sizeof(DIF) == 2120, "DIF is 2120 bytes on disk");

using cfg_type_t = uint8_t;
inline constexpr cfg_type_t k_ucCfgSender = 1;
using Mode_t = int32_t;
using Prot_t = int32_t;

// One connection setting of a configuration item.
struct PORT {
    char szHost[60];
    char szPort[60];
    Mode_t Mode;
    Prot_t Protocol;
};
static_assert(sizeof(PORT) == 128, "PORT is 128 bytes on disk");

struct vekc_cfg_t {
    PORT Receiver;
};
struct usingest_cfg_t {
    PORT Sender;
};
struct laingest_cfg_t {
    PORT Sender;
};
struct euringest_cfg_t {
    PORT Sender;
};
struct ukingest_cfg_t {
    PORT Sender;
};
struct prodpost_cfg_t {
    PORT Receiver;
    PORT Sender;
};
struct hostrqst_cfg_t {
    PORT Receiver;
    PORT Sender;
};
struct queue_cfg_t {
    PORT Receiver;
    PORT Sender;
};
struct commprog_cfg_t {
    PORT Receiver;
    PORT SenderTCP;
    PORT SenderUDP;
    PORT SenderSLP;
    PORT GPI;
};
struct deframer_cfg_t {
    PORT ReceiverTCP;
    PORT ReceiverUDP;
    PORT ReceiverSLP;
    PORT ReceiverSYNC;
    PORT Sender;
};
struct ymr_cfg_t {
    PORT Receiver;
    PORT Sender;
};

// A configuration item of the table "vekcfg", keyed by application name.
struct GCFG {
    char szAppName[40];
    cfg_type_t ucType;
    unsigned char ucPadding[3];
    union {
        vekc_cfg_t VEKC;
        usingest_cfg_t USINGEST;
        laingest_cfg_t LAINGEST;
        euringest_cfg_t EURINGEST;
        ukingest_cfg_t UKINGEST;
        prodpost_cfg_t PRODPOST;
        hostrqst_cfg_t HOSTRQST;
        queue_cfg_t QUEUE;
        commprog_cfg_t COMMPROG;
        deframer_cfg_t DEFRAMER;
        ymr_cfg_t YMR;
        PORT Blocks[5];
    };
};
static_assert(sizeof(GCFG) == 684, "GCFG is 684 bytes on disk");

// An entry of an event-log table.
struct ERR {
    char szErrorID[100];
    char szData[250];
};
static_assert(sizeof(ERR) == 350, "ERR is 350 bytes on disk");

// How a record type is stored: its raw bytes with big-endian integers. The
// primary template serves records made only of texts and bytes; a record
// type with integer fields specializes it.
template <typename T>
struct RecordTraits {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain structures");
    static void Encode(const T& record, unsigned char* pStored) { std::memcpy(pStored, &record, sizeof(T)); }
    static void Decode(const unsigned char* pStored, T& record) { std::memcpy(&record, pStored, sizeof(T)); }
};

// Offsets of the DIF fields in a stored record (the database layer reads them).
inline constexpr int k_iDifDataTypeOffset = 64;
inline constexpr int k_iDifDataOffset = 68;
inline constexpr int k_iDifExpirationOffset = 2116;

template <>
struct RecordTraits<DIF> {
    static void Encode(const DIF& record, unsigned char* pStored);
    static void Decode(const unsigned char* pStored, DIF& record);
};

template <>
struct RecordTraits<GCFG> {
    static void Encode(const GCFG& record, unsigned char* pStored);
    static void Decode(const unsigned char* pStored, GCFG& record);
};
