// The record-database table: aliases, expiry, refusals and the stored form.
#include "DbTestSupport.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/DifTable.h"
#include "platform/bytes/ByteOrder.h"

#include <cstdlib>
#include <filesystem>

using dbtest::HasPart;
using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
// Expiry dates in these tests are set relative to this instant. It fits both a signed and an
// unsigned 32-bit field, so the casts to uint32_t lose nothing.
constexpr time_t k_Now = 1800000000;
time_t PinnedNow() { return k_Now; }

// Gives each test an empty table in its own temporary folder, with the clock pinned to k_Now and
// stdout captured from SetUp to TearDown. The folder is declared before the table, so it is
// destroyed after it.
class DifTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        vek::SetClockHook(PinnedNow);
        testing::internal::CaptureStdout();  // the record layer's trace lines
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
    }
    // The table is closed while stdout is still captured, so that lines printed on closing are
    // swallowed too. The capture has to end here, as GoogleTest allows only one at a time and the
    // next SetUp starts another.
    void TearDown() override
    {
        m_pDifs.reset();
        testing::internal::GetCapturedStdout();
        vek::SetClockHook(nullptr);
    }
    // Adds the record or replaces the one with the same key. A failed assertion here returns from
    // Put only; the calling test is marked failed but runs on.
    void Put(const char* pszKey, const char* pszValue, uint32_t ulExpires = 0)
    {
        ASSERT_EQ(m_pDifs->Update(pszKey, MakeDif(pszKey, pszValue, 0, ulExpires)), k_iDbOk);
    }
    std::string ValueOf(const char* pszKey)
    {
        DIF dif;
        if (m_pDifs->Find(pszKey) != 0 || m_pDifs->Read(&dif) != 0)
            return "<none>";
        return dif.szData;
    }

    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
};

