// The dialing files and dialing by name: reading the three files, the dial
// command's options, and finding, opening and dialing a line.
#include "foundation/serial/DialFiles.h"
#include "foundation/serial/SLConn.h"
#include "foundation/serial/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using linktest::Pty;
using linktest::TempRoot;

// The file puts a comment line, an empty line and a tab-separated entry around the plain ones, so
// the test shows what Next skips, how fields are split, and that a returned position can be handed
// back to Position.
TEST(DialFiles, SystemsEntriesCommentsAndMissingFields)
{
    TempRoot root;
    root.Write("Systems",
               "# name time type speed phone login\n"
               "\n"
               "alpha Any ACU 9600 5551234 login\textra\n"
               "beta\tAny\tDirect\t2400\t-\tnone\n"
               "gamma Any ACU 9600 555\n"
               "delta Any ACU 9600 1 login\n");
    SystemFMgr systems("Systems");
    System entry;
    // Next returns a file position above 0 for an entry, which lets the same value serve both as
    // the success mark and as the place to resume from.
    long lPos = systems.Next(&entry);
    ASSERT_GT(lPos, 0);
    EXPECT_STREQ(entry.m_pcName, "alpha");
    EXPECT_STREQ(entry.m_pcType, "ACU");
    EXPECT_STREQ(entry.m_pcSpeed, "9600");
    EXPECT_STREQ(entry.m_pcPhone, "5551234");
    // Blanks and tabs both end a field, so the sixth word "extra" is dropped and is not carried
    // along in the login.
    EXPECT_STREQ(entry.m_pcLogin, "login");
    EXPECT_EQ(systems.LineNum(), 3);
    ASSERT_GT(systems.Next(&entry), lPos);
    EXPECT_STREQ(entry.m_pcName, "beta");
    EXPECT_STREQ(entry.m_pcType, "Direct");
    // A line of five fields ends the scan with its message.
    EXPECT_EQ(systems.Next(&entry), k_iDialNoEntry);
    EXPECT_EQ(systems.Log().LastReport(), "Missing 'login' field in Systems file ./Systems, line 5\n");
    // Back to the position after the first entry.
    systems.Position(lPos);
    // The position was taken after alpha had been read, so the next entry from there is beta.
    // Position(0) below starts over at alpha.
    ASSERT_GT(systems.Next(&entry), 0);
    EXPECT_STREQ(entry.m_pcName, "beta");
    systems.Position(0);
    ASSERT_GT(systems.Next(&entry), 0);
    EXPECT_STREQ(entry.m_pcName, "alpha");
}

TEST(DialFiles, LinesOfBlanksAndLongLinesAndMissingFiles)
{
    TempRoot root;
    // A line of blanks is not treated like an empty one: it counts as an entry without a name and
    // ends the scan before alpha is reached.
    root.Write("Systems", " \t \nalpha Any ACU 9600 1 login\n");
    SystemFMgr systems("Systems");
    System entry;
    EXPECT_EQ(systems.Next(&entry), k_iDialNoEntry);
    EXPECT_EQ(systems.Log().LastReport(), "Missing 'name' field in Systems file ./Systems, line 1\n");

    // 149 characters are one line; what follows is read as the next line.
    const std::string longName(143, 'n');
    root.Write("Devices", longName + " A B C D\n");
    DeviceFMgr devices("Devices");
    Device device;
    EXPECT_EQ(devices.Next(&device), k_iDialNoEntry);
    EXPECT_EQ(devices.Log().LastReport(), "Missing 'dialer' field in Devices file ./Devices, line 1\n");
    EXPECT_EQ(devices.Next(&device), k_iDialNoEntry);
    EXPECT_EQ(devices.Log().LastReport(), "Missing 'Name' field in Devices file ./Devices, line 2\n");

    SystemFMgr none("NoSuchFile");
    EXPECT_EQ(none.Next(&entry), k_iDialNoEntry);
    EXPECT_EQ(none.Log().LastReport(), "Can't open ./NoSuchFile\n");
}

