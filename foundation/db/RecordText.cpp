/*
 * Turns records into text lines and back, around the three commas that part key, type, segment and
 * value. ParseLine cuts or converts whatever it is given, so a loader that wants nothing altered
 * asks FieldOutOfRange about the same line; both split it through SplitLine and so agree on the
 * fields. The expiry time is not in the record line: FormatExpiry and ParseExpiry carry it in a
 * comment.
 */
#include "foundation/db/RecordText.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace record_text {

namespace {

constexpr char k_szExpires[] = "# expires ";

std::string Field(const char* pszText, size_t size) { return std::string(pszText, strnlen(pszText, size)); }

// The four fields of a record line, uncut: the key without its quotes, the
// type and segment as written, the value without its opening quote and one
// closing quote at the very end.
struct LineFields {
    std::string key;
    std::string type;
    std::string segment;
    std::string value;
};

bool SplitLine(const std::string& line, LineFields& fields)
{
    if (line.empty() || line[0] == '#')
        return false;
    const size_t comma1 = line.find(',');
    // A missing comma is passed on as npos, so testing comma3 alone covers all three.
    const size_t comma2 = comma1 == std::string::npos ? comma1 : line.find(',', comma1 + 1);
    const size_t comma3 = comma2 == std::string::npos ? comma2 : line.find(',', comma2 + 1);
    if (comma3 == std::string::npos)
        return false;
    fields.key.clear();
    for (size_t i = 0; i < comma1; ++i) {
        if (line[i] != '"')
            fields.key.push_back(line[i]);
    }
    fields.type = line.substr(comma1 + 1, comma2 - comma1 - 1);
    fields.segment = line.substr(comma2 + 1, comma3 - comma2 - 1);
    // The opening quote after the third comma is skipped, one closing quote
    // at the very end is dropped; commas inside belong to the value.
    fields.value = comma3 + 2 <= line.size() ? line.substr(comma3 + 2) : std::string();
    if (!fields.value.empty() && fields.value.back() == '"')
        fields.value.pop_back();
    return true;
}

// Never fails: text without a leading number gives 0, and 70000 wraps to 4464 (70000 - 65536),
// which is why FieldOutOfRange tests the field with ShortFits.
int16_t ParseShort(const std::string& field) { return static_cast<int16_t>(std::strtol(field.c_str(), nullptr, 10)); }

bool ShortFits(const std::string& field)
{
    long long lValue = 0;
    return ParseNumber(field.c_str(), INT16_MIN, INT16_MAX, lValue);
}

}  // namespace

bool ReadLine(std::FILE* pFile, std::string& line, size_t maxLength)
{
    line.clear();
    int c = std::getc(pFile);
    if (c == EOF)
        return false;
    // The loop runs on to the newline past maxLength, so the next call starts at a new line rather
    // than in this one's tail.
    for (; c != EOF && c != '\n'; c = std::getc(pFile)) {
        if (line.size() < maxLength)
            line.push_back(static_cast<char>(c));
    }
    return !std::ferror(pFile);
}

bool ParseNumber(const char* pszText, long long lMin, long long lMax, long long& lValue)
{
    char* pszEnd = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so it is cleared
    // first. lValue is written even when the answer is false.
    errno = 0;
    lValue = std::strtoll(pszText, &pszEnd, 10);
    return pszEnd != pszText && *pszEnd == '\0' && errno == 0 && lValue >= lMin && lValue <= lMax;
}

bool ParseLine(const std::string& line, DIF& record)
{
    LineFields fields;
    if (!SplitLine(line, fields))
        return false;
    // Zeroing first ends both texts: at most 63 and 2047 bytes are copied into 64 and 2048.
    std::memset(&record, 0, sizeof record);
    fields.key.resize(std::min(fields.key.size(), k_MaxKey));
    std::memcpy(record.szProductID, fields.key.data(), fields.key.size());
    record.iDataType = ParseShort(fields.type);
    record.iSegment = ParseShort(fields.segment);
    fields.value.resize(std::min(fields.value.size(), k_MaxValue));
    std::memcpy(record.szData, fields.value.data(), fields.value.size());
    record.ulExpirationDate = 0;
    return true;
}

const char* FieldOutOfRange(const std::string& line)
{
    LineFields fields;
    // k_MaxLine comes to 2129, so a reader must keep at least 2130 characters of a line for this
    // test to see an overlong one.
    if (line.size() > k_MaxLine)
        return "is longer than a record line";
    if (!SplitLine(line, fields))
        return nullptr;
    if (fields.key.size() > k_MaxKey)
        return "has a key longer than a record's";
    if (!ShortFits(fields.type))
        return "has a type that is no number from -32768 to 32767";
    if (!ShortFits(fields.segment))
        return "has a segment that is no number from -32768 to 32767";
    if (fields.value.size() > k_MaxValue)
        return "has a value longer than a record's";
    return nullptr;
}

std::string FormatLine(const DIF& record)
{
    return "\"" + Field(record.szProductID, sizeof record.szProductID) + "\"," + std::to_string(record.iDataType) +
           "," + std::to_string(record.iSegment) + ",\"" + Field(record.szData, sizeof record.szData) + "\"";
}

bool LineHolds(const DIF& record)
{
    const std::string key = Field(record.szProductID, sizeof record.szProductID);
    const std::string value = Field(record.szData, sizeof record.szData);
    // A comma in the key would shift the fields and a quote would be dropped by SplitLine; in the
    // value both survive, as only its outer quotes are taken off.
    return !key.empty() && key.find_first_of("\",\n") == std::string::npos && value.find('\n') == std::string::npos;
}

std::string FormatExpiry(uint32_t ulExpires) { return k_szExpires + std::to_string(ulExpires); }

bool ParseExpiry(const std::string& line, uint32_t& ulExpires)
{
    const size_t prefix = sizeof k_szExpires - 1;
    // Digits only: strtoull would also take blanks or a sign, and "-1" would come back as a huge
    // number.
    if (line.compare(0, prefix, k_szExpires) != 0 || line.size() == prefix ||
        line.find_first_not_of("0123456789", prefix) != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(line.c_str() + prefix, nullptr, 10);
    if (errno == ERANGE || value > UINT32_MAX)
        return false;
    ulExpires = static_cast<uint32_t>(value);
    return true;
}

}  // namespace record_text
