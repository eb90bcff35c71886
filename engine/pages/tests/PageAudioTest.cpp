// Page audio files and product pages: clips appended and checked with
// Python's wave module, length checks, sync records, broken clips, audio
// modes and rebuild decisions.
#include "engine/pages/AudioPresentation.h"
#include "engine/pages/ProductManager.h"
#include "engine/pages/ProductPageSLangAdapter.h"
#include "engine/pages/tests/ScriptTestSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <audiofile.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

using scripttest::FileOf;
using scripttest::Record;
using scripttest::WriteCommonScripts;
using scripttest::WriteScript;

namespace {

// Writes a WAVE clip of iFrames frames, every sample iValue.
void WriteClip(const std::string& fixedPath, int iFrames, int iValue, int iChannels = 1, int iBits = 16)
{
    std::filesystem::create_directories(std::filesystem::path(FileOf(fixedPath)).parent_path());
    AFfilesetup setup = afNewFileSetup();
    afInitFileFormat(setup, AF_FILE_WAVE);
    afInitChannels(setup, AF_DEFAULT_TRACK, iChannels);
    afInitRate(setup, AF_DEFAULT_TRACK, 44100);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, iBits);
    AFfilehandle file = afOpenFile(FileOf(fixedPath).c_str(), "w", setup);
    afFreeFileSetup(setup);
    ASSERT_NE(file, AF_NULL_FILEHANDLE);
    const size_t iSamples = static_cast<size_t>(iFrames) * static_cast<size_t>(iChannels);
    if (iBits == 8) {
        std::vector<int8_t> samples(iSamples, static_cast<int8_t>(iValue));
        afWriteFrames(file, AF_DEFAULT_TRACK, samples.data(), iFrames);
    } else {
        std::vector<int16_t> samples(iSamples, static_cast<int16_t>(iValue));
        afWriteFrames(file, AF_DEFAULT_TRACK, samples.data(), iFrames);
    }
    afCloseFile(file);
}

// What Python's wave module reads from a file: "channels width rate frames values...".
std::string WaveFacts(const std::string& fixedPath)
{
    return imagetest::RunPython("engine/pages/tests/check_wave.py", {FileOf(fixedPath)});
}

bool Exists(const std::string& fixedPath) { return std::filesystem::exists(FileOf(fixedPath)); }

class PageAudioTest : public scripttest::QuietTest {
protected:
    void SetUp() override
    {
        WriteCommonScripts();
        QuietTest::SetUp();
    }
};

TEST_F(PageAudioTest, TwoClipsMakeOneMonoFile)
{
    WriteClip("/zdn/product/audio/first.wav", 3000, 1000);
    WriteClip("/zdn/product/audio/second.wav", 2000, 20, 2, 8);  // 8-bit stereo: read as 16-bit mono
    AudioPresentation presentation("twoclip", 30);
    EXPECT_EQ(Record("/zdn/product/twoclip.wav_30"), "0");
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/first.wav"), 1);
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/second.wav"), 1);
    EXPECT_EQ(Record("/zdn/product/twoclip.wav_30"), "0");
    EXPECT_EQ(presentation.validateAudioPresentation(), 1);
    EXPECT_EQ(Record("/zdn/product/twoclip.wav_30"), "1");
    EXPECT_EQ(WaveFacts("/zdn/product/twoclip.wav_30"), "1 2 44100 5000 1000 5120");

    // Appending after a validation starts the file anew and withdraws it
    // until it is validated again.
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/first.wav"), 1);
    EXPECT_EQ(Record("/zdn/product/twoclip.wav_30"), "0");
    EXPECT_EQ(presentation.validateAudioPresentation(), 1);
    EXPECT_EQ(WaveFacts("/zdn/product/twoclip.wav_30"), "1 2 44100 3000 1000");

    // Also a published file without frames is withdrawn before it is
    // written again.
    WriteClip("/zdn/product/audio/empty.wav", 0, 0);
    AudioPresentation silent("silentclip", 30);
    EXPECT_EQ(silent.appendAudio("/zdn/product/audio/empty.wav"), 1);
    EXPECT_EQ(silent.validateAudioPresentation(), 1);
    EXPECT_EQ(Record("/zdn/product/silentclip.wav_30"), "1");
    EXPECT_EQ(silent.appendAudio("/zdn/product/audio/first.wav"), 1);
    EXPECT_EQ(Record("/zdn/product/silentclip.wav_30"), "0");
    EXPECT_EQ(silent.validateAudioPresentation(), 1);
    EXPECT_EQ(Record("/zdn/product/silentclip.wav_30"), "1");
}

