// keyhub fan-out benchmark: 1 writer puts 64-byte values, R clients receive
// them, through keyhub on loopback; the same shape on Redis pub/sub
// (redis-server started here on a free loopback port). Reports deliveries
// per second and p50/p99 put-to-delivery latency, and the ratio.
// Two phases: "burst" (the writer sends as fast as it can, syncing with the
// server every 64 puts: Redis through its PUBLISH replies, keyhub through a
// blocking fetch) and "paced" (one value every 200 us). Bounded in count and
// time; loopback only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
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

struct Options {
    int burst = 200000;
    int paced = 10000;
    int pacedGapUs = 200;
    int receivers = 8;
    int size = 64;
    int timeLimitS = 30;  // per phase
    int syncEvery = 64;   // burst: the writer syncs with the server every N puts (0 = never)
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
    int put(const std::string& value) {
        std::string& m = msg;
        m.resize(prefix.size() + 4 + value.size());
        std::memcpy(&m[0], prefix.data(), prefix.size());
        uint32_t n = htonl((uint32_t)value.size());
        std::memcpy(&m[prefix.size()], &n, 4);
        std::memcpy(&m[prefix.size() + 4], value.data(), value.size());
        return writeMessage(m.data(), (int)m.size());
    }
    Writer() {
        // The put message of Part 1.105 for path "bench", key "value".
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
    std::string prefix, msg;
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
    std::atomic<bool> go{false};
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
            int64_t due = t0 + (int64_t)i * gapUs * 1000;
            while (nowNs() < due) {
            }
        }
        fillValue(value, i);
        if (w.put(value) != TESSRAdb_client_c::OK) break;
        // The same flow control as the Redis writer, which collects its
        // PUBLISH replies every syncEvery commands: a blocking fetch travels
        // behind the puts on the message connection, so its answer means the
        // server has handled them all.
        if (gapUs == 0 && o.syncEvery > 0 && (i + 1) % o.syncEvery == 0) w.blockingFetch("bench", "sync");
    }
    for (auto& t : ts) t.join();
    int64_t tEnd = nowNs();
    std::vector<std::vector<int64_t>> lat;
    for (auto& r : rs) lat.push_back(std::move(r->lat));
    (void)go;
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

Result runRedisPhase(int port, const Options& o, int count, int gapUs) {
    int64_t deadline = nowNs() + (int64_t)o.timeLimitS * 1000000000LL;
    std::vector<std::vector<int64_t>> lat((size_t)o.receivers);
    std::atomic<int> ready{0};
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
            int64_t due = t0 + (int64_t)i * gapUs * 1000;
            while (nowNs() < due) {
            }
        }
        fillValue(value, i);
        redisAppendCommand(w, "PUBLISH bench %b", value.data(), value.size());
        ++pendingReplies;
        // Pipelined like the keyhub writer (which waits for no reply); the
        // replies are collected in batches so neither side's buffers grow.
        if (gapUs > 0 || (o.syncEvery > 0 && pendingReplies >= o.syncEvery)) {
            int done = 1;
            redisBufferWrite(w, &done);
            while (!done) redisBufferWrite(w, &done);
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

void ratio(const Result& k, const Result& r) {
    if (!k.ran || !r.ran || r.rate() <= 0 || r.p50us <= 0 || r.p99us <= 0) return;
    std::printf("  ratio keyhub/redis: throughput %.2f, p50 latency %.2f, p99 latency %.2f\n", k.rate() / r.rate(),
                k.p50us / r.p50us, k.p99us / r.p99us);
}

int usage() {
    std::fprintf(stderr,
                 "usage: keyhub_fanout [--messages N] [--paced N] [--gap-us U] [--receivers R] [--size B]\n"
                 "                     [--time-limit S] [--sync-every N] [--keyhub PATH] [--redis-server PATH]\n");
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
    o.receivers = std::max(1, std::min(o.receivers, 64));
    o.size = std::max(12, std::min(o.size, 65536));
    o.timeLimitS = std::max(1, std::min(o.timeLimitS, 300));
    o.syncEvery = std::max(0, o.syncEvery);
    TESSRAinit();

    Child hub;
    if (!hub.start({o.keyhub, "--port", "0"}, true)) {
        std::fprintf(stderr, "keyhub_fanout: cannot start %s\n", o.keyhub.c_str());
        return 1;
    }
    std::string line = hub.readLine(5000);
    size_t colon = line.rfind(':');
    if (line.rfind("keyhub: listening on ", 0) != 0 || colon == std::string::npos) {
        std::fprintf(stderr, "keyhub_fanout: keyhub did not start (%s)\n", line.c_str());
        return 1;
    }
    int hubPort = std::atoi(line.c_str() + colon + 1);

    bool haveRedis = false;
    int redisPort = -1;
    Child redis;
#ifdef NORV_BENCH_HAVE_HIREDIS
    redisPort = freeLoopbackPort();
    if (redisPort > 0 &&
        redis.start({o.redis, "--port", std::to_string(redisPort), "--bind", "127.0.0.1", "--save", "",
                     "--appendonly", "no", "--protected-mode", "yes"},
                    false)) {
        redisContext* c = redisConnectRetry(redisPort, 5000);
        if (c) {
            haveRedis = true;
            redisFree(c);
        }
    }
    if (!haveRedis) std::printf("keyhub_fanout: redis-server not available; Redis half skipped\n");
#else
    std::printf("keyhub_fanout: built without hiredis; Redis half skipped\n");
#endif

    std::printf("keyhub_fanout: 1 writer, %d receivers, %d-byte values, loopback (keyhub port %d)\n", o.receivers,
                o.size, hubPort);
    struct Phase {
        const char* name;
        int count;
        int gap;
    } phases[] = {{"burst", o.burst, 0}, {"paced", o.paced, o.pacedGapUs}};
    for (const Phase& p : phases) {
        if (p.gap > 0)
            std::printf("phase %s: %d puts, one every %d us\n", p.name, p.count, p.gap);
        else
            std::printf("phase %s: %d puts as fast as the writer can%s\n", p.name, p.count,
                        o.syncEvery > 0 ? (", syncing with the server every " + std::to_string(o.syncEvery) + " puts").c_str()
                                        : ", never waiting for the server");
        Result k = runKeyhubPhase(hubPort, o, p.count, p.gap);
        print("keyhub", k);
#ifdef NORV_BENCH_HAVE_HIREDIS
        if (haveRedis) {
            Result r = runRedisPhase(redisPort, o, p.count, p.gap);
            print("redis", r);
            ratio(k, r);
        }
#endif
        std::fflush(stdout);
    }
    hub.stop();
    redis.stop();
    return 0;
}
