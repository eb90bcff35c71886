/*
 * Turns a comma-separated setting into a set of frame writers and feeds them the shown frames from
 * a thread of its own. Show() numbers each frame, copies a wanted one into a frame made beforehand
 * and queues it; Run() takes the jobs in order, hands each to the sinks that want it and gives the
 * frame back. One mutex guards the queue, the free list, the frame counter and the stop flag, and
 * is released while files are written. Destruction empties the queue before the sinks close their
 * descriptors.
 */
#include "platform/video/VideoSinks.h"

#include "platform/media/MediaThread.h"
#include "platform/video/VideoFrame.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek::video {
namespace {

// Frames the writer may fall behind by before the device waits for it.
constexpr size_t k_uWriterFrames = 32;
// How often a device waiting for room looks whether it is asked to stop.
constexpr std::chrono::milliseconds k_StopCheck{10};

// Owns its descriptor. Frames follow one another with no header between them and every index is
// wanted, so a frame's place in the file is its number.
class RawSink : public FrameSink {
public:
    RawSink(std::string path, int fd) : m_strPath(std::move(path)), m_iFd(fd) {}
    ~RawSink() override { close(m_iFd); }

    bool Wants(long long) const override { return true; }

    bool Write(long long, const unsigned char* pixels) override
    {
        // The file is top row first: the rows go out in reverse memory order.
        iovec rows[k_iFrameHeight];
        // iovec has no const form. writev only reads through iov_base, so the cast never leads to
        // a write into the caller's picture.
        for (int row = 0; row < k_iFrameHeight; ++row)
            rows[row] = iovec{const_cast<unsigned char*>(pixels + RowOffset(row)), k_uRowBytes};
        size_t done = 0;
        int first = 0;
        while (first < k_iFrameHeight) {
            ssize_t n = writev(m_iFd, rows + first, k_iFrameHeight - first);
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 counts as a failure too, or the loop would spin. It sets no errno, so
            // ENOSPC supplies the message.
            if (n <= 0) {
                std::fprintf(stderr, "video sink: writing \"%s\" failed: %s\n", m_strPath.c_str(),
                             std::strerror(n < 0 ? errno : ENOSPC));
                return false;
            }
            done += static_cast<size_t>(n);
            // Skip the rows written whole; trim the one written in part.
            while (first < k_iFrameHeight && static_cast<size_t>(n) >= rows[first].iov_len) {
                n -= static_cast<ssize_t>(rows[first].iov_len);
                ++first;
            }
            // With rows of 2880 bytes, a write of 7000 passes two rows (5760) and leaves n at
            // 1240: the third row goes on 1240 bytes in, with 1640 to go.
            if (first < k_iFrameHeight && n > 0) {
                rows[first].iov_base = static_cast<unsigned char*>(rows[first].iov_base) + n;
                rows[first].iov_len -= static_cast<size_t>(n);
            }
        }
        return done == k_uFrameBytes;
    }

private:
    std::string m_strPath;
    int m_iFd;
};

// Writes the pictures into its open folder: the folder named in the setting
// when the sink was made, whatever that name leads to meanwhile.
class PngSink : public FrameSink {
public:
    PngSink(std::string dir, int folder, long long every)
        : m_strDir(std::move(dir)), m_iFolder(folder), m_llEvery(every)
    {
    }
    ~PngSink() override { close(m_iFolder); }

    // Frame 0 is wanted whatever the step: a step of 4 takes 0, 4, 8. The step must be above 0,
    // which Png() checks.
    bool Wants(long long index) const override { return index % m_llEvery == 0; }

