#include "foundation/core/FdOutStream.h"

#include "foundation/core/PlainFiles.h"

#include <streambuf>

namespace vek {

// Collects text in a block and writes it to the descriptor when the block is
// full or the stream is flushed.
class FdOutStream::Buffer : public std::streambuf {
public:
    Buffer() { setp(m_block, m_block + sizeof m_block); }

    // Writes out what is waiting; false when the descriptor took less.
    bool WriteOut()
    {
        const bool bWritten =
            pptr() == pbase() || (m_fd.valid() && WriteFull(m_fd.get(), pbase(), static_cast<size_t>(pptr() - pbase())));
        setp(m_block, m_block + sizeof m_block);
        return bWritten;
    }

    UniqueFd m_fd;

protected:
    int_type overflow(int_type c) override
    {
        if (!WriteOut())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return WriteOut() ? 0 : -1; }

private:
    char m_block[4096];
};

FdOutStream::FdOutStream() : std::ostream(nullptr), m_pBuffer(std::make_unique<Buffer>())
{
    rdbuf(m_pBuffer.get());
    setstate(std::ios::badbit);
}

FdOutStream::~FdOutStream() { close(); }

void FdOutStream::Attach(int iFd)
{
    close();
    m_pBuffer->m_fd.reset(iFd);
    clear();
    if (iFd < 0)
        setstate(std::ios::badbit);
}

bool FdOutStream::is_open() const { return m_pBuffer->m_fd.valid(); }

void FdOutStream::close()
{
    m_pBuffer->WriteOut();
    m_pBuffer->m_fd.reset();
    setstate(std::ios::badbit);
}

int FdOutStream::fd() const { return m_pBuffer->m_fd.get(); }

}  // namespace vek
