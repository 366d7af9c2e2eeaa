#ifndef TESSRADB_SERVER_C_H
#define TESSRADB_SERVER_C_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <poll.h>

#include "TESSRAmisc_pathKeyLess.h"
#include "TESSRAnet_fairShare_c.h"

// The key/value server (run by the host program keyhub).
//
// Every message travels inside the message frame: a big-endian int32 length N
// (0..MAX_MESSAGE_SIZE), then N bytes. Inside, int32s are big-endian and
// texts carry their NUL (lengths count it). A (path, key) pair is encoded as
//   int32 pathLen, path (pathLen bytes, ending in NUL; pathLen 0 = no path,
//   stored as ""), int32 keyLen (>= 1), key (ending in NUL)
// Client -> server:
//   PUT_MESG    (1)  pathKey, int32 dataLen, data       (the collaboration client's put message,
//                    exactly 13 + pathLen + keyLen + dataLen bytes)
//   FETCH_MESG  (2)  pathKey                             -> FETCH_REPLY_MESG on the same connection
//   BFETCH_MESG (3)  int32 syncId, int32 seq, pathKey    -> BFETCH_REPLY_MESG on the
//                    synchronous connection syncId (sent on the message connection,
//                    so it is ordered after that client's puts)
//   HELLO_MESG  (4)  int32 version (1), int32 flags      -> HELLO_REPLY_MESG; flag
//                    NO_FORWARD (1): this connection receives no forwarded puts
// Server -> client:
//   PUT_MESG         a put of another client, forwarded byte for byte
//   FETCH_REPLY_MESG (5) pathKey, int32 dataLen, data  (dataLen 0: absent key)
//   BFETCH_REPLY_MESG(6) int32 seq, int32 found (1/0), int32 dataLen, data
//   HELLO_REPLY_MESG (7) int32 version (1), int32 id (the syncId of this connection)
// A message whose lengths do not add up exactly, an unknown code, or a frame
// over the cap drops that client only.
//
// Semantics: the last value per (path, key) is kept. A put is forwarded to
// every other client (whatever the path; never to its sender, never to
// NO_FORWARD connections). An empty put (dataLen 0) removes the key (and is
// still forwarded, so other clients empty their copy). A fetch of an absent
// key answers with an empty value; a blocking fetch answers found 0. The
// answer to a blocking fetch leaves after the puts handled before it were
// passed on to the other clients (sent, or queued where a client's socket is
// full), so a client that syncs this way is paced by the fan-out.
//
// Bounds (Limits): a put that would take the stored bytes over the store cap
// is refused: nothing is stored or forwarded, and the sender is dropped, as
// the wire has no answer to a put that could carry the refusal. A client
// whose unsent output passes its queue cap is dropped (it stopped reading). A
// request whose answer would go to a client that is behind with its output
// waits, with what its sender sent after it, until that client has read
// (TESSRAnet_fairShare_c, Answers): a client that fetches and never reads
// holds one answer, not a queue of them. A message that is not whole
// messageMs after its first byte drops its client
// (the clock starts again after each whole message); unfinished messages of
// all clients together hold at most maxInputBytes beyond a small allowance
// per client, and the buffer of one grows with the bytes that arrived, never
// to the announced size up front, and shrinks again once they are handled.
// A path or key that holds a 0 byte before its end is malformed, so what is
// stored is always what is forwarded. A connection from a peer that the peer
// check refuses is closed at once.
//
// Fairness: the rule of TESSRAnet_fairShare_c, over the maxClients
// connections (lowered to what the descriptor limit leaves). A client that
// has sent nothing, or idles, is never timed out; no client is held, and
// one address may hold every place.
class TESSRAdb_server_c {
public:
    static constexpr char PUT_MESG = 1;
    static constexpr char FETCH_MESG = 2;
    static constexpr char BFETCH_MESG = 3;
    static constexpr char HELLO_MESG = 4;
    static constexpr char FETCH_REPLY_MESG = 5;
    static constexpr char BFETCH_REPLY_MESG = 6;
    static constexpr char HELLO_REPLY_MESG = 7;
    static constexpr int HELLO_NO_FORWARD = 1;
    static constexpr int PROTOCOL_VERSION = 1;

    static constexpr int DEFAULT_UDP_REFLECTOR_PORT = 13740;
    static constexpr int MAX_MESSAGE_SIZE = 16 * 1024 * 1024;

    // What one server lets its clients take. The defaults suit a session of
    // windows, whose values are short texts and small records.
    struct Limits {
        // Bytes of stored paths, keys and values (with a small cost per entry).
        size_t maxStoredBytes = 64u << 20;
        // Unsent bytes queued for one client; one message always fits an
        // empty queue, so a value of any allowed size can still be fetched.
        size_t maxQueuedBytes = 16u << 20;
        // Unsent bytes queued for all clients together; past it, the client
        // with the longest queue is dropped.
        size_t maxTotalQueuedBytes = 256u << 20;
        // Bytes of unfinished messages of all clients together, beyond the
        // first 64 KiB of each.
        size_t maxInputBytes = 32u << 20;
        // Open client connections (lowered to what the descriptor limit allows).
        int maxClients = 1024;
        // Time a started message may take to arrive whole.
        int messageMs = TESSRAnet_fairShare_c::MESSAGE_MS;
    };
    // Decides whether the peer of a newly accepted connection fd is served:
    // non-zero serves it, 0 closes it at once. data is the setPeerCheck value.
    typedef int (*PeerCheck)(int fd, void* data);

