/*
 * Converts frames between uncompressed images and JPEG on one worker thread per converter. A
 * caller creates a converter, describes both sides and sets a destination pool; dmICSend then
 * queues a frame, Run takes it through Convert, and dmICReceive hands over the result in the order
 * sent. The queues, settings and stop flag are shared under the record's mutex, which is released
 * while a frame is converted. Two eventfds go with them: one counts finished frames for callers
 * that poll, the other ends the worker's wait for a free buffer when the converter is destroyed.
 */
#include "platform/imageconv/ImageConverter.h"

#include "platform/gfx/GfxInternal.h"
#include "platform/imageconv/JpegCodec.h"
#include "platform/media/MediaFaults.h"
#include "platform/media/MediaThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int k_iConverters = 2;
constexpr int k_iErrConverter = 20;  // a dmIC error number
// Frames a converter takes into its queue at most.
constexpr size_t k_uMaxQueued = 64;
constexpr double k_dDefaultQuality = 0.75;

// One finished frame, good or bad. A null buffer marks a failure and error then says why, so a
// failed frame still takes its place in the output order.
struct Converted {
    DMbuffer buffer;
    std::string error;  // when the frame could not be converted
};

// Records the detail as the current error and returns DM_FAILURE, so a caller can report and leave
// in one statement.
DMstatus Fail(const std::string& detail)
{
    vek::gfx::SetError(k_iErrConverter, detail);
    return DM_FAILURE;
}

bool IsJpeg(const DMparams* params)
{
    const char* compression = dmParamsGetString(params, DM_IMAGE_COMPRESSION);
    return compression != nullptr && std::strcmp(compression, DM_IMAGE_JPEG) == 0;
}

// The uncompressed side's layout; false when the description cannot be one.
bool LayoutOf(const DMparams* params, vek::imageconv::FrameLayout& layout)
{
    // The layout is filled in even when the result is false, so callers must test the result
    // before relying on it. A missing compression entry counts as uncompressed.
    layout.width = dmParamsGetInt(params, DM_IMAGE_WIDTH);
    layout.height = dmParamsGetInt(params, DM_IMAGE_HEIGHT);
    int packing = dmParamsGetEnum(params, DM_IMAGE_PACKING);
    layout.cbycry = packing == DM_IMAGE_PACKING_CbYCrY;
    layout.topFirst = dmParamsGetEnum(params, DM_IMAGE_ORIENTATION) == DM_IMAGE_TOP_TO_BOTTOM;
    const char* compression = dmParamsGetString(params, DM_IMAGE_COMPRESSION);
    bool uncompressed = compression == nullptr || std::strcmp(compression, DM_IMAGE_UNCOMPRESSED) == 0;
    // CbYCrY shares one chroma pair between two neighbouring pixels, so its width must be even:
    // 720 passes, 721 does not. Any other packing must take four bytes a pixel.
    return uncompressed && layout.width > 0 && layout.height > 0 && (!layout.cbycry || layout.width % 2 == 0) &&
           (layout.cbycry || dmImagePackingBytes(packing) == 4);
}

}  // namespace

// The state of one converter. The mutex guards the settings, the send count, both queues and stop;
// encode, faults and the descriptors are set before the worker starts and stay unchanged while it
// runs.
struct DMimageconverterRec {
    bool encode = false;
    DMparams* source = nullptr;
    DMparams* destination = nullptr;
    double quality = k_dDefaultQuality;
    DMbufferpool pool = nullptr;
    vek::media::FaultPlan faults;
    long long sent = 0;

    std::mutex mutex;
    std::condition_variable work;
    std::deque<DMbuffer> queued;  // sent, not converted yet
    std::deque<Converted> converted;
    int readyFd = -1;  // counts the converted frames
    int wakeFd = -1;   // wakes the worker from its wait for a buffer
    bool stop = false;
    std::thread worker;

    void Run();
    // A destination buffer, waiting for one to come free; null when stopping.
    DMbuffer TakeBuffer(DMbufferpool from);
    Converted Convert(DMbuffer frame, const DMparams* src, const DMparams* dst, double q, DMbufferpool into);
};

