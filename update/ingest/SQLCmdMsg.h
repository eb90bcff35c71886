// The narrative command builders: each turns one compiled bulletin into
// record commands, one UGC segment at a time. A segment begins with a UGC
// line (the state, zone or county codes and ranges the following text is
// for, and an expiry day-hour-minute group). For each segment a builder
// leaves a select text that tests whether the segment addresses this unit
// (through the unit's own area-code records), the items to write into this
// unit's own records ("loc_0000000_" keys), the same items as an update
// list text, and the segment's expiry.
//
// The items are what a caller writes: their keys are the builders' own
// constants, and bulletin text only ever reaches them as values. The update
// list text shows the same items in the lists' usual form, with the
// bulletin text in double quotes and '"' and '\' inside it escaped by a
// backslash. The select text holds only codes made of upper-case letters
// and digits.
#pragma once

#include "foundation/db/DB_CTree.h"
#include "update/ingest/CapitalTable.h"
#include "update/ingest/PrsUtils.h"
#include "update/ingest/USDefs.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The name of the data file being read (held by the narrative parser
// constructed last); the builders' dump lines name it.
extern char** g_ppcDataFile;

namespace narrative {
// Appends the text to the narrative dump file (pNarExpFile); nothing
// without a name.
void AppendDump(const std::string& text);
// The last path component of the data file's name; empty without one.
std::string DataFileBaseName();
}  // namespace narrative

// One record a builder asks to write.
struct NarrativeItem {
    std::string strKey;
    std::string strValue;
};

class SQLCmdMsg : public PrsUtils {
public:
    using Message = USDefs::Narrative::Message;
    using MessageProperty = USDefs::Narrative::MessageProperty;

    // Lines are read into buffers of this size (1023 characters and a NUL).
    static constexpr int k_iLineSize = 1024;

    // The message, the kind table and the capitalisation table are not owned.
    SQLCmdMsg(Message* pMessage, MessageProperty* pMessageProperty, CapitalTable<DB_CTree>* pCapitals);
    virtual ~SQLCmdMsg();
    SQLCmdMsg(const SQLCmdMsg&) = delete;
    SQLCmdMsg& operator=(const SQLCmdMsg&) = delete;

    // Builds the next segment: the length of its update list, or 0 when no
    // further segment was found or its update could not be built.
    virtual int BuildSQL(const char* pszErrFile);
    // Stores the select text for a UGC line without its expiry; its length.
    virtual int BuildSelect(char* pszUGCLine);
    // Reads the segment's text from the cursor and stores the update list;
    // its length, or 0 when the text it needs is not there.
    virtual int BuildUpdate();
    // Takes the expiry group off the line: 1 when there was one, else 0
    // (and the expiry is 0).
    virtual int SaveExpTime(int32_t& rlExpTime, char* pszUGCLine);

    // 1 a UGC line, 2 a UGC line continued on the next line, 0 another line.
    // Trailing blanks are removed in place. A line with a four-digit code is
    // appended to the error file and is no UGC line.
    int UGCLine(char* pszLine, const char* pszErrFile);
    // The next code or range of a UGC line (a line restarts the reading,
    // null goes on): 1 a code, 2 a range from the code to the range end, 0
    // none left. The texts stay valid until the next call.
    int GetUGC(const char* pszLine, const char*& rpszCode, const char*& rpszRangeEnd);
    // One line ended by CR (an LF after it is passed too) into the buffer; a
    // longer line is cut to the buffer and its rest passed over. Its length,
    // 0 for a size below 1, -1 when no complete line is left (the cursor
    // then stays).
    static int GetLine(const char** ppszCursor, char* pszLine, int iSize);
    // Appends one line to the narrative dump file; 1.
    int DumpUGCList(const char* pszList);

    const char* SelectText() const { return m_pszSelect; }
    const char* UpdateText() const { return m_pszUpdate; }
    int32_t ExpTime() const { return m_lExpTime; }
    // The records of the segment built last; empty when the last BuildSQL
    // gave 0.
    const std::vector<NarrativeItem>& Items() const { return m_items; }

protected:
    // Update lists: "key value; " items with the text item last, or
    // "UPDATE key=value" items separated by "; ".
    class UpdateList {
    public:
        explicit UpdateList(bool bUpdateForm) : m_bUpdateForm(bUpdateForm) {}
        void Add(const std::string& key, const std::string& value);
        // The text item, quoted, which ends the list.
        void AddText(const std::string& key, const std::string& text);
        std::string Text() const { return m_text.str(); }
        const std::vector<NarrativeItem>& Items() const { return m_items; }

