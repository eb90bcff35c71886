/*
 * Keeps named parameter lists, pools of reference-counted memory buffers, and a per-thread record
 * of the last error. Parameter lists describe an image or a pool. Their values set the frame size,
 * which can raise the pool's buffer size before the pool is created from the same list. A buffer
 * leaves the free list on allocation and returns when its last reference is freed, and both steps
 * refresh the pipe that lets callers wait for a free buffer. Pool state shared between threads is
 * changed under one buffer lock, while the parameter lists take no lock here.
 */
#include "platform/gfx/DigitalMedia.h"

#include "platform/gfx/GfxInternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

// Here buffers owns the memory for the pool's whole life, while freeList only borrows pointers
// into it. Once the pool is created, outstanding plus the length of freeList equals the number of
// buffers, and bufferSize stays fixed.
struct DMbufferpoolRec {
    std::vector<std::unique_ptr<DMbufferRec>> buffers;
    std::vector<DMbufferRec*> freeList;
    size_t bufferSize = 0;
    size_t selectSize = 0;
    int outstanding = 0;
    bool destroyed = false;
    // The pool's descriptor: a pipe of one page whose write end selects
    // writable while the pipe is empty. One byte sits in it while no buffer
    // is free.
    int signalRead = -1;
    int signalWrite = -1;
    // Whether the byte is in the pipe now, so that UpdateSignal writes or reads only when the free
    // list turns empty or stops being empty.
    bool signalFull = false;
};

namespace vek::gfx {

// Recursive, so a thread that already holds it may lock it again through a nested call.
std::recursive_mutex& LayerMutex()
{
    static std::recursive_mutex s_Mutex;
    return s_Mutex;
}

// Not recursive: code that holds it must not call a function here that locks it again, such as
// dmBufferFree or dmBufferAttach, or the thread would block on itself.
std::mutex& BufferMutex()
{
    static std::mutex s_Mutex;
    return s_Mutex;
}

namespace {

struct ErrorState {
    int number = 0;
    std::string detail;
};

// One record per thread, so a failure on one thread cannot overwrite what another is about to
// read, and no lock is needed. It also means the error must be fetched on the thread that failed.
thread_local ErrorState t_Error;

}  // namespace

void SetError(int number, const std::string& detail)
{
    t_Error.number = number;
    t_Error.detail = detail;
}

}  // namespace vek::gfx

using vek::gfx::SetError;

namespace {

// The codes start at 1 because dmGetError takes 0 to mean that no error is recorded.
constexpr int k_iErrBadParams = 1;
constexpr int k_iErrNoBuffer = 2;
constexpr int k_iErrBadSize = 3;
constexpr int k_iErrNoMemory = 4;

DMstatus SetValue(DMparams* params, const char* name, DMparams::Value value)
{
    if (params == nullptr || name == nullptr) {
        SetError(k_iErrBadParams, "null parameter list or name");
        return DM_FAILURE;
    }
    // A name enters order only the first time it is set. Setting it again replaces the value and
    // keeps its place, so order and values hold the same names without duplicates.
    auto it = params->values.find(name);
    if (it == params->values.end())
        params->order.emplace_back(name);
    params->values[name] = std::move(value);
    return DM_SUCCESS;
}

const DMparams::Value* Find(const DMparams* params, const char* name)
{
    if (params == nullptr || name == nullptr)
        return nullptr;
    auto it = params->values.find(name);
    return it == params->values.end() ? nullptr : &it->second;
}

// Sets the pool's descriptor to what the free list says (buffer lock held).
void UpdateSignal(DMbufferpool pool)
{
    // With one page of capacity, a single unread byte fills the pipe and the write end stops
    // selecting writable. With two buffers, the second allocation empties the list and writes the
    // byte, and the first buffer to come back reads it out again.
    bool empty = pool->freeList.empty();
    if (empty && !pool->signalFull) {
        char byte = 1;
        // The flag follows what the call really did: if the write fails it stays false, and the
        // next update tries again.
        pool->signalFull = write(pool->signalWrite, &byte, 1) == 1;
    } else if (!empty && pool->signalFull) {
        char byte = 0;
        pool->signalFull = read(pool->signalRead, &byte, 1) != 1;
    }
}

// A destroyed pool whose buffers are all back, closed and handed to the
// caller to delete once the buffer lock is given back (freeing its buffers
// took up to 85 ms); else null.
std::unique_ptr<DMbufferpoolRec> PoolIfDone(DMbufferpool pool)
{
    // Needs the buffer lock. Both conditions matter, since either the destroy call or the last
    // free may come last, and whichever does gets the pool. The descriptor is closed from here on,
    // so UpdateSignal must not run on this pool afterwards.
    if (!pool->destroyed || pool->outstanding != 0)
        return nullptr;
    close(pool->signalRead);
    close(pool->signalWrite);
    return std::unique_ptr<DMbufferpoolRec>(pool);
}

}  // namespace