DMbuffer DMimageconverterRec::TakeBuffer(DMbufferpool from)
{
    // Tries first and sleeps only when the pool has nothing free. The poll has no timeout, so it
    // ends when the pool's descriptor or wakeFd reports. Nobody reads wakeFd, so once written it
    // stays readable and a stop that comes before the poll is not missed.
    for (;;) {
        DMbuffer buffer = nullptr;
        if (dmBufferAllocate(from, &buffer) == DM_SUCCESS)
            return buffer;
        pollfd fds[2] = {{dmBufferGetPoolFD(from), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        poll(fds, 2, -1);
        std::lock_guard<std::mutex> lock(mutex);
        if (stop)
            return nullptr;
    }
}

Converted DMimageconverterRec::Convert(DMbuffer frame, const DMparams* src, const DMparams* dst, double q,
                                       DMbufferpool into)
{
    vek::imageconv::FrameLayout layout;
    // The uncompressed side is the encoder's source and the decoder's destination. The result is
    // not tested because SetSide stores an uncompressed side only after the same check has passed.
    LayoutOf(encode ? src : dst, layout);
    std::string error;
    std::vector<unsigned char> jpeg;
    const auto* in = static_cast<const unsigned char*>(dmBufferMapData(frame));
    if (encode) {
        // EncodeJpeg gets a pointer and a layout but no length, so a short frame has to be refused
        // here or it would be read past its end.
        if (dmBufferGetSize(frame) < layout.Bytes())
            return Converted{nullptr, "the frame sent is smaller than its description"};
        // Scales the 0 to 1 setting to JPEG's 1 to 100: 0.75 gives 75, and 0 is raised to 1.
        int quality = std::max(1, std::min(100, static_cast<int>(std::lround(q * 100))));
        if (!vek::imageconv::EncodeJpeg(in, layout, quality, jpeg, error))
            return Converted{nullptr, "JPEG compression failed: " + error};
    }
    // The encoder has already compressed into its own vector by now, so a frame that fails to
    // compress never takes a pool buffer. The decoder needs its buffer first, as it writes
    // straight into it, and gives it back on failure.
    DMbuffer out = TakeBuffer(into);
    if (out == nullptr)
        return Converted{nullptr, "the converter was closed"};
    auto* to = static_cast<unsigned char*>(dmBufferMapData(out));
    size_t size = encode ? jpeg.size() : layout.Bytes();
    // The size is set before any byte is written, so a pool whose buffers are too small yields an
    // error and not an overrun.
    if (dmBufferSetSize(out, size) != DM_SUCCESS) {
        dmBufferFree(out);
        return Converted{nullptr, "the destination buffer is too small for the frame"};
    }
    if (encode)
        std::memcpy(to, jpeg.data(), jpeg.size());
    else if (!vek::imageconv::DecodeJpeg(in, dmBufferGetSize(frame), layout, to, error)) {
        dmBufferFree(out);
        return Converted{nullptr, "JPEG decompression failed: " + error};
    }
    // The result carries the timestamps of the frame it was made from, which lets a receiver pair
    // the two.
    dmBufferSetUSTMSCpair(out, dmBufferGetUSTMSCpair(frame));
    return Converted{out, ""};
}

// The worker's loop: wait for a frame, copy the settings, convert unlocked, then publish under the
// lock. Stop is tested before the queue, so frames still waiting at shutdown are left for
// dmICDestroy to free.
void DMimageconverterRec::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stop || !queued.empty(); });
        if (stop)
            return;
        // The frame stays at the head of the queue while it is converted, so it still counts
        // towards k_uMaxQueued. Only this thread pops while it runs, so the head is the same frame
        // afterwards.
        DMbuffer frame = queued.front();
        // The settings as they are now, for this frame.
        DMparams* src = nullptr;
        DMparams* dst = nullptr;
        dmParamsCreate(&src);
        dmParamsCreate(&dst);
        // Private copies are needed because SetSide may destroy the stored parameters while the
        // lock is released. Settings are read at conversion, not at sending, so a change also
        // affects frames already queued.
        dmParamsCopyAllElems(source, src);
        dmParamsCopyAllElems(destination, dst);
        double q = quality;
        DMbufferpool into = pool;
        // TakeBuffer locks this same mutex and may wait long for a buffer; holding the lock here
        // would deadlock the worker and block callers.
        lock.unlock();
        Converted result = Convert(frame, src, dst, q, into);
        dmParamsDestroy(src);
        dmParamsDestroy(dst);
        lock.lock();
        queued.pop_front();
        dmBufferFree(frame);
        // The converter was stopped during the conversion, so nobody will receive the result and
        // its buffer goes back here.
        if (stop) {
            if (result.buffer != nullptr)
                dmBufferFree(result.buffer);
            return;
        }
        // The frame and its count are added under one lock, and dmICReceive removes both the same
        // way. Failed frames are counted too.
        converted.push_back(result);
        uint64_t one = 1;
        ssize_t written = write(readyFd, &one, sizeof one);
        (void)written;  // the counter cannot fill: the queue is bounded
    }
}

int dmICGetNum() { return k_iConverters; }

