// Stand-in tpserver host for the engine's receiving routines.
//
//   tpserver [--port N] [--bind ADDRESS] [--help]
//
// Listens for control connections (TCP 12865 on 127.0.0.1 by default; port 0
// takes a free port) and prints the port it listens on as one line. Each
// connection is served by its own process, which answers the connection
// check, identification and CPU calibration, and hands each test request
// to its receiving routine. The process ends when its client closes
// the control connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

constexpr int kDefaultPort = 12865;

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

bool parse_port(const char* text, int& port) {
    const char* end = text + strlen(text);
    auto result = std::from_chars(text, end, port);
    return result.ec == std::errc() && result.ptr == end && port >= 0 && port <= 65535;
}

// Returns false with a message for a bad command line.
bool parse_options(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help") {
            help = true;
        } else if (word == "--port" && i + 1 < argc) {
            if (!parse_port(argv[++i], options.port)) {
                fprintf(stderr, "tpserver: bad port '%s'\n", argv[i]);
                return false;
            }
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

// Serves one control connection until the client closes it (recv_request
// then ends this process).
[[noreturn]] void serve(int fd) {
    signal(SIGCHLD, SIG_DFL);
    tplib_init();
    set_defaults();
    server_sock = fd;
    tplib_control = fd;  // the client's close is answered on this connection
    for (;;) {
        recv_request();
        const int type = tpmeter_request.request_type;
        switch (type) {
            case CHECK_DEBUG_ON:
            case CHECK_DEBUG_OFF:
                answer(CHECK_ANSWER, 0);
                break;
            case NODE_ID_REQUEST: answer_identification(); break;
            case CPU_CALIBRATE_REQUEST: answer_calibration(); break;
            case TCP_STREAM_REQUEST: recv_tcp_stream(); continue;
            case UDP_STREAM_REQUEST: recv_udp_stream(); continue;
            case TCP_RR_REQUEST: recv_tcp_rr(); continue;
            case UDP_RR_REQUEST: recv_udp_rr(); continue;
            case TCP_CRR_REQUEST: recv_tcp_conn_rr(); continue;
            case TCP_CC_REQUEST: recv_tcp_cc(); continue;
            default: answer(type + 1, EINVAL); break;  // not a request of this protocol
        }
        send_response();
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
    signal(SIGCHLD, SIG_IGN);  // connection processes are reaped by the system
    signal(SIGPIPE, SIG_IGN);
    printf("%d\n", port);
    fflush(stdout);
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) {
            if (errno != EINTR && errno != ECONNABORTED) perror("tpserver: accept");
            continue;
        }
        pid_t child = fork();
        if (child == 0) {
            close(listener);
            serve(fd);
        }
        if (child == -1) perror("tpserver: fork");
        close(fd);
    }
}