DMstatus dmParamsCreate(DMparams** params)
{
    if (params == nullptr)
        return DM_FAILURE;
    *params = new (std::nothrow) DMparams;
    if (*params == nullptr) {
        SetError(k_iErrNoMemory, "out of memory");
        return DM_FAILURE;
    }
    return DM_SUCCESS;
}

void dmParamsDestroy(DMparams* params) { delete params; }

DMstatus dmParamsSetInt(DMparams* params, const char* name, int value)
{
    DMparams::Value v;
    v.type = DM_TYPE_INT;
    v.i = value;
    return SetValue(params, name, v);
}

DMstatus dmParamsSetEnum(DMparams* params, const char* name, int value)
{
    DMparams::Value v;
    v.type = DM_TYPE_ENUM;
    v.i = value;
    return SetValue(params, name, v);
}

DMstatus dmParamsSetFloat(DMparams* params, const char* name, double value)
{
    DMparams::Value v;
    v.type = DM_TYPE_FLOAT;
    v.f = value;
    return SetValue(params, name, v);
}

DMstatus dmParamsSetString(DMparams* params, const char* name, const char* value)
{
    DMparams::Value v;
    v.type = DM_TYPE_STRING;
    // A null value is stored as an empty string, because building a std::string from a null
    // pointer is undefined.
    v.s = value != nullptr ? value : "";
    return SetValue(params, name, v);
}

// The element's type is not checked, and a missing name or null list gives 0, the same as a stored
// 0. dmParamsIsElem tells the two apart.
int dmParamsGetInt(const DMparams* params, const char* name)
{
    const DMparams::Value* v = Find(params, name);
    return v != nullptr ? static_cast<int>(v->i) : 0;
}

int dmParamsGetEnum(const DMparams* params, const char* name) { return dmParamsGetInt(params, name); }

double dmParamsGetFloat(const DMparams* params, const char* name)
{
    const DMparams::Value* v = Find(params, name);
    return v != nullptr ? v->f : 0.0;
}

// Unlike the number getters this checks the type and gives null for any other. The pointer refers
// to the list's own string, so it holds only until that element is set again or the list is
// destroyed.
const char* dmParamsGetString(const DMparams* params, const char* name)
{
    const DMparams::Value* v = Find(params, name);
    return v != nullptr && v->type == DM_TYPE_STRING ? v->s.c_str() : nullptr;
}

int dmParamsIsElem(const DMparams* params, const char* name) { return Find(params, name) != nullptr; }

int dmParamsGetNumElems(const DMparams* params)
{
    return params != nullptr ? static_cast<int>(params->order.size()) : 0;
}

// Indexes follow the order in which names were first set, from 0 up to one less than
// dmParamsGetNumElems.
const char* dmParamsGetElem(const DMparams* params, int index)
{
    if (params == nullptr || index < 0 || index >= static_cast<int>(params->order.size()))
        return nullptr;
    return params->order[static_cast<size_t>(index)].c_str();
}

// A missing name also answers DM_TYPE_INT, so the answer alone does not prove that the element
// exists.
DMparamtype dmParamsGetElemType(const DMparams* params, const char* name)
{
    const DMparams::Value* v = Find(params, name);
    return v != nullptr ? v->type : DM_TYPE_INT;
}

DMstatus dmParamsCopyAllElems(const DMparams* from, DMparams* to)
{
    if (from == nullptr || to == nullptr) {
        SetError(k_iErrBadParams, "null parameter list");
        return DM_FAILURE;
    }
    // Merges into the target: equal names are overwritten, new ones are appended in the source's
    // order, and other elements of the target stay. The lookup with at() relies on each name in
    // order having a value, which SetValue ensures.
    for (const std::string& name : from->order)
        SetValue(to, name.c_str(), from->values.at(name));
    return DM_SUCCESS;
}