    bool Write(long long index, const unsigned char* pixels) override
    {
        char name[32];
        // Six digits are a minimum; larger numbers widen the name. Even 19 digits make 28
        // characters, which fit.
        std::snprintf(name, sizeof name, "frame%06lld.png", index);
        // The full path serves the messages only; the file calls below go through m_iFolder.
        const std::string path = m_strDir + "/" + name;
        // Written under a temporary name and renamed, so a reader never sees
        // half a picture. Whatever a crash or someone else left at that name
        // goes first, so the picture is never written through a link.
        const std::string part = std::string(name) + ".part";
        unlinkat(m_iFolder, part.c_str(), 0);
        // Should the name turn up again after the unlink, O_EXCL makes the open fail instead of
        // reusing the file or following a link.
        const int fd = openat(m_iFolder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            // Kept before close(), which may change errno.
            const int iError = errno;
            if (fd >= 0)
                close(fd);
            return Fail(path, std::strerror(iError));
        }
        bool ok = Encode(file, pixels);
        // fclose() stands first so that it runs even when the encoding failed. It also flushes, so
        // its result tells of data that never reached the file.
        ok = std::fclose(file) == 0 && ok;
        if (!ok || renameat(m_iFolder, part.c_str(), m_iFolder, name) != 0) {
            unlinkat(m_iFolder, part.c_str(), 0);
            return Fail(path, "cannot write the picture");
        }
        return true;
    }

private:
    static bool Fail(const std::string& path, const char* why)
    {
        std::fprintf(stderr, "video sink: writing \"%s\" failed: %s\n", path.c_str(), why);
        return false;
    }

    // libpng reports an error by jumping back to the setjmp below, which then returns nonzero.
    // Everything the cleanup there needs is set before it and not changed after, so the values
    // still hold after a jump.
    static bool Encode(FILE* file, const unsigned char* pixels)
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
        // Without a png struct info is null as well, so one test covers both failures.
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            return false;
        }
        png_bytep rows[k_iFrameHeight];
        for (int row = 0; row < k_iFrameHeight; ++row)
            rows[row] = const_cast<png_bytep>(pixels + RowOffset(row));
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, k_iFrameWidth, k_iFrameHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return true;
    }

    std::string m_strDir;
    int m_iFolder;
    long long m_llEvery;
};

std::unique_ptr<FrameSink> Raw(const std::string& path, std::string& error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot make \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<RawSink>(path, fd);
}

std::unique_ptr<FrameSink> Png(std::string dir, std::string& error)
{
    long long every = 1;
    // The last "/every=" counts, so a folder's own path may hold an earlier one. "snaps/every=4"
    // gives the folder "snaps" and the step 4.
    size_t mark = dir.rfind("/every=");
    if (mark != std::string::npos) {
        std::string count = dir.substr(mark + 7);
        // The tests run in order: strtoll sees only one to nine digits, so it meets no sign and
        // cannot overflow, and a step of 0 is refused last.
        if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos ||
            (every = std::strtoll(count.c_str(), nullptr, 10)) <= 0) {
            error = "bad png sink \"" + dir + "\" (png:DIR or png:DIR/every=N, N above 0)";
            return nullptr;
        }
        dir.erase(mark);
    }
    // mkdir makes only the last folder of the path. EEXIST also comes back for a plain file at
    // that name, which O_DIRECTORY then refuses.
    const int folder = dir.empty() || (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
                           ? -1
                           : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = "cannot use \"" + dir + "\" as the png folder";
        return nullptr;
    }
    return std::make_unique<PngSink>(dir, folder, every);
}

}  // namespace

std::unique_ptr<SinkSet> SinkSet::FromSetting(const std::string& setting, std::string& error)
{
    std::vector<std::unique_ptr<FrameSink>> sinks;
    size_t start = 0;
    // A comma at the very end adds nothing, as start has reached the size, but an empty item
    // between two commas is refused as unknown.
    while (start < setting.size()) {
        size_t comma = setting.find(',', start);
        std::string item = setting.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? setting.size() : comma + 1;
        std::unique_ptr<FrameSink> sink;
        if (item == "null")
            continue;
        if (item.compare(0, 4, "raw:") == 0 && item.size() > 4)
            sink = Raw(item.substr(4), error);
        else if (item.compare(0, 4, "png:") == 0 && item.size() > 4)
            sink = Png(item.substr(4), error);
        else
            error = "unknown video sink \"" + item + "\" (raw:FILE, png:DIR[/every=N] or null)";
        // Sinks made for earlier items are destroyed on this return, which closes their
        // descriptors; files already made or emptied stay so.
        if (!sink)
            return nullptr;
        sinks.push_back(std::move(sink));
    }
    return std::unique_ptr<SinkSet>(new SinkSet(std::move(sinks)));
}

