/*
 * Keeps a local copy of records held by a server and trades puts and fetches with it over up to
 * two links. Puts and fetch requests leave on messageLink, which also brings in forwarded puts and
 * the answers to fetch(); process() stores these and tells the observers. The answer to
 * blockingFetch() comes back on syncLink, which is opened when first needed. Values from both
 * links pass through storeValue() into recordStore under fetchLock, and get() hands out copies
 * from there without asking the server. reconnect() has to succeed before anything can be sent.
 */
#include "TESSRAdb_client_c.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "TESSRAdb_server_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

namespace {
// The copy includes the terminating 0 and is released with delete[].
char* dupText(const char* s) {
    size_t n = std::strlen(s);
    char* d = new char[n + 1];
    std::memcpy(d, s, n + 1);
    return d;
}
// Bounds the whole wait for the HELLO answer, however many messages are skipped meanwhile;
// connecting is not counted.
const int HELLO_TIMEOUT_MS = 5000;
}  // namespace

// The notice names start as owned empty strings, not null, so nameNotice() can compare them and
// the destructor can delete[] them without a test.
TESSRAdb_client_c::TESSRAdb_client_c()
    : recordStore(nullptr),
      udpSocket(nullptr),
      serverPort(0),
      udpPort(0),
      putLock(new TESSRAts_mutex_c),
      fetchLock(new TESSRAts_mutex_c),
      messageLink(nullptr),
      syncLink(nullptr),
      syncId(0),
      fetchSeq(0),
      processDepth(0),
      notifyPath(dupText("")),
      notifyKey(dupText("")) {
    serverHost[0] = 0;
}

TESSRAdb_client_c::~TESSRAdb_client_c() {
    disconnect();
    delete recordStore;
    delete udpSocket;
    delete putLock;
    delete fetchLock;
    delete[] notifyPath;
    delete[] notifyKey;
    for (char* r : retired) delete[] r;
}

// Closes both links but keeps the stored records, host and port, so reconnect(nullptr, 0) can
// return to the same server. Nulling messageLink is also how the loop in process() learns that an
// observer disconnected.
void TESSRAdb_client_c::disconnect() {
    delete messageLink;
    messageLink = nullptr;
    delete syncLink;
    syncLink = nullptr;
    syncId = 0;
}

// The descriptor belongs to the current messageLink, so it has to be asked for again after
// reconnect(). It is -1 while there is no link.
int TESSRAdb_client_c::getClientSockFd() const { return messageLink ? messageLink->getSockFd() : -1; }

// A link object can outlast its connection: process() leaves messageLink in place when it reports
// CONNECTION_CLOSED, so the pointer alone proves nothing.
int TESSRAdb_client_c::isConnected() const { return messageLink && messageLink->isConnected(); }

// A null host or a port of 0 or less keeps the earlier setting. The old links are closed before
// the new attempt, so a failure leaves the client without a connection.
int TESSRAdb_client_c::reconnect(const char* host, int port) {
    // The pointer comparison skips a caller that passes serverHost itself, as strncpy must not
    // copy a buffer onto itself.
    if (host && host != serverHost) {
        std::strncpy(serverHost, host, sizeof serverHost - 1);
        // strncpy writes no 0 when the name fills the space it was given.
        serverHost[sizeof serverHost - 1] = 0;
    }
    if (port > 0) serverPort = port;
    disconnect();
    if (!serverHost[0] || serverPort <= 0) return FAILED;
    TESSRAnet_tcpReflectorClient_c* link = new (std::nothrow) TESSRAnet_tcpReflectorClient_c;
    if (!link) return MEM_ALLOC_ERR;
    if (link->connectToServer(serverHost, serverPort) != TESSRAnet_tcpReflectorClient_c::OK) {
        delete link;
        return FAILED;
    }
    messageLink = link;
    return OK;
}

// Passes the link a pointer to the local length, so the caller's own value stays as it was. A
// protocol error becomes FAILED; other link errors become CONNECTION_CLOSED.
int TESSRAdb_client_c::writeMessage(const char* message, int length) {
    if (!hasConnection()) return FAILED;
    int r = messageLink->write(message, &length);
    if (r == TESSRAnet_tcpReflectorClient_c::OK) return OK;
    if (r == TESSRAnet_tcpReflectorClient_c::PROTOCOL_ERROR) return FAILED;
    return CONNECTION_CLOSED;
}