void dmParamsScan(const DMparams* params, int (*fn)(const DMparams*, const char*, void*), void* arg)
{
    if (params == nullptr || fn == nullptr)
        return;
    // A nonzero answer from the callback ends the scan early. The callback must not add names to
    // this list, as growing order would invalidate the loop's iterators.
    for (const std::string& name : params->order)
        if (fn(params, name.c_str(), arg) != 0)
            return;
}

DMstatus dmSetImageDefaults(DMparams* params, int width, int height, int packing)
{
    if (params == nullptr || width <= 0 || height <= 0) {
        SetError(k_iErrBadParams, "bad image size");
        return DM_FAILURE;
    }
    dmParamsSetInt(params, DM_IMAGE_WIDTH, width);
    dmParamsSetInt(params, DM_IMAGE_HEIGHT, height);
    dmParamsSetEnum(params, DM_IMAGE_PACKING, packing);
    dmParamsSetEnum(params, DM_IMAGE_ORIENTATION, DM_IMAGE_BOTTOM_TO_TOP);
    dmParamsSetEnum(params, DM_IMAGE_INTERLACING, DM_IMAGE_NONINTERLACED);
    return DM_SUCCESS;
}

int dmImagePackingBytes(int packing)
{
    switch (packing) {
    case DM_IMAGE_PACKING_RGB: return 3;
    case DM_IMAGE_PACKING_CbYCrY: return 2;
    default: return 4;
    }
}

size_t dmImageFrameSize(const DMparams* params)
{
    int w = dmParamsGetInt(params, DM_IMAGE_WIDTH);
    int h = dmParamsGetInt(params, DM_IMAGE_HEIGHT);
    if (w <= 0 || h <= 0)
        return 0;
    // Each factor is widened before multiplying, so the product is not computed in int. A 640 by
    // 480 RGB image gives 640 * 480 * 3 = 921600 bytes.
    return static_cast<size_t>(w) * static_cast<size_t>(h) *
           static_cast<size_t>(dmImagePackingBytes(dmParamsGetEnum(params, DM_IMAGE_PACKING)));
}

DMstatus dmBufferSetPoolDefaults(DMparams* poolParams, int bufferCount, int bufferSize, DMboolean cacheable,
                                 DMboolean mapped)
{
    // A buffer size of 0 is accepted here, though dmBufferCreatePool refuses it, so that
    // dmBufferGetGLPoolParams can fill it in from an image format in between.
    if (poolParams == nullptr || bufferCount <= 0 || bufferSize < 0) {
        SetError(k_iErrBadParams, "bad pool defaults");
        return DM_FAILURE;
    }
    dmParamsSetInt(poolParams, DM_BUFFER_COUNT, bufferCount);
    dmParamsSetInt(poolParams, DM_BUFFER_SIZE, bufferSize);
    dmParamsSetEnum(poolParams, DM_CACHEABLE, cacheable);
    dmParamsSetEnum(poolParams, DM_MAPPED, mapped);
    return DM_SUCCESS;
}

DMstatus dmBufferGetGLPoolParams(const DMparams* imageFormat, DMparams* poolParams)
{
    size_t frame = dmImageFrameSize(imageFormat);
    if (frame == 0 || poolParams == nullptr) {
        SetError(k_iErrBadParams, "image format without a size");
        return DM_FAILURE;
    }
    // Only ever raises the size, so one pool can serve several formats by calling this for each.
    // With 921600 set, a frame of 1228800 bytes raises it, and a later smaller frame leaves it
    // alone.
    if (static_cast<size_t>(dmParamsGetInt(poolParams, DM_BUFFER_SIZE)) < frame)
        dmParamsSetInt(poolParams, DM_BUFFER_SIZE, static_cast<int>(frame));
    return DM_SUCCESS;
}