SinkSet::SinkSet(std::vector<std::unique_ptr<FrameSink>> sinks) : m_Sinks(std::move(sinks))
{
    // Without sinks Wanted() is false for every frame, so nobody ever waits on the empty free list
    // and no thread is needed.
    if (m_Sinks.empty())
        return;
    // The writer's frames are made (and their pages touched) here, before the
    // device runs: made at a frame time, each took the device's thread 4 to
    // 20 ms on a busy machine, and its events came that much late.
    for (size_t i = 0; i < k_uWriterFrames; ++i)
        m_FreeFrames.push_back(
            m_Frames.emplace_back(std::make_unique<std::vector<unsigned char>>(k_uFrameBytes)).get());
    m_Writer = vek::media::StartMediaThread([this] { Run(); });
}

SinkSet::~SinkSet()
{
    {
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Wake.notify_all();
    if (m_Writer.joinable())
        m_Writer.join();
}

bool SinkSet::Wanted(long long index) const
{
    for (const auto& sink : m_Sinks)
        if (sink->Wants(index))
            return true;
    return false;
}

bool SinkSet::WaitForFrame(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stopAsked)
{
    if (m_FreeFrames.empty()) {
        if (!m_bWaited)
            std::fprintf(stderr, "video sink: the writer is %zu frames behind, the device waits for it\n",
                         k_uWriterFrames);
        m_bWaited = true;
        // The wait releases the lock, which lets Run() give a frame back. stopAsked runs with the
        // lock held again, so it must not call into this SinkSet.
        while (!m_Room.wait_for(lock, k_StopCheck, [this] { return !m_FreeFrames.empty(); }))
            if (stopAsked && stopAsked())
                return false;
    }
    return true;
}

void SinkSet::WaitForRoom(const std::function<bool()>& stopAsked)
{
    // Only looks at the next number; Show() advances it. With one thread calling both, the room
    // found here is still there in Show(), as nothing else takes free frames.
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (Wanted(m_llShown))
        WaitForFrame(lock, stopAsked);
}

void SinkSet::Show(const unsigned char* pixels)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Unwanted frames are counted too, which keeps the picture numbers in step with the raw file.
    long long index = m_llShown++;
    if (!Wanted(index))
        return;
    // Without a stop test this returns only once a frame is free, so the result needs no look.
    WaitForFrame(lock, nullptr);
    std::vector<unsigned char>* frame = m_FreeFrames.back();
    // Off the free list, the frame belongs to this job alone until Run() puts it back; that is why
    // the writer can read it unlocked.
    m_FreeFrames.pop_back();
    std::memcpy(frame->data(), pixels, k_uFrameBytes);
    m_Jobs.push_back(Job{index, frame});
    lock.unlock();
    m_Wake.notify_one();
}

void SinkSet::Run()
{
    // A sink that fails once gets no further frames, while the others go on. Only this thread uses
    // the flags, so they need no lock.
    std::vector<bool> working(m_Sinks.size(), true);
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
        // The queue decides, not the stop flag: after a stop the remaining jobs are still written
        // before the thread ends.
        if (m_Jobs.empty())
            return;
        Job job = m_Jobs.front();
        m_Jobs.pop_front();
        lock.unlock();
        for (size_t i = 0; i < m_Sinks.size(); ++i)
            if (working[i] && m_Sinks[i]->Wants(job.index))
                working[i] = m_Sinks[i]->Write(job.index, job.frame->data());
        lock.lock();
        m_FreeFrames.push_back(job.frame);
        m_Room.notify_one();
    }
}

}  // namespace vek::video
