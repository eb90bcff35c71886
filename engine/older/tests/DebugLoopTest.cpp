// The older engine's debug run of the flavour loader, which no option of the
// engine selects: under a root of its own, with the shell's connection to a
// loopback socket that only listens, it loads the flavour X of the record
// file twice into the locked display list and closes everything down.
#include "engine/base/EngineGlobals.h"
#include "engine/shell/VroShell.h"
#include "engine/shell/tests/ShellListener.h"
#include "engine/older/OlderRuns.h"
#include "engine/pages/ProductPageSLangAdapter.h"
#include "engine/render/EventList.h"
#include "foundation/difaccess/tests/EngineRecords.h"

#include <gtest/gtest.h>
#include <slang.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The older configuration's page scripts have no font width function.
TEST(OlderScripts, OfferNoFontWidth)
{
    ASSERT_NE(ProductPageSLangAdapter::instance(), nullptr);
    EXPECT_EQ(SLang_is_defined("getFontStringWidth"), 0);
    EXPECT_NE(SLang_is_defined("getDbEntry"), 0);
}

TEST(DebugLoop, LoadsTheFlavourXTwiceAndClosesDown)
{
    char pattern[] = "/tmp/vek-debugloop-XXXXXX";
    const std::string root = mkdtemp(pattern);
    for (const char* pszDir : {"/zdn/dif", "/zdn/log"})
        std::filesystem::create_directories(root + pszDir);
    setenv("VEK_ROOT", root.c_str(), 1);
    const int listener = enginetest::ListenForShell(root + "/services");
    enginetest::OpenEngineRecords();
    // Flavour X: one product of one layer, a second long.
    for (const auto& record : {std::pair<const char*, const char*>{"c_flavor_X", "X"},
                               {"c_X_duration", "1"},
                               {"c_X_product_num", "1"},
                               {"c_X_product_00", "xprod"},
                               {"c_X_product_duration_00", "1"},
                               {"g_xprod_0001", "LAYERBEGIN, END=29"},
                               {"g_xprod_0002", "PRODENDALL"}})
        ASSERT_EQ(_DIFAccess->Update(record.first, record.second), 1) << record.first;

    testing::internal::CaptureStdout();
    older::DebugLoop();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(_VRO.load(), nullptr);
    EXPECT_EQ(_DIFAccess, nullptr);
    EXPECT_EQ(_MainEventList, nullptr);
    EXPECT_EQ(_VideoFlag, 2);
    size_t at = 0;
    for (const char* pszLine : {"PE|DebugLoop in.$",
                                "DebugLoop:SetScheduling NDPLOMIN",
                                "PE|InitRecordInBuffer PoolSize=1",
                                "PE|InitRecordOutBuffer PoolSize=1",
                                "PE|InitLinearBuffer PoolSize=1",
                                "PE|InitGLVLDMBuffers PoolSize=1",
                                "_DIFAccess allready valid",
                                "Executing for   |FCST X X.$",
                                "Found record c_flavor_X = X.$",
                                "LoadCommand complete - Frame Count = 30",
                                "Executing for   |FCST X X.$",
                                "Found record c_flavor_X = X.$",
                                "LoadCommand complete - Frame Count = 30",
                                "PE|DebugLoop|CloseImageFormat.$",
                                "PE|DebugLoop|CloseVL.$",
                                "PE|DebugLoop|CloseCompression.$",
                                "PE|DebugLoop|CloseRecordOutDMBuffers.$",
                                "PE|DebugLoop|CloseRecordInDMBuffers.$",
                                "PE|DuebugLoop|CloseGLVLDMBuffers.$",
                                "PE|DebugLoop|CloseGL.$",
                                "PE|DebugLoop|CleanUp.$",
                                "PE|Successful Exit!.$"}) {
        const size_t found = out.find(pszLine, at);
        ASSERT_NE(found, std::string::npos) << pszLine << " missing or out of order:\n" << out.substr(at);
        at = found + 1;
    }
    close(listener);
    delete g_pDifTable;
    g_pDifTable = nullptr;
    std::filesystem::remove_all(root);
}

}  // namespace