// Only sends the request; the answer arrives later as a notice in process(). For an absent record
// the server answers with length 0, which empties the local record too.
int TESSRAdb_client_c::fetch(const char* path, const char* key) {
    if (!key) return FAILED;
    std::string m;
    try {
        m.push_back(TESSRAdb_server_c::FETCH_MESG);
        tessra::appendPathKey(m, path, key);
    } catch (const std::bad_alloc&) {
        return MEM_ALLOC_ERR;
    }
    int r = writeMessage(m.data(), (int)m.size());
    return r == OK ? OK : FAILED;
}

// Opens a second connection and learns the id the server gave it. blockingFetch() sends that id
// with each request so the server knows where to answer. syncLink and syncId are set only after
// the whole exchange has succeeded.
int TESSRAdb_client_c::openSyncLink() {
    delete syncLink;
    syncLink = nullptr;
    syncId = 0;
    TESSRAnet_tcpReflectorClient_c* link = new (std::nothrow) TESSRAnet_tcpReflectorClient_c;
    if (!link) return MEM_ALLOC_ERR;
    if (link->connectToServer(serverHost, serverPort) != TESSRAnet_tcpReflectorClient_c::OK) {
        delete link;
        return FAILED;
    }
    std::string hello;
    hello.push_back(TESSRAdb_server_c::HELLO_MESG);
    tessra::appendBE32(hello, TESSRAdb_server_c::PROTOCOL_VERSION);
    // This flag stops forwarded puts on the link, and the server sends blocking answers only to a
    // connection that has set it.
    tessra::appendBE32(hello, TESSRAdb_server_c::HELLO_NO_FORWARD);
    int hl = (int)hello.size();
    char* rep = nullptr;
    int rl = 0;
    if (link->write(hello.data(), &hl) != TESSRAnet_tcpReflectorClient_c::OK) {
        delete link;
        return FAILED;
    }
    // Until the server has read the HELLO, this connection is an ordinary
    // client and may receive forwarded puts: skip them.
    long long deadline = tessra::nowMs() + HELLO_TIMEOUT_MS;
    for (;;) {
        long long left = deadline - tessra::nowMs();
        if (left <= 0 ||
            link->read(&rep, &rl, TESSRAnet_tcpReflectorClient_c::BLOCKING, (int)left) !=
                TESSRAnet_tcpReflectorClient_c::OK) {
            delete link;
            return FAILED;
        }
        if (rl >= 1 && rep[0] == TESSRAdb_server_c::HELLO_REPLY_MESG) break;
        delete[] rep;
        rep = nullptr;
    }
    // The answer is 1 code byte, 4 of version and 4 of id, so 9 in all with the id at offset 5. An
    // id of 0 or less is refused, as 0 here means no link.
    bool ok = rl == 9 && rep[0] == TESSRAdb_server_c::HELLO_REPLY_MESG;
    int id = ok ? (int)(int32_t)tessra::getBE32(rep + 5) : 0;
    delete[] rep;
    if (!ok || id <= 0) {
        delete link;
        return FAILED;
    }
    syncLink = link;
    syncId = id;
    return OK;
}

// Creates the store with the first value, under the same lock as the write. A len of 0 leaves an
// empty record, and a store failure of either kind is reported as MEM_ALLOC_ERR.
int TESSRAdb_client_c::storeValue(const char* path, const char* key, const char* data, int len) {
    fetchLock->lock();
    if (!recordStore) recordStore = new (std::nothrow) molVaskManager_c("TESSRAdb_client");
    int r = recordStore ? recordStore->setData(path, key, data, len) : molVaskManager_c::MEM_ALLOC_ERR;
    fetchLock->unlock();
    return r == molVaskManager_c::OK ? OK : MEM_ALLOC_ERR;
}

