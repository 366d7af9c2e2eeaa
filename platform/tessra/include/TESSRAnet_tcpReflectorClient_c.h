#ifndef TESSRANET_TCPREFLECTORCLIENT_C_H
#define TESSRANET_TCPREFLECTORCLIENT_C_H

#include <cstddef>
#include <memory>

// The message link: a TCP connection that carries whole messages.
// Framing: a big-endian int32 length N (0 <= N <= MAX_MESSAGE_SIZE), then
// N bytes. A length outside that range is a protocol error: the link is
// closed and nothing of that size is ever allocated.
// Close-on-exec; no SIGPIPE (MSG_NOSIGNAL).
class TESSRAnet_tcpReflectorClient_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;                    // not connected / error
    static constexpr int NON_BLOCKING_HAS_NO_DATA = -2;  // no whole message yet
    static constexpr int MEM_ALLOC_ERR = -3;             // message buffer could not be allocated
    static constexpr int CONNECTION_CLOSED = -4;          // end-of-stream from the peer
    static constexpr int PROTOCOL_ERROR = -5;             // bad length field; link closed
    static constexpr int TIMED_OUT = -6;                  // BLOCKING read with a time-out
    static constexpr int BLOCKING = 1;
    static constexpr int NON_BLOCKING = 2;
    static constexpr int MAX_MESSAGE_SIZE = 16 * 1024 * 1024;  // 16 MiB

    TESSRAnet_tcpReflectorClient_c();
    // Adopts a connected socket (used by TESSRAnet_tcpReflector_c).
    explicit TESSRAnet_tcpReflectorClient_c(int connectedFd);
    virtual ~TESSRAnet_tcpReflectorClient_c();  // closes
    TESSRAnet_tcpReflectorClient_c(const TESSRAnet_tcpReflectorClient_c&) = delete;
    TESSRAnet_tcpReflectorClient_c& operator=(const TESSRAnet_tcpReflectorClient_c&) = delete;

    // Connects within the connect time-out (about 5 s; connect remap
    // applies); closes an earlier connection first. OK or FAILED.
    int connectToServer(const char* host, int port);

    // Sends the *len bytes of buf as one whole message (the receiver's read
    // yields exactly these bytes). *len is not changed. OK, or FAILED /
    // CONNECTION_CLOSED (the link is then shut down: later reads report
    // CONNECTION_CLOSED; the descriptor stays open until close()), or
    // PROTOCOL_ERROR for a length outside 0..MAX_MESSAGE_SIZE (nothing sent).
    // Gives up with FAILED when the peer takes nothing for 30 s.
    int write(const char* buf, int* len);
    // The same with another stall limit (milliseconds without progress).
    int writeMessage(const char* buf, int len, int stallMs);

    // Yields one whole message: *buf = new char[*len + 1] owned by the caller
    // (delete[]), with a 0 byte after the data that *len does not count.
    //  BLOCKING: waits for a whole message (timeoutMs < 0: without limit;
    //    otherwise TIMED_OUT after timeoutMs, nothing lost).
    //  NON_BLOCKING: NON_BLOCKING_HAS_NO_DATA until the whole message has
    //    arrived; partial bytes are kept inside the object, never lost.
    // Other results: CONNECTION_CLOSED (end-of-stream), PROTOCOL_ERROR (bad
    // length; the link is shut down, so later reads report CONNECTION_CLOSED), MEM_ALLOC_ERR (no memory for an allowed length),
    // FAILED (not connected or a socket error). On any result but OK, *buf is
    // null and *len 0.
    int read(char** buf, int* len, int mode, int timeoutMs = -1);

    // Reading in place, for a caller that handles each message where it lies
    // (the key/value client): the results of a NON_BLOCKING read, but on OK
    // *msg points at the message's *len bytes inside the link (not followed
    // by a 0 byte) and nothing is consumed; consumeMessage() then drops it.
    // *msg stays valid until the next call that reads, consumes or closes.
    int peekMessage(const char** msg, int* len);
    // Drops the message that the last peekMessage returned.
    void consumeMessage();

    // 1 when a whole message is already buffered inside the object (the
    // socket may then not be readable although read() would yield one).
    int hasBufferedMessage() const;
    // 1 when a NON_BLOCKING read may still yield something although the
    // socket does not become readable again: a whole (or malformed) message
    // is buffered, the end of the stream was seen, or the last read took as
    // much as it could and may have left bytes in the socket. 0: every byte
    // that had arrived by the last read is inside, and no whole message is;
    // a caller that waits for readability may stop reading.
    int hasUnreadInput() const;
    // 1 when bytes of a message that has not wholly arrived are buffered
    // (a started but unfinished message).
    int hasPartialMessage() const;

    // The largest message this link takes (at most MAX_MESSAGE_SIZE, the
    // default): a frame announcing more is a protocol error, and no more
    // than about that much is buffered. A server sets it for callers whose
    // messages are known to be small.
    void setMaxMessageSize(int bytes);

    // Closes the socket (also done by the destructor).
    void close();
    // 1 while connected and no end-of-stream or failure has been seen.
    int isConnected() const { return fd >= 0 && !closedByPeer; }
    int getSockFd() const { return fd; }

private:
    int nextMessage(const char** msg, int* len, int mode, int timeoutMs);
    int findMessage(const char** msg, int* len);
    int fillBuffer(int waitMs);
    bool makeRoom();
    size_t buffered() const { return inEnd - inBegin; }
    int fd;
    int closedByPeer;
    int maxMessage;
    bool socketDrained;  // the last read found the socket empty
    // Bytes received: in[inBegin, inEnd) are not handed out yet.
    std::unique_ptr<char[]> in;
    size_t inCap, inBegin, inEnd;
};

#endif
