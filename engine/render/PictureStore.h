// The decoded pictures the engine's image elements hold, held to one budget
// and shared: elements that name the same file (the same file on disk,
// unchanged, read the same way) hold one decoded picture between them. An
// element holds its picture while its layer is drawn; the pictures of a LOAD
// held at once are bounded by the budget, and a picture that would pass it
// is left out with a line while the LOAD goes on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class PictureStore {
public:
    // The most bytes of decoded pictures held at once: 16 pictures of the
    // largest size (platform/imagesize) as RGBA pixels.
    static constexpr int64_t k_lBudgetBytes = int64_t(256) << 20;

    // One decoded picture: its pixels and where they came from (the engine's
    // pools or the heap, as TakeSizedBuffer says), its bytes and its size as
    // the element that read it drew it. Gone with its last holder: the
    // pixels go back and the bytes to the budget.
    struct Picture {
        Picture(unsigned char* pucPixels, int32_t iSource, int64_t lBytes)
            : pixels(pucPixels), source(iSource), bytes(lBytes)
        {
        }
        ~Picture();
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;

        unsigned char* pixels;
        int32_t source;
        int64_t bytes;
        int32_t width = 0;
        int32_t height = 0;
        int32_t depth = 0;
    };

    // The engine's one store.
    static PictureStore& Engine();

    // Takes bytes from the budget: false, taking nothing, when the pictures
    // held would pass it.
    bool Take(int64_t bytes);
    void Give(int64_t bytes);
    int64_t Held() const;

    // The picture held for the key, or null when no element holds one.
    std::shared_ptr<Picture> Find(const std::string& key);
    // Offers a whole picture to the elements that read the same key after
    // it, for as long as one holds it.
    void Keep(const std::string& key, const std::shared_ptr<Picture>& picture);

    // The key of the file open on fd as read one way (how: the element's
    // kind and whatever else shapes the picture): its device, inode, size
    // and time of change. Empty when the file cannot be looked at.
    static std::string KeyOf(int fd, const std::string& how);

private:
    mutable std::mutex m_Mutex;
    int64_t m_lHeld = 0;
    std::map<std::string, std::weak_ptr<Picture>> m_Kept;
};
