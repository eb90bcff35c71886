// The ingest driver's update-list splitter and key wildcards against a
// temporary record database. Whole ingests of files and raw records run in
// the update daemon's end-to-end tests.
#include "update/ingest/USIngest.h"

#include "foundation/db/DifDatabase.h"
#include "foundation/db/tests/DbTestSupport.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/Packet.h"
#include "update/ingest/IngestStartup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;

// Runs the ingest driver over a record database created anew for each test in a temporary folder,
// then compares stored records, return codes and captured output. One fixture builds the driver up
// front for list splitting, key filling, dump files, source lookup and the menu. The other leaves
// construction to its tests, because the constructor acts on the global switches PostData and
// DumpData and on a stored configuration item. Both change the working folder and lend their table
// to g_pDifTable, so teardown has to undo both.
class IngestDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver's application frame writes its files into the working folder.
        ASSERT_NE(getcwd(m_szHome, sizeof m_szHome), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        // Started before the table and the driver exist, so their start-up output is held back
        // too. Only one capture can run at a time, and TearDown ends this one.
        testing::internal::CaptureStdout();
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        // The global only borrows the table. m_pDifs stays the owner, so the global must be
        // cleared before the table is freed.
        g_pDifTable = m_pDifs.get();
        Initialize();
        m_pIngest = std::make_unique<USIngest>();
    }
    void TearDown() override
    {
        // The driver goes first, while the table it works on is still there; the global is cleared
        // next so that it never dangles.
        m_pIngest.reset();
        g_pDifTable = nullptr;
        m_pDifs.reset();
        // This call needs a running capture: a test that ends the capture itself has to start
        // another. The text is shown only when the test failed.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        // m_dir is destroyed after TearDown, so the process must have left that folder by then.
        ASSERT_EQ(chdir(m_szHome), 0);
    }
    // Every record of the database: key to value.
    std::map<std::string, std::string> Records()
    {
        std::map<std::string, std::string> records;
        DIF dif;
        // A record that cannot be read is left out, and a comparison then shows it as missing. The
        // map sorts by key, so the walk order of the database does not matter.
        for (int iResult = m_pDifs->First(); iResult == k_iDbOk; iResult = m_pDifs->Next()) {
            if (m_pDifs->ReadRec(&dif) == k_iDbOk)
                records[dif.szProductID] = dif.szData;
        }
        return records;
    }

    char m_szHome[4096] = {};
    // Members are destroyed in reverse order, so the folder outlives the table and the table
    // outlives the driver even when TearDown stops early.
    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
    std::unique_ptr<USIngest> m_pIngest;
};

TEST_F(IngestDriverTest, UpdateListsOfBothFormsBecomeRecords)
{
    struct Case {
        const char* pszList;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"loc_???????_humidity 56; loc_???????_pressure 30.01; ",
         {{"loc_1234567_humidity", "56"}, {"loc_1234567_pressure", "30.01"}}},
        // No final ';', an empty value, a key without '?'.
        {"loc_???????_wind_calm_label ; loc_0000000_fk_time_stamp 261500",
         {{"loc_1234567_wind_calm_label", ""}, {"loc_0000000_fk_time_stamp", "261500"}}},
        // The UPDATE form names its record before the first '='.
        {"UPDATE loc_???????_ti_day1=M; UPDATE loc_0000000_mar_caution=a=b;",
         {{"loc_1234567_ti_day1", "M"}, {"loc_0000000_mar_caution", "a=b"}}},
        // A quoted value keeps its ';' as text: it can never start an item of its own.
        {"UPDATE loc_0000000_bulletin_text=\"Storm; c_nexo_id 999\";",
         {{"loc_0000000_bulletin_text", "Storm; c_nexo_id 999"}}},
        {"loc_0000000_bulletin_text \"say \\\"hi\\\"; c_nexo_id 999\"; ",
         {{"loc_0000000_bulletin_text", "say \"hi\"; c_nexo_id 999"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszList);
        // Records() returns a copy, so deleting during this loop does not disturb the iteration.
        // Each case has to start empty because the comparison covers the whole database.
        for (const auto& [key, value] : Records())
            ASSERT_EQ(m_pDifs->Delete(key.c_str()), k_iDbOk);
        EXPECT_EQ(m_pIngest->SplitStrings(1, c.pszList, "1234567"), 0);
        EXPECT_EQ(Records(), c.expected);
        EXPECT_EQ(m_pIngest->FailedWrites(), 0);
    }
    // A null list is an error, whereas the empty list above is a success that writes nothing.
    EXPECT_EQ(m_pIngest->SplitStrings(1, nullptr, "1234567"), -1);
}

// The dump files lie in the working folder, which SAT and RAD leave in a
// clips folder: a link or FIFO planted at a dump file's name is replaced,
// and the unit's own file is appended to.
TEST_F(IngestDriverTest, DumpFilesAreTheUnitsOwn)
{
    const std::string victim = m_dir.File("private");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the links to it are made.
    std::ofstream(victim) << "private";
    ASSERT_EQ(link(victim.c_str(), pHOExpFile), 0);
    ASSERT_EQ(symlink(victim.c_str(), pNarExpFile), 0);
    ASSERT_EQ(mkfifo(pTIExpFile, 0600), 0);
    for (const char* pszFile : {pHOExpFile, pNarExpFile, pTIExpFile}) {
        // The first append has to replace the planted entry and the second has to extend the new
        // file; finding both lines proves the two steps.
        AppendDump(pszFile, "one\n");
        AppendDump(pszFile, "two\n");
        std::ifstream in(pszFile);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "one\ntwo\n")
            << pszFile;
    }
    // The unchanged text shows that neither the hard link nor the symbolic link was written
    // through.
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "private");
}

