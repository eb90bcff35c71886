// The status child over a display list of its own: the products it runs by
// the engine's product number, its status calls, its end without a product
// (reaped by the alternative child handler), and the end of a run's display
// list.
#include "engine/core/StatusChild.h"

#include "engine/base/EngineGlobals.h"
#include "engine/core/ShareGroup.h"
#include "engine/render/EventList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int k_iOwnProduct = 99;
int g_iStatusCalls = 0;

// A status callback that ends the run on its second call.
void CountAndEnd(void*)
{
    if (++g_iStatusCalls == 2)
        _ExitFlag = 1;
}

// A product of the test's own whose status entry is CountAndEnd, every tick.
void OwnProduct()
{
    tagThreadStruct& status = _MainEventList->m_ThreadArray[0];
    status.ExecutePeriod = 0;
    status.threadFunction = CountAndEnd;
    status.AssignedFlag = 1;
}

void ProductWithoutStatus() { _MainEventList->m_ThreadArray[0].AssignedFlag = 0; }

class StatusChild : public testing::Test {
protected:
    void SetUp() override
    {
        _MainEventList = new EventList();
        _MainEventList->Init(160, 120, 1, 3, 1);
        _ExitFlag = 0;
        g_iStatusCalls = 0;
    }
    void TearDown() override
    {
        delete _MainEventList;
        _MainEventList = nullptr;
        _ExitFlag = 0;
        _Product = 0;
    }
    // The child's body run here: its status and console.
    static int Run(std::string& out)
    {
        testing::internal::CaptureStdout();
        const int status = StatusThread(nullptr);
        out = testing::internal::GetCapturedStdout();
        return status;
    }
};

TEST_F(StatusChild, ItRunsTheProductsBodyAndThenTheStatusCallsUntilTheEnd)
{
    SetStatusProduct(k_iOwnProduct, OwnProduct);
    SetStatusProduct(k_iOwnProduct + 1, ProductWithoutStatus);
    struct Case {
        int product;
        bool preEnded;  // the engine closing down before the child starts
        const char* body;
        int calls;
        const char* tail;
    } cases[] = {
        // The test product (built by the first status child) builds its
        // title page; its status calls wait for a running engine.
        {8, true, "US|MovieTest|In.$\n", 0, "TH|Status Thread|Inititalization Done..\n"},
        {k_iOwnProduct, false, "", 2,
         "Inititalization Done..\nTH|Status Thread|Executing..\nTH|Status Thread|Executing..\n"},
        {k_iOwnProduct + 1, false, "", 0, "Inititalization Done..\nTH|Status Thread|CB_STATUS Callback NULL is OK..\n"},
    };
    for (const Case& c : cases) {
        _Product = c.product;
        _ExitFlag = c.preEnded ? 1 : 0;
        g_iStatusCalls = 0;
        std::string out;
        EXPECT_EQ(0, Run(out)) << c.product;
        EXPECT_EQ(0u, out.rfind("TH|Status Thread|In\n", 0)) << out;
        EXPECT_NE(std::string::npos, out.find(c.body)) << out;
        const std::string tail = c.tail;
        EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
            << out;
        EXPECT_EQ(c.calls, g_iStatusCalls) << c.product;
        EXPECT_EQ(0, ThreadRunning);
    }
    EXPECT_EQ(1, _MainEventList->m_CurrentLayer);  // the title page
}

TEST_F(StatusChild, WithoutAProductTheChildEndsWithStatus3AndIsReaped)
{
    _Product = 5;
    std::string out;
    EXPECT_EQ(3, Run(out));
    EXPECT_EQ("TH|Status Thread|In\n  | No product defined - exiting\n", out);

    // As a child: it ends, and the alternative handler reaps and reports it
    // and lets the engine go on.
    testing::internal::CaptureStdout();
    CreateThreads();
    while (StatusChildrenRunning() > 0)
        usleep(1000);
    mySigChldHandler(SIGCHLD);
    KillThreads();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              out.find("PE|mySigChldHandler|Signal from pid" + std::to_string(getpid()) + ".$\nPE|Kill Threads = 0\n"))
        << out;
    // Any other signal ends the process with its number.
    EXPECT_EXIT(mySigChldHandler(SIGUSR1), testing::ExitedWithCode(SIGUSR1), "");
}

TEST_F(StatusChild, CleanUpDeletesTheDisplayList)
{
    testing::internal::CaptureStdout();
    CleanUp();
    EXPECT_EQ("PE|Successful Exit!.$\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, _MainEventList);
    testing::internal::CaptureStdout();
    CleanUp();  // none left: nothing to delete
    EXPECT_EQ("PE|Successful Exit!.$\n", testing::internal::GetCapturedStdout());
}

}  // namespace
