// Our message layer in place of the STREAMS calls the synchronous card is
// driven with. A card port is a local sequenced-packet socket at the device's
// path, served by the card driver (see CardWire.h for the records).
//
// A message is a control part and a data part, either of which may be
// missing. strm_getmsg takes one message; when a part is longer than the room
// given for it, the rest stays queued as the next message (without the part
// that was taken completely), as a stream head keeps it. What is queued stays
// on the port's descriptor, so poll and select on it see it.
// Messages keep their order; the priority flag is carried and reported, but a
// high-priority message does not overtake earlier ones. Control requests go
// to the driver on a channel of their own and never mix with the messages.
#pragma once

// Buffer descriptor of a message part. maxlen: room in buf (a negative maxlen
// leaves that part queued); len: bytes in the part, -1 when there is none.
struct strbuf {
    int maxlen;
    int len;
    char* buf;
};

// Control request to the driver: command, time-out (unused, the answer is
// awaited without limit), argument length and argument bytes (also the room
// for what the driver hands back).
struct strioctl {
    int ic_cmd;
    int ic_timout;
    int ic_len;
    char* ic_dp;
};

// Results of strm_getmsg: parts left queued.
inline constexpr int MORECTL = 1;
inline constexpr int MOREDATA = 2;
// Message flag: high-priority message.
inline constexpr int RS_HIPRI = 1;

// Opens the card port at path for reading and writing and hands the driver
// the port's control channel: the descriptor, or -1 with errno set (no
// driver there, path too long).
int strm_open(const char* pszPath);
// Closes a port and drops what was queued on it.
int strm_close(int fd);
// Takes one message (blocking). Result: 0 when it was taken completely,
// MORECTL and/or MOREDATA when a rest stays queued, -1 with errno set. When
// the driver has closed the port: 0 with both lengths 0. *piFlags gets the
// message's flags.
int strm_getmsg(int fd, strbuf* pCtl, strbuf* pData, int* piFlags);
// Sends one message; a null part or one of negative length is left out; with
// both left out nothing is sent. 0, or -1 with errno set.
int strm_putmsg(int fd, const strbuf* pCtl, const strbuf* pData, int iFlags);
// Passes a control request to the driver and waits for its answer; messages
// that arrive meanwhile stay queued for strm_getmsg. The answer's bytes are
// copied back into ic_dp (at most the original ic_len) and ic_len set to
// their count. Result: the driver's result, or -1 with errno set.
int strm_ioctl(int fd, strioctl* pRequest);
// Waits up to iTimeoutMs milliseconds (-1: without limit) until a message can
// be taken: 1 when one can (also when the driver closed the port), 0 after
// the time-out, -1 with errno set.
int strm_poll(int fd, int iTimeoutMs);
