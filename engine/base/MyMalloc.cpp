/*
 * Hands out pixel buffers from two fixed-size pools, or from the heap for sizes that suit neither.
 * TakeSizedBuffer chooses by size and reports the origin in source, which the caller keeps and
 * passes unchanged to GiveSizedBuffer. A pool fills its parallel arrays of pointers and in-use
 * marks from slot 0 up to m_NextPoolBuffer, and its lock guards them along with the free count.
 */
#include "engine/base/MyMalloc.h"

#include "engine/base/EngineTrace.h"

#include <cstdlib>

MyMalloc* my_big_malloc = nullptr;
MyMalloc* my_med_malloc = nullptr;

MyMalloc::MyMalloc(int ElementSize) : m_max_buf_element_size(ElementSize) {}

MyMalloc::~MyMalloc()
{
    for (int i = 0; i < m_NextPoolBuffer; ++i)
        std::free(m_PoolBufferPtrArray[i]);
}

unsigned char* MyMalloc::GetPoolBuffer()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Growth can fail at the limit or in malloc; the scan then finds no free slot and the call
    // ends in nullptr.
    if (m_NumFreePoolBuffer == 0)
        _Expand(1);
    for (int i = 0; i < m_NextPoolBuffer; ++i) {
        if (m_PoolBufferAllocated[i] == 0) {
            m_PoolBufferAllocated[i] = 1;
            --m_NumFreePoolBuffer;
            return m_PoolBufferPtrArray[i];
        }
    }
    engine::Trace("MyMalloc::GetPoolBuffer| FAILED, returning NULL\n");
    return nullptr;
}

int MyMalloc::PutPoolBuffer(unsigned char* bufPtr)
{
    if (bufPtr == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(m_Lock);
    for (int i = 0; i < m_NextPoolBuffer; ++i) {
        if (m_PoolBufferPtrArray[i] != bufPtr)
            continue;
        // A buffer given back twice stays counted once, so the free count
        // keeps matching the slots marked free.
        if (m_PoolBufferAllocated[i] == 0) {
            engine::Trace("MyMalloc::PutPoolBuffer| ERROR bufPtr=%p is already free\n", static_cast<void*>(bufPtr));
            return 0;
        }
        m_PoolBufferAllocated[i] = 0;
        ++m_NumFreePoolBuffer;
        return 0;
    }
    engine::Trace("MyMalloc::PutPoolBuffer| ERROR unable to find match for bufPtr=%p\n", static_cast<void*>(bufPtr));
    return 0;
}

void MyMalloc::ExpandPoolBuffer(int count)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    _Expand(count);
}

// The caller must already hold m_Lock, which is not recursive and so must not be taken again here.
void MyMalloc::_Expand(int count)
{
    if (count <= 0)
        return;
    // With 100 slots, 98 buffers plus 1 pass, but 99 plus 1 are refused, so the last slot is never
    // filled.
    if (m_NextPoolBuffer + count >= MAX_POOL_BUFFERS) {
        engine::Trace("MAX_POOL_BUFFERS limit. m_NextPoolBuffer=%d count=%d\nABORTING!\n", m_NextPoolBuffer, count);
        return;
    }
    for (int left = count; left > 0; --left) {
        auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(m_max_buf_element_size)));
        if (buffer == nullptr) {
            engine::Trace("ExpandPoolBuffer(%d) malloc(%d) FAILED  ABORTING!!!!\n", left, m_max_buf_element_size);
            return;
        }
        // A slot is counted only once its malloc has succeeded, so buffers added before a failure
        // stay usable.
        m_PoolBufferPtrArray[m_NextPoolBuffer] = buffer;
        m_PoolBufferAllocated[m_NextPoolBuffer] = 0;
        ++m_NextPoolBuffer;
        ++m_NumFreePoolBuffer;
        engine::Trace("MyMalloc::ExpandPoolBuffer|  m_NextPoolBuffer=%d m_NumFreePoolBuffer =%d\n", m_NextPoolBuffer,
                      m_NumFreePoolBuffer);
    }
}

int MyMalloc::BufferCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_NextPoolBuffer;
}

int MyMalloc::FreeCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_NumFreePoolBuffer;
}

void CreateBufferPools()
{
    if (my_big_malloc == nullptr)
        my_big_malloc = new MyMalloc(k_iBigPoolElementSize);
    if (my_med_malloc == nullptr)
        my_med_malloc = new MyMalloc(k_iMedPoolElementSize);
}

void DestroyBufferPools()
{
    delete my_big_malloc;
    // A null pointer lets GiveSizedBuffer skip a buffer returned late, and lets CreateBufferPools
    // build the pool anew.
    my_big_malloc = nullptr;
    delete my_med_malloc;
    my_med_malloc = nullptr;
}

unsigned char* TakeSizedBuffer(int64_t bytes, int32_t& source, bool heapOnly)
{
    source = 0;
    if (bytes <= 0)
        return nullptr;
    MyMalloc* pool = nullptr;
    // The big pool takes 731,520 to 1,463,040 bytes and the medium one 14,336 to 28,672; 100,000
    // bytes lie between them and go to the heap.
    if (!heapOnly && bytes >= k_iBigPoolElementSize / 2 && bytes <= k_iBigPoolElementSize)
        pool = my_big_malloc;
    else if (!heapOnly && bytes >= k_iMedPoolElementSize / 2 && bytes <= k_iMedPoolElementSize)
        pool = my_med_malloc;
    // Only this path zeroes the memory; a reused pool buffer still holds its former contents.
    if (pool == nullptr)
        return static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bytes), 1));
    // A pool that can give nothing yields nullptr with source still 0; the heap is not tried
    // instead.
    unsigned char* buffer = pool->GetPoolBuffer();
    if (buffer != nullptr)
        source = pool->ElementSize();
    return buffer;
}

void GiveSizedBuffer(unsigned char* buffer, int32_t source)
{
    if (buffer == nullptr)
        return;
    if (source == k_iBigPoolElementSize) {
        if (my_big_malloc != nullptr)
            my_big_malloc->PutPoolBuffer(buffer);
    } else if (source == k_iMedPoolElementSize) {
        if (my_med_malloc != nullptr)
            my_med_malloc->PutPoolBuffer(buffer);
    } else {
        // Only heap blocks may get here, since a pool frees its own buffers when destroyed.
        std::free(buffer);
    }
}
