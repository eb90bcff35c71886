// Records behind the handles of the media and GLX layers (private to the media
// layers of platform/: the image converter sets the media errors too).
#pragma once

#include "platform/gfx/DigitalMedia.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct DMparams {
    struct Value {
        DMparamtype type = DM_TYPE_INT;
        long long i = 0;
        double f = 0.0;
        std::string s;
    };
    std::vector<std::string> order;
    std::map<std::string, Value> values;
};

struct DMbufferRec {
    DMbufferpool pool = nullptr;
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;
    size_t size = 0;
    int refs = 0;
    USTMSCpair stamp{0, 0};
    // The pbuffer this buffer is associated with (0 none); cleared when the
    // buffer goes back to its pool.
    unsigned long pbuffer = 0;
};

namespace vek::gfx {

// The lock over contexts and pbuffers: the frame loop and the command shell
// both draw. It is held over drawing (a release finishes the context's
// drawing), so the buffers have a lock of their own.
std::recursive_mutex& LayerMutex();

// The lock over the pools, the buffers' references and the associations of
// buffers with pbuffers, held for those few steps only: the video device
// takes and frees buffers at every frame time, and waiting for the layer lock
// there held its frames back for as long as a drawing took (up to 40 ms when
// the command shell drew). Taken after the layer lock, never before it.
std::mutex& BufferMutex();

// Clears the association of a pbuffer with buffer (called with the buffer
// lock held when the buffer's last reference goes).
void DropAssociation(DMbuffer buffer);

void SetError(int number, const std::string& detail);

}  // namespace vek::gfx
