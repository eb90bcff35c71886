// A confirmed transfer through BuildNexo on disk, with the clock pinned: the
// status file's bytes, the moved file and the exact as-received entry.
#include "feed/BuildNexo.h"

#include "foundation/core/VekClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// 1800000000 is 0x6b49d200, which is how the pinned time shows up in the status file's bytes
// below.
constexpr time_t k_Now = 1800000000;
time_t PinnedNow() { return k_Now; }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BuildNexoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char szTemplate[] = "/tmp/vekbuildnexoXXXXXX";
        m_root = mkdtemp(szTemplate);
        std::filesystem::create_directories(m_root + "/zdn/log");
        std::filesystem::create_directories(m_root + "/zdn/data");
        setenv("VEK_ROOT", m_root.c_str(), 1);
        vek::SetClockHook(PinnedNow);
        // gtest allows one capture per stream at a time, so each one started here must be ended in
        // TearDown.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        vek::SetClockHook(nullptr);
        unsetenv("VEK_ROOT");
        std::filesystem::remove_all(m_root);
    }
    // A class-A message with its description, set up as the receiver does.
    std::unique_ptr<BuildNexo> Transfer(const std::string& description)
    {
        auto pMessage =
            std::make_unique<BuildNexo>(7, MsgHeader(), description.data(), static_cast<int>(description.size()));
        pMessage->m_DataClass = kClassA;
        // The first sequence number is 2, so segment i travels as 2 + i. The maximum age of 100
        // puts the expiry at 1800000100.
        pMessage->m_EStoreSeqStart = 2;
        pMessage->m_EStoreMaxAge = 100;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(pMessage->SetEStoreFileName(), 0);
        EXPECT_EQ(pMessage->OpenEStoreFile(), 0);
        return pMessage;
    }
    std::string File(const std::string& name) const { return m_root + "/zdn/data/" + name; }

    std::string m_root;
};

