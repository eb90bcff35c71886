// The tabular ingest driver of the update daemon: takes the parameter of an
// HO, FE or F5 command (a tabular record file "*.tab" or the key of a raw
// tabular record), lets the tabular parser build one record at a time, finds
// the reporting station's location with the select-command interpreter and
// writes the record's update list into the record database with the
// location code put into its keys.
//
// Records are written through g_pDifTable, which the daemon opens before it
// builds the driver.
//
// The driver also carries a post path: with posting switched on (PostData
// nonzero or DumpData zero, never after Initialize) the constructor reads
// the configuration item "USINGEST" for the host and port to send to, and
// PostData sends one QUAVData record there as a packet. The update daemon
// never posts.
#pragma once

#include "foundation/app/VEKAppClass.h"
#include "foundation/net/DataSocket.h"
#include "foundation/select/Select.h"

#include <cstdint>
#include <memory>

class QUAVData;
class USTabParser;

class USIngest : public VEKAppClass {
public:
    // Results of an ingest besides the parser's positive "not found" values.
    static constexpr int k_iIngestDone = 0;
    // A raw record that could not be parsed, or an update list that could
    // not be applied.
    static constexpr int k_iIngestFailed = -1;
    // The tabular file could not be opened: nothing was read.
    static constexpr int k_iIngestNoFile = -2;
    // Every record was handled but some record writes failed.
    static constexpr int k_iIngestWritesFailed = -3;

    // Keys and values longer than the record's fields are refused.
    static constexpr size_t k_iMaxKey = 63;
    static constexpr size_t k_iMaxValue = 2047;

    // With posting switched on, reads the configuration item "USINGEST";
    // without it the process ends with status 1.
    USIngest();
    ~USIngest() override;

    // Ingests the parameter of a command and reports on the console; the
    // result of IngestTabular.
    int DoIngester(const char* pszParameter);
    // pszName matching "*.tab" is the file pszDirectory + "/" + pszName
    // (taken under VEK_ROOT); any other name is the key of a raw record.
    // Host and port are those of the post path, which this unit does not
    // use: they are only checked when posting is switched on.
    int IngestTabular(const char* pszHost, const char* pszPort, const char* pszDirectory, const char* pszName);
    // Writes every item of an update list as a record: "key value;" items
    // and "UPDATE key=value;" items. A value that begins with a double quote
    // runs to the closing quote (a backslash takes the next character
    // literally) and is stored without the quotes, so a ';' inside it is
    // text. With iReplace nonzero the '?' of each key take the location
    // code. 0, or -1 for a null list or a code too short for a key.
    int SplitStrings(int iReplace, const char* pszList, const char* pszCode);
    // Replaces each '?' of the key in turn by the next character of the
    // code. 0, or -1 for a null argument or a code with too few characters.
    static int ReplaceWildCard(char* pszKey, const char* pszCode);
    // The interactive menu: prints it and reads one number from the input.
    int GetChoice();
    // Sends the record as one packet to host and port (a port number or a
    // service name) over a TCP connection, which stays open for the next
    // record unless the send failed. The packet layer's send result, or -1
    // for a null host or port or a connection that could not be made.
    int PostData(const char* pszHost, const char* pszPort, QUAVData& record);

    // The post path's host and port; null unless the configuration gave them.
    const char* SendHost() const { return m_pszSendHost.get(); }
    const char* SendPort() const { return m_pszSendPort.get(); }

    // Record writes that failed since the last ingest began.
    int FailedWrites() const { return m_iFailedWrites; }

private:
    // Looks up the station of the parser's current record and writes its
    // update list; -1 when the list could not be applied.
    int _Apply(const USTabParser& parser);
    void _Write(const char* pszKey, const char* pszValue);

    // Reads the post path's host and port from the configuration item.
    void _ReadSendConfiguration();

    ClientSocket m_sendSocket;
    std::unique_ptr<char[]> m_pszSendHost;
    std::unique_ptr<char[]> m_pszSendPort;
    uint32_t m_ulExpiration = 0;
    std::unique_ptr<Select> m_pSelector;
    int m_iFailedWrites = 0;
};
