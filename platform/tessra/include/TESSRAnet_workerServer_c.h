#ifndef TESSRANET_WORKERSERVER_C_H
#define TESSRANET_WORKERSERVER_C_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "TESSRAnet_fairShare_c.h"

// Serves request/answer connections so that no caller can hold the others:
// it waits for the first request of every accepted connection at once (a
// poll loop, never a blocking read), and hands each whole request to a
// worker process of its own, which answers it (and, where the subclass
// serves a conversation, the requests that follow on the connection).
//
// Bounds, so that a broken or hostile peer takes only its share:
//  - a connection must send its first byte within Limits::idleMs of being
//    accepted, and its whole request within Limits::messageMs of its first
//    byte; else it is dropped;
//  - a request larger than Limits::maxRequest is dropped unread;
//  - a worker still running after Limits::workerMs is killed.
//
// Fairness: the rule of TESSRAnet_fairShare_c, over two kinds of places:
//  - waiting (Room): at most Limits::maxPending connections (lowered to what
//    the descriptor limit leaves) wait for their request or for a worker;
//    whole requests wait without a deadline;
//  - workers (Work): at most Limits::maxWorkers run at once, shared by the
//    requests' share keys (shareKey). With every worker running, a worker
//    that has told the server it idles (reportIdle, between the requests of
//    a conversation) gives way to a request of an address that runs fewer
//    workers than its own: it is killed. A busy worker is held.
//
// A subclass says where a request ends (expectedSize), who may call
// (admit), what a request's work is shared by (shareKey) and how a request
// is answered (serve, in the worker).
// Single-threaded: call serveRound from one thread.
class TESSRAnet_workerServer_c {
public:
    struct Limits {
        int maxPending = 128;
        int maxWorkers = 16;
        int idleMs = 5000;
        int messageMs = TESSRAnet_fairShare_c::MESSAGE_MS;
        int maxRequest = 64 * 1024;
        int workerMs = 0;  // 0: no limit
    };

    TESSRAnet_workerServer_c();
    // Closes the connections that wait; kills (SIGKILL) and reaps the
    // workers that still run.
    virtual ~TESSRAnet_workerServer_c();
    TESSRAnet_workerServer_c(const TESSRAnet_workerServer_c&) = delete;
    TESSRAnet_workerServer_c& operator=(const TESSRAnet_workerServer_c&) = delete;

    void setLimits(const Limits& limits);
    const Limits& getLimits() const { return limits; }

    // One round: waits up to waitMs for something to do on listenFd (a
    // listening socket, not owned; it is made non-blocking) and on the
    // waiting connections (about 1 s when waitMs is negative), accepts,
    // reads, drops the late ones, starts workers and reaps the ended ones.
    // Returns 0, or -1 for a bad listenFd.
    int serveRound(int listenFd, int waitMs);

    int pendingCount() const { return (int)pending.size(); }
    int workerCount() const { return (int)workers.size(); }

protected:
    // The size of the whole request as far as its first `length` bytes tell:
    // a size above length while more is needed (e.g. the size of a length
    // field), exactly length once the request is whole, -1 when the bytes
    // cannot begin a request. Never called with more bytes than it asked
    // for; the result may not exceed Limits::maxRequest.
    virtual int expectedSize(const char* bytes, int length) = 0;
    // Non-zero to serve the caller on the accepted connection fd.
    virtual int admit(int fd);
    // The share key of the whole request (the first of a conversation):
    // what its work is shared by, so that the requests of one key run in at
    // most half of the workers; "" (the default) for nothing. Runs in the
    // serving process once for each whole request: it must be quick.
    virtual std::string shareKey(const char* request, int length);
    // Runs in the worker process: answers the request on fd (blocking mode;
    // closed afterwards). request holds the whole first request.
    virtual void serve(int fd, const char* request, int length) = 0;
    // For serve, in the worker process: idle (true) while it waits for its
    // caller's next request, so that it may give way; busy (false) again
    // once one arrives. A worker that never reports is busy.
    void reportIdle(bool idle);

private:
    using Caller = TESSRAnet_fairShare_c::Caller;
    struct Waiting {
        int fd;
        Caller caller;
        std::string bytes;
        bool whole;  // the request is all there
        bool dead;   // closed or malformed: to be dropped
    };
    struct Worker {
        pid_t pid;
        long long startedMs;
        Caller caller;  // held while busy
        bool leaving;   // killed to make room, not reaped yet
    };

    void acceptAll(int listenFd);
    bool makeRoom(const std::string& address);
    void readFrom(Waiting& w);
    void dropLate();
    void startWorkers(int listenFd);
    int nextInLine() const;
    std::vector<const Caller*> workerCallers() const;
    bool freeAWorkerFor(const std::string& address);
    int running() const;
    void startWorker(int listenFd, size_t index);
    void readReports();
    void reapWorkers();
    int nextWakeMs(int waitMs) const;

    Limits limits;
    std::vector<Waiting> pending;  // in order of acceptance
    std::vector<Worker> workers;
    TESSRAnet_fairShare_c::AcceptPause acceptPause;
    int reports[2] = {-1, -1};  // workers' idle reports: int32 pid, int32 idle
};

#endif