TEST_F(IngestDriverTest, KeysThatCannotBeFilledOrStoredAreNotWritten)
{
    // A code shorter than the key's wildcard stops the list; what came before stays.
    EXPECT_EQ(m_pIngest->SplitStrings(1, "loc_0000000_a 1; loc_???????_b 2; loc_0000000_c 3;", "123"), -1);
    // The third item is valid but absent: the list ends at the item that failed instead of
    // skipping it.
    EXPECT_EQ(Records(), (std::map<std::string, std::string>{{"loc_0000000_a", "1"}}));

    // A key or value beyond the record's fields is refused and counted, never cut.
    const std::string list =
        "loc_0000000_" + std::string(60, 'k') + " 1; loc_0000000_v " + std::string(2048, 'v') + "; loc_0000000_ok 2;";
    // The long key has 12 + 60 = 72 characters and the long value 2048. Refusing them does not
    // stop the list, so the result is still 0. No key here has a '?', so a null code is accepted.
    EXPECT_EQ(m_pIngest->SplitStrings(0, list.c_str(), nullptr), 0);
    EXPECT_EQ(m_pIngest->FailedWrites(), 2);
    EXPECT_EQ(Records().count("loc_0000000_ok"), 1u);
    // The two records are loc_0000000_ok and the loc_0000000_a left from the first list.
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(IngestDriverTest, ReplaceWildCard)
{
    // The key is filled in place and so must be a writable array. Each '?' takes the next
    // character of the code wherever it stands: seven fill the block and the 8 goes to the last
    // one.
    char szKey[] = "loc_???????_temp?";
    EXPECT_EQ(USIngest::ReplaceWildCard(szKey, "12345678"), 0);
    EXPECT_STREQ(szKey, "loc_1234567_temp8");
    char szShort[] = "loc_???????_x";
    EXPECT_EQ(USIngest::ReplaceWildCard(szShort, "12"), -1);
    EXPECT_EQ(USIngest::ReplaceWildCard(nullptr, "1"), -1);
    EXPECT_EQ(USIngest::ReplaceWildCard(szKey, nullptr), -1);
}

TEST_F(IngestDriverTest, ANameThatIsNoTabularFileIsARecordKey)
{
    // Case counts in the file pattern: obs.TAB is looked up as a record.
    EXPECT_LT(m_pIngest->DoIngester("obs.TAB"), 0);
    EXPECT_EQ(m_pIngest->DoIngester("missing.tab"), USIngest::k_iIngestNoFile);
    // Ends the capture begun in SetUp to read it, then starts a new one for TearDown to end.
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(printed.find("Not a file,Dif Entry to be Searched For: obs.TAB"), std::string::npos);
    EXPECT_NE(printed.find("Calling tabular parser with file /missing.tab"), std::string::npos);
}

// Posting: the configuration item "USINGEST" names the host and port, and
// PostData sends a QUAVData record there as one packet.
class IngestPostTest : public testing::Test {
protected:
    // No driver is built here: the tests must first set the switches and write the configuration
    // that its constructor looks at.
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szHome, sizeof m_szHome), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        g_pDifTable = m_pDifs.get();
        Initialize();
        // Port 0 lets the system pick a free port, which getsockname then reports. It is kept as
        // text because the configuration and PostData take it in that form.
        ASSERT_GE(m_server.Open("127.0.0.1", 0), 0);
        sockaddr_in address{};
        socklen_t iLength = sizeof address;
        ASSERT_EQ(getsockname(m_server.GetSocketFd(), reinterpret_cast<sockaddr*>(&address), &iLength), 0);
        m_port = std::to_string(ntohs(address.sin_port));
    }
    void TearDown() override
    {
        ::PostData = 0;
        // The switches are process-wide, so values set by one test would otherwise carry over into
        // the next.
        DumpData = 1;
        g_pDifTable = nullptr;
        m_pDifs.reset();
        ASSERT_EQ(chdir(m_szHome), 0);
    }
    // Writes the configuration item "USINGEST" of the table "vekcfg".
    void Configure(cfg_type_t ucType, const std::string& host, const std::string& port)
    {
        GCFG item{};
        std::snprintf(item.szAppName, sizeof item.szAppName, "USINGEST");
        item.ucType = ucType;
        std::snprintf(item.USINGEST.Sender.szHost, sizeof item.USINGEST.Sender.szHost, "%s", host.c_str());
        std::snprintf(item.USINGEST.Sender.szPort, sizeof item.USINGEST.Sender.szPort, "%s", port.c_str());
        // The table is local, so it is closed again before a test constructs the driver that looks
        // the item up.
        Table<GCFG, DB_CTree> config("vekcfg");
        ASSERT_EQ(config.Update("USINGEST", item), k_iDbOk);
    }

    char m_szHome[4096] = {};
    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
    ServerSocket m_server;
    std::string m_port;
};

