#ifndef TESSRANET_RPCMANAGER_C_H
#define TESSRANET_RPCMANAGER_C_H

#include <string>
#include <vector>

// A remote-call handler: args/argLen are the request (args has a 0 byte after
// the data). It allocates its reply with new char[] and hands it back through
// outdata/outlen (or leaves *outdata null); the manager delete[]s it after
// sending. Its int result travels back to the caller (getLastResult).
typedef int (*TESSRAnet_rpcHandler_t)(char* args, int arglen, char** outdata, int* outlen);

// Decides whether the caller on the accepted connection fd is served
// (non-zero) or disconnected unanswered (0). data is the setPeerCheck value.
typedef int (*TESSRAnet_rpcPeerCheck_t)(int fd, void* data);

// The serving side of remote calls by name (wire: TESSRAnet_rpcCaller_c.h).
// Single-threaded: one call at a time, one connection per call.
class TESSRAnet_rpcManager_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int DEFAULT_RPCS = 16;       // handler slots
    static constexpr int DEFAULT_PORT = 13751;    // both caller and manager use it
    static constexpr int REQUEST_TIMEOUT_MS = 5000;  // a caller must send its request within this

    TESSRAnet_rpcManager_c();
    ~TESSRAnet_rpcManager_c();
    TESSRAnet_rpcManager_c(const TESSRAnet_rpcManager_c&) = delete;
    TESSRAnet_rpcManager_c& operator=(const TESSRAnet_rpcManager_c&) = delete;

    // Listens on port on all interfaces (listen remap applies) with room for
    // maxRpcs handlers. OK, or FAILED if it cannot listen.
    int init(int maxRpcs, int port);

    // Registers handler under name (copied). A name registered again gets the
    // new handler. OK, or FAILED (null name/handler, table full).
    int manage(const char* name, TESSRAnet_rpcHandler_t handler);

    // The serving loop: accepts calls and serves them one at a time, until
    // stop() is called. Returns OK after stop(), FAILED if not initialised.
    int waitForCalls();

    // Serves at most one call, waiting up to timeoutMs for it: 1 served,
    // 0 nothing arrived, FAILED if not initialised.
    int serveOne(int timeoutMs);

    // The reply frame (length, then the reply of TESSRAnet_rpcCaller_c.h)
    // to one request body: runs the handler the request names on its
    // arguments. A malformed request or a name not served is answered with
    // status -1 and runs nothing.
    std::string answer(const char* request, int length) const;

    // Installs a check of every caller before its request is read; null (the
    // default) serves every caller.
    void setPeerCheck(TESSRAnet_rpcPeerCheck_t check, void* data);

    // Makes waitForCalls return after the current call (async-signal-safe).
    void stop();

    int getPort() const { return port; }
    int getSockFd() const { return listenFd; }

private:
    struct Entry {
        std::string name;
        TESSRAnet_rpcHandler_t handler;
    };
    std::vector<Entry> table;
    int maxRpcs;
    int listenFd;
    int port;
    volatile int stopFlag;
    TESSRAnet_rpcPeerCheck_t peerCheck;
    void* peerCheckData;
};

#endif