DMstatus dmBufferCreatePool(const DMparams* poolParams, DMbufferpool* pool)
{
    if (pool == nullptr)
        return DM_FAILURE;
    *pool = nullptr;
    // A null parameter list reads as 0 for both values and so fails the check below.
    int count = dmParamsGetInt(poolParams, DM_BUFFER_COUNT);
    int size = dmParamsGetInt(poolParams, DM_BUFFER_SIZE);
    if (count <= 0 || size <= 0) {
        SetError(k_iErrBadSize, "pool without buffers or buffer size");
        return DM_FAILURE;
    }
    // Held by a unique_ptr until the end, so each early return frees the buffers made so far. The
    // two descriptors are plain ints and have to be closed by hand.
    auto created = std::make_unique<DMbufferpoolRec>();
    created->bufferSize = static_cast<size_t>(size);
    created->selectSize = created->bufferSize;
    for (int i = 0; i < count; ++i) {
        auto buffer = std::make_unique<DMbufferRec>();
        buffer->data.reset(new (std::nothrow) unsigned char[created->bufferSize]);
        if (!buffer->data) {
            SetError(k_iErrNoMemory, "out of memory for the pool's buffers");
            return DM_FAILURE;
        }
        std::memset(buffer->data.get(), 0, created->bufferSize);
        buffer->capacity = created->bufferSize;
        buffer->pool = created.get();
        created->freeList.push_back(buffer.get());
        created->buffers.push_back(std::move(buffer));
    }
    int fds[2];
    // Non-blocking, so that UpdateSignal, which runs under the buffer lock, cannot hang on a full
    // or empty pipe. The pipe starts empty, which matches signalFull being false and a free list
    // with at least one buffer.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        SetError(k_iErrNoMemory, "no descriptor for the pool");
        return DM_FAILURE;
    }
    created->signalRead = fds[0];
    created->signalWrite = fds[1];
    if (fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE))) < 0) {
        close(fds[0]);
        close(fds[1]);
        SetError(k_iErrNoMemory, "cannot size the pool's descriptor");
        return DM_FAILURE;
    }
    *pool = created.release();
    return DM_SUCCESS;
}

DMstatus dmBufferDestroyPool(DMbufferpool pool)
{
    if (pool == nullptr)
        return DM_FAILURE;
    // Declared before the lock guard because locals are destroyed in reverse order: the lock is
    // released first, then the pool's memory is freed. While buffers are still out, done stays
    // null and the dmBufferFree that returns the last one deletes the pool.
    std::unique_ptr<DMbufferpoolRec> done;
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    pool->destroyed = true;
    done = PoolIfDone(pool);
    return DM_SUCCESS;
}

DMstatus dmBufferSetPoolSelectSize(DMbufferpool pool, size_t size)
{
    if (pool == nullptr || size == 0 || size > pool->bufferSize) {
        SetError(k_iErrBadSize, "select size beyond the pool's buffer size");
        return DM_FAILURE;
    }
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    // Applies to later allocations only; buffers already handed out keep the size they have.
    pool->selectSize = size;
    return DM_SUCCESS;
}

DMstatus dmBufferGetPoolState(DMbufferpool pool, long long* bytesFree, int* buffersFree)
{
    if (pool == nullptr)
        return DM_FAILURE;
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    int free = static_cast<int>(pool->freeList.size());
    if (buffersFree != nullptr)
        *buffersFree = free;
    // Counts full capacity, not the select size: 3 free buffers of 4096 bytes report 12288 even
    // when the select size is 1000.
    if (bytesFree != nullptr)
        *bytesFree = static_cast<long long>(free) * static_cast<long long>(pool->bufferSize);
    return DM_SUCCESS;
}

// Hands out the write end, to be polled for writability. The pool still owns it and closes it
// itself, and a caller that wrote to it would upset the signal.
int dmBufferGetPoolFD(DMbufferpool pool) { return pool != nullptr ? pool->signalWrite : -1; }

DMstatus dmBufferAllocate(DMbufferpool pool, DMbuffer* buffer)
{
    if (buffer == nullptr)
        return DM_FAILURE;
    *buffer = nullptr;
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    if (pool == nullptr || pool->destroyed) {
        SetError(k_iErrBadParams, "no pool");
        return DM_FAILURE;
    }
    // Does not wait when the pool is empty. A caller that wants to wait polls the pool's
    // descriptor and tries again, since another thread may take the buffer first.
    if (pool->freeList.empty()) {
        SetError(k_iErrNoBuffer, "no free buffer in the pool");
        return DM_FAILURE;
    }
    // The most recently returned buffer is reused first. Its size, stamp and association are
    // reset, but its bytes are still those of the last user.
    DMbufferRec* taken = pool->freeList.back();
    pool->freeList.pop_back();
    taken->refs = 1;
    taken->size = pool->selectSize;
    taken->stamp = USTMSCpair{0, 0};
    taken->pbuffer = 0;
    ++pool->outstanding;
    UpdateSignal(pool);
    *buffer = taken;
    return DM_SUCCESS;
}