TEST_F(PageAudioTest, LengthCheckAndOffsets)
{
    WriteClip("/zdn/product/audio/second1.wav", 44100, 7);
    WriteClip("/zdn/product/audio/tick.wav", 1, 7);
    AudioPresentation presentation("fit", 3);
    EXPECT_EQ(presentation.setStartOffset(1), 1);
    EXPECT_EQ(presentation.setEndOffset(1), 1);
    EXPECT_EQ(presentation.getDuration(), 1);
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/second1.wav"), 1);  // exactly one second fits
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/tick.wav"), 0);     // one frame more
    EXPECT_FALSE(Exists("/zdn/product/fit.wav_3"));
    EXPECT_EQ(Record("/zdn/product/fit.wav_3"), "0");

    EXPECT_EQ(presentation.setEndOffset(5), 0);  // negative usable duration
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/tick.wav"), 0);
    EXPECT_EQ(presentation.validateAudioPresentation(), 1);  // nothing pending
    EXPECT_EQ(Record("/zdn/product/fit.wav_3"), "0");
}

// UsableLengthsPastInt: a length from its record and the script's offsets,
// each any int, give a usable length held to the ends of int; the length
// check then keeps a clip that fits and drops one against a length held to
// INT_MIN, where the subtraction in int would have wrapped.
TEST_F(PageAudioTest, UsableLengthsPastIntAreHeld)
{
    WriteClip("/zdn/product/audio/second1.wav", 44100, 7);
    const struct {
        int iDuration, iStart, iEnd, iUsable;
    } cases[] = {
        {INT_MAX, -1, 0, INT_MAX},
        {INT_MAX, 0, -1, INT_MAX},
        {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
        {INT_MIN, 1, 0, INT_MIN},
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
        {-1, INT_MAX, 0, INT_MIN},
        {INT_MAX, INT_MAX, INT_MIN, INT_MAX},
        {5, 2, 1, 2},
    };
    for (const auto& c : cases) {
        AudioPresentation presentation("wide", c.iDuration);
        presentation.setStartOffset(c.iStart);
        presentation.setEndOffset(c.iEnd);
        EXPECT_EQ(presentation.getDuration(), c.iUsable) << c.iDuration << " " << c.iStart << " " << c.iEnd;
        EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/second1.wav"), c.iUsable >= 1 ? 1 : 0)
            << c.iDuration << " " << c.iStart << " " << c.iEnd;
    }
}

TEST_F(PageAudioTest, BrokenClipsDiscardTheAudio)
{
    WriteClip("/zdn/product/audio/ok.wav", 100, 3);
    AudioPresentation presentation("broken", 10);
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/ok.wav"), 1);
    EXPECT_TRUE(Exists("/zdn/product/broken.wav_10"));
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/missing.wav"), 0);
    EXPECT_FALSE(Exists("/zdn/product/broken.wav_10"));

    // A clip whose header promises more frames than the file holds ends.
    WriteClip("/zdn/product/audio/truncated.wav", 50000, 9);
    std::filesystem::resize_file(FileOf("/zdn/product/audio/truncated.wav"), 44 + 2 * 30000 + 1);
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/truncated.wav"), 1);
    EXPECT_EQ(presentation.validateAudioPresentation(), 1);
    const std::string facts = WaveFacts("/zdn/product/broken.wav_10");
    EXPECT_EQ(facts.substr(0, 10), "1 2 44100 ");
    EXPECT_LE(std::stoi(facts.substr(10)), 30001);
}

// A flag record is named like its file and must fit a record name whole:
// cut, the 20-second and the 10-second audio of a long page name would share
// one flag, and a failed 10-second audio would read as valid.
TEST_F(PageAudioTest, FlagRecordsTooLongForARecordAreRefused)
{
    WriteClip("/zdn/product/audio/long.wav", 100, 4);
    const std::string fits(43, 'p');  // "/zdn/product/" + 43 + ".wav_10": 63 characters
    AudioPresentation fitting(fits.c_str(), 10);
    EXPECT_EQ(fitting.appendAudio("/zdn/product/audio/long.wav"), 1);
    EXPECT_EQ(fitting.validateAudioPresentation(), 1);
    EXPECT_EQ(Record(("/zdn/product/" + fits + ".wav_10").c_str()), "1");

    const std::string page(44, 'q');
    AudioPresentation twenty(page.c_str(), 20);
    EXPECT_EQ(twenty.appendAudio("/zdn/product/audio/long.wav"), 0);
    EXPECT_EQ(twenty.validateAudioPresentation(), 1);  // nothing pending
    AudioPresentation ten(page.c_str(), 10);
    EXPECT_EQ(ten.appendAudio("/zdn/product/audio/missing.wav"), 0);
    for (const char* pszLength : {"20", "10"}) {
        const std::string path = "/zdn/product/" + page + ".wav_" + pszLength;
        EXPECT_EQ(Record(path.c_str()), "<missing>") << path;  // nor its name cut to fit
        EXPECT_FALSE(Exists(path)) << path;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(out.find("AudioPresentation refused page name - '" + page + "': its flag record"), std::string::npos)
        << out;
}

TEST_F(PageAudioTest, ChangedSyncRecordDiscardsTheAudio)
{
    WriteClip("/zdn/product/audio/sync.wav", 100, 5);
    ASSERT_EQ(_DIFAccess->Update("sync_temp", "71"), DIFAccess::k_iDone);
    AudioPresentation presentation("syncpage", 10);
    presentation.addSyncEntry("sync_temp", "70");
    presentation.addSyncEntry("sync_temp", "71");  // the second expectation counts
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/sync.wav"), 1);
    EXPECT_EQ(presentation.validateAudioPresentation(), 1);
    EXPECT_EQ(Record("/zdn/product/syncpage.wav_10"), "1");

    presentation.resetAudioPresentation();
    presentation.addSyncEntry("sync_temp", "71");
    EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/sync.wav"), 1);
    ASSERT_EQ(_DIFAccess->Update("sync_temp", "72"), DIFAccess::k_iDone);
    EXPECT_EQ(presentation.validateAudioPresentation(), 0);
    EXPECT_EQ(Record("/zdn/product/syncpage.wav_10"), "0");
    EXPECT_FALSE(Exists("/zdn/product/syncpage.wav_10"));
}

// A page script that builds primary audio from two clips, or secondary or
// default audio, with a sync entry on a record the script may change.
std::string PageScript(const std::string& page)
{
    const std::string p = "aa_" + page + "_";
    return "define " + p +
           "getAudioSupported() { return 1; }\n"
           "define " +
           p +
           "getAudioPrerender() { return 1; }\n"
           "define " +
           p +
           "getAudioDataRerender() { return 1; }\n"
           "define " +
           p +
           "getAudioStartOffset() { return 1; }\n"
           "define " +
           p +
           "getAudioEndOffset() { return 1; }\n"
           "define " +
           p +
           "buildAudioPrimary() {\n"
           "  () = addAudioSyncEntry(\"pg_sync\", getDbEntry(\"pg_sync\"));\n"
           "  if (getDbEntry(\"pg_change\") == \"1\") () = putDbEntry(\"pg_sync\", getDbEntry(\"pg_sync\") + \"x\");\n"
           "  return appendAudio(\"/zdn/product/audio/a.wav\") and appendAudio(\"/zdn/product/audio/b.wav\");\n"
           "}\n"
           "define " +
           p +
           "buildAudioSecondary() { return appendAudio(\"/zdn/product/audio/b.wav\"); }\n"
           "define " +
           p +
           "buildAudioDefault() { return getDbEntry(\"pg_default\") == \"1\" and "
           "appendAudio(\"/zdn/product/audio/a.wav\"); }\n"
           "define " +
           p +
           "getAudioPrimaryAttn() { return 11; }\n"
           "define " +
           p +
           "getAudioSecondaryAttn() { return 12; }\n"
           "define " +
           p +
           "getAudioDefaultAttn() { return 13; }\n"
           "define " +
           p +
           "getAudioErrorAttn() { return 14; }\n"
           "define rr_" +
           page + "_runRenderRules() { return 1; }\n";
}

class ProductPageTest : public PageAudioTest {
protected:
    void SetUp() override
    {
        PageAudioTest::SetUp();
        WriteClip("/zdn/product/audio/a.wav", 44100, 100);
        WriteClip("/zdn/product/audio/b.wav", 22050, 200);
        _DIFAccess->Update("pg_sync", "s");
        _DIFAccess->Update("pg_change", "0");
        _DIFAccess->Update("pg_default", "0");
    }
};

TEST_F(ProductPageTest, RegistryAndDurations)
{
    ProductManager* pManager = ProductManager::instance();
    EXPECT_EQ(pManager->getPage("regpage"), pManager->getPage("regpage"));
    EXPECT_NE(pManager->getPage("regpage"), pManager->getPage("RegPage"));

    _DIFAccess->Update("aa_durpage_durations", "30, 60 ,,90 0 x 30");
    ProductPage* pPage = pManager->getPage("durpage");
    for (int iSeconds : {30, 60, 90})
        EXPECT_NE(pPage->getPresentation(iSeconds), nullptr) << iSeconds;
    EXPECT_EQ(pPage->getPresentation(0), nullptr);
    EXPECT_EQ(Record("/zdn/product/durpage.wav_60"), "0");
    EXPECT_EQ(pManager->getPage("nodurations")->build(1), 0);

    // The extremes a record can hold: each length read for its integer part,
    // numbers past int held to its ends, no number none.
    _DIFAccess->Update("aa_extremes_durations", ("0 -1 2147483647 -2147483648 4294967296 1e308 -1e308 nan inf " +
                                                 std::string(250, '9') + " -" + std::string(250, '9'))
                                                    .c_str());
    pPage = pManager->getPage("extremes");
    for (int iSeconds : {-1, 1, INT32_MAX, INT32_MIN})
        EXPECT_NE(pPage->getPresentation(iSeconds), nullptr) << iSeconds;
    EXPECT_EQ(pPage->getPresentation(0), nullptr);
}

TEST_F(ProductPageTest, PrimaryAudioAndRebuildDecision)
{
    WriteScript("prim_audio.sl", PageScript("prim"));
    _DIFAccess->Update("aa_prim_durations", "4 2");
    _DIFAccess->Update("l_prim_valid", "1");
    ProductPage* pPage = ProductManager::instance()->getPage("prim");
    // 1.5 seconds of audio: fits the 4-second presentation (2 usable seconds;
    // none usable in the 2-second one, which falls back and fails).
    EXPECT_EQ(pPage->build(1), 1);
    EXPECT_EQ(pPage->getAudioMode(), 1);
    EXPECT_EQ(Record("/zdn/product/prim.wav_4"), "1");
    EXPECT_EQ(pPage->getPresentation(4)->getAttenuation(), 11);
    EXPECT_EQ(Record("/zdn/product/prim.wav_2"), "0");
    EXPECT_EQ(pPage->getPresentation(2)->getAttenuation(), 14);
    EXPECT_EQ(WaveFacts("/zdn/product/prim.wav_4"), "1 2 44100 66150 100 200");

    // Unforced with unchanged scripts and a rerender hook answering 1: nothing changes.
    EXPECT_EQ(pPage->build(0), 0);
    EXPECT_EQ(Record("/zdn/product/prim.wav_4"), "1");
    EXPECT_EQ(pPage->preRender(), 0);

    // An edited script leads to a rebuild, and to a fresh render.
    WriteScript("prim_audio.sl", PageScript("prim"));
    EXPECT_EQ(pPage->preRender(), 1);
    EXPECT_EQ(pPage->build(0), 1);

    // The script changes its own sync record: the primary audio is dropped
    // and the default audio is used.
    _DIFAccess->Update("pg_change", "1");
    _DIFAccess->Update("pg_default", "1");
    EXPECT_EQ(pPage->build(1), 1);
    EXPECT_EQ(pPage->getPresentation(4)->getAttenuation(), 13);
    EXPECT_EQ(WaveFacts("/zdn/product/prim.wav_4"), "1 2 44100 44100 100");
}

TEST_F(ProductPageTest, AudioModes)
{
    WriteScript("cc001a_audio.sl", PageScript("cc001a"));
    _DIFAccess->Update("aa_cc001a_durations", "10");
    _DIFAccess->Update("l_cc001a_valid", "1");
    _DIFAccess->Update("l_001cc_pri_valid", "0");
    ProductPage* pPage = ProductManager::instance()->getPage("cc001a");
    EXPECT_EQ(pPage->build(0), 1);
    EXPECT_EQ(pPage->getAudioMode(), 2);
    EXPECT_EQ(pPage->getPresentation(10)->getAttenuation(), 12);
    EXPECT_EQ(WaveFacts("/zdn/product/cc001a.wav_10"), "1 2 44100 22050 200");

    _DIFAccess->Delete("l_001cc_pri_valid");
    EXPECT_EQ(pPage->build(0), 1);  // not valid: forced, error attenuation
    EXPECT_EQ(pPage->getAudioMode(), 0);
    EXPECT_EQ(pPage->getPresentation(10)->getAttenuation(), 14);
    EXPECT_EQ(Record("/zdn/product/cc001a.wav_10"), "0");
    EXPECT_FALSE(Exists("/zdn/product/cc001a.wav_10"));
}

TEST_F(ProductPageTest, FirstScriptLoadDuringABuildForcesTheNextOne)
{
    WriteScript("single_audio.sl", PageScript("single"));
    _DIFAccess->Update("aa_single_durations", "10");
    _DIFAccess->Update("l_single_valid", "1");
    ProductPage* pPage = ProductManager::instance()->getPage("single");
    EXPECT_EQ(pPage->build(1), 1);  // the hooks load the page script: time 0 recorded
    EXPECT_EQ(pPage->preRender(), 1);
    EXPECT_EQ(pPage->build(0), 1);
    EXPECT_EQ(pPage->build(0), 0);
    EXPECT_EQ(pPage->preRender(), 0);
    EXPECT_EQ(Record("/zdn/product/single.wav_10"), "1");
}

TEST_F(ProductPageTest, PageWithoutScriptHasNoAudio)
{
    _DIFAccess->Update("aa_noscript_durations", "10");
    _DIFAccess->Update("l_noscript_valid", "1");
    ProductPage* pPage = ProductManager::instance()->getPage("noscript");
    EXPECT_EQ(pPage->build(0), 0);
    EXPECT_EQ(Record("/zdn/product/noscript.wav_10"), "0");
    EXPECT_EQ(pPage->preRender(), 1);
}

TEST_F(ProductPageTest, UnsafePageNameWritesNothing)
{
    _DIFAccess->Update("aa_../up_durations", "10");
    _DIFAccess->Update("l_../up_valid", "1");
    ProductPage* pPage = ProductManager::instance()->getPage("../up");
    EXPECT_EQ(pPage->build(1), 0);
    EXPECT_EQ(Record("/zdn/product/../up.wav_10"), "<missing>");
    EXPECT_EQ(pPage->appendAudio("/zdn/product/audio/a.wav"), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}

// A clip is named by a page script: a FIFO there holds nothing up, and a
// clip outside the root, reached through ".." or a link, is never read. The
// output's name is the engine's own file: a link planted there is replaced,
// never written through.
TEST_F(PageAudioTest, ClipsAreReadOnlyAsPlainFilesInsideTheRoot)
{
    imagetest::TempDir outside;
    const std::string away = outside.File("away.wav");
    WriteClip("/zdn/product/audio/ok.wav", 100, 7);
    std::filesystem::copy_file(FileOf("/zdn/product/audio/ok.wav"), away);
    std::filesystem::permissions(away, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(0, mkfifo(FileOf("/zdn/product/audio/fifo.wav").c_str(), 0600));
    std::filesystem::create_symlink(away, FileOf("/zdn/product/audio/link.wav"));
    const std::string escape =
        "/zdn/../" + std::filesystem::relative(away, std::filesystem::path(FileOf("/zdn")).parent_path()).string();
    for (const std::string& clip : {std::string("/zdn/product/audio/fifo.wav"), std::string("/zdn/product/audio/link.wav"),
                                    escape, std::string("zdn/product/audio/ok.wav")}) {
        SCOPED_TRACE(clip);
        AudioPresentation presentation("hostile", 5);
        EXPECT_EQ(presentation.appendAudio(clip.c_str()), 0);
        EXPECT_FALSE(Exists("/zdn/product/hostile.wav_5"));
    }
    // A link planted at the output's name.
    imagetest::WriteFile(outside.File("victim"), "keep");
    {
        AudioPresentation presentation("planted", 5);
        std::filesystem::create_symlink(outside.File("victim"), FileOf("/zdn/product/planted.wav_5"));
        EXPECT_EQ(presentation.appendAudio("/zdn/product/audio/ok.wav"), 1);
        EXPECT_EQ(presentation.validateAudioPresentation(), 1);
    }
    EXPECT_EQ("keep", imagetest::ReadFile(outside.File("victim")));
    EXPECT_EQ(WaveFacts("/zdn/product/planted.wav_5"), "1 2 44100 100 7");
}
