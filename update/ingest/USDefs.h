// The catalogue of the narrative bulletins the ingest accepts: each message
// kind ties a bulletin heading (the data designator that opens a bulletin,
// such as "FPUS51") to a product code, a short type and a description; and
// the in-memory form of one compiled bulletin.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace USDefs {
namespace Narrative {

class MessageProperty {
public:
    // One message kind. The texts are constants that live as long as the
    // process; a kind never copies or frees them.
    struct Property {
        Property() = default;
        Property(int32_t iId, int32_t iType, const char* pszHeading, const char* pszCode, const char* pszDescription,
                 const char* pszShortType, const char* pszRegion)
            : m_iId(iId), m_iType(iType), m_pszHeading(pszHeading), m_pszCode(pszCode),
              m_pszDescription(pszDescription), m_pszShortType(pszShortType), m_pszRegion(pszRegion)
        {
        }

        // A blank kind: id and type -1, no texts.
        int32_t m_iId = -1;
        int32_t m_iType = -1;
        const char* m_pszHeading = nullptr;
        const char* m_pszCode = nullptr;
        const char* m_pszDescription = nullptr;
        const char* m_pszShortType = nullptr;
        const char* m_pszRegion = nullptr;
    };

    static constexpr int k_iKinds = 106;

    // Fills both maps from the process-wide table of the 106 kinds.
    MessageProperty();

    // The kind stored under the id; a blank kind is added for an unknown id.
    Property& operator[](int32_t iId);
    // The id of the kind whose heading is exactly the text; -1 for none. A
    // heading carried by several kinds gives the lowest id.
    int32_t FindPropertyId(const char* pszHeading) const;

private:
    std::map<int32_t, Property> m_PropertyById;
    std::map<std::string, int32_t> m_IdByHeading;
};

// One compiled bulletin: its kind, its text (not owned) and the issuing
// station and issue time read from its heading line.
class Message {
public:
    // Station and issue time hold at most this many characters.
    static constexpr size_t k_iWordSize = 9;

    Message() = default;
    explicit Message(const char* pszText) { SetText(pszText); }

    // Keeps the pointer unless it is null; 1.
    int SetText(const char* pszText);
    int32_t SetId(int32_t iId) { return m_iId = iId; }
    // Copy the text when it is not null and fits; a longer text leaves the
    // field as it was. Return the argument.
    const char* SetIssueStation(const char* pszStation);
    const char* SetIssueTime(const char* pszTime);
    time_t SetIssueTime(time_t lTime) { return m_lIssueTime = static_cast<int32_t>(lTime); }

    const char* GetText() const { return m_pszText; }
    int32_t GetId() const { return m_iId; }
    const char* GetIssueStation() const { return m_szIssueStation; }
    int32_t GetIssueTime() const { return m_lIssueTime; }

private:
    int32_t m_iId = -1;
    const char* m_pszText = nullptr;
    char m_szIssueStation[k_iWordSize + 1] = {};
    char m_szIssueTime[k_iWordSize + 1] = {};
    int32_t m_lIssueTime = 0;
};

}  // namespace Narrative
}  // namespace USDefs
