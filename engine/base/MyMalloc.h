// The engine's frame-buffer pools: fixed-size heap buffers handed out and
// taken back without being freed, so that the large per-layer and per-image
// pixel buffers are allocated once and reused from product to product.
//
// The engine keeps two process-wide pools: my_big_malloc, whose buffers hold
// one 720 x 508 frame of four-byte pixels, and my_med_malloc, whose buffers
// are 0x7000 bytes. A pool grows one buffer at a time on demand (or by
// explicit growth) up to 99 buffers, never shrinks, and frees its buffers
// when it is destroyed.
//
// The engine's threads (command shell and frame loop) share the pools, so a
// pool's operations take its own lock.
#pragma once

#include <cstdint>
#include <mutex>

// Size of a frame-size buffer: one 720 x 508 RGBA frame.
inline constexpr int k_iBigPoolElementSize = 720 * 508 * 4;  // 1,463,040
// Size of a medium buffer.
inline constexpr int k_iMedPoolElementSize = 0x7000;  // 28,672
// Slots of a pool; a growth to this many buffers or more is refused.
inline constexpr int MAX_POOL_BUFFERS = 100;

class MyMalloc {
public:
    // An empty pool of buffers of ElementSize bytes; nothing is allocated yet.
    explicit MyMalloc(int ElementSize);
    // Frees every buffer of the pool, handed out or not.
    ~MyMalloc();
    MyMalloc(const MyMalloc&) = delete;
    MyMalloc& operator=(const MyMalloc&) = delete;

    // The first free buffer (growing the pool by one when none is free), now
    // handed out; nullptr after "MyMalloc::GetPoolBuffer| FAILED, returning
    // NULL" when none can be had.
    unsigned char* GetPoolBuffer();
    // Marks a handed-out buffer free again; nullptr is ignored, a pointer
    // that is not a handed-out buffer of the pool is reported and changes
    // nothing. Returns 0.
    int PutPoolBuffer(unsigned char* bufPtr);
    // Allocates count more buffers; refused as a whole when the pool would
    // reach MAX_POOL_BUFFERS, stopped at the first failed allocation.
    void ExpandPoolBuffer(int count);

    // Buffers allocated so far, and those among them that are free.
    int BufferCount() const;
    int FreeCount() const;
    int ElementSize() const { return m_max_buf_element_size; }

private:
    void _Expand(int count);

    unsigned char* m_PoolBufferPtrArray[MAX_POOL_BUFFERS] = {};
    int m_PoolBufferAllocated[MAX_POOL_BUFFERS] = {};
    int m_NumFreePoolBuffer = 0;
    int m_NextPoolBuffer = 0;
    int m_max_buf_element_size = 0;
    mutable std::mutex m_Lock;
};

// The engine's two pools; null until CreateBufferPools.
extern MyMalloc* my_big_malloc;
extern MyMalloc* my_med_malloc;

// Creates whichever of the two pools does not exist yet (the command shell
// and the movie-unpacking mode call it, whichever runs first).
void CreateBufferPools();
// Destroys both pools and clears the pointers.
void DestroyBufferPools();

// A pixel buffer of bytes by the engine's size rule: one video field (half a
// frame) up to one frame from my_big_malloc, half a medium buffer up to one
// from my_med_malloc, and any other size (any size with heapOnly, or while
// its pool does not exist) a zeroed heap block. source says where it came
// from: k_iBigPoolElementSize, k_iMedPoolElementSize or 0 for the heap.
// nullptr (source 0) when none can be had.
unsigned char* TakeSizedBuffer(int64_t bytes, int32_t& source, bool heapOnly = false);
// Gives a buffer back to where source says it came from; a pool that is gone
// has freed its buffers with it. nullptr is ignored.
void GiveSizedBuffer(unsigned char* buffer, int32_t source);
