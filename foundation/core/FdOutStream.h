// An output stream over a descriptor it owns: the logs write through it to
// the file that OpenOwnFile opened, so a link or FIFO planted at a log's name
// never takes their text.
#pragma once

#include <memory>
#include <ostream>

namespace vek {

class FdOutStream : public std::ostream {
public:
    FdOutStream();
    ~FdOutStream() override;
    FdOutStream(const FdOutStream&) = delete;
    FdOutStream& operator=(const FdOutStream&) = delete;

    // Writes out what the descriptor held before still has waiting, closes it
    // and takes iFd over, clearing the stream's state; a negative one leaves
    // the stream closed and failed.
    void Attach(int iFd);
    bool is_open() const;
    // Writes out what is waiting and closes the descriptor.
    void close();
    // The descriptor, or -1.
    int fd() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> m_pBuffer;
};

}  // namespace vek