TEST_F(IngestPostTest, ConfiguredPostPathDeliversAQuavDataPacket)
{
    // The item has to be stored before the driver is constructed, since the constructor reads and
    // prints it.
    Configure(k_ucCfgSender, "127.0.0.1", m_port);
    ::PostData = 1;
    testing::internal::CaptureStdout();
    USIngest ingest;
    QUAVData record;
    record.PutAddress("S42");
    record.PutData("obs 72;");
    record.PutSource(7);
    record.PutMessageID(1234);
    const int iSent = ingest.PostData(ingest.SendHost(), ingest.SendPort(), record);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Configuration Info for USINGEST:\n   Sender Host = 127.0.0.1\n   Sender Port = " + m_port +
                           "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Sent:" + std::to_string(iSent) + " bytes. \n"), std::string::npos) << printed;
    ASSERT_GT(iSent, 0);

    // The system completes the connection for a listening socket, so one thread can send first and
    // accept afterwards. The five-second limit makes a lost connection fail here instead of
    // blocking in GetClient.
    pollfd entry{m_server.GetSocketFd(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    std::unique_ptr<DataSocket> pClient(m_server.GetClient());
    ASSERT_NE(pClient, nullptr);
    Packet packet(pClient.get());
    ASSERT_EQ(packet.Receive(1), k_iPacketComplete);
    QUAVData got;
    ASSERT_EQ(got.Deserialize(packet), 0);
    EXPECT_STREQ(got.Address(), "S42");
    // The string is built by length and then read up to its first NUL, so a terminator counted in
    // the length makes no difference.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got.Data()), got.DataLength()).c_str(), std::string("obs 72;"));
    EXPECT_EQ(got.Source(), 7);
    EXPECT_EQ(got.MessageID(), 1234u);
}

TEST_F(IngestPostTest, PostPathWithoutHostOrListener)
{
    // An item of another type leaves host and port unset.
    Configure(0, "127.0.0.1", m_port);
    ::PostData = 1;
    testing::internal::CaptureStdout();
    {
        USIngest ingest;
        EXPECT_EQ(ingest.SendHost(), nullptr);
        EXPECT_EQ(ingest.SendPort(), nullptr);
        QUAVData record;
        EXPECT_EQ(ingest.PostData(nullptr, m_port.c_str(), record), -1);
        EXPECT_EQ(ingest.PostData("127.0.0.1", nullptr, record), -1);
        // With the listener gone the port refuses the connection, so this -1 comes from
        // connecting; the two before it come from the null arguments.
        m_server.Close();
        EXPECT_EQ(ingest.PostData("127.0.0.1", m_port.c_str(), record), -1);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Configuration Info for"), std::string::npos) << printed;
}

TEST_F(IngestPostTest, PostingWithoutItsConfigurationEndsTheProcess)
{
    ::PostData = 1;
    // The block runs in a child process, so its exit leaves the test running. The pattern is
    // matched against standard error, hence the dup2 that sends standard output there.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            USIngest ingest;
        },
        testing::ExitedWithCode(1), "ERROR finding Configuration Info. Quitting...");
    // Dumping switched off asks for the configuration too.
    ::PostData = 0;
    DumpData = 0;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            USIngest ingest;
        },
        testing::ExitedWithCode(1), "ERROR finding Configuration Info. Quitting...");
}

TEST_F(IngestDriverTest, GetChoiceReadsANumberFromStandardInput)
{
    const int iSavedIn = dup(STDIN_FILENO);
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    // Two bytes fit the pipe without a reader. Closing the write end then gives end of input after
    // "2\n", so GetChoice cannot wait for more.
    ASSERT_EQ(write(aPipe[1], "2\n", 2), 2);
    close(aPipe[1]);
    dup2(aPipe[0], STDIN_FILENO);
    close(aPipe[0]);
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const int iChoice = m_pIngest->GetChoice();
    // Text still buffered in std::cout has to be flushed before the capture ends, or it would be
    // missing from the comparison.
    std::cout.flush();
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    dup2(iSavedIn, STDIN_FILENO);
    close(iSavedIn);
    // The pipe may have left both input streams at end of file, a state that outlasts the restored
    // descriptor.
    std::clearerr(stdin);
    std::cin.clear();
    EXPECT_EQ(iChoice, 2);
    EXPECT_EQ(printed,
              "\n EUR Ingest Program -- Interactive Mode\n\t 1. Tabular (Hourly Observation) Data\n"
              "\t 2. Cities (5 Day) Forecast Data\n\t 3. Narrative (36 Hour Forecast) Data\n"
              "Select your choice(0-3):");
}

}  // namespace