// The request travels on messageLink behind this client's earlier puts, and the server handles one
// client's messages in order, so the answer reflects those puts. Only the answer uses syncLink.
// When the server lacks the key, the local record is left unchanged.
int TESSRAdb_client_c::blockingFetch(const char* path, const char* key) {
    if (!key || !hasConnection()) return FAILED;
    if (!syncLink || !syncLink->isConnected()) {
        int r = openSyncLink();
        if (r != OK) return r;
    }
    int seq = ++fetchSeq;
    std::string m;
    m.push_back(TESSRAdb_server_c::BFETCH_MESG);
    tessra::appendBE32(m, syncId);
    tessra::appendBE32(m, seq);
    tessra::appendPathKey(m, path, key);
    if (writeMessage(m.data(), (int)m.size()) != OK) return FAILED;
    // Fixed once, so skipped puts and stale answers do not lengthen the wait.
    long long deadline = tessra::nowMs() + BLOCKING_FETCH_TIMEOUT_MS;
    for (;;) {
        long long left = deadline - tessra::nowMs();
        if (left <= 0) {
            delete syncLink;  // a late answer must not meet the next request
            syncLink = nullptr;
            return TIMED_OUT;
        }
        char* rep = nullptr;
        int rl = 0;
        int r = syncLink->read(&rep, &rl, TESSRAnet_tcpReflectorClient_c::BLOCKING, (int)left);
        // Back to the top, where the deadline check closes the link once no time is left.
        if (r == TESSRAnet_tcpReflectorClient_c::TIMED_OUT) continue;
        if (r == TESSRAnet_tcpReflectorClient_c::MEM_ALLOC_ERR) return MEM_ALLOC_ERR;
        if (r != TESSRAnet_tcpReflectorClient_c::OK) {
            delete syncLink;
            syncLink = nullptr;
            return FAILED;
        }
        // code, seq, found, dataLen, data
        if (rl >= 1 && rep[0] == TESSRAdb_server_c::PUT_MESG) {  // forwarded before the HELLO
            delete[] rep;
            continue;
        }
        // The fixed part is 1 code byte and three 4-byte numbers, 13 in all. Anything else here
        // means the two sides no longer agree, so the link is dropped and the next call opens a
        // new one.
        if (rl < 13 || rep[0] != TESSRAdb_server_c::BFETCH_REPLY_MESG) {
            delete[] rep;
            delete syncLink;
            syncLink = nullptr;
            return FAILED;
        }
        int rseq = (int)(int32_t)tessra::getBE32(rep + 1);
        int found = (int)(int32_t)tessra::getBE32(rep + 5);
        int dl = (int)(int32_t)tessra::getBE32(rep + 9);
        if (rseq != seq) {  // a stale answer of an earlier, timed-out request
            delete[] rep;
            continue;
        }
        // The value has to fill the rest exactly: a 20-byte answer must announce 7. A length with
        // its top bit set turns negative in the cast and is refused.
        if (dl < 0 || dl != rl - 13) {
            delete[] rep;
            return FAILED;
        }
        int result;
        if (found)
            result = storeValue(path, key, rep + 13, dl);
        else
            result = KEY_DOES_NOT_EXIST;
        delete[] rep;
        return result;
    }
}

// Null covers an absent record, an empty one and a lack of memory alike. The caller owns the copy
// and releases it with delete[]; a 3-byte value comes as 4 bytes with *size 3.
char* TESSRAdb_client_c::get(const char* path, const char* key, int* size) {
    if (size) *size = 0;
    if (!key || !recordStore) return nullptr;
    fetchLock->lock();
    char* out = recordStore->copyData(path, key, size);
    fetchLock->unlock();
    return out;
}

// Each notice is handled where it lies in the link's buffer: its value is
// copied into recordStore and its names into notifyPath/notifyKey, and it is
// consumed before the observers run, so nothing they do (process() again,
// reconnect(), disconnect()) can pull the bytes from under it.
int TESSRAdb_client_c::process() {
    if (!messageLink) return FAILED;
    ++processDepth;
    int result = OK;
    bool first = true;
    for (;;) {
        if (!messageLink) break;  // an observer disconnected
        // Every whole notice that had arrived is handled before returning,
        // so none waits in the buffer while the descriptor stays quiet; the
        // socket is asked again only when it may hold more.
        if (!first && !messageLink->hasUnreadInput()) break;
        first = false;
        const char* m = nullptr;
        int len = 0;
        int r = messageLink->peekMessage(&m, &len);
        // The usual end: nothing whole is waiting, and the result stays OK even if no notice was
        // handled.
        if (r == TESSRAnet_tcpReflectorClient_c::NON_BLOCKING_HAS_NO_DATA) break;
        if (r == TESSRAnet_tcpReflectorClient_c::MEM_ALLOC_ERR) {
            result = MEM_ALLOC_ERR;
            break;
        }
        if (r != TESSRAnet_tcpReflectorClient_c::OK) {
            result = CONNECTION_CLOSED;
            break;
        }
        r = takeNotice(m, len);
        messageLink->consumeMessage();
        // The notice is already consumed, so the next call goes on with the one after it.
        if (r == MEM_ALLOC_ERR) {
            result = MEM_ALLOC_ERR;
            break;
        }
        // A malformed notice is passed over without telling the observers, and the loop continues.
        if (r == OK) notify();  // no lock is held here
    }
    // When an observer calls process() again the depth is 2; the inner call brings it to 1 and
    // frees nothing, and the outer one frees the old names at 0.
    if (--processDepth == 0) {
        for (char* r : retired) delete[] r;
        retired.clear();
    }
    return result;
}

