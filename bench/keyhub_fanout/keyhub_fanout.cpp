// keyhub fan-out benchmark: 1 writer puts 64-byte values, R clients receive
// them, through keyhub on loopback; the same shape on Redis pub/sub
// (redis-server started here on a free loopback port). Reports deliveries
// per second and p50/p99 put-to-delivery latency, and the ratio.
// Two phases: "burst" (the writer sends as fast as it can, syncing with the
// server every 64 puts: Redis through its PUBLISH replies, keyhub through a
// blocking fetch) and "paced" (one value every 200 us, each written at once
// and never waited for, by both writers, as a shared window puts; the Redis
// writer takes the PUBLISH replies that have arrived). Each phase runs
// --runs times, keyhub and Redis alternating which goes first, and prints the
// medians, the ratio of the medians and the median of the paired ratios (the
// two runs of a pair see the same load of a shared machine). Bounded in count
// and time; loopback only.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TESSRA.h"

#ifdef NORV_BENCH_HAVE_HIREDIS
#include <hiredis/hiredis.h>
#endif

extern char** environ;

namespace {

int64_t nowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One thread and one connection to each server per receiver.
constexpr int kMaxReceivers = 256;

struct Options {
    int burst = 200000;
    int paced = 10000;
    int pacedGapUs = 200;
    int receivers = 8;
    int size = 64;
    int timeLimitS = 30;  // per phase
    int syncEvery = 64;   // burst: the writer syncs with the server every N puts (0 = never)
    int runs = 5;
    // Burst: false = the puts between two syncs leave in one write (hiredis
    // pipelining, and the keyhub writer batches the same way); true = every
    // put is written on its own as soon as it is made (as a shared window
    // puts), by both writers.
    bool writeEach = false;
    int serverCore = -1;  // both servers pinned to this core (taskset) when >= 0
    std::string only;     // "keyhub" or "redis": run that one alone (for profiling)
    std::string keyhub = NORV_BENCH_KEYHUB;
    std::string redis = "redis-server";
};

struct Result {
    bool ran = false;
    long delivered = 0;
    long expected = 0;
    double seconds = 0;
    double p50us = 0, p99us = 0;
    double rate() const { return seconds > 0 ? delivered / seconds : 0; }
};

// Paced writers sleep between puts rather than spin: a writer that never
// blocks keeps its core, and a server that the scheduler wakes on that core
// then waits for the writer's time slice (milliseconds), which would be
// measured as the server's latency. (The process's timer slack is 1 ns.)
void sleepUntil(int64_t dueNs) {
    struct timespec ts = {(time_t)(dueNs / 1000000000LL), (long)(dueNs % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Value layout: int64 send time (ns, monotonic), int32 sequence, padding.
void fillValue(std::string& v, int seq) {
    int64_t t = nowNs();
    std::memcpy(&v[0], &t, 8);
    std::memcpy(&v[8], &seq, 4);
}

Result summarize(std::vector<std::vector<int64_t>>& lat, long expected, int64_t t0, int64_t tEnd) {
    Result r;
    r.ran = true;
    r.expected = expected;
    std::vector<int64_t> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    r.delivered = (long)all.size();
    r.seconds = (tEnd - t0) / 1e9;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.p50us = all[all.size() / 2] / 1e3;
        r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1e3;
    }
    return r;
}

// ---- child processes --------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;
    bool start(const std::vector<std::string>& argv, bool captureOut) {
        int p[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (captureOut) {
            if (pipe2(p, O_CLOEXEC) != 0) return false;
            posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        int r = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (captureOut) {
            ::close(p[1]);
            out = p[0];
        }
        if (r != 0) {
            pid = -1;
            return false;
        }
        return true;
    }
    std::string readLine(int ms) {
        std::string line;
        int64_t end = nowNs() + (int64_t)ms * 1000000;
        while (out >= 0 && nowNs() < end) {
            struct pollfd pf = {out, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) continue;
            char c;
            if (read(out, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            for (int i = 0; i < 300; ++i) {
                if (waitpid(pid, &st, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                pid = -1;
            }
        }
        if (out >= 0) ::close(out);
        out = -1;
    }
    ~Child() { stop(); }
};

int freeLoopbackPort() {
    TESSRAnet_tcpServer_c s;
    if (!s.init(0, "127.0.0.1")) return -1;
    return s.getPort();
}

// ---- keyhub -----------------------------------------------------------------

class Writer : public TESSRAdb_client_c {
public:
    // Writes one put at once.
    int put(const std::string& value) {
        build(value);
        return writeMessage(msg.data(), (int)msg.size());
    }
    // Adds one framed put to the batch that flush() writes, as a pipelining
    // client (hiredis) keeps commands until it writes them together.
    void queue(const std::string& value) {
        build(value);
        uint32_t n = htonl((uint32_t)msg.size());
        batch.append((const char*)&n, 4);
        batch.append(msg);
    }
    int flush() {
        size_t done = 0;
        while (done < batch.size()) {
            ssize_t n = ::send(getClientSockFd(), batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return FAILED;
            done += (size_t)n;
        }
        batch.clear();
        return OK;
    }
    Writer() {
        // The collaboration client's put message for path "bench", key "value".
        prefix.push_back(TESSRAdb_server_c::PUT_MESG);
        auto be = [&](uint32_t v) {
            v = htonl(v);
            prefix.append((const char*)&v, 4);
        };
        be(6);
        prefix.append("bench", 6);
        be(6);
        prefix.append("value", 6);
    }

private:
    void build(const std::string& value) {
        msg.resize(prefix.size() + 4 + value.size());
        std::memcpy(&msg[0], prefix.data(), prefix.size());
        uint32_t n = htonl((uint32_t)value.size());
        std::memcpy(&msg[prefix.size()], &n, 4);
        std::memcpy(&msg[prefix.size() + 4], value.data(), value.size());
    }
    std::string prefix, msg, batch;
};

class Receiver : public TESSRAdb_client_c, public TESSRAmisc_observer_c {
public:
    Receiver() { attach(this); }
    void update(TESSRAmisc_subject_c*) override {
        int64_t now = nowNs();
        int size = 0;
        char* v = get(getNotifyPathname(), getNotifyKeyname(), &size);
        if (v && size >= 12) {
            int64_t t;
            std::memcpy(&t, v, 8);
            lat.push_back(now - t);
        }
        delete[] v;
    }
    std::vector<int64_t> lat;
};

Result runKeyhubPhase(int port, const Options& o, int count, int gapUs) {
    std::vector<std::unique_ptr<Receiver>> rs;
    for (int i = 0; i < o.receivers; ++i) {
        rs.emplace_back(new Receiver);
        if (rs.back()->reconnect("127.0.0.1", port) != TESSRAdb_client_c::OK) return Result();
        rs.back()->lat.reserve((size_t)count);
        // A round trip on the message connection: the server has accepted it.
        rs.back()->blockingFetch("bench", "none");
    }
    Writer w;
    if (w.reconnect("127.0.0.1", port) != TESSRAdb_client_c::OK) return Result();
    w.blockingFetch("bench", "none");
    int64_t deadline = nowNs() + (int64_t)o.timeLimitS * 1000000000LL;
    std::vector<std::thread> ts;
    for (auto& r : rs) {
        Receiver* rp = r.get();
        ts.emplace_back([rp, count, deadline] {
            while ((int)rp->lat.size() < count && nowNs() < deadline) {
                if (TESSRAnet_socketbase_c::waitReadable(rp->getClientSockFd(), 50) == 1 &&
                    rp->process() != TESSRAdb_client_c::OK)
                    break;
            }
        });
    }
    std::string value((size_t)o.size, 'x');
    int64_t t0 = nowNs();
    for (int i = 0; i < count && nowNs() < deadline; ++i) {
        if (gapUs > 0) {
            sleepUntil(t0 + (int64_t)i * gapUs * 1000);
        }
        fillValue(value, i);
        bool sync = gapUs == 0 && o.syncEvery > 0 && (i + 1) % o.syncEvery == 0;
        if (gapUs > 0 || o.writeEach) {
            if (w.put(value) != TESSRAdb_client_c::OK) break;
        } else {
            w.queue(value);
            bool last = i + 1 == count;
            if ((sync || last || (o.syncEvery == 0 && (i + 1) % 64 == 0)) && w.flush() != TESSRAdb_client_c::OK) break;
        }
        // The same flow control as the Redis writer, which collects its
        // PUBLISH replies every syncEvery commands: a blocking fetch travels
        // behind the puts on the message connection, so its answer means the
        // server has handled them all.
        if (sync) w.blockingFetch("bench", "sync");
    }
    for (auto& t : ts) t.join();
    int64_t tEnd = nowNs();
    std::vector<std::vector<int64_t>> lat;
    for (auto& r : rs) lat.push_back(std::move(r->lat));
    return summarize(lat, (long)count * o.receivers, t0, tEnd);
}

// ---- Redis ------------------------------------------------------------------

#ifdef NORV_BENCH_HAVE_HIREDIS
redisContext* redisConnectRetry(int port, int ms) {
    int64_t end = nowNs() + (int64_t)ms * 1000000;
    while (nowNs() < end) {
        redisContext* c = redisConnect("127.0.0.1", port);
        if (c && !c->err) return c;
        if (c) redisFree(c);
        usleep(20000);
    }
    return nullptr;
}

// Writes every command that waits in the context's buffer.
bool writeAll(redisContext* w) {
    int done = 0;
    while (!done)
        if (redisBufferWrite(w, &done) != REDIS_OK) return false;
    return true;
}

// Takes the PUBLISH replies that have arrived, without waiting for more.
bool takeArrivedReplies(redisContext* w, int& pending) {
    struct pollfd pf = {w->fd, POLLIN, 0};
    if (poll(&pf, 1, 0) == 1 && redisBufferRead(w) != REDIS_OK) return false;
    for (void* rv = nullptr; pending > 0 && redisGetReplyFromReader(w, &rv) == REDIS_OK && rv; rv = nullptr) {
        freeReplyObject(rv);
        --pending;
    }
    return true;
}

Result runRedisPhase(int port, const Options& o, int count, int gapUs) {
    int64_t deadline = nowNs() + (int64_t)o.timeLimitS * 1000000000LL;
    std::vector<std::vector<int64_t>> lat((size_t)o.receivers);
    std::vector<std::thread> ts;
    std::vector<redisContext*> subs;
    for (int i = 0; i < o.receivers; ++i) {
        redisContext* c = redisConnectRetry(port, 3000);
        if (!c) return Result();
        struct timeval tv = {0, 100000};
        redisSetTimeout(c, tv);
        redisReply* r = (redisReply*)redisCommand(c, "SUBSCRIBE bench");
        if (!r) return Result();
        freeReplyObject(r);
        subs.push_back(c);
        lat[(size_t)i].reserve((size_t)count);
    }
    for (int i = 0; i < o.receivers; ++i) {
        redisContext* c = subs[(size_t)i];
        std::vector<int64_t>* l = &lat[(size_t)i];
        ts.emplace_back([c, l, count, deadline] {
            while ((int)l->size() < count && nowNs() < deadline) {
                void* rv = nullptr;
                if (redisGetReply(c, &rv) != REDIS_OK) {
                    if (c->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        c->err = 0;  // the 100 ms read time-out: try again
                        continue;
                    }
                    break;
                }
                int64_t now = nowNs();
                redisReply* r = (redisReply*)rv;
                if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[2]->len >= 12) {
                    int64_t t;
                    std::memcpy(&t, r->element[2]->str, 8);
                    l->push_back(now - t);
                }
                freeReplyObject(r);
            }
        });
    }
    redisContext* w = redisConnectRetry(port, 3000);
    if (!w) return Result();
    std::string value((size_t)o.size, 'x');
    int64_t t0 = nowNs();
    int pendingReplies = 0;
    for (int i = 0; i < count && nowNs() < deadline; ++i) {
        if (gapUs > 0) {
            sleepUntil(t0 + (int64_t)i * gapUs * 1000);
        }
        fillValue(value, i);
        redisAppendCommand(w, "PUBLISH bench %b", value.data(), value.size());
        ++pendingReplies;
        if (o.writeEach && !writeAll(w)) break;
        if (gapUs > 0) {
            // Paced: written at once and never waited for, as the keyhub
            // writer's puts are.
            if (!writeAll(w) || !takeArrivedReplies(w, pendingReplies)) break;
        } else if (o.syncEvery > 0 && pendingReplies >= o.syncEvery) {
            // Burst: pipelined; the replies are collected in batches (the
            // keyhub writer's sync) so neither side's buffers grow.
            if (!writeAll(w)) break;
            while (pendingReplies > 0) {
                void* rv;
                if (redisGetReply(w, &rv) != REDIS_OK) break;
                freeReplyObject(rv);
                --pendingReplies;
            }
        }
    }
    while (pendingReplies > 0) {
        void* rv;
        if (redisGetReply(w, &rv) != REDIS_OK) break;
        freeReplyObject(rv);
        --pendingReplies;
    }
    for (auto& t : ts) t.join();
    int64_t tEnd = nowNs();
    redisFree(w);
    for (auto* c : subs) redisFree(c);
    return summarize(lat, (long)count * o.receivers, t0, tEnd);
}
#endif

void print(const char* who, const Result& r) {
    if (!r.ran) {
        std::printf("  %-7s did not run\n", who);
        return;
    }
    std::printf("  %-7s %9.0f deliveries/s  p50 %8.1f us  p99 %8.1f us  (%ld of %ld delivered in %.2f s)\n", who,
                r.rate(), r.p50us, r.p99us, r.delivered, r.expected, r.seconds);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure of every run that ran (a run that did not is left out).
std::vector<double> figure(const std::vector<Result>& rs, double (*of)(const Result&)) {
    std::vector<double> v;
    for (const Result& r : rs)
        if (r.ran) v.push_back(of(r));
    return v;
}

double rateOf(const Result& r) { return r.rate(); }
double p50Of(const Result& r) { return r.p50us; }
double p99Of(const Result& r) { return r.p99us; }

// keyhub's figure over Redis's in each run where both ran.
std::vector<double> pairedRatios(const std::vector<Result>& k, const std::vector<Result>& r,
                                 double (*of)(const Result&)) {
    std::vector<double> v;
    for (size_t i = 0; i < k.size() && i < r.size(); ++i)
        if (k[i].ran && r[i].ran && of(r[i]) > 0) v.push_back(of(k[i]) / of(r[i]));
    return v;
}

void printMedians(const char* who, const std::vector<Result>& rs) {
    std::vector<double> rate = figure(rs, rateOf);
    if (rate.empty()) return;
    std::printf("  %-7s %9.0f deliveries/s  p50 %8.1f us  p99 %8.1f us  (medians of %zu runs; deliveries/s %.0f..%.0f)\n",
                who, median(rate), median(figure(rs, p50Of)), median(figure(rs, p99Of)), rate.size(),
                *std::min_element(rate.begin(), rate.end()), *std::max_element(rate.begin(), rate.end()));
}

void printRatios(const std::vector<Result>& k, const std::vector<Result>& r) {
    std::vector<double> kr = figure(k, rateOf), rr = figure(r, rateOf);
    if (kr.empty() || rr.empty() || median(rr) <= 0) return;
    std::printf("  ratio keyhub/redis of the medians: throughput %.2f, p50 latency %.2f, p99 latency %.2f\n",
                median(kr) / median(rr), median(figure(k, p50Of)) / median(figure(r, p50Of)),
                median(figure(k, p99Of)) / median(figure(r, p99Of)));
    std::printf("  paired (median of the per-run ratios):  throughput %.2f, p50 latency %.2f, p99 latency %.2f\n",
                median(pairedRatios(k, r, rateOf)), median(pairedRatios(k, r, p50Of)),
                median(pairedRatios(k, r, p99Of)));
}

int usage() {
    std::fprintf(stderr,
                 "usage: keyhub_fanout [--messages N] [--paced N] [--gap-us U] [--receivers R] [--size B]\n"
                 "                     [--time-limit S] [--sync-every N] [--writes batched|each] [--runs N]\n"
                 "                     [--server-core C] [--only keyhub|redis] [--keyhub PATH] [--redis-server PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto num = [&](int* dst) {
            if (i + 1 >= argc) return false;
            *dst = std::atoi(argv[++i]);
            return true;
        };
        if (a == "--messages" && num(&o.burst)) continue;
        if (a == "--paced" && num(&o.paced)) continue;
        if (a == "--gap-us" && num(&o.pacedGapUs)) continue;
        if (a == "--receivers" && num(&o.receivers)) continue;
        if (a == "--size" && num(&o.size)) continue;
        if (a == "--time-limit" && num(&o.timeLimitS)) continue;
        if (a == "--sync-every" && num(&o.syncEvery)) continue;
        if (a == "--runs" && num(&o.runs)) continue;
        if (a == "--writes" && i + 1 < argc &&
            (std::strcmp(argv[i + 1], "batched") == 0 || std::strcmp(argv[i + 1], "each") == 0)) {
            o.writeEach = std::strcmp(argv[++i], "each") == 0;
            continue;
        }
        if (a == "--server-core" && num(&o.serverCore)) continue;
        if (a == "--only" && i + 1 < argc && (std::strcmp(argv[i + 1], "keyhub") == 0 ||
                                              std::strcmp(argv[i + 1], "redis") == 0)) {
            o.only = argv[++i];
            continue;
        }
        if (a == "--keyhub" && i + 1 < argc) {
            o.keyhub = argv[++i];
            continue;
        }
        if (a == "--redis-server" && i + 1 < argc) {
            o.redis = argv[++i];
            continue;
        }
        return usage();
    }
    o.burst = std::max(1, std::min(o.burst, 1000000));
    o.paced = std::max(1, std::min(o.paced, 100000));
    o.receivers = std::max(1, std::min(o.receivers, kMaxReceivers));
    o.size = std::max(12, std::min(o.size, 65536));
    o.timeLimitS = std::max(1, std::min(o.timeLimitS, 300));
    o.syncEvery = std::max(0, o.syncEvery);
    o.runs = std::max(1, std::min(o.runs, 100));
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    TESSRAinit();
    bool wantKeyhub = o.only != "redis", wantRedis = o.only != "keyhub";
    // Both servers on the same core when asked, so neither gets a core the other lacks.
    auto pinned = [&](std::vector<std::string> command) {
        if (o.serverCore >= 0) command.insert(command.begin(), {"taskset", "-c", std::to_string(o.serverCore)});
        return command;
    };

    Child hub;
    if (wantKeyhub && !hub.start(pinned({o.keyhub, "--port", "0"}), true)) {
        std::fprintf(stderr, "keyhub_fanout: cannot start %s\n", o.keyhub.c_str());
        return 1;
    }
    int hubPort = -1;
    if (wantKeyhub) {
        std::string line = hub.readLine(5000);
        size_t colon = line.rfind(':');
        if (line.rfind("keyhub: listening on ", 0) != 0 || colon == std::string::npos) {
            std::fprintf(stderr, "keyhub_fanout: keyhub did not start (%s)\n", line.c_str());
            return 1;
        }
        hubPort = std::atoi(line.c_str() + colon + 1);
    }

    bool haveRedis = false;
    int redisPort = -1;
    Child redis;
#ifdef NORV_BENCH_HAVE_HIREDIS
    redisPort = wantRedis ? freeLoopbackPort() : -1;
    if (redisPort > 0 &&
        redis.start(pinned({o.redis, "--port", std::to_string(redisPort), "--bind", "127.0.0.1", "--save", "",
                            "--appendonly", "no", "--protected-mode", "yes"}),
                    false)) {
        redisContext* c = redisConnectRetry(redisPort, 5000);
        if (c) {
            haveRedis = true;
            redisFree(c);
        }
    }
    if (wantRedis && !haveRedis) std::printf("keyhub_fanout: redis-server not available; Redis half skipped\n");
#else
    std::printf("keyhub_fanout: built without hiredis; Redis half skipped\n");
#endif

    std::printf("keyhub_fanout: 1 writer, %d receivers, %d-byte values, loopback, %d run%s per phase%s\n",
                o.receivers, o.size, o.runs, o.runs == 1 ? "" : "s",
                o.serverCore >= 0 ? (", both servers on core " + std::to_string(o.serverCore)).c_str() : "");
    struct Phase {
        const char* name;
        int count;
        int gap;
    } phases[] = {{"burst", o.burst, 0}, {"paced", o.paced, o.pacedGapUs}};
    for (const Phase& p : phases) {
        if (p.gap > 0)
            std::printf("phase %s: %d puts, one every %d us, each written at once, never waiting for the server\n",
                        p.name, p.count, p.gap);
        else
            std::printf("phase %s: %d puts as fast as the writer can%s, %s\n", p.name, p.count,
                        o.syncEvery > 0 ? (", syncing with the server every " + std::to_string(o.syncEvery) + " puts").c_str()
                                        : ", never waiting for the server",
                        o.writeEach ? "each put written alone" : "the puts between syncs written together");
        std::vector<Result> ks((size_t)o.runs), rs((size_t)o.runs);
        for (int run = 0; run < o.runs; ++run) {
            std::printf(" run %d\n", run + 1);
            // Alternate which server goes first, so that neither always meets
            // the machine as the other left it.
            for (int turn = 0; turn < 2; ++turn) {
                bool keyhubTurn = (turn == 0) == (run % 2 == 0);
                if (keyhubTurn && wantKeyhub) {
                    ks[(size_t)run] = runKeyhubPhase(hubPort, o, p.count, p.gap);
                    print("keyhub", ks[(size_t)run]);
                }
#ifdef NORV_BENCH_HAVE_HIREDIS
                if (!keyhubTurn && haveRedis) {
                    rs[(size_t)run] = runRedisPhase(redisPort, o, p.count, p.gap);
                    print("redis", rs[(size_t)run]);
                }
#endif
                std::fflush(stdout);
            }
        }
        std::printf(" phase %s, medians\n", p.name);
        printMedians("keyhub", ks);
        printMedians("redis", rs);
        printRatios(ks, rs);
        std::fflush(stdout);
    }
    hub.stop();
    redis.stop();
    return 0;
}