DMstatus dmICGetDescription(int index, DMparams* description)
{
    if (index < 0 || index >= k_iConverters || description == nullptr)
        return Fail("no converter of that index");
    dmParamsSetInt(description, DM_IC_ID, DM_IC_ID_JPEG);
    dmParamsSetString(description, DM_IC_ENGINE, "libjpeg-turbo");
    dmParamsSetEnum(description, DM_IC_SPEED, DM_IC_SPEED_REALTIME);
    dmParamsSetEnum(description, DM_IC_CODE_DIRECTION,
                    index == 0 ? DM_IC_CODE_DIRECTION_ENCODE : DM_IC_CODE_DIRECTION_DECODE);
    // Splits the library's two-digit number: 62 gives version 6 and revision 2.
    dmParamsSetInt(description, DM_IC_VERSION, JPEG_LIB_VERSION / 10);
    dmParamsSetInt(description, DM_IC_REVISION, JPEG_LIB_VERSION % 10);
    return DM_SUCCESS;
}

DMstatus dmICCreate(int index, DMimageconverter* converter)
{
    if (converter == nullptr)
        return Fail("no place for the converter");
    *converter = nullptr;
    if (index < 0 || index >= k_iConverters)
        return Fail("no converter of that index");
    auto created = new DMimageconverterRec;
    // Index 0 is the encoder and 1 the decoder, matching the direction dmICGetDescription reports.
    created->encode = index == 0;
    created->faults = vek::media::FaultPlan::FromEnvironment();
    // Semaphore mode makes each read take one from the count, so the descriptor stays readable
    // while finished frames remain. Without it the first read would clear the whole count.
    created->readyFd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    created->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (created->readyFd < 0 || created->wakeFd < 0 || dmParamsCreate(&created->source) != DM_SUCCESS ||
        dmParamsCreate(&created->destination) != DM_SUCCESS) {
        // dmICDestroy copes with a half-built record: it skips descriptors still at -1 and a
        // worker that was never started. Fail comes after it so that this message is the last one
        // set.
        dmICDestroy(created);
        return Fail("cannot set a converter up");
    }
    // Started last, since the worker uses the descriptors and parameters made above.
    created->worker = vek::media::StartMediaThread([created] { created->Run(); });
    *converter = created;
    return DM_SUCCESS;
}

DMstatus dmICDestroy(DMimageconverter converter)
{
    if (converter == nullptr)
        return Fail("no converter");
    {
        // Setting stop under the lock keeps the worker from missing it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(converter->mutex);
        converter->stop = true;
    }
    converter->work.notify_all();
    // The condition variable cannot reach a worker that is polling for a pool buffer; this write
    // does.
    uint64_t one = 1;
    ssize_t written = write(converter->wakeFd, &one, sizeof one);
    (void)written;  // a converter that failed to set up may have no wake descriptor
    // Everything below is freed without the lock, which is sound only once the worker has ended.
    if (converter->worker.joinable())
        converter->worker.join();
    for (DMbuffer frame : converter->queued)
        dmBufferFree(frame);
    for (Converted& done : converter->converted)
        if (done.buffer != nullptr)
            dmBufferFree(done.buffer);
    if (converter->readyFd >= 0)
        close(converter->readyFd);
    if (converter->wakeFd >= 0)
        close(converter->wakeFd);
    dmParamsDestroy(converter->source);
    dmParamsDestroy(converter->destination);
    delete converter;
    return DM_SUCCESS;
}

namespace {

DMstatus SetSide(DMimageconverter converter, const DMparams* params, bool source)
{
    if (converter == nullptr || params == nullptr)
        return Fail("no converter or parameters");
    vek::imageconv::FrameLayout layout;
    // True when exactly one of the two flags is set: an encoder's destination (true, false) or a
    // decoder's source (false, true).
    bool jpegSide = converter->encode != source;  // the encoder's destination, the decoder's source
    if (jpegSide ? !IsJpeg(params) || dmParamsGetInt(params, DM_IMAGE_WIDTH) <= 0 ||
                       dmParamsGetInt(params, DM_IMAGE_HEIGHT) <= 0
                 : !LayoutOf(params, layout))
        return Fail(jpegSide ? "this side of the converter takes JPEG frames of a size"
                             : "this side of the converter takes uncompressed four-byte or CbYCrY frames");
    // The copy is made before locking, and the old parameters are replaced only once it exists, so
    // a failed call leaves the side as it was. The caller keeps its own params.
    DMparams* copy = nullptr;
    if (dmParamsCreate(&copy) != DM_SUCCESS)
        return DM_FAILURE;
    dmParamsCopyAllElems(params, copy);
    std::lock_guard<std::mutex> lock(converter->mutex);
    DMparams*& side = source ? converter->source : converter->destination;
    dmParamsDestroy(side);
    side = copy;
    return DM_SUCCESS;
}

DMstatus PoolParams(DMimageconverter converter, DMparams* poolParams, bool source)
{
    if (converter == nullptr || poolParams == nullptr)
        return Fail("no converter or parameters");
    std::lock_guard<std::mutex> lock(converter->mutex);
    size_t frame = dmImageFrameSize(source ? converter->source : converter->destination);
    if (frame == 0)
        return Fail("the side's frames are not described yet");
    // The size is only ever raised: with frames of 1000 bytes, a request for 500 becomes 1000 and
    // one for 4000 stays.
    if (static_cast<size_t>(dmParamsGetInt(poolParams, DM_BUFFER_SIZE)) < frame)
        dmParamsSetInt(poolParams, DM_BUFFER_SIZE, static_cast<int>(frame));
    return DM_SUCCESS;
}

}  // namespace