    private:
        void _Key(const std::string& key);
        bool m_bUpdateForm;
        std::ostringstream m_text;
        std::vector<NarrativeItem> m_items;
    };

    // Stores the list as the segment's update list and items; its length.
    int _Store(const UpdateList& list);
    // Ends the list with the text in sentence case under the key and stores it.
    int Capitalize(const std::string& text, const std::string& key, UpdateList& update);
    // The forecast families' list: station (key 0), issue time (1), expiry,
    // code of the kind (2) and the text in sentence case, which runs from
    // the line that begins with pszHead to the "$$" line.
    int _ForecastUpdate(const char* pszHead, const std::map<int32_t, const char*>& keys, int32_t iExpiryKey,
                        int32_t iTextKey);
    // Lines from the cursor: the first that begins with pszHead starts the
    // text, which runs up to the line that begins with "$$" (the cursor is
    // left behind it). False when the message ends first.
    bool _ForecastText(const char* pszHead, std::string& text);
    // "SELECT ALL WHERE " and one condition per code or range of the line,
    // joined by " OR ", and ";". The forecast families name one key for
    // every code; the area families give the map whose county, zone and
    // state keys (0, 1, 2) follow the code's third character, a code of
    // another kind adding no condition.
    int _BuildSelect(const char* pszUGCLine, const char* pszForecastKey,
                     const std::map<int32_t, const char*>* pAreaKeys);
    const char* _Code() const;
    std::string _IssueTime() const;
    std::string _ExpTime() const { return std::to_string(m_lExpTime); }

    std::map<int32_t, const char*> m_map36f;
    std::map<int32_t, const char*> m_mapNOW;
    std::map<int32_t, const char*> m_mapWN;
    std::map<int32_t, const char*> m_mapAD;
    std::map<int32_t, const char*> m_mapWT;
    Message* m_pMessage;
    MessageProperty* m_pMessageProperty;
    const char* m_pszCursor;
    int32_t m_lExpTime = 0;
    char* m_pszSelect = nullptr;
    char* m_pszUpdate = nullptr;
    CapitalTable<DB_CTree>* m_pCapitals;
    std::vector<NarrativeItem> m_items;

private:
    // Where the UGC reader stands in the line it reads.
    struct UGCReader {
        std::string line;
        size_t iAt = 0;
        char szPrefix[4] = {};
        char szCode[7] = {};
        char szRangeEnd[7] = {};
    };
    UGCReader m_ugc;
};

// Zone forecasts (code "ZFP"): one segment per "$$"-ended block; the text
// begins at the first line that begins with "."; the expiry is two hours
// after the UGC line's.
class SQLCmdMsg_36f : public SQLCmdMsg {
public:
    using SQLCmdMsg::SQLCmdMsg;
    int BuildSelect(char* pszUGCLine) override;
    int BuildUpdate() override;
    int SaveExpTime(int32_t& rlExpTime, char* pszUGCLine) override;
};

// Short-term forecasts (code "NOW"): as zone forecasts, the text beginning
// at ".NOW...".
class SQLCmdMsg_NOW : public SQLCmdMsg {
public:
    using SQLCmdMsg::SQLCmdMsg;
    int BuildSelect(char* pszUGCLine) override;
    int BuildUpdate() override;
};

// Warnings: the text from the line that begins with "THE NATIONAL" or
// "NATIONAL" to the end of the message, one segment.
class SQLCmdMsg_WN : public SQLCmdMsg {
public:
    using SQLCmdMsg::SQLCmdMsg;
    int BuildSelect(char* pszUGCLine) override;
    int BuildUpdate() override;
};

// Advisories and statements: every line after the UGC line, one segment.
class SQLCmdMsg_AD : public SQLCmdMsg {
public:
    using SQLCmdMsg::SQLCmdMsg;
    int BuildSelect(char* pszUGCLine) override;
    int BuildUpdate() override;
};

// Watches: the watch's name from its "AREAL OUTLINE FOR" line in a fixed
// sentence.
class SQLCmdMsg_WT : public SQLCmdMsg {
public:
    // Longest watch name kept (a longer one is cut).
    static constexpr size_t k_iMaxWatchName = 1023;

    using SQLCmdMsg::SQLCmdMsg;
    ~SQLCmdMsg_WT() override;
    int BuildSQL(const char* pszErrFile) override;
    int BuildSelect(char* pszUGCLine) override;
    int BuildUpdate() override;
    // 0 when the pattern's words are found in the line (the watch name is
    // then taken from the words after them), 1 when not.
    int StringIn(const char* pszLine, const char* pszPattern);

    const char* WatchName() const { return m_pszWatchName; }

private:
    char* m_pszWatchName = nullptr;
};