    static constexpr int OK = 0;
    static constexpr int FAILED = -1;

    TESSRAdb_server_c();
    ~TESSRAdb_server_c();  // closes every connection
    TESSRAdb_server_c(const TESSRAdb_server_c&) = delete;
    TESSRAdb_server_c& operator=(const TESSRAdb_server_c&) = delete;

    // Listens on bindAddress:port (listen remap applies; port 0 = any free
    // port; SO_REUSEADDR, close-on-exec). bindAddress null = "127.0.0.1".
    // OK, or FAILED (the reason is in getError()).
    int init(int port, const char* bindAddress = nullptr);
    // Takes effect for what comes next (stored values are kept). maxClients
    // is lowered to what the process's descriptor limit leaves room for.
    void setLimits(const Limits& l);
    const Limits& getLimits() const { return limits; }
    // Without a check (the default) every peer is served.
    void setPeerCheck(PeerCheck check, void* data);

    // One round of the poll loop: waits up to timeoutMs for activity, then
    // accepts, reads, stores, forwards and writes. OK or FAILED (not
    // initialised).
    int processOnce(int timeoutMs);
    // Runs processOnce until stop(). OK.
    int run();
    // Makes run() return soon; async-signal-safe (a signal handler may call it).
    void stop();

    // Serves fd, a connected stream socket, as one more client, as if it had
    // been accepted (the peer check and the client bound apply); the server
    // owns it from now on and closes it when the client is dropped. OK, or
    // FAILED (the client is refused; fd is closed).
    int addClient(int fd);

    int getPort() const { return port; }
    const char* getBindAddress() const { return bindAddr.c_str(); }
    const char* getError() const { return error.c_str(); }
    int getNumClients() const { return (int)(conns.size() - numDropped); }
    int getNumRecords() const { return (int)store.size(); }
    // Unsent bytes queued for the connected clients, as counted against
    // maxTotalQueuedBytes (0 once every client has taken all it was sent).
    size_t getQueuedBytes() const { return queuedBytes; }
    // Refusals and drops for a broken limit always go to standard error, one
    // line each; with 1, every other dropped client is reported too.
    void setVerbose(int on) { verbose = on; }

private:
    struct Conn;
    using Store = std::map<std::pair<std::string, std::string>, std::string, TESSRAmisc_pathKeyLess>;
    int pollTimeout(int timeoutMs, long long now) const;
    void acceptAll();
    bool admit(int fd, const std::string& address);
    bool makeRoomFor(const std::string& address);
    void handleInput(Conn& c, short revents, long long now);
    size_t readAllowance(const Conn& c) const;
    bool receive(Conn& c, size_t allowance);
    bool handleMessages(Conn& c);
    Conn* answerGoesTo(Conn& c, const char* msg, int len);
    bool behind(const Conn& c) const;
    void resumeWaiting(long long now);
    void noteInput(Conn& c, bool completedAny, long long now);
    void watchDeadline(const Conn& c);
    int handleMessage(Conn& c, const char* msg, int len);
    int handlePut(Conn& c, const char* msg, int len);
    void forward(const Conn& from, const char* msg, int len);
    void queueMessage(Conn& c, const char* msg, int len);
    void queueFramed(Conn& c, std::string_view head, std::string_view rest = {});
    void queueShared(Conn& c, size_t begin, size_t end);
    void keepShared(Conn& c);
    void noteQueued(Conn& c, size_t before, size_t added);
    void dropLongestQueue();
    void flushOutput(Conn& c);
    void sendShared(Conn& c);
    void flushAll();
    void dropOverdue(long long now);
    void dropClient(Conn& c, const char* why, bool brokeLimit);
    void reapDropped();
    int listenFd;
    int wakePipe[2];
    int port;
    int verbose;
    int nextId;
    volatile int stopFlag;
    std::string bindAddr;
    std::string error;
    Limits limits;
    PeerCheck peerCheck;
    void* peerCheckData;
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<pollfd> pollSet;
    size_t numDropped;          // dropped connections not yet closed
    size_t storedBytes;         // as counted against maxStoredBytes
    size_t inputHeld;           // bytes in the input buffers of live clients
    size_t queuedBytes;         // unsent bytes of live clients
    long long nextDeadline;     // earliest end of an unfinished message (0 = none)
    TESSRAnet_fairShare_c::AcceptPause acceptPause;
    // The messages forwarded in this round, framed once for every client
    // that had nothing else queued; emptied at the end of the round.
    std::string shared;
    Store store;
};

#endif