TEST_F(DifTableTest, ExpiredValuesReadEmptyOnlyThroughRead)
{
    // Zero means no expiry, and a record is still good in the very second it expires: k_Now reads
    // "kept", k_Now - 1 reads "".
    struct Case {
        uint32_t ulExpires;
        const char* pszReadValue;
    } cases[] = {
        {0, "kept"},
        {static_cast<uint32_t>(k_Now), "kept"},
        {static_cast<uint32_t>(k_Now + 60), "kept"},
        {static_cast<uint32_t>(k_Now - 1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulExpires);
        Put("rec", "kept", c.ulExpires);
        DIF dif;
        ASSERT_EQ(m_pDifs->Find("rec"), k_iDbOk);
        ASSERT_EQ(m_pDifs->Read(&dif), k_iDbOk);
        EXPECT_STREQ(dif.szData, c.pszReadValue);
        EXPECT_STREQ(dif.szProductID, "rec");
        EXPECT_EQ(dif.ulExpirationDate, c.ulExpires);
        // ReadRec at the same position and GetRec by key still give the text, so expiry blanks
        // only what Read returns and leaves the stored record whole.
        ASSERT_EQ(m_pDifs->ReadRec(&dif), k_iDbOk);
        EXPECT_STREQ(dif.szData, "kept");
        ASSERT_EQ(m_pDifs->GetRec("rec", &dif), k_iDbOk);
        EXPECT_STREQ(dif.szData, "kept");
    }
}

TEST_F(DifTableTest, AliasesAreFollowedByFindOnly)
{
    Put("target", "the value");
    Put("alias", "#target");
    Put("alias2", "#alias");
    Put("dangling", "#nowhere");
    // Neither end of the loop needs to exist when the other is stored, as a value starting with #
    // is resolved only by Find. Find must give up on a cycle with not-found instead of running
    // forever.
    Put("loop_a", "#loop_b");
    Put("loop_b", "#loop_a");
    Put("self", "#self");

    EXPECT_EQ(ValueOf("alias"), "the value");
    EXPECT_EQ(ValueOf("alias2"), "the value");
    EXPECT_EQ(m_pDifs->Find("dangling"), k_iDbNotFound);
    EXPECT_EQ(m_pDifs->Find("loop_a"), k_iDbNotFound);
    EXPECT_EQ(m_pDifs->Find("self"), k_iDbNotFound);

    DIF dif;
    ASSERT_EQ(m_pDifs->GetRec("alias", &dif), k_iDbOk);
    EXPECT_STREQ(dif.szData, "#target");

    // Update and Delete act on the alias record itself.
    Put("alias", "#alias2_is_not_used");
    // Had Update followed the alias, the target would now hold "#alias2_is_not_used".
    EXPECT_EQ(ValueOf("target"), "the value");
    EXPECT_EQ(m_pDifs->Delete("alias"), k_iDbOk);
    EXPECT_EQ(ValueOf("target"), "the value");
    // alias2 still holds "#alias", whose record is gone, so its chain now ends nowhere.
    EXPECT_EQ(m_pDifs->Find("alias2"), k_iDbNotFound);
}

TEST_F(DifTableTest, WriteAndUnkeyedDeleteAreRefused)
{
    Put("rec", "v");
    ASSERT_EQ(m_pDifs->Find("rec"), k_iDbOk);
    EXPECT_EQ(m_pDifs->Write(MakeDif("rec", "other")), k_iDbRefused);
    EXPECT_EQ(m_pDifs->Error(), k_iDbRefused);
    // Finding the record again sets the last code back to k_iDbOk. Without this the code left by
    // the refused Write would hide whether Delete() changes it.
    ASSERT_EQ(m_pDifs->Find("rec"), k_iDbOk);
    EXPECT_EQ(m_pDifs->Delete(), k_iDbRefused);
    EXPECT_EQ(m_pDifs->Error(), k_iDbOk) << "the refusal leaves the last code alone";
    EXPECT_EQ(ValueOf("rec"), "v");
}

TEST_F(DifTableTest, RecordCountLeavesTheLastCodeAndCreateUsesTheTableName)
{
    // The failed Find leaves a code that a successful RecordCount would overwrite if it set one.
    EXPECT_EQ(m_pDifs->Find("missing"), k_iDbNotFound);
    EXPECT_EQ(m_pDifs->RecordCount(), 0);
    EXPECT_EQ(m_pDifs->Error(), k_iDbNotFound);

    const std::string other = m_dir.File("other");
    Difs table(other.c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    // One record goes in first, so that the count of 0 below shows that Create emptied the table.
    ASSERT_EQ(table.Update("x", MakeDif("x", "1")), k_iDbOk);
    EXPECT_EQ(table.Create(nullptr, 0, 255), k_iDbOk);
    EXPECT_TRUE(HasPart(other, "idx2")) << "the value index is always made";
    EXPECT_EQ(table.RecordCount(), 0);
}

TEST_F(DifTableTest, RecordsAreStoredBigEndian)
{
    // Every byte of the expiry and segment differs, so a swapped order shows. The type -2 is
    // 0xfffe in 16 bits, stored as ff fe at offset 64, with the segment's 05 06 right after it.
    DIF dif = MakeDif("rec", "text", -2, 0x01020304);
    dif.iSegment = 0x0506;
    ASSERT_EQ(m_pDifs->Update("rec", dif), k_iDbOk);

    // A bare DB_CTree returns the stored bytes without the conversion that the typed table makes.
    DB_CTree raw;
    ASSERT_EQ(raw.Open(m_dir.File("vek_dif").c_str()), k_iDbOk);
    ASSERT_EQ(raw.Find("rec"), k_iDbOk);
    unsigned char stored[sizeof(DIF)];
    ASSERT_EQ(raw.Read(stored, sizeof stored), k_iDbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored)), "rec");
    const unsigned char expectedFields[] = {0xff, 0xfe, 0x05, 0x06};
    EXPECT_EQ(std::memcmp(stored + 64, expectedFields, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored + 68)), "text");
    const unsigned char expectedExpiry[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(stored + 2116, expectedExpiry, 4), 0);

    DIF back;
    // The expiry 0x01020304 is long before k_Now, but GetRec ignores expiry and converts the
    // fields back to the host's order.
    ASSERT_EQ(m_pDifs->GetRec("rec", &back), k_iDbOk);
    EXPECT_EQ(back.iDataType, -2);
    EXPECT_EQ(back.iSegment, 0x0506);
    EXPECT_EQ(back.ulExpirationDate, 0x01020304u);
}

