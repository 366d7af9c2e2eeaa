#ifndef TESSRANET_TCPCLIENT_C_H
#define TESSRANET_TCPCLIENT_C_H

#include <string>

// A TCP byte stream (window -> logger, window -> graph program).
// Every socket is close-on-exec; writes never raise SIGPIPE (MSG_NOSIGNAL).
class TESSRAnet_tcpClient_c {
public:
    // Results. OK only when the whole count has moved.
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;                    // error / not connected
    static constexpr int NON_BLOCKING_HAS_NO_DATA = -2;  // NON_BLOCKING: not all there yet
    static constexpr int CONNECTION_CLOSED = -3;          // end-of-stream from the peer
    static constexpr int TIMED_OUT = -4;                  // BLOCKING read with a time-out
    // Modes of read/write.
    static constexpr int BLOCKING = 1;
    static constexpr int NON_BLOCKING = 2;

    TESSRAnet_tcpClient_c();
    // Adopts a connected socket (used by TESSRAnet_tcpServer_c).
    explicit TESSRAnet_tcpClient_c(int connectedFd);
    ~TESSRAnet_tcpClient_c();  // closes
    TESSRAnet_tcpClient_c(const TESSRAnet_tcpClient_c&) = delete;
    TESSRAnet_tcpClient_c& operator=(const TESSRAnet_tcpClient_c&) = delete;

    // Connects to host:port within the connect time-out (about 5 s); the
    // connect remap of TESSRAtest_hooks.h applies. Closes an earlier
    // connection first. Returns OK (0), or FAILED (negative) on failure.
    int connectToServer(const char* host, int port);

    // Reads exactly n bytes into buf.
    //  BLOCKING: waits until all n are there: OK, CONNECTION_CLOSED (the peer
    //    closed first; the bytes that did arrive stay buffered) or FAILED.
    //  NON_BLOCKING: OK if all n bytes are available now; otherwise
    //    NON_BLOCKING_HAS_NO_DATA and NOTHING is consumed (a later read gets
    //    the same bytes), or CONNECTION_CLOSED / FAILED.
    // n <= 0 returns OK at once.
    int read(char* buf, int n, int mode);
    // The same; a BLOCKING read gives up with TIMED_OUT when the n bytes are
    // not all there within timeoutMs (< 0: no limit). The bytes that did
    // arrive stay buffered for the next read.
    int read(char* buf, int n, int mode, int timeoutMs);

    // Writes exactly n bytes.
    //  BLOCKING: OK when all are sent, else FAILED / CONNECTION_CLOSED.
    //    Gives up with FAILED when the peer takes nothing for 30 s.
    //  NON_BLOCKING: if the socket cannot take a single byte now, returns
    //    NON_BLOCKING_HAS_NO_DATA and sends nothing; once any byte has gone,
    //    the rest is sent as for BLOCKING, so the stream never falls out of step.
    int write(const char* buf, int n, int mode);

    // Closes the connection (also done by the destructor).
    void close();
    int isConnected() const { return fd >= 0; }
    // The socket, or -1. Note that bytes a NON_BLOCKING read could not
    // complete may sit in an internal buffer only for counts above 64 KiB;
    // smaller partial reads leave the bytes in the socket (readable).
    int getSockFd() const { return fd; }
    // Bytes ready to be read right now without blocking (buffered + socket).
    int bytesAvailable();

private:
    int fd;
    std::string pending;  // bytes taken off the socket but not yet handed out
};

#endif
