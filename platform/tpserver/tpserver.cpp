// Stand-in tpserver host for the engine's receiving routines.
//
//   tpserver [--port N] [--bind ADDRESS] [--help]
//
// Listens for control connections (TCP 12865 on 127.0.0.1 by default; port 0
// takes a free port) and prints the port it listens on as one line. Each
// connection whose first request has arrived is served by its own process,
// which answers the connection check, identification and CPU calibration,
// and hands each test request to its receiving routine. The process ends
// when its client closes the control connection, also in the middle of a
// test: a receiver that waits for the client's data watches the control
// connection, so that a client killed mid-test leaves no receiver behind.
//
// Bounds against broken or hostile clients: the first request must begin
// within kFirstRequestMs of the connect and every request must be whole
// within kRequestMs of its first byte; a connection idle for kIdleMs between
// requests is closed; at most kMaxConnections connections are served at
// once and at most kMaxWaiting wait for their first request or for a free
// place, shared among the clients' addresses as TESSRAnet_workerServer_c
// says. A connection that idles between requests tells the server so: with
// every place taken, it gives way to a client of an address that holds fewer
// places; a client of its own address waits, with its request, for a free
// place.
//
// CPU calibration here is shorter than the engine's: loopers settle for
// kSettleSeconds and each of the four calibration runs lasts
// kCalibrateRunSeconds, so that a test that asks for remote CPU figures
// without a rate gets its answer well within the client's response wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Norv_programOptions.h"
#include "TESSRAnet_fairShare_c.h"
#include "TESSRAnet_workerServer_c.h"
#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

constexpr int kDefaultPort = 12865;
constexpr int kFirstRequestMs = 5000;
constexpr int kRequestMs = TESSRAnet_fairShare_c::MESSAGE_MS;
constexpr int kIdleMs = 120000;  // a client may calibrate its own CPU (about 70 s) between requests
constexpr int kMaxConnections = 16;
constexpr int kMaxWaiting = 128;
constexpr int kSettleSeconds = 1;
constexpr int kCalibrateRunSeconds = 2;

const char kUsage[] =
    "Usage: tpserver [--port N] [--bind ADDRESS] [--help]\n"
    "  --port N        listen for control connections on port N (default 12865; 0: a free port)\n"
    "  --bind ADDRESS  listen on this IPv4 address (default 127.0.0.1)\n"
    "  --help          display this text\n"
    "The port listened on is printed as one line on standard output.\n";

struct Options {
    int port = kDefaultPort;
    std::string bind = "127.0.0.1";
};

// Returns false with a message for a bad command line.
bool parse_options(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help") {
            help = true;
        } else if (word == "--port" && i + 1 < argc) {
            if (!norvReadPortArgument("tpserver", "--port", argv[++i], options.port, NorvPortZero::FREE_PORT))
                return false;
        } else if (word == "--bind" && i + 1 < argc) {
            options.bind = argv[++i];
        } else {
            fprintf(stderr, "tpserver: unknown or incomplete option '%s'\n", word.c_str());
            return false;
        }
    }
    return true;
}

int listen_on(const Options& options, int& port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1) {
        fprintf(stderr, "tpserver: '%s' is not an IPv4 address\n", options.bind.c_str());
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == -1 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == -1 || listen(fd, 64) == -1 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == -1) {
        perror("tpserver: listen");
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

void answer(int type, int error) {
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = type;
    tpmeter_response.serv_errno = error;
}

void answer_identification() {
    answer(NODE_ID_REQUEST, 0);
    char id[sizeof tpmeter_response.test_specific_data];
    get_id(id, sizeof id);
    memcpy(tpmeter_response.test_specific_data, id, sizeof id);
}

void answer_calibration() {
    const float rate = calibrate_local_cpu(0.0);
    float elapsed;
    cpu_start(1);
    cpu_stop(1, &elapsed);  // ends the loopers the calibration started
    answer(CPU_CALIBRATE_REQUEST, 0);
    tp_put_float(tpmeter_response.test_specific_data, 0, rate);
}

void answer_request() {
    const int type = tpmeter_request.request_type;
    switch (type) {
        case CHECK_DEBUG_ON:
        case CHECK_DEBUG_OFF:
            answer(CHECK_ANSWER, 0);
            break;
        case NODE_ID_REQUEST: answer_identification(); break;
        case CPU_CALIBRATE_REQUEST: answer_calibration(); break;
        case TCP_STREAM_REQUEST: recv_tcp_stream(); return;
        case UDP_STREAM_REQUEST: recv_udp_stream(); return;
        case TCP_RR_REQUEST: recv_tcp_rr(); return;
        case UDP_RR_REQUEST: recv_udp_rr(); return;
        case TCP_CRR_REQUEST: recv_tcp_conn_rr(); return;
        case TCP_CC_REQUEST: recv_tcp_cc(); return;
        default: answer(type + 1, EINVAL); break;  // not a request of this protocol
    }
    send_response();
}

class ControlServer : public TESSRAnet_workerServer_c {
public:
    ControlServer() {
        Limits bounds;
        bounds.maxPending = kMaxWaiting;
        bounds.maxWorkers = kMaxConnections;
        bounds.idleMs = kFirstRequestMs;
        bounds.messageMs = kRequestMs;
        bounds.maxRequest = sizeof tpmeter_request;
        setLimits(bounds);
    }
    // In a connection's process: it waits for its client's next request.
    void idle(bool on) { reportIdle(on); }

protected:
    int expectedSize(const char*, int) override { return sizeof tpmeter_request; }
    void serve(int fd, const char* request, int) override;
};

// Waits for the client's next request; a client idle for too long is let go.
// Meanwhile the connection may give way to another client.
void wait_for_next_request(int fd, ControlServer& server) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    server.idle(true);
    do {
        ready = poll(&p, 1, kIdleMs);
    } while (ready == -1 && errno == EINTR);
    server.idle(false);
    if (ready == 0) {
        fprintf(stderr, "tpserver: a client sent no request for %d s; connection closed\n", kIdleMs / 1000);
        tp_exit(0);
    }
}

// Serves one control connection, whose first request has already been read,
// until the client closes it (recv_request then ends this process).
void ControlServer::serve(int fd, const char* first_request, int) {
    signal(SIGCHLD, SIG_DFL);
    tplib_init();
    set_defaults();
    tp_looper_settle_time = kSettleSeconds;
    tp_calibrate_run_time = kCalibrateRunSeconds;
    tp_request_timeout_ms = kRequestMs;
    server_sock = fd;
    tplib_control = fd;  // the client's close is answered on this connection
    tp_take_request(first_request);
    for (;;) {
        answer_request();
        wait_for_next_request(fd, *this);
        recv_request();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parse_options(argc, argv, options, help)) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (help) {
        fputs(kUsage, stdout);
        return 0;
    }
    int port = 0;
    const int listener = listen_on(options, port);
    if (listener < 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    printf("%d\n", port);
    fflush(stdout);
    ControlServer server;
    for (;;) server.serveRound(listener, 1000);
}