// A notice: PUT_MESG (forwarded put) or FETCH_REPLY_MESG, both code,
// pathKey, int32 dataLen, data. Stores the value and names it for the
// observers: OK, FAILED (malformed, dropped with a line on standard error)
// or MEM_ALLOC_ERR.
int TESSRAdb_client_c::takeNotice(const char* m, int len) {
    tessra::PathKey pk;
    int off = 1;
    bool ok = len >= 1 &&
              (m[0] == TESSRAdb_server_c::PUT_MESG || m[0] == TESSRAdb_server_c::FETCH_REPLY_MESG) &&
              tessra::parsePathKey(m, len, &off, &pk) && len - off >= 4;
    int dl = ok ? (int)(int32_t)tessra::getBE32(m + off) : -1;
    // In a 23-byte put with path "/a" and key "k", off is 14 after the names, so dl must be 23 -
    // 14 - 4 = 5.
    if (!ok || dl < 0 || dl != len - off - 4) {
        std::fprintf(stderr, "TESSRAdb_client_c: malformed notice dropped\n");
        return FAILED;
    }
    if (storeValue(pk.path, pk.key, m + off + 4, dl) != OK) return MEM_ALLOC_ERR;
    nameNotice(&notifyPath, pk.path);
    nameNotice(&notifyKey, pk.key);
    return OK;
}

// Points *name at text. The earlier name stays allocated until the outermost
// process() returns, as an observer of an outer notice may still hold it; an
// unchanged name is kept as it is.
void TESSRAdb_client_c::nameNotice(char** name, const char* text) {
    if (std::strcmp(*name, text) == 0) return;
    retired.push_back(*name);
    *name = dupText(text);
}

// On OK the caller owns *message and releases it with delete[]. Both outputs are cleared first, so
// after a failure *message is null and can still be deleted.
int TESSRAdb_client_c::buildPutMessage(const char* path, const char* key, const char* data, int len, char** message,
                                       int* length) {
    if (message) *message = nullptr;
    if (length) *length = 0;
    if (!key || !message || !length || len < 0 || (!data && len > 0)) return FAILED;
    // Lengths on the wire count the terminating 0. A null path is sent as length 0 with no bytes,
    // while "" is sent as length 1.
    size_t pl = path ? std::strlen(path) + 1 : 0;
    size_t kl = std::strlen(key) + 1;
    // The 13 is the code byte and three 4-byte lengths. Path "/a", key "k" and 5 bytes of data
    // give 13 + 3 + 2 + 5 = 23.
    size_t total = 13 + pl + kl + (size_t)len;
    // Checked as size_t, before the total is narrowed to int for *length.
    if (total > (size_t)TESSRAnet_tcpReflectorClient_c::MAX_MESSAGE_SIZE) return FAILED;
    char* m = new (std::nothrow) char[total];
    if (!m) return MEM_ALLOC_ERR;
    char* p = m;
    *p++ = TESSRAdb_server_c::PUT_MESG;
    tessra::putBE32(p, (uint32_t)pl);
    p += 4;
    if (pl) std::memcpy(p, path, pl);
    p += pl;
    tessra::putBE32(p, (uint32_t)kl);
    p += 4;
    std::memcpy(p, key, kl);
    p += kl;
    tessra::putBE32(p, (uint32_t)len);
    p += 4;
    // data may be null when len is 0.
    if (len) std::memcpy(p, data, (size_t)len);
    *message = m;
    *length = (int)total;
    return OK;
}

// OK means the message was written, not that the server stored it. The server does not forward a
// put to its sender, so the local record stays as it was until a fetch or another client's put. A
// len of 0 removes the record on the server.
int TESSRAdb_client_c::sendPut(const char* path, const char* key, const char* data, int len) {
    char* m = nullptr;
    int ml = 0;
    int r = buildPutMessage(path, key, data, len, &m, &ml);
    if (r != OK) return r;
    r = writeMessage(m, ml);
    delete[] m;
    return r;
}
