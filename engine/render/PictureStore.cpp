/*
 * Keeps a byte budget and a map of weak references to pictures, both under one mutex. Bytes
 * reserved with Take come back through Give, which a Picture's destructor calls, so dropping the
 * last reference returns pixels and budget together.
 */
#include "engine/render/PictureStore.h"

#include "engine/base/MyMalloc.h"

#include <sys/stat.h>

PictureStore::Picture::~Picture()
{
    GiveSizedBuffer(pixels, source);
    PictureStore::Engine().Give(bytes);
}

PictureStore& PictureStore::Engine()
{
    // Never destroyed: an element that outlives the others at the end of
    // the process still gives its picture back.
    static PictureStore* store = new PictureStore;
    return *store;
}

bool PictureStore::Take(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Comparing with the remainder avoids overflow in a sum: with 10 bytes left, 10 pass and 11
    // are refused, leaving the count unchanged.
    if (bytes < 0 || bytes > k_lBudgetBytes - m_lHeld)
        return false;
    m_lHeld += bytes;
    return true;
}

void PictureStore::Give(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_lHeld -= bytes;
}

int64_t PictureStore::Held() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_lHeld;
}

std::shared_ptr<PictureStore::Picture> PictureStore::Find(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Kept.find(key);
    // An entry can outlast its picture; lock() then gives null, as for an unknown key.
    return it != m_Kept.end() ? it->second.lock() : nullptr;
}

void PictureStore::Keep(const std::string& key, const std::shared_ptr<Picture>& picture)
{
    // KeyOf returns an empty key when fstat fails; such pictures are not shared.
    if (key.empty())
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Pictures no element holds any more are forgotten as others come.
    for (auto it = m_Kept.begin(); it != m_Kept.end();)
        it = it->second.expired() ? m_Kept.erase(it) : std::next(it);
    m_Kept[key] = picture;
}

std::string PictureStore::KeyOf(int fd, const std::string& how)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return {};
    // Size and times are included so that a rewritten file gets a new key.
    return how + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}
