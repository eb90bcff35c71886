// A temporary record database for the bulletin tests, with the unit's
// console captured: a test reads what was printed, and a failing test shows it.
#pragma once

#include "foundation/bulletin/Bulletin.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

class BulletinFixture : public testing::Test {
protected:
    using Difs = DifTable<DB_CTree>;

    void SetUp() override
    {
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        m_pDifs->SetCurrentTime();
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        const std::string printed = m_printed + testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        m_pDifs.reset();
    }
    // What was printed since the last call.
    std::string Printed()
    {
        const std::string printed = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        m_printed += printed;
        return printed;
    }
    void Put(const std::string& key, const std::string& value, uint32_t ulExpires = 0)
    {
        ASSERT_EQ(m_pDifs->Update(key.c_str(), dbtest::MakeDif(key.c_str(), value.c_str(), 0, ulExpires)), k_iDbOk);
    }
    // The stored record itself (no alias followed); false when missing.
    bool Get(const std::string& key, DIF& dif) { return m_pDifs->GetRec(key.c_str(), &dif) == k_iDbOk; }
    bool Has(const std::string& key)
    {
        DIF dif{};
        return Get(key, dif);
    }
    std::string Value(const std::string& key)
    {
        DIF dif{};
        return Get(key, dif) ? dif.szData : "<missing>";
    }
    // The value read through the table, aliases followed and expiry applied.
    std::string Read(const std::string& key)
    {
        DIF dif{};
        if (m_pDifs->Find(key.c_str()) != k_iDbOk || m_pDifs->Read(&dif) != k_iDbOk)
            return "<missing>";
        return dif.szData;
    }

    dbtest::TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
    std::string m_printed;
};