TEST(ConfigurationTable, ItemsKeepTheirPortBlocks)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    Table<GCFG, DB_CTree> cfg(dir.File("vekcfg").c_str());
    ASSERT_EQ(cfg.Error(), k_iDbOk);
    GCFG item;
    // The records are compared below with memcmp over their full size, so padding and unused bytes
    // need a known value too.
    std::memset(&item, 0, sizeof item);
    std::strcpy(item.szAppName, "DEFRAMER");
    item.ucType = k_ucCfgSender;
    std::strcpy(item.DEFRAMER.Sender.szHost, "localhost");
    std::strcpy(item.DEFRAMER.Sender.szPort, "9000");
    item.DEFRAMER.Sender.Mode = 3;
    item.DEFRAMER.Sender.Protocol = -2;
    ASSERT_EQ(cfg.Append(item.szAppName, item), k_iDbOk);

    GCFG back;
    ASSERT_EQ(cfg.GetRec("DEFRAMER", &back), k_iDbOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(&back, &item, sizeof item), 0);
}

// A record type of another subsystem: 128-byte records with 64-byte keys.
struct WIDE {
    char szName[64];
    // Lies at offset 64, right after the name; the traits below rely on that offset.
    int32_t iCount;
    char szRest[60];
};

}  // namespace

// A specialisation has to stand in a namespace enclosing the template's own, so the unnamed
// namespace is closed before it and opened again after it.
template <>
struct RecordTraits<WIDE> {
    // Copies the whole record, then overwrites the count's four bytes in big-endian order: 123456
    // (0x0001e240) is stored as 00 01 e2 40.
    static void Encode(const WIDE& r, unsigned char* p)
    {
        std::memcpy(p, &r, sizeof r);
        byteorder::PutBe32(p + 64, static_cast<uint32_t>(r.iCount));
    }
    static void Decode(const unsigned char* p, WIDE& r)
    {
        // This copy leaves the count in stored byte order until the next line sets it from the
        // same bytes.
        std::memcpy(&r, p, sizeof r);
        r.iCount = static_cast<int32_t>(byteorder::GetBe32(p + 64));
    }
};

namespace {

TEST(TypedTable, AnyRecordSizeAndKeyLength)
{
    TempDir dir;
    for (int iKeyLength : {64, 128}) {
        SCOPED_TRACE(iKeyLength);
        const std::string name = dir.File("wide" + std::to_string(iKeyLength));
        testing::internal::CaptureStdout();
        Table<WIDE, DB_CTree> table(name.c_str());
        // The constructor has already opened the table by name; Create makes it anew with the key
        // length under test.
        ASSERT_EQ(table.Create(nullptr, 0, iKeyLength), k_iDbOk);
        testing::internal::GetCapturedStdout();
        WIDE rec{};
        const std::string longName(70, 'k');
        // Copies 63 of the 70 characters; the last byte stays zero from rec{}, so the key is the
        // longest that szName can hold with its terminator.
        std::strncpy(rec.szName, longName.c_str(), sizeof rec.szName - 1);
        rec.iCount = 123456;
        ASSERT_EQ(table.Append(rec.szName, rec), k_iDbOk);
        WIDE back{};
        ASSERT_EQ(table.GetRec(rec.szName, &back), k_iDbOk);
        EXPECT_EQ(back.iCount, 123456);

        // Opened by name alone, with no key length given, while the first table is still open.
        Table<WIDE, DB_CTree> reopened(name.c_str());
        ASSERT_EQ(reopened.Error(), k_iDbOk);
        ASSERT_EQ(reopened.GetRec(rec.szName, &back), k_iDbOk);
        EXPECT_EQ(back.iCount, 123456);
    }
}

TEST(RecordDatabase, OpensUnderTheUnitRoot)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("zdn/dif"));
    // Set only around the open, so that tests run later in this process do not see it.
    setenv("VEK_ROOT", dir.Path().c_str(), 1);
    testing::internal::CaptureStdout();
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    testing::internal::GetCapturedStdout();
    unsetenv("VEK_ROOT");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Error(), k_iDbOk);
    EXPECT_TRUE(HasPart(dir.File("zdn/dif/vek_dif"), "dat"));
    EXPECT_TRUE(HasPart(dir.File("zdn/dif/vek_dif"), "idx2"));
}

}  // namespace
