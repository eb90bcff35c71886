#include "peers/stop/StopSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

class StopSignalsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(m_iPipe), 0); }
    void TearDown() override
    {
        close(m_iPipe[0]);
        close(m_iPipe[1]);
    }
    int m_iPipe[2] = {-1, -1};
};

// The lost wake-up: a stop that comes after the loop tested for one and
// before it waits must end the wait, not leave it waiting for ever (the
// wait's own bound only keeps a failing test from hanging).
TEST_F(StopSignalsTest, AStopBeforeTheWaitEndsIt)
{
    const peers::StopSignals stop;
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_FALSE(stop.Requested());  // held until the wait lets it in
    pollfd entry{m_iPipe[0], POLLIN, 0};
    EXPECT_EQ(stop.Wait(&entry, 1, 60000), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(stop.Requested());
}

TEST_F(StopSignalsTest, WithoutAStopItWaitsAsPollDoes)
{
    const peers::StopSignals stop;
    pollfd entry{m_iPipe[0], POLLIN, 0};
    EXPECT_EQ(stop.Wait(&entry, 1, 0), 0);
    ASSERT_EQ(write(m_iPipe[1], "x", 1), 1);
    EXPECT_EQ(stop.Wait(&entry, 1, -1), 1);
    EXPECT_TRUE(entry.revents & POLLIN);
    EXPECT_FALSE(stop.Requested());
}

}  // namespace