// The dialing files are read only as plain files: a link or a FIFO planted
// at the name, each holding an entry, is not read (a FIFO without a writer
// would hold the dialer for good).
TEST(DialFiles, OnlyAPlainFileAtTheNameIsRead)
{
    // The entry is well formed, so a reader that followed the link or read the FIFO would return
    // it, and the test would fail.
    const std::string entry = "alpha Any ACU 9600 5551234 login\n";
    struct Case {
        const char* pszWhat;
        // Each case plants its own kind of file. Only the FIFO case sets iFifo, which has to stay
        // open until the lookup is over so that the written bytes remain in the FIFO.
        void (*plant)(const TempRoot& root, const std::string& entry, int& iFifo);
    } cases[] = {
        {"a link to a systems file",
         [](const TempRoot& root, const std::string& text, int&) {
             root.Write("elsewhere", text);
             ASSERT_EQ(symlink(root.File("elsewhere").c_str(), root.File("Systems").c_str()), 0);
         }},
        {"a FIFO holding an entry",
         [](const TempRoot& root, const std::string& text, int& iFifo) {
             ASSERT_EQ(mkfifo(root.File("Systems").c_str(), 0600), 0);
             // The test holds both ends, so nothing waits on it.
             iFifo = open(root.File("Systems").c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(iFifo, 0);
             ASSERT_EQ(write(iFifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        TempRoot root;
        int iFifo = -1;
        c.plant(root, entry, iFifo);
        SystemFMgr systems("Systems");
        System found;
        EXPECT_EQ(systems.Next(&found), k_iDialNoEntry);
        // The refusal is reported with the same message as a file that does not exist.
        EXPECT_EQ(systems.Log().LastReport(), "Can't open ./Systems\n");
        if (iFifo >= 0)
            close(iFifo);
    }
}

TEST(DialFiles, DevicesAndDialersAreFoundForASystem)
{
    TempRoot root;
    root.Write("Devices",
               "ACU ttyS1 - 2400 hayes\n"
               "ACU ttyS2 - 9600 hayes\n"
               "Direct ttyS3 - 9600 direct\n");
    root.Write("Dialers",
               "# name subs script\n"
               "telebit =W-, \"\" ATZ OK\n"
               "hayes =,-,   \"\" ATZ OK\\r ATDT\\T CONNECT\n"
               "broken =,-,\n");
    root.Write("Systems", "alpha Any ACU 9600 5551234 login\n");
    SystemFMgr systems("Systems");
    DeviceFMgr devices("Devices");
    DialerFMgr dialers("Dialers");
    System system;
    ASSERT_GT(systems.Next(&system), 0);
    Device device;
    // Type and speed must both match: ttyS1 is also an ACU but runs at 2400, so the 9600 system
    // gets ttyS2.
    ASSERT_EQ(devices.Find(&device, &system), k_iDialEntry);
    EXPECT_STREQ(device.m_pcName, "ttyS2");
    EXPECT_STREQ(device.m_pcDialer, "hayes");
    Dialer dialer;
    ASSERT_EQ(dialers.Find(&dialer, &device), k_iDialEntry);
    EXPECT_STREQ(dialer.m_pcSubStr, "=,-,");
    // The script is the whole rest of the line after the blanks that follow the substitutes. Its
    // quotes and backslash escapes are kept as written, since the chat code interprets them later.
    EXPECT_STREQ(dialer.m_pcExpectSend, "\"\" ATZ OK\\r ATDT\\T CONNECT");
    // Found again from the start.
    ASSERT_EQ(dialers.Find(&dialer, &device), k_iDialEntry);
    EXPECT_STREQ(dialer.m_pcName, "hayes");

    // The dialer name is the only field set, as it is what a Dialers entry is looked up by.
    Device wanted;
    wanted.m_pcDialer = "broken";
    EXPECT_EQ(dialers.Find(&dialer, &wanted), k_iDialNoEntry);
    EXPECT_EQ(dialers.Log().LastReport(), "Missing 'ExpectSendStr' field in Dialers file ./Dialers, line 4\n");
    wanted.m_pcDialer = "none";
    EXPECT_EQ(dialers.Find(&dialer, &wanted), k_iDialNoEntry);

    // With the type unchanged and only the speed altered, no ACU line at 1200 exists, so the
    // lookup fails on the speed alone.
    System other = system;
    other.m_pcSpeed = "1200";
    EXPECT_EQ(devices.Find(&device, &other), k_iDialNoEntry);
}

TEST(DialCommand, OptionsAndSystemName)
{
    TempRoot root;
    struct Case {
        const char* pszText;
        int iResult;
        PARITY eParity;
        const char* pszSpeed;
        const char* pszName;
        const char* pszReport;
    };
    // Options may be joined and carry their value directly, as in "-ds2400", and words after the
    // system name are ignored. Options take effect as they are read: "-e" without a name fails but
    // leaves even parity set. An empty text fails without a report, and "-s" without a value is
    // reported as an unrecognized option.
    const Case aCases[] = {
        {"alpha", 0, g_eNoneParity, "", "alpha", ""},
        {"-e alpha", 0, g_eEvenParity, "", "alpha", ""},
        {"-o -s 9600 alpha", 0, g_eOddParity, "9600", "alpha", ""},
        {"-ds2400 alpha extra", 0, g_eNoneParity, "2400", "alpha", ""},
        {"-x alpha", -1, g_eNoneParity, "", "", "Unrecognized option: -x\n\n"},
        {"-e", -1, g_eEvenParity, "", "", "Missing <hostname> to call\n\n"},
        {"", -1, g_eNoneParity, "", "", ""},
        {"-s", -1, g_eNoneParity, "", "", "Unrecognized option: -s\n\n"},
    };
    for (const Case& c : aCases) {
        SLConn conn;
        EXPECT_EQ(conn.Open(c.pszText), c.iResult) << c.pszText;
        EXPECT_EQ(conn.Parity(), c.eParity) << c.pszText;
        EXPECT_STREQ(conn.BaudRate(), c.pszSpeed) << c.pszText;
        EXPECT_STREQ(conn.SysName(), c.pszName) << c.pszText;
        EXPECT_EQ(conn.Log().LastReport(), c.pszReport) << c.pszText;
    }
    // The command "Call " + text has room for 80 bytes.
    SLConn conn;
    // "Call " takes 5 bytes and the closing null 1, so 74 letters fill the 80 bytes exactly and 75
    // are refused.
    EXPECT_EQ(conn.Open(std::string(74, 'a').c_str()), 0);
    EXPECT_EQ(conn.Open(std::string(75, 'a').c_str()), -1);

    char acText[] = " Call  a\tb\nc ";
    // The extra slot holds the null pointer that ends the list after the last argument.
    char* apszArgv[k_iMaxDialArgs + 1];
    int iArgc = 0;
    // Runs of blanks, tabs and newlines separate words, and those at either end produce no empty
    // arguments, which leaves Call, a, b and c.
    EXPECT_EQ(SLConn::StrToArgV(acText, &iArgc, apszArgv), 4);
    EXPECT_STREQ(apszArgv[3], "c");
    EXPECT_EQ(apszArgv[4], nullptr);
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "w ";
    // Too many words make the whole split fail with -1; the list is not cut short.
    EXPECT_EQ(SLConn::StrToArgV(&many[0], &iArgc, apszArgv), -1);
}

namespace {

// Dialing by name against lines that are pseudo terminals.
class DialByName : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three lines cover a dialled line with a known dialer, a direct line, and a line
        // whose dialer "nodialer" has no entry in Dialers.
        m_Root.Write("Devices",
                     "ACU ttyS1 - 2400 hayes\n"
                     "Direct ttyS2 - 9600 direct\n"
                     "ACU ttyS3 - 1200 nodialer\n");
        m_Root.Write("Dialers", "hayes =,-, \"\" ATZ OK ATDT\\T CONNECT\n");
    }
    std::string Trace() const { return m_Root.ReadFile("_DBG"); }

    TempRoot m_Root;
};

}  // namespace

TEST_F(DialByName, DirectLineIsOpenedInLocalModeWithoutScript)
{
    Pty line(m_Root, "ttyS2");
    m_Root.Write("Systems", "feed Any ACU 2400 1 login\nfeed Any Direct 9600 - login\n");
    SLConn conn;
    // The speed option filters the entries: the 2400 entry for feed comes first in the file but
    // does not appear in the trace below.
    ASSERT_EQ(conn.Open("-s 9600 feed"), 0);
    const int fd = conn.GetConnection();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(conn.TermIOS()->c_cflag & CLOCAL);
    // The attributes are read back from the open descriptor, so the speed checked is the one the
    // terminal really has and not just the one stored in the connection.
    termios attributes;
    ASSERT_EQ(tcgetattr(fd, &attributes), 0);
    EXPECT_EQ(cfgetospeed(&attributes), speed_t(B9600));
    EXPECT_EQ(line.Waiting(), "") << "no script runs on a direct line";
    // The device names the dialer "direct", which Dialers does not contain. The connection still
    // succeeds, as a direct line needs no dialer entry.
    EXPECT_EQ(Trace(),
              "Trying System:: Name:feed, Type:Direct, Speed:9600, Phone:-\n"
              "Trying Device:: Type:Direct, Name:ttyS2, Speed:9600, Dialer:direct\n"
              "Done connecting/dialing.\n");
    conn.CloseSocket();
}

// Each GetConnection call tries one matching entry and the next call goes on after it, so a caller
// can retry until the entries run out. Closing the socket does not rewind the scan.
TEST_F(DialByName, RepeatedCallsTryTheMatchingEntriesInTurn)
{
    m_Root.Write("Systems",
                 "feed Any ACU 1200 1 login\n"
                 "other Any Direct 9600 - login\n"
                 "feed Any ACU 4800 2 login\n"
                 "feed Any Direct 9600 - login\n");
    Pty line(m_Root, "ttyS2");
    SLConn conn;
    ASSERT_EQ(conn.Open("feed"), 0);
    EXPECT_EQ(conn.GetConnection(), SLConn::k_iNoConnection);
    EXPECT_EQ(conn.Log().LastReport(), "Unable to connect to System 'feed'\n\n");
    EXPECT_EQ(Trace().find("Trying Dialer"), std::string::npos) << "the line's dialer is not in Dialers";
    EXPECT_EQ(conn.GetConnection(), SLConn::k_iNoConnection) << "no device of speed 4800";
    EXPECT_GE(conn.GetConnection(), 0) << "the third entry is the direct line";
    conn.CloseSocket();
    EXPECT_EQ(conn.GetConnection(), SLConn::k_iNoConnection);
    // The report tells the two failures apart: "Unable to connect" means an entry was tried, while
    // "not found" means no further entry matched.
    EXPECT_EQ(conn.Log().LastReport(), "System 'feed' not found \n\n");
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Trying System:: Name:feed, Type:ACU, Speed:1200, Phone:1\n"), std::string::npos);
    EXPECT_NE(trace.find("Trying System:: Name:feed, Type:ACU, Speed:4800, Phone:2\n"), std::string::npos);
    EXPECT_EQ(trace.find("Name:other"), std::string::npos);
}

TEST_F(DialByName, AFaultyLineEndsTheScan)
{
    // The first line lacks its login field. The "not found" report shows that the complete second
    // entry is not tried either.
    m_Root.Write("Systems", "feed Any ACU 2400 1\nfeed Any Direct 9600 - login\n");
    SLConn conn;
    ASSERT_EQ(conn.Open("feed"), 0);
    EXPECT_EQ(conn.GetConnection(), SLConn::k_iNoConnection);
    EXPECT_EQ(conn.Log().LastReport(), "System 'feed' not found \n\n");
}

// The system matches ttyS1 and its hayes dialer, so the failure comes after the lookups. The
// connection must then hold no descriptor, which GetSocketFd shows as -1.
TEST_F(DialByName, AFailedDialHangsTheLineUp)
{
    m_Root.Write("Systems", "feed Any ACU 2400 5551234 login\n");
    Pty line(m_Root, "ttyS1");
    line.Put("ERROR\r\n");
    line.CloseMaster();  // the modem answers nothing more: the expect fails
    SLConn conn;
    ASSERT_EQ(conn.Open("feed"), 0);
    EXPECT_EQ(conn.GetConnection(), SLConn::k_iNoConnection);
    EXPECT_EQ(conn.GetSocketFd(), -1);
    EXPECT_EQ(conn.Log().LastReport(), "Unable to connect to System 'feed'\n\n");
    // The trace prints the substitutes and the script as they stand in Dialers, with \T not yet
    // replaced by the phone number.
    EXPECT_NE(Trace().find("Trying Dialer:: Name:hayes Subs:=,-,  ExpSend:\"\" ATZ OK ATDT\\T CONNECT\n"),
              std::string::npos);
}
