/*
 * Checks how command-line words and the machine's memory become engine settings. Read passes one
 * command line through option parsing, buffer sizing and the frame delay computation, and the
 * table test compares the outcome row by row. The other tests cover single flags, the length limit
 * of the texts, help, and the reading of the memory figure from a meminfo text.
 */
#include "engine/core/EngineOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads a command line (words after the program name) on a machine of
// memoryMB and returns the settings as main fixes them.
struct Outcome {
    OptionsResult result;
    EngineOptions options;
    int frameDelay;
};

// words is taken by value because argv needs writable pointers into strings that live through the
// parse.
Outcome Read(std::vector<std::string> words, long memoryMB)
{
    std::vector<char*> argv{const_cast<char*>("VroKetra")};
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Outcome out{};
    // The closing null pointer is in the vector but not in the count, as for main's own argc and
    // argv.
    out.result = ReadEngineOptions(static_cast<int>(argv.size() - 1), argv.data(), out.options);
    // Has to run before the delay is computed, since it settles iNumDMBuffers from the option or
    // from the memory size.
    SizeEngineBuffers(out.options, memoryMB);
    out.frameDelay =
        ComputeFrameDelay(out.options.iNumDMBuffers, out.options.iDelayReserve, out.options.iDisableFrameDelayChecking);
    return out;
}

TEST(EngineOptions, TheOptionsTable)
{
    struct Row {
        std::vector<std::string> words;
        long memoryMB;
        // Expected values, in the order the rows give them after the memory size.
        int buffers, frameDelay, vice, product, videoFlag, looping, timeout;
    };
    // The frame delay is the buffers less the reserve, which is 3 by default: 128 MB gives 8
    // buffers and 8 - 3 = 5, 129 MB gives 20 and 17. With -b 12 -r 4 it is 12 - 4 = 8. A reserve
    // of 10 against 6 buffers falls back to 3, and -D makes the delay 0 whatever the buffers.
    const Row rows[] = {
        {{}, 128, 8, 5, 3, 0, 1, 2, 1800},
        {{}, 129, 20, 17, 3, 0, 1, 2, 1800},
        {{}, 0, 8, 5, 3, 0, 1, 2, 1800},                // no memory figure
        {{"-b", "4"}, 4096, 20, 17, 3, 0, 1, 2, 1800},  // below 5: the memory test holds
        {{"-b", "6"}, 4096, 6, 3, 3, 0, 1, 2, 1800},
        {{"-b", "6"}, 64, 6, 3, 3, 0, 1, 2, 1800},
        {{"-b", "6", "-r", "10"}, 64, 6, 3, 3, 0, 1, 2, 1800},  // reserve beyond the buffers
        {{"-b", "12", "-r", "4"}, 64, 12, 8, 3, 0, 1, 2, 1800},
        {{"-r", "0"}, 64, 8, 5, 3, 0, 1, 2, 1800},  // 0 or less: 3
        {{"-D"}, 4096, 20, 0, 3, 0, 1, 2, 1800},
        {{"-D", "-b", "9"}, 64, 9, 0, 3, 0, 1, 2, 1800},
        {{"-B", "1"}, 64, 8, 5, 3, 0, 1, 2, 1800},
        {{"-B", "5"}, 64, 8, 5, 5, 0, 1, 2, 1800},
        {{"-R", "-i", "5", "-n", "REND"}, 64, 8, 5, 3, 13, 1, 2, 1800},
        {{"-u", "frames", "-f", "100"}, 64, 8, 5, 3, 12, 1, 2, 1800},
        {{"-v", "x"}, 64, 8, 5, 3, 0, 0, 2, 1800},
        {{"-v", "n"}, 64, 8, 5, 3, 0, 2, 2, 1800},
        {{"-v", "y"}, 64, 8, 5, 3, 0, 1, 2, 1800},  // ignored
        {{"-s", "-t", "60"}, 64, 8, 5, 3, 0, 1, 0, 60},
        {{"-c", "7", "-Q", "-i", "1", "-n", "PE"}, 64, 8, 5, 3, 0, 1, 2, 1800},  // -c taken, -Q unknown
    };
    for (const Row& row : rows) {
        // The row's words, printed with a failed check to tell which row it was; the rows without
        // options print nothing.
        std::string line;
        for (const std::string& w : row.words)
            line += w + " ";
        Outcome out = Read(row.words, row.memoryMB);
        EXPECT_EQ(OptionsResult::Run, out.result) << line;
        EXPECT_EQ(row.buffers, out.options.iNumDMBuffers) << line;
        EXPECT_EQ(row.frameDelay, out.frameDelay) << line;
        EXPECT_EQ(row.vice, out.options.iNumViceBuffers) << line;
        EXPECT_EQ(row.product, out.options.iProduct) << line;
        EXPECT_EQ(row.videoFlag, out.options.iVideoFlag) << line;
        EXPECT_EQ(row.looping, out.options.iLoopingSwitch) << line;
        EXPECT_EQ(row.timeout, out.options.iLoopingTimeout) << line;
    }
}

