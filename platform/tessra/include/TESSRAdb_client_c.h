#ifndef TESSRADB_CLIENT_C_H
#define TESSRADB_CLIENT_C_H

#include "TESSRAmisc_subject_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_udp_c.h"
#include "TESSRAts_mutex_c.h"
#include "molVaskManager_c.h"

// The key/value client of a TESSRAdb_server_c (keyhub). A subject: process()
// notifies the attached observers once per arrived value.
//
// Connections. reconnect() opens the message connection (every put the
// derived class writes, every fetch, and every notice the server sends).
// blockingFetch() uses a second, synchronous connection (opened on first use,
// announced to the server with a HELLO so that it never receives forwarded
// puts); its request still travels on the message connection, so it is
// ordered after this client's earlier puts, and its answer comes back on the
// synchronous connection, so notices are never swallowed.
// Wire formats: TESSRAdb_server_c.h.
//
// Single-threaded use (the event-loop thread). process() is re-entrant: each
// notice is taken off the connection and stored before observers run, and no
// lock is held while they run (observers may call put/get/fetch/process).
class TESSRAdb_client_c : public TESSRAmisc_subject_c {
public:
    // Results (distinct; none is 13, 14 or 17).
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int MEM_ALLOC_ERR = -2;
    static constexpr int KEY_DOES_NOT_EXIST = -3;
    static constexpr int CONNECTION_CLOSED = -4;  // end-of-stream or error on the message connection
    static constexpr int TIMED_OUT = -5;          // blockingFetch got no answer in time

    static constexpr int BLOCKING_FETCH_TIMEOUT_MS = 10000;

    // Creates the two mutexes (owned by this base: the derived class must not
    // delete them); every other protected pointer starts null, the ports 0
    // and serverHost "".
    TESSRAdb_client_c();
    // Closes the connections and deletes recordStore, udpSocket and the two
    // mutexes. A derived class that deletes recordStore or udpSocket itself
    // must set the pointer to null.
    virtual ~TESSRAdb_client_c();
    TESSRAdb_client_c(const TESSRAdb_client_c&) = delete;
    TESSRAdb_client_c& operator=(const TESSRAdb_client_c&) = delete;

    // Closes any earlier connections, then connects the message connection to
    // (serverHost, serverPort) within the connect time-out (about 5 s; connect
    // remap applies; the local host name falls back to 127.0.0.1 if it does
    // not resolve). A non-null host replaces serverHost (at most 255
    // characters) and a port > 0 replaces serverPort; reconnect(null, 0)
    // uses the stored ones. OK, or FAILED (no host, or cannot connect).
    int reconnect(const char* host, int port);

    // Asks the server for (path, key); the answer arrives later as a notice
    // through process() (an absent key gives an empty value, size 0).
    // OK, FAILED (null key, not connected, write failed), MEM_ALLOC_ERR.
    int fetch(const char* path, const char* key);

    // Asks the server for (path, key) and waits (up to
    // BLOCKING_FETCH_TIMEOUT_MS) for the answer:
    //   OK: the value is now stored in recordStore (no notice, no notify());
    //   KEY_DOES_NOT_EXIST: the server has no value (recordStore unchanged);
    //   FAILED / TIMED_OUT / MEM_ALLOC_ERR otherwise.
    // Notices that arrive meanwhile stay in the message connection and are
    // delivered by later process() calls.
    int blockingFetch(const char* path, const char* key);

    // A caller-owned copy (delete[]) of the local value of (path, key): new
    // char[size + 1] with a 0 byte after the data that *size does not count.
    // Null and *size 0 when the record is absent or empty.
    char* get(const char* path, const char* key, int* size);

    // Reads what has arrived on the message connection without blocking. For
    // each whole notice: stores the value in recordStore (an empty value
    // empties the record), sets getNotifyPathname()/getNotifyKeyname(), and
    // calls notify(). Many notices are taken from the socket at once; on
    // return every whole notice among them has been handled, so a caller that
    // calls process() once per readable event of getClientSockFd() misses
    // none. Returns OK (zero or more notices handled, connection
    // still up), CONNECTION_CLOSED (end-of-stream or error: the notices before
    // it were handled; the descriptor stays open, so a caller can remove its
    // watch, until reconnect(), disconnect() or destruction; a caller must
    // stop watching it, as it stays readable), or FAILED (not connected).
    int process();

    // Path and key of the notice being delivered (valid during update(); an
    // observer that needs them later copies them). "" before any notice.
    char* getNotifyPathname() { return notifyPath; }
    char* getNotifyKeyname() { return notifyKey; }

    // Builds the collaboration client's put message: PUT_MESG (1 byte), int32 pathLen
    // (strlen + 1, or 0 for a null path), path with its NUL, int32 keyLen
    // (strlen + 1), key with its NUL, int32 dataLen, data; exactly
    // 13 + pathLen + keyLen + dataLen bytes, int32s big-endian. *message is
    // new char[*length] owned by the caller (delete[]). OK, FAILED (null key,
    // negative len, null data with len > 0) or MEM_ALLOC_ERR.
    static int buildPutMessage(const char* path, const char* key, const char* data, int len, char** message,
                               int* length);
    // Sends one put message on the message connection, without touching
    // recordStore (a raw put, e.g. for tests and tools; the collaboration
    // client has its own put). OK, FAILED, MEM_ALLOC_ERR or CONNECTION_CLOSED.
    int sendPut(const char* path, const char* key, const char* data, int len);

    // The message connection's socket (watch it for reading), or -1.
    int getClientSockFd() const;
    // 1 while the message connection stands (not closed, no end-of-stream seen).
    int isConnected() const;
    // Closes both connections.
    void disconnect();

protected:
    // Writes one whole message (e.g. the put message the derived class built:
    // PUT_MESG, pathLen, path, keyLen, key, dataLen, data) on the message
    // connection, framed by its length. Takes no lock. OK, FAILED (no
    // connection) or CONNECTION_CLOSED (the write failed; the connection is
    // then marked lost).
    int writeMessage(const char* message, int length);
    // 1 when there is a message connection to write on.
    int hasConnection() const { return messageLink != nullptr && messageLink->isConnected(); }

    // Set and used by the derived class (the collaboration client).
    molVaskManager_c* recordStore;  // the local record store; deleted by this base's destructor
    TESSRAnet_udp_c* udpSocket;     // aimed at the server's UDP port; deleted by this base's destructor
    char serverHost[256];           // server host name, NUL-terminated
    int serverPort;                 // server TCP port
    int udpPort;                    // the server's UDP port (nothing is sent there)
    TESSRAts_mutex_c* putLock;      // first mutex: the put lock; created/deleted by this base
    TESSRAts_mutex_c* fetchLock;    // second mutex; created/deleted by this base, held while
                                    // process()/blockingFetch() change recordStore
    TESSRAnet_tcpReflectorClient_c* messageLink;  // the message connection, null when none

private:
    int storeValue(const char* path, const char* key, const char* data, int len);
    int takeNotice(const char* m, int len);
    void nameNotice(char** name, const char* text);
    int openSyncLink();
    TESSRAnet_tcpReflectorClient_c* syncLink;  // synchronous connection for blockingFetch
    int syncId;                                // the server's id of syncLink
    int fetchSeq;
    int processDepth;
    char* notifyPath;
    char* notifyKey;
    std::vector<char*> retired;  // earlier notify names, freed when process() unwinds
};

#endif
