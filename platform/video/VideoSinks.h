// The sinks of the video output, chosen by the setting VEK_VIDEO_OUT, a
// comma-separated list of:
//   raw:FILE           every shown frame as 720 x 508 RGBA, top row first
//                      (ffmpeg -f rawvideo -pixel_format rgba
//                      -video_size 720x508 -framerate 30000/1001 -i FILE)
//   png:DIR[/every=N]  every N-th shown frame (every one by default) as
//                      DIR/frameNNNNNN.png, numbered as the raw file counts
//                      the shown frames from 0
//   null               nothing
// The files are made afresh when the device opens. A writer thread writes
// them, so the device's timing does not wait on the disk; should the writer
// fall more than 32 frames behind (an overloaded machine), the device waits
// for it rather than leave a shown frame out.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vek::video {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Writes shown frame number index (pixels: rows bottom first); false
    // after a failure, which the sink has reported.
    virtual bool Write(long long index, const unsigned char* pixels) = 0;
    // True when the sink writes shown frame number index.
    virtual bool Wants(long long index) const = 0;
};

class SinkSet {
public:
    // The sinks a setting names (empty: none); null with a message in error
    // when the setting is bad or a file cannot be made.
    static std::unique_ptr<SinkSet> FromSetting(const std::string& setting, std::string& error);
    // Writes what it has taken, then stops its writer.
    ~SinkSet();

    // Waits until the writer has room for the next shown frame, when a sink
    // wants it, or until stopAsked() turns true (a device stopping at the
    // program's exit leaves in time for its sinks to be written out). The
    // device waits here, before it locks its paths, so that the programs go
    // on receiving their events while it waits.
    void WaitForRoom(const std::function<bool()>& stopAsked);
    // Takes the next shown frame (rows bottom first): a copy for the writer
    // when a sink wants it (waiting for room, when none was waited for).
    void Show(const unsigned char* pixels);

private:
    struct Job {
        long long index;
        std::vector<unsigned char>* frame;
    };

    explicit SinkSet(std::vector<std::unique_ptr<FrameSink>> sinks);
    void Run();
    bool Wanted(long long index) const;
    // Makes sure a free frame waits for the next job (called locked); false
    // when stopAsked (if any) turned true first.
    bool WaitForFrame(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stopAsked);

    std::vector<std::unique_ptr<FrameSink>> m_Sinks;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> m_Frames;
    std::vector<std::vector<unsigned char>*> m_FreeFrames;
    std::deque<Job> m_Jobs;
    long long m_llShown = 0;
    bool m_bWaited = false;
    bool m_bStop = false;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;  // a job for the writer
    std::condition_variable m_Room;  // a frame back from the writer
    std::thread m_Writer;
};

}  // namespace vek::video
