#ifndef TESSRANET_RPCMANAGER_C_H
#define TESSRANET_RPCMANAGER_C_H

#include <memory>
#include <string>
#include <vector>

#include "TESSRAnet_workerServer_c.h"

// A remote-call handler: args/argLen are the request (args has a 0 byte after
// the data). It allocates its reply with new char[] and hands it back through
// outdata/outlen (or leaves *outdata null); the manager delete[]s it after
// sending. Its int result travels back to the caller (getLastResult).
typedef int (*TESSRAnet_rpcHandler_t)(char* args, int arglen, char** outdata, int* outlen);

// Names what a call's work is shared by (its share key, e.g. the agent a
// query asks), so that the calls of one key run in at most half of the
// workers (TESSRAnet_workerServer_c); "" for nothing. args/argLen are the
// call's arguments as the handler would get them (without the 0 byte
// after). Runs in the serving process for every whole request, before the
// request waits for a worker: it must be quick and read no more than argLen.
typedef std::string (*TESSRAnet_rpcShareKey_t)(const char* args, int argLen);

// Decides whether the caller on the accepted connection fd is served
// (non-zero) or disconnected unanswered (0). data is the setPeerCheck value.
typedef int (*TESSRAnet_rpcPeerCheck_t)(int fd, void* data);

// The serving side of remote calls by name (wire: TESSRAnet_rpcCaller_c.h),
// one connection per call.
//
// waitForCalls serves callers side by side: while it waits for the request
// of one caller it accepts and reads the others, and each whole request is
// answered by the handler in a worker process of its own, so a slow handler
// (an SNMP GET to an agent that does not answer) holds only its own caller.
// A handler therefore cannot change the state of the serving process.
// A caller gets IDLE_TIMEOUT_MS to begin its request and REQUEST_TIMEOUT_MS
// to finish it once begun; a request beyond MAX_REQUEST_SIZE, a late one or
// one from a caller the peer check refuses is dropped unanswered. At most
// MAX_WAITING_CALLERS callers wait, for their request or for a handler, and
// at most MAX_WORKERS handlers run at once, shared among the callers'
// addresses and the calls' share keys as TESSRAnet_workerServer_c says; a
// worker still running after WORKER_TIMEOUT_MS is killed. setLimits changes
// these bounds.
class TESSRAnet_rpcManager_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int DEFAULT_RPCS = 16;       // handler slots
    static constexpr int DEFAULT_PORT = 13751;    // both caller and manager use it
    static constexpr int IDLE_TIMEOUT_MS = 5000;
    static constexpr int REQUEST_TIMEOUT_MS = TESSRAnet_fairShare_c::MESSAGE_MS;
    static constexpr int MAX_REQUEST_SIZE = 64 * 1024;  // bytes of a request body
    static constexpr int MAX_WAITING_CALLERS = 128;
    static constexpr int MAX_WORKERS = 16;
    static constexpr int WORKER_TIMEOUT_MS = 35000;  // beyond the caller's own wait

    TESSRAnet_rpcManager_c();
    ~TESSRAnet_rpcManager_c();
    TESSRAnet_rpcManager_c(const TESSRAnet_rpcManager_c&) = delete;
    TESSRAnet_rpcManager_c& operator=(const TESSRAnet_rpcManager_c&) = delete;

    // Listens on port on all interfaces (listen remap applies) with room for
    // maxRpcs handlers. OK, or FAILED if it cannot listen.
    int init(int maxRpcs, int port);

    // Registers handler under name (copied), with shareKey (optional) naming
    // the share key of each of its calls; the keys of different names never
    // meet. A name registered again gets the new handler and share key. OK,
    // or FAILED (null name/handler, table full).
    int manage(const char* name, TESSRAnet_rpcHandler_t handler, TESSRAnet_rpcShareKey_t shareKey = nullptr);

    // The serving loop (see above), until stop() is called. Returns OK
    // after stop(), FAILED if not initialised.
    int waitForCalls();

    // Serves at most one call in this process and thread, waiting up to
    // timeoutMs for it: 1 served (or refused), 0 nothing arrived, FAILED if
    // not initialised.
    int serveOne(int timeoutMs);

    // The reply frame (length, then the reply of TESSRAnet_rpcCaller_c.h)
    // to one request body: runs the handler the request names on its
    // arguments. A malformed request or a name not served is answered with
    // status -1 and runs nothing.
    std::string answer(const char* request, int length) const;

    // The share key of a request body (see manage): the name it calls and
    // what that name's share key makes of its arguments; "" for a malformed
    // request, a name not served or one without share key, or an empty key.
    std::string shareKeyOf(const char* request, int length) const;

    // The bounds of waitForCalls; the defaults are the constants above. Set
    // before waitForCalls.
    void setLimits(const TESSRAnet_workerServer_c::Limits& limits);
    const TESSRAnet_workerServer_c::Limits& getLimits() const { return limits; }

    // Installs a check of every caller before its request is read; null (the
    // default) serves every caller.
    void setPeerCheck(TESSRAnet_rpcPeerCheck_t check, void* data);

    // Makes waitForCalls return within about 0.2 s (async-signal-safe);
    // handlers still running are killed when the manager is destroyed.
    void stop();

    int getPort() const { return port; }
    int getSockFd() const { return listenFd; }

private:
    class Workers;

    struct Entry {
        std::string name;
        TESSRAnet_rpcHandler_t handler;
        TESSRAnet_rpcShareKey_t shareKey;
    };
    const Entry* entryFor(const std::string& name) const;
    std::vector<Entry> table;
    int maxRpcs;
    int listenFd;
    int port;
    volatile int stopFlag;
    TESSRAnet_rpcPeerCheck_t peerCheck;
    void* peerCheckData;
    TESSRAnet_workerServer_c::Limits limits;
    std::unique_ptr<Workers> workers;
};

#endif