DMstatus dmICSetSrcParams(DMimageconverter converter, const DMparams* params)
{
    return SetSide(converter, params, true);
}

DMstatus dmICSetDstParams(DMimageconverter converter, const DMparams* params)
{
    return SetSide(converter, params, false);
}

DMstatus dmICSetConvParams(DMimageconverter converter, const DMparams* params)
{
    if (converter == nullptr || params == nullptr)
        return Fail("no converter or parameters");
    // Quality is the one setting read here; parameters without it succeed and change nothing.
    if (!dmParamsIsElem(params, DM_IMAGE_QUALITY_SPATIAL))
        return DM_SUCCESS;
    double quality = dmParamsGetFloat(params, DM_IMAGE_QUALITY_SPATIAL);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(quality >= 0.0 && quality <= 1.0))
        return Fail("DM_IMAGE_QUALITY_SPATIAL is from 0 to 1");
    std::lock_guard<std::mutex> lock(converter->mutex);
    converter->quality = quality;
    return DM_SUCCESS;
}

DMstatus dmICGetSrcPoolParams(DMimageconverter converter, DMparams* poolParams)
{
    return PoolParams(converter, poolParams, true);
}

DMstatus dmICGetDstPoolParams(DMimageconverter converter, DMparams* poolParams)
{
    return PoolParams(converter, poolParams, false);
}

DMstatus dmICSetDstPool(DMimageconverter converter, DMbufferpool pool)
{
    if (converter == nullptr || pool == nullptr)
        return Fail("no converter or pool");
    std::lock_guard<std::mutex> lock(converter->mutex);
    // A frame already being converted keeps the pool it started with; the new one serves from the
    // next frame on.
    converter->pool = pool;
    return DM_SUCCESS;
}

int dmICGetDstQueueFD(DMimageconverter converter) { return converter != nullptr ? converter->readyFd : -1; }

int dmICGetDstQueueFilled(DMimageconverter converter)
{
    if (converter == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(converter->mutex);
    // Failed conversions are included, as each still needs a dmICReceive call to clear it.
    return static_cast<int>(converter->converted.size());
}

DMstatus dmICSend(DMimageconverter converter, DMbuffer source, int destinations, DMbuffer* destination)
{
    if (converter == nullptr || source == nullptr || destinations != 0 || destination != nullptr)
        return Fail("send takes a converter and one frame");
    std::lock_guard<std::mutex> lock(converter->mutex);
    // The number is used up even when the send is refused below, so fault positions count calls
    // from 0, not accepted frames.
    long long index = converter->sent++;
    if (converter->faults.At(vek::media::Fault::ConverterFailure, index))
        return Fail("converter failure at frame " + std::to_string(index) + " (VEK_MEDIA_FAULTS)");
    if (converter->pool == nullptr || dmImageFrameSize(converter->source) == 0 ||
        dmImageFrameSize(converter->destination) == 0)
        return Fail("the converter is not set up: its sides and destination pool are needed");
    if (converter->queued.size() >= k_uMaxQueued)
        return Fail("the converter's queue is full");
    // Takes the converter's own hold on the frame, which the worker releases after conversion or
    // dmICDestroy releases if it never got that far. Attaching after the other checks means a
    // refused send leaves no hold behind.
    if (dmBufferAttach(source) != DM_SUCCESS)
        return Fail("the frame sent is not held");
    converter->queued.push_back(source);
    converter->work.notify_one();
    return DM_SUCCESS;
}

DMstatus dmICReceive(DMimageconverter converter, DMbuffer* converted)
{
    if (converter == nullptr || converted == nullptr)
        return Fail("no converter or place for the frame");
    *converted = nullptr;
    std::lock_guard<std::mutex> lock(converter->mutex);
    // Does not wait: an empty queue is a failure, so callers poll the queue descriptor first.
    if (converter->converted.empty())
        return Fail("no converted frame is waiting");
    Converted done = converter->converted.front();
    converter->converted.pop_front();
    uint64_t one = 0;
    ssize_t taken = read(converter->readyFd, &one, sizeof one);
    (void)taken;  // one count was posted with the frame
    // The failed frame has already left the queue, so its error is reported once and the next call
    // moves on. A good buffer now belongs to the caller, who must free it.
    if (done.buffer == nullptr)
        return Fail(done.error);
    *converted = done.buffer;
    return DM_SUCCESS;
}