TEST_F(BuildNexoTest, OutOfOrderSegmentsCompleteAndAreLogged)
{
    const std::string segment[4] = {std::string(498, 'a'), std::string(498, 'b'), std::string(498, 'c'), "dd"};
    auto pMessage = Transfer("=/zdn/data/t.dat checksum=12 modtime=34");
    EXPECT_EQ(pMessage->m_EStoreChecksum, 12u);
    EXPECT_EQ(pMessage->m_EStoreModtime, 34u);
    for (int i : {0, 2, 1, 3})
        EXPECT_EQ(
            pMessage->AddFileData(segment[i].data(), static_cast<int>(segment[i].size()), 2 + i, i == 3 ? 0x81 : 0x01),
            static_cast<int>(segment[i].size()));

    pMessage->m_bComplete = 1;
    const std::string status = ReadAll(File("t.dat.logA"));
    // A head of 284 bytes, then one byte for each of the four segments.
    ASSERT_EQ(status.size(), 284u + 4u);
    // Numbers are stored with the high byte first: 0x0c is the checksum 12, 0x6b49d264 the pinned
    // time plus 100, 0x6b49d200 the pinned time. The length 28 is given because the text holds
    // zero bytes, at which a plain string would end.
    EXPECT_EQ(status.substr(0, 28), std::string("\0\0\0\1"
                                                "\0\0\0\0"
                                                "\0\0\0\x0c"
                                                "\0\0\0\0"
                                                "\x6b\x49\xd2\x64"
                                                "\x6b\x49\xd2\x00"
                                                "\0\0\0\0",
                                                28));
    EXPECT_EQ(status.substr(28, 21), std::string("/zdn/data/t.dat.xfer\0", 21));
    // The flags stand by segment number, not by arrival.
    EXPECT_EQ(status.substr(284), std::string("\1\1\1\x81", 4));

    // Closing with no gap turns t.dat.xfer into t.dat and leaves m_bComplete at 1.
    pMessage->CloseEStoreFile();
    EXPECT_EQ(pMessage->m_bComplete, 1);
    EXPECT_EQ(ReadAll(File("t.dat")), segment[0] + segment[1] + segment[2] + segment[3]);
    struct stat info {};
    ASSERT_EQ(stat(File("t.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0754u);
    pMessage.reset();
    EXPECT_FALSE(std::filesystem::exists(File("t.dat.logA")));
    // The name's 20 characters and 60 blanks fill a column of 80. The second time is the expiry,
    // 1800000000 + 100.
    EXPECT_EQ(ReadAll(m_root + "/zdn/log/AsRcvd.log"),
              "1  1  1800000000 1800000100 1800000000 1800000000 /zdn/data/t.dat.xfer" + std::string(60, ' ') +
                  "\n\nDeframer VERSION 3.0\n");
}

TEST_F(BuildNexoTest, IncompleteTransferStaysForLaterAndResumes)
{
    auto pFirst = Transfer("=/zdn/data/r.dat checksum=5");
    pFirst->AddFileData("xx", 2, 2, 0x01);
    // Sequence 4 is segment 2 and is marked as the last, so three segments are expected and
    // sequence 3 has not come.
    pFirst->AddFileData("zz", 2, 4, 0x81);
    // The caller claims completion; CloseEStoreFile takes the flag back to 0 when a segment is
    // missing.
    pFirst->m_bComplete = 1;
    pFirst->CloseEStoreFile();
    EXPECT_EQ(pFirst->m_bComplete, 0) << "segment 1 is missing";
    pFirst.reset();
    EXPECT_TRUE(std::filesystem::exists(File("r.dat.xfer")));
    EXPECT_EQ(ReadAll(File("r.dat.logA")).substr(284), std::string("\1\0\x81", 3));

    // The same name and checksum find the files the first object left, so m_bNewLog is 0.
    auto pSecond = Transfer("=/zdn/data/r.dat checksum=5");
    EXPECT_EQ(pSecond->m_bNewLog, 0);
    // A skipped segment still returns its full length; the lower-case xx in the finished file
    // shows that these bytes were not written.
    EXPECT_EQ(pSecond->AddFileData("XX", 2, 2, 0x01), 2) << "already there: skipped";
    pSecond->AddFileData("yy", 2, 3, 0x01);
    pSecond->m_bComplete = 1;
    pSecond->CloseEStoreFile();
    EXPECT_EQ(pSecond->m_bComplete, 1);
    // Segments sit at 498 times their number: 0, 498 and 996. Two bytes plus 496 zero bytes fill
    // each of the first two.
    EXPECT_EQ(ReadAll(File("r.dat")), "xx" + std::string(496, '\0') + "yy" + std::string(496, '\0') + "zz");
}

TEST_F(BuildNexoTest, FilesPutAsideBetweenPacketsAreTakenUpAgain)
{
    // Each class with its segments in the order they come: a transfer that
    // waits holds no files, and its next packet opens them again.
    struct Case {
        int iClass;
        std::vector<int> order;
    };
    const std::string segment[3] = {std::string(498, 'p'), std::string(498, 'q'), "rr"};
    // Class A passes a segment number with each packet, here counted from 0, and may come out of
    // order; class B passes none, so its packets come in file order.
    for (const Case& c : {Case{kClassA, {2, 0, 1}}, Case{kClassB, {0, 1, 2}}}) {
        const std::string name = c.iClass == kClassA ? "a.dat" : "b.dat";
        const std::string description = "=/zdn/data/" + name + " checksum=3";
        auto pMessage =
            std::make_unique<BuildNexo>(9, MsgHeader(), description.data(), static_cast<int>(description.size()));
        pMessage->m_DataClass = c.iClass;
        pMessage->m_EStoreMaxAge = 100;
        ASSERT_EQ(pMessage->SetEStoreFileName(), 0);
        ASSERT_EQ(pMessage->OpenEStoreFile(), 0);
        for (int i : c.order) {
            // Done before the first packet as well: no file is held, the transfer still counts as
            // open, and AddFileData must open the files itself.
            pMessage->PutFilesAside();
            EXPECT_FALSE(pMessage->HoldsFiles());
            EXPECT_TRUE(pMessage->IsTransferOpen());
            const int iLength = static_cast<int>(segment[i].size());
            const int iWritten = c.iClass == kClassA
                                     ? pMessage->AddFileData(segment[i].data(), iLength, i, i == 2 ? 0x81 : 0x01)
                                     : pMessage->AddFileData(segment[i].data(), iLength);
            EXPECT_EQ(iWritten, iLength) << name << " segment " << i;
        }
        // CloseEStoreFile too has to work from files put aside.
        pMessage->PutFilesAside();
        pMessage->m_bComplete = 1;
        pMessage->CloseEStoreFile();
        EXPECT_EQ(pMessage->m_bComplete, 1) << name;
        EXPECT_FALSE(pMessage->HoldsFiles()) << name;
        EXPECT_EQ(ReadAll(File(name)), segment[0] + segment[1] + segment[2]) << name;
        pMessage.reset();
    }
    // The confirmed transfer's entry, written from its status file opened again.
    EXPECT_EQ(ReadAll(m_root + "/zdn/log/AsRcvd.log").substr(0, 6), "1  1  ");
    EXPECT_FALSE(std::filesystem::exists(File("a.dat.logA")));
}

}  // namespace
