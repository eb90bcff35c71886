// The frame-buffer pools: growth on demand, reuse of given-back buffers, the
// 99-buffer limit, foreign and repeated give-backs, and sharing between threads.
#include "engine/base/MyMalloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs f with standard output captured and returns what it printed.
template <class F>
std::string Printed(F f)
{
    // gtest allows one stdout capture at a time, so f must not call Printed itself.
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Formats a pointer with the library's own %p, whose look varies by platform, so that expected
// text is built at run time.
std::string Address(const void* p)
{
    char text[64];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST(MyMalloc, GrowsOneBufferAtATimeAndReusesTheFirstFreeSlot)
{
    MyMalloc pool(64);
    EXPECT_EQ(0, pool.BufferCount());
    unsigned char* first = nullptr;
    std::string out = Printed([&] { first = pool.GetPoolBuffer(); });
    ASSERT_NE(nullptr, first);
    // The line shows the pool just after growth, with the new buffer still free; FreeCount() below
    // is 0 because the same call then hands that buffer out.
    EXPECT_EQ("MyMalloc::ExpandPoolBuffer|  m_NextPoolBuffer=1 m_NumFreePoolBuffer =1\n", out);
    EXPECT_EQ(1, pool.BufferCount());
    EXPECT_EQ(0, pool.FreeCount());
    memset(first, 0xAB, 64);  // the whole element size is usable

    unsigned char* second = nullptr;
    Printed([&] { second = pool.GetPoolBuffer(); });
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2, pool.BufferCount());

    EXPECT_EQ(0, pool.PutPoolBuffer(first));
    EXPECT_EQ(1, pool.FreeCount());
    unsigned char* again = nullptr;
    out = Printed([&] { again = pool.GetPoolBuffer(); });
    EXPECT_EQ(first, again);
    EXPECT_EQ("", out);  // no growth
    EXPECT_EQ(2, pool.BufferCount());

    // Explicit growth adds free buffers that later requests take in slot order.
    Printed([&] { pool.ExpandPoolBuffer(3); });
    EXPECT_EQ(5, pool.BufferCount());
    EXPECT_EQ(3, pool.FreeCount());
    // second sits in a slot before the three new ones, so once free it must be the next one handed
    // out, though they were free before it.
    EXPECT_EQ(0, pool.PutPoolBuffer(second));
    EXPECT_EQ(second, pool.GetPoolBuffer());
}

TEST(MyMalloc, NinetyNineBuffersAreTheMost)
{
    MyMalloc pool(16);
    std::vector<unsigned char*> held;
    Printed([&] {
        for (int i = 0; i < 99; ++i)
            held.push_back(pool.GetPoolBuffer());
    });
    for (unsigned char* p : held)
        ASSERT_NE(nullptr, p);
    EXPECT_EQ(99, pool.BufferCount());

    // Starts as a valid pointer, so that only the call itself can make it null.
    unsigned char* none = held[0];
    std::string out = Printed([&] { none = pool.GetPoolBuffer(); });
    EXPECT_EQ(nullptr, none);
    // The request finds nothing free and tries to grow by 1; 99 + 1 is refused, and the refusal
    // reaches the caller as a null pointer.
    EXPECT_EQ(
        "MAX_POOL_BUFFERS limit. m_NextPoolBuffer=99 count=1\nABORTING!\n"
        "MyMalloc::GetPoolBuffer| FAILED, returning NULL\n",
        out);
    EXPECT_EQ(99, pool.BufferCount());

    // A buffer given back is handed out again even at the limit.
    pool.PutPoolBuffer(held[40]);
    EXPECT_EQ(held[40], pool.GetPoolBuffer());
}

TEST(MyMalloc, GrowthTable)
{
    // Each row grows a new pool to start, then asks for count more. 95 + 4 = 99 is granted; 95 + 5
    // = 100 is refused and leaves 95, with no partial growth up to 99.
    struct Case {
        int start, count, after;
        bool refused;
    } cases[] = {
        {95, 10, 95, true},                     // all or nothing
        {95, 4, 99, false}, {95, 5, 95, true},  // would reach 100
        {0, 99, 99, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        MyMalloc pool(8);
        Printed([&] { pool.ExpandPoolBuffer(c.start); });
        std::string out = Printed([&] { pool.ExpandPoolBuffer(c.count); });
        EXPECT_EQ(c.after, pool.BufferCount()) << c.start << "+" << c.count;
        // No buffer is requested here, so every one the pool has must still be free.
        EXPECT_EQ(c.after, pool.FreeCount()) << c.start << "+" << c.count;
        EXPECT_EQ(c.refused, out.find("ABORTING!") != std::string::npos) << c.start << "+" << c.count;
    }
}

TEST(MyMalloc, GiveBacksThatAreNotHandedOutChangeNothing)
{
    MyMalloc pool(32);
    unsigned char* mine = nullptr;
    Printed([&] { mine = pool.GetPoolBuffer(); });
    unsigned char foreign[32];

    // PutPoolBuffer returns 0 even for a pointer it does not know, so the printed line and
    // FreeCount() are what show that nothing was given back.
    std::string out = Printed([&] { EXPECT_EQ(0, pool.PutPoolBuffer(foreign)); });
    EXPECT_EQ("MyMalloc::PutPoolBuffer| ERROR unable to find match for bufPtr=" + Address(foreign) + "\n", out);
    EXPECT_EQ(0, pool.FreeCount());

    out = Printed([&] { EXPECT_EQ(0, pool.PutPoolBuffer(nullptr)); });
    EXPECT_EQ("", out);
    EXPECT_EQ(0, pool.FreeCount());

    // Given back twice: counted free once, so the next two requests get two
    // different buffers.
    pool.PutPoolBuffer(mine);
    out = Printed([&] { pool.PutPoolBuffer(mine); });
    EXPECT_NE(std::string::npos, out.find("already free"));
    EXPECT_EQ(1, pool.FreeCount());
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    Printed([&] {
        a = pool.GetPoolBuffer();
        b = pool.GetPoolBuffer();
    });
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
}

// Each thread writes its own tag into its buffer, lets others run and reads it back; a different
// tag means another thread held the same buffer meanwhile.
TEST(MyMalloc, ThreadsNeverShareABuffer)
{
    MyMalloc pool(sizeof(int));
    std::atomic<int> clashes{0};
    auto worker = [&](int tag) {
        for (int i = 0; i < 20000; ++i) {
            unsigned char* p = pool.GetPoolBuffer();
            if (p == nullptr) {
                // A null buffer counts as a clash too: with three threads holding one each, the
                // 99-buffer limit is out of reach.
                ++clashes;
                continue;
            }
            memcpy(p, &tag, sizeof tag);
            std::this_thread::yield();
            int seen = 0;
            memcpy(&seen, p, sizeof seen);
            if (seen != tag)
                ++clashes;
            pool.PutPoolBuffer(p);
        }
    };
    Printed([&] {
        std::thread a(worker, 1), b(worker, 2), c(worker, 3);
        a.join();
        b.join();
        c.join();
    });
    EXPECT_EQ(0, clashes.load());
    // The pool grows when nothing is free, and at most three buffers are out at once, so three
    // suffice. After the joins all are given back, which makes the two counts equal.
    EXPECT_LE(pool.BufferCount(), 3);
    EXPECT_EQ(pool.BufferCount(), pool.FreeCount());
}

TEST(MyMalloc, EnginePoolsAreMadeOnceAndDestroyed)
{
    // The pools are globals: this test needs them not yet made, and leaves them null again for
    // whatever runs next.
    ASSERT_EQ(nullptr, my_big_malloc);
    CreateBufferPools();
    MyMalloc* big = my_big_malloc;
    ASSERT_NE(nullptr, big);
    ASSERT_NE(nullptr, my_med_malloc);
    EXPECT_EQ(1463040, my_big_malloc->ElementSize());
    EXPECT_EQ(28672, my_med_malloc->ElementSize());
    // A second call must keep the existing pools: new ones would find no match for buffers handed
    // out by the old.
    CreateBufferPools();
    EXPECT_EQ(big, my_big_malloc);
    DestroyBufferPools();
    EXPECT_EQ(nullptr, my_big_malloc);
    EXPECT_EQ(nullptr, my_med_malloc);
}

}  // namespace