TEST(EngineOptions, FlagsTextsAndTheirLimits)
{
    Outcome out = Read({"-A", "-X", "-V", "-i", "1", "-n", "PE", "-f", "100"}, 64);
    EXPECT_EQ(1, out.options.iDisableFrameAgeChecking);
    EXPECT_EQ(1, out.options.iDisableMaxVideoRestartChecking);
    EXPECT_EQ(1, out.options.iDisableVideoRestart);
    // -D was not among the words, so its flag must stay 0 while its three neighbours are set.
    EXPECT_EQ(0, out.options.iDisableFrameDelayChecking);
    EXPECT_STREQ("1", out.options.szFileDescriptor);
    EXPECT_STREQ("PE", out.options.szEngineName);
    EXPECT_EQ(100, out.options.iFrameCount);

    // 31 characters are the longest text accepted, and one more is refused.
    const std::string fits(31, 'x');
    const std::string beyond(32, 'x');
    for (const char* option : {"-i", "-n", "-u"}) {
        Outcome ok = Read({option, fits}, 64);
        EXPECT_EQ(OptionsResult::Run, ok.result) << option;
        Outcome refused = Read({option, beyond}, 64);
        EXPECT_EQ(OptionsResult::Refused, refused.result) << option;
        // A refusal leaves all three texts empty, with no cut-off piece of the long one.
        EXPECT_STREQ("", refused.options.szFileDescriptor);
        EXPECT_STREQ("", refused.options.szEngineName);
        EXPECT_STREQ("", refused.options.szMoviePrefix);
    }
    EXPECT_STREQ(fits.c_str(), Read({"-u", fits}, 64).options.szMoviePrefix);
    // Help is reported even with valid options before and after -h.
    EXPECT_EQ(OptionsResult::Help, Read({"-b", "6", "-h", "-i", "1"}, 64).result);
}

TEST(EngineOptions, MainMemoryComesFromMeminfo)
{
    char path[] = "/tmp/vek-meminfo-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the streams below open the file again by path.
    close(fd);
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the next line opens it. MemTotal stands second to show that it is found by name, and
    // 131072 kB / 1024 is 128 MB.
    std::ofstream(path) << "MemFree:         1000 kB\nMemTotal:       131072 kB\n";
    EXPECT_EQ(128, MainMemoryMegabytes(open(path, O_RDONLY)));
    // Opening the stream again truncates the file, so the MemTotal line is gone and the figure is
    // 0, the value the table above maps to 8 buffers.
    std::ofstream(path) << "nothing\n";
    EXPECT_EQ(0, MainMemoryMegabytes(open(path, O_RDONLY)));
    std::remove(path);
    EXPECT_EQ(0, MainMemoryMegabytes(-1));
    // Without an argument the figure is that of the machine running the test, so only its sign can
    // be checked.
    EXPECT_GT(MainMemoryMegabytes(), 0);
}

}  // namespace
