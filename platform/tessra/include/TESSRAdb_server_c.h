#ifndef TESSRADB_SERVER_C_H
#define TESSRADB_SERVER_C_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
// key answers with an empty value; a blocking fetch answers found 0.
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
    // A client whose unsent output exceeds this is dropped (it stopped reading).
    static constexpr long MAX_PENDING_OUTPUT = 64L * 1024 * 1024;
    static constexpr int MAX_CLIENTS = 1000;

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

    // One round of the poll loop: waits up to timeoutMs for activity, then
    // accepts, reads, stores, forwards and writes. OK or FAILED (not
    // initialised).
    int processOnce(int timeoutMs);
    // Runs processOnce until stop(). OK.
    int run();
    // Makes run() return soon; async-signal-safe (a signal handler may call it).
    void stop();

    // Serves fd, a connected stream socket, as one more client, as if it had
    // been accepted; the server owns it from now on and closes it when the
    // client is dropped. OK, or FAILED (the client table is full; fd is
    // closed).
    int addClient(int fd);

    int getPort() const { return port; }
    const char* getBindAddress() const { return bindAddr.c_str(); }
    const char* getError() const { return error.c_str(); }
    int getNumClients() const { return (int)conns.size(); }
    int getNumRecords() const { return (int)store.size(); }
    // With 1, one line per dropped client goes to standard error.
    void setVerbose(int on) { verbose = on; }

private:
    struct Conn;
    void acceptAll();
    void handleInput(Conn& c);
    int handleMessage(Conn& c, const char* msg, int len);
    void queueMessage(Conn& c, const char* msg, int len);
    void flushOutput(Conn& c);
    void dropClient(Conn& c, const char* why);
    int listenFd;
    int wakePipe[2];
    int port;
    int verbose;
    int nextId;
    volatile int stopFlag;
    std::string bindAddr;
    std::string error;
    std::vector<std::unique_ptr<Conn>> conns;
    std::map<std::pair<std::string, std::string>, std::string> store;
};

#endif
