// Whether the program at the other end of a loopback connection has taken
// off its connection every byte sent to it, as the kernel's socket
// diagnostics tell: the bytes the program has not read wait in its end's
// receive queue, and bytes its end has not yet acknowledged wait in ours.
// Both ends live on this machine, so the kernel can tell about either.
#pragma once

class PeerReads {
public:
    enum class State {
        Taken,    // every byte sent was read by the program
        Waiting,  // the program's end is there and has not read them all
        Gone,     // the program's end is closed: what it did not read it never will
        Unknown,  // the kernel cannot tell (no socket diagnostics)
    };

    PeerReads();
    ~PeerReads();
    PeerReads(const PeerReads&) = delete;
    PeerReads& operator=(const PeerReads&) = delete;

    // False when the kernel offers no socket diagnostics: every check then
    // gives Unknown.
    bool Available() const { return m_iNetlink >= 0; }
    // The state of what was sent on iFd, a connected TCP socket on IPv4;
    // Unknown for any other descriptor (a listener, UDP, IPv6, a local
    // socket, no socket at all).
    State Check(int iFd);

private:
    int m_iNetlink = -1;
    unsigned m_uiSequence = 0;
};
