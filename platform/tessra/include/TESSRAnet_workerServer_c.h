#ifndef TESSRANET_WORKERSERVER_C_H
#define TESSRANET_WORKERSERVER_C_H

#include <string>
#include <sys/types.h>
#include <vector>

// Serves request/answer connections so that no caller can hold the others:
// it waits for the first request of every accepted connection at once (a
// poll loop, never a blocking read), and hands each whole request to a
// worker process of its own, which answers it and ends.
//
// Bounds, so that a broken or hostile peer takes only its share:
//  - a connection must send its first byte within Limits::idleMs of being
//    accepted, and its whole request within Limits::messageMs of its first
//    byte; else it is dropped;
//  - a request larger than Limits::maxRequest is dropped unread;
//  - at most Limits::maxPending connections wait for their request; a new
//    one beyond that replaces the oldest that is still incomplete;
//  - at most Limits::maxWorkers workers run at once; whole requests wait
//    (without a deadline: they have done their part) until one ends;
//  - a worker still running after Limits::workerMs is killed.
//
// A subclass says where a request ends (expectedSize), who may call
// (admit) and how a request is answered (serve, in the worker).
// Single-threaded: call serveRound from one thread.
class TESSRAnet_workerServer_c {
public:
    struct Limits {
        int maxPending = 128;
        int maxWorkers = 16;
        int idleMs = 5000;
        int messageMs = 2000;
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
    // Runs in the worker process: answers the request on fd (blocking mode;
    // closed afterwards). request holds the whole first request.
    virtual void serve(int fd, const char* request, int length) = 0;

private:
    struct Waiting {
        int fd;
        long long acceptedMs;
        long long firstByteMs;  // 0 until a byte arrived
        std::string bytes;
        bool whole;  // the request is all there
        bool dead;   // closed or malformed: to be dropped
    };
    struct Worker {
        pid_t pid;
        long long startedMs;
    };

    void acceptAll(int listenFd);
    bool makeRoom();
    void readFrom(Waiting& w);
    bool late(const Waiting& w, long long now) const;
    void dropLate();
    void startWorkers(int listenFd);
    void startWorker(int listenFd, size_t index);
    void reapWorkers();
    int nextWakeMs(int waitMs) const;

    Limits limits;
    std::vector<Waiting> pending;  // in order of acceptance
    std::vector<Worker> workers;
    long long acceptPausedUntil = 0;
};

#endif
