/*
 * Carries named calls over TCP. The caller packs a name and argument bytes, sends them on a new
 * connection and reads back a status, a result and reply bytes. The manager keeps a table of
 * handlers by name; answer parses a request, runs the handler and builds the whole reply frame.
 * waitForCalls reaches answer through the Workers server, serveOne calls it directly. init must
 * succeed before either can serve, while handlers may be registered before or after it.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_workerServer_c.h"
#include "tessra_internal.h"

// ---- caller ----------------------------------------------------------------

TESSRAnet_rpcCaller_c::TESSRAnet_rpcCaller_c() : port(0), lastResult(0) {}
TESSRAnet_rpcCaller_c::~TESSRAnet_rpcCaller_c() {}

int TESSRAnet_rpcCaller_c::init(const char* n, const char* h, int p) {
    if (!n || !h) return FAILED;
    name = n;
    host = h;
    port = p;
    return OK;
}

int TESSRAnet_rpcCaller_c::call(const char* args, int argLen, char** reply, int* replyLen) {
    // Cleared before any check, so after an early failure the caller does not see stale values.
    if (reply) *reply = nullptr;
    if (replyLen) *replyLen = 0;
    if (name.empty() || host.empty() || argLen < 0 || (!args && argLen > 0)) return FAILED;
    const int max = TESSRAnet_tcpReflectorClient_c::MAX_MESSAGE_SIZE;
    // The 8 bytes are the two length fields. Adding as long keeps a large argLen from overflowing
    // int before the comparison.
    if ((long)argLen + (long)name.size() + 8 > max) return FAILED;
    int fd = TESSRAnet_socketbase_c::connectTcp(host.c_str(), port, CONNECT_TIMEOUT_MS);
    if (fd < 0) return FAILED;
    TESSRAnet_tcpReflectorClient_c link(fd);
    // Name length, name, argument length, arguments: "add" with 5 argument bytes takes 4 + 3 + 4 +
    // 5 = 16 bytes.
    int reqLen = 8 + (int)name.size() + argLen;
    char* req = new (std::nothrow) char[(size_t)reqLen];
    if (!req) return FAILED;
    TESSRAnet_datapack_c p;
    p.initPack(req, reqLen);
    p.packInt((int)name.size());
    p.pack(name.data(), (int)name.size());
    p.packInt(argLen);
    p.pack(args, argLen);
    int r = link.writeMessage(req, reqLen, CALL_TIMEOUT_MS);
    delete[] req;
    if (r != TESSRAnet_tcpReflectorClient_c::OK) return FAILED;
    char* msg = nullptr;
    int len = 0;
    r = link.read(&msg, &len, TESSRAnet_tcpReflectorClient_c::BLOCKING, CALL_TIMEOUT_MS);
    if (r != TESSRAnet_tcpReflectorClient_c::OK) return FAILED;
    TESSRAnet_datapack_c u;
    u.initUnpack(msg, len);
    int status = -1, result = 0, outLen = -1;
    // The reply must be exactly three ints and outLen bytes. A status other than 0 means no
    // handler ran and fails the call, whereas the handler's own result, whatever its value, is
    // passed on in lastResult.
    if (u.unpackInt(&status) != 0 || u.unpackInt(&result) != 0 || u.unpackInt(&outLen) != 0 ||
        status != 0 || outLen < 0 || outLen != u.getRemaining()) {
        delete[] msg;
        return FAILED;
    }
    lastResult = result;
    if (reply) {
        // The extra byte holds a closing 0 that replyLen does not count. The buffer passes to the
        // caller, who must release it with delete[].
        char* out = new (std::nothrow) char[(size_t)outLen + 1];
        if (!out) {
            delete[] msg;
            return FAILED;
        }
        u.unpack(out, outLen);
        out[outLen] = 0;
        *reply = out;
    }
    if (replyLen) *replyLen = outLen;
    delete[] msg;
    return OK;
}

// ---- manager ---------------------------------------------------------------

// The serving side of waitForCalls: each whole request is answered in a
// worker process of its own.
class TESSRAnet_rpcManager_c::Workers : public TESSRAnet_workerServer_c {
public:
    // The server object keeps a reference to the manager and uses its table and peer check for
    // each request, so it must not outlive the manager.
    explicit Workers(TESSRAnet_rpcManager_c& m) : manager(m) {}

protected:
    // The length frame, then its body.
    int expectedSize(const char* bytes, int length) override {
        // Until the 4 length bytes are there, ask for just those; then the total is known: a body
        // of 16 gives 20. A length that is negative or above MAX_REQUEST_SIZE gives -1.
        if (length < 4) return 4;
        const int32_t body = (int32_t)tessra::getBE32(bytes);
        if (body < 0 || body > MAX_REQUEST_SIZE) return -1;
        return 4 + body;
    }
    int admit(int fd) override { return !manager.peerCheck || manager.peerCheck(fd, manager.peerCheckData); }
    std::string shareKey(const char* request, int length) override {
        // Skipping the 4 length bytes leaves the bare body, the same form serveOne passes to
        // answer.
        return manager.shareKeyOf(request + 4, length - 4);
    }
    void serve(int fd, const char* request, int length) override {
        const std::string reply = manager.answer(request + 4, length - 4);
        tessra::sendAll(fd, reply.data(), reply.size(), REQUEST_TIMEOUT_MS);
    }

private:
    TESSRAnet_rpcManager_c& manager;
};

TESSRAnet_rpcManager_c::TESSRAnet_rpcManager_c()
    : maxRpcs(0), listenFd(-1), port(0), stopFlag(0), peerCheck(nullptr), peerCheckData(nullptr) {
    limits.maxPending = MAX_WAITING_CALLERS;
    limits.maxWorkers = MAX_WORKERS;
    limits.idleMs = IDLE_TIMEOUT_MS;
    limits.messageMs = REQUEST_TIMEOUT_MS;
    // Counts the length field too, matching the largest total expectedSize can return.
    limits.maxRequest = 4 + MAX_REQUEST_SIZE;
    limits.workerMs = WORKER_TIMEOUT_MS;
}

void TESSRAnet_rpcManager_c::setLimits(const TESSRAnet_workerServer_c::Limits& l) { limits = l; }

TESSRAnet_rpcManager_c::~TESSRAnet_rpcManager_c() {
    // Dropped here, while the manager's members that Workers refers to still exist.
    workers.reset();
    if (listenFd >= 0) ::close(listenFd);
}

int TESSRAnet_rpcManager_c::init(int max, int p) {
    // The old listener is closed first so that the same port can be bound again.
    if (listenFd >= 0) ::close(listenFd);
    maxRpcs = max > 0 ? max : DEFAULT_RPCS;
    // port receives the port really bound, which matters when p is 0 and the system picks one.
    listenFd = TESSRAnet_socketbase_c::listenTcp(p, nullptr, &port);
    if (listenFd < 0) {
        port = 0;
        return FAILED;
    }
    return OK;
}

int TESSRAnet_rpcManager_c::manage(const char* name, TESSRAnet_rpcHandler_t handler,
                                   TESSRAnet_rpcShareKey_t shareKey) {
    if (!name || !handler) return FAILED;
    // Registering a known name again replaces its handler and share key in place, so it works even
    // when the table is full.
    for (auto& e : table)
        if (e.name == name) {
            e.handler = handler;
            e.shareKey = shareKey;
            return OK;
        }
    if ((int)table.size() >= (maxRpcs > 0 ? maxRpcs : DEFAULT_RPCS)) return FAILED;
    table.push_back(Entry{name, handler, shareKey});
    return OK;
}

const TESSRAnet_rpcManager_c::Entry* TESSRAnet_rpcManager_c::entryFor(const std::string& name) const {
    for (const Entry& e : table)
        if (e.name == name) return &e;
    return nullptr;
}

void TESSRAnet_rpcManager_c::setPeerCheck(TESSRAnet_rpcPeerCheck_t check, void* data) {
    peerCheck = check;
    peerCheckData = data;
}

void TESSRAnet_rpcManager_c::stop() { stopFlag = 1; }

int TESSRAnet_rpcManager_c::waitForCalls() {
    if (listenFd < 0) return FAILED;
    if (!workers) workers.reset(new Workers(*this));
    // Limits are handed over at each start, so a setLimits call made during the loop waits for the
    // next waitForCalls.
    workers->setLimits(limits);
    // Cleared so that waitForCalls can run again after a stop(). The flag is looked at between
    // rounds, so a stop takes effect when the current serveRound returns.
    stopFlag = 0;
    while (!stopFlag) workers->serveRound(listenFd, 200);
    return OK;
}

// Serves at most one connection, with the handler running in this process. Returns 0 if none was
// taken, and 1 once one was accepted, even if it was then refused or sent no usable request.
int TESSRAnet_rpcManager_c::serveOne(int timeoutMs) {
    if (listenFd < 0) return FAILED;
    if (TESSRAnet_socketbase_c::waitReadable(listenFd, timeoutMs) != 1) return 0;
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return 0;
    if (peerCheck && !peerCheck(c, peerCheckData)) {
        ::close(c);
        return 1;
    }
    // Accepted as non-blocking, but the read below is a blocking one with a time limit, so the
    // flag is taken off first.
    tessra::setNonBlocking(c, false);
    TESSRAnet_tcpReflectorClient_c link(c);
    char* msg = nullptr;
    int len = 0;
    if (link.read(&msg, &len, TESSRAnet_tcpReflectorClient_c::BLOCKING, IDLE_TIMEOUT_MS + REQUEST_TIMEOUT_MS) !=
        TESSRAnet_tcpReflectorClient_c::OK)
        return 1;
    // Frees the message on every return from here on.
    std::unique_ptr<char[]> owned(msg);
    if (len > MAX_REQUEST_SIZE) return 1;
    const std::string reply = answer(msg, len);
    tessra::sendAll(c, reply.data(), reply.size(), REQUEST_TIMEOUT_MS);
    return 1;
}

namespace {
// A request body taken apart: int32 nameLen, name, int32 argLen, args (all
// that follows, exactly argLen bytes).
struct Call {
    std::string name;
    const char* args = nullptr;
    int argLen = 0;
};

// Fills call from a request body and returns false unless the lengths account for every byte.
// call.args points into msg, so it is valid no longer than msg is.
bool parseCall(const char* msg, int len, Call& call) {
    TESSRAnet_datapack_c u;
    u.initUnpack(msg, len);
    int nameLen = -1;
    // Checked against the bytes really present before the resize, so a false length cannot cause a
    // huge allocation.
    if (u.unpackInt(&nameLen) != 0 || nameLen < 0 || nameLen > u.getRemaining()) return false;
    call.name.resize((size_t)nameLen);
    if (u.unpack(nameLen ? &call.name[0] : nullptr, nameLen) != 0) return false;
    if (u.unpackInt(&call.argLen) != 0 || call.argLen < 0 || call.argLen != u.getRemaining()) return false;
    call.args = msg + u.getPosition();
    return true;
}
}  // namespace

// The reply frame to one request body. A malformed request or an unknown
// name is answered with status -1.
std::string TESSRAnet_rpcManager_c::answer(const char* msg, int len) const {
    Call call;
    const Entry* entry = parseCall(msg, len, call) ? entryFor(call.name) : nullptr;
    int status = -1, result = 0;
    char* out = nullptr;
    int outLen = 0;
    if (entry) {
        // args: the request's argument bytes, followed by a 0 byte.
        std::string args(call.args, (size_t)call.argLen);
        // The handler gets a copy it may change without touching the request.
        result = entry->handler(&args[0], call.argLen, &out, &outLen);
        status = 0;
        // A null or negative reply is sent as an empty one; status stays 0 because the handler did
        // run.
        if (!out || outLen < 0) outLen = 0;
    }
    // Released with delete[], so a handler must allocate its reply with new char[].
    std::unique_ptr<char[]> ownedOut(out);
    std::string body;
    tessra::appendBE32(body, status);
    tessra::appendBE32(body, result);
    tessra::appendBE32(body, outLen);
    if (outLen > 0) body.append(out, (size_t)outLen);
    std::string frame;
    // An unknown name gives a 12-byte body: status -1, result 0 and length 0.
    tessra::appendFrame(frame, body.data(), (int)body.size());
    return frame;
}

std::string TESSRAnet_rpcManager_c::shareKeyOf(const char* msg, int len) const {
    Call call;
    const Entry* entry = parseCall(msg, len, call) ? entryFor(call.name) : nullptr;
    if (!entry || !entry->shareKey) return "";
    // The key function sees the request bytes in place, without the closing 0 byte that a handler
    // is given.
    const std::string key = entry->shareKey(call.args, call.argLen);
    // The name first, so that the keys of two names never meet.
    return key.empty() ? "" : call.name + '\0' + key;
}