DMstatus dmBufferAttach(DMbuffer buffer)
{
    if (buffer == nullptr)
        return DM_FAILURE;
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    // Only a buffer that is still held can gain a reference; one on the free list has a count of 0
    // and is refused.
    if (buffer->refs <= 0)
        return DM_FAILURE;
    ++buffer->refs;
    return DM_SUCCESS;
}

DMstatus dmBufferFree(DMbuffer buffer)
{
    if (buffer == nullptr)
        return DM_FAILURE;
    std::unique_ptr<DMbufferpoolRec> done;  // deleted after the lock is given back
    std::lock_guard<std::mutex> lock(vek::gfx::BufferMutex());
    if (buffer->refs <= 0) {
        SetError(k_iErrBadParams, "buffer freed twice");
        return DM_FAILURE;
    }
    if (--buffer->refs > 0)
        return DM_SUCCESS;
    // The association is dropped before the buffer joins the free list, while the lock is still
    // held, so the next allocation cannot get a buffer that is still tied to a pbuffer.
    if (buffer->pbuffer != 0)
        vek::gfx::DropAssociation(buffer);
    DMbufferpool pool = buffer->pool;
    pool->freeList.push_back(buffer);
    --pool->outstanding;
    UpdateSignal(pool);
    // Must come last: it may close the pipe that UpdateSignal has just used, and it needs the
    // lowered outstanding count.
    done = PoolIfDone(pool);
    return DM_SUCCESS;
}

// The memory belongs to the pool, so the caller must not free it or use it after giving up its
// reference.
void* dmBufferMapData(DMbuffer buffer) { return buffer != nullptr ? buffer->data.get() : nullptr; }

size_t dmBufferGetSize(DMbuffer buffer) { return buffer != nullptr ? buffer->size : 0; }

DMstatus dmBufferSetSize(DMbuffer buffer, size_t size)
{
    // The limit is the buffer's full capacity, so the size may go above the pool's select size. No
    // memory is moved or reallocated.
    if (buffer == nullptr || size > buffer->capacity) {
        SetError(k_iErrBadSize, "size beyond the buffer's capacity");
        return DM_FAILURE;
    }
    buffer->size = size;
    return DM_SUCCESS;
}

USTMSCpair dmBufferGetUSTMSCpair(DMbuffer buffer) { return buffer != nullptr ? buffer->stamp : USTMSCpair{0, 0}; }

DMstatus dmBufferSetUSTMSCpair(DMbuffer buffer, USTMSCpair pair)
{
    if (buffer == nullptr)
        return DM_FAILURE;
    buffer->stamp = pair;
    return DM_SUCCESS;
}

DMstatus dmGetUST(unsigned long long* ust)
{
    if (ust == nullptr)
        return DM_FAILURE;
    *ust = static_cast<unsigned long long>(vek::media::UstNow());
    return DM_SUCCESS;
}

const char* dmGetError(int* errorNumber, char detail[DM_MAX_ERROR_DETAIL])
{
    vek::gfx::ErrorState& state = vek::gfx::t_Error;
    if (errorNumber != nullptr)
        *errorNumber = state.number;
    if (detail != nullptr) {
        // strncpy adds no terminator when the text fills the space, hence the explicit one below.
        // It also pads short text with zeros, so the caller's array must really hold
        // DM_MAX_ERROR_DETAIL bytes.
        std::strncpy(detail, state.detail.c_str(), DM_MAX_ERROR_DETAIL - 1);
        detail[DM_MAX_ERROR_DETAIL - 1] = '\0';
    }
    const char* name = state.number == 0 ? nullptr : "DM error";
    // Reading clears the record, so a second call in a row returns null. The number and detail are
    // therefore copied out first.
    state.number = 0;
    state.detail.clear();
    return name;
}
