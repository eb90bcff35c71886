// The narrative parser: reads a data file of framed "NW" records, each one
// part of a National Weather Service text bulletin, joins the parts of a
// bulletin into its message text, recognises the bulletin by its heading
// and runs the command builder of its kind one UGC segment at a time.
//
// A caller calls Parse with the data file's name again and again: a
// positive result means that the current builder holds one segment (its
// select text, its items and its expiry), 0 that the current message is
// finished or was skipped, -1 that no further message can be read.
// ApplySegment writes a segment that addresses this unit. Header and UGC
// lines go to the narrative dump file (usNAR.txt) while DumpData is set,
// malformed UGC lines to the data file's name followed by ".err".
#pragma once

#include "foundation/core/PlainFiles.h"
#include "foundation/db/DifDatabase.h"
#include "update/ingest/CapitalTable.h"
#include "update/ingest/SQLCmdMsg.h"
#include "update/ingest/USDefs.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

class Select;

// The bytes of one NW record after its type letters.
struct NW_Raw {
    unsigned char bytes[257];
};

// One unpacked record part.
struct NW_Rec {
    int32_t iMessage;
    int32_t iPart;
    char szText[112];  // zero-filled behind a shorter text
    int32_t iLast;     // 1 on the last part of a message
    int32_t iLength;   // bytes of szText in use
};

// The record in its dump form: frame length, "NW", message, part, quoted text, flag.
std::ostream& operator<<(std::ostream& out, const NW_Rec& rec);

class USNarParser {
public:
    using Message = USDefs::Narrative::Message;
    using MessageProperty = USDefs::Narrative::MessageProperty;

    // Results of ApplySegment.
    static constexpr int k_iSegmentWritten = 1;
    static constexpr int k_iSegmentNotForUs = 0;
    static constexpr int k_iSegmentWriteFailed = -1;

    // Builds the kind table and opens (or creates) the word database
    // "../database/caps/capitals" relative to the working folder.
    USNarParser();
    ~USNarParser();
    USNarParser(const USNarParser&) = delete;
    USNarParser& operator=(const USNarParser&) = delete;

    // -1 for a file that cannot be opened, else BuildSQLCommand.
    int Parse(const vek::DiskPath& dataFile);
    // 1 (re)opened, 0 the same file is open and readable, -1 open failed.
    // Once the file is used up, the same name reads it again from its start.
    int SetFile(const vek::DiskPath& dataFile);
    // > 0 a segment was built, 0 the message is finished or was skipped, -1
    // no message could be compiled.
    int BuildSQLCommand();
    // Reads records until a message is complete; the message-complete flag.
    int CompileMessage();
    // The next NW record's payload (from the message number on) into the
    // buffer: its length, -1 at the end of the data, -2 when longer than the
    // capacity, -3 when the data ends inside it.
    int EQLREC(unsigned char* pBuffer, int iCapacity);
    // Unpacks a payload of at least 4 bytes; a text above 112 bytes is cut. 1.
    int ProcessRecord(NW_Rec& rec, const unsigned char* pRaw, int iLength);
    // Appends the record's text to the message being compiled; the
    // message-complete flag.
    int AppendRecord(std::ostringstream& text, const NW_Rec& rec);
    // Recognises the heading line (the first non-empty line or one of the
    // two after it): the kind id found, -1 when the words looked up were no
    // heading, 0 for no text or no word to look up.
    int CheckMessage(Message* pMessage);
    // A new builder of the class the message's kind calls for, or null.
    SQLCmdMsg* BuildSQLCmdMsg(Message* pMessage, MessageProperty& properties, CapitalTable<DB_CTree>* pCapitals);
    static int GetLine(const char** ppszCursor, char* pszLine, int iSize)
    {
        return SQLCmdMsg::GetLine(ppszCursor, pszLine, iSize);
    }
    // Appends the header line to the narrative dump file; 1.
    int DumpHeader(const char* pszHeader);

    // Runs the current segment's select text and, when it addresses this
    // unit, writes the segment's items into the table with the segment's
    // expiry (none when it has no valid one); a value longer than a record
    // holds is cut. Only the builders' own keys are written.
    int ApplySegment(Select& selector, DifTable<DB_CTree>* pTable) const;

    // The builder of the current message (null before the first).
    const SQLCmdMsg* Builder() const { return m_pSQLCmdMsg.get(); }
    const Message* LastMessage() const { return m_pMessage.get(); }
    const char* ErrFile() const { return m_pszErrFile; }

private:
    std::unique_ptr<SQLCmdMsg> m_pSQLCmdMsg;
    char* m_pszDataFile = nullptr;
    char* m_pszErrFile = nullptr;
    std::string m_strMsgText;
    std::unique_ptr<Message> m_pMessage;
    MessageProperty m_MessageProperty;
    vek::FdInStream m_ifsData;
    int m_iMsgReady = 0;
    std::unique_ptr<CapitalTable<DB_CTree>> m_pCapitals;
};
