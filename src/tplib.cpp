// The engine's library: control connection, timer and units, CPU
// utilisation by looper processes, confidence-interval iteration.

#include "tplib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

tpmeter_request_struct tpmeter_request;
tpmeter_response_struct tpmeter_response;
// These two view the message structs as 32-bit words for the byte-order conversion and the dumps.
// They stay null until tplib_init sets them, so tplib_init must run before any message is sent,
// received or dumped.
int32_t* request_array = nullptr;
int32_t* response_array = nullptr;

// -1 stands for no connection; close_control closes descriptors from 0 up and puts -1 back.
int tplib_control = -1;
// The connection on which requests are read and responses are written, while tplib_control is the
// one on which requests are sent and responses awaited. recv_request makes both the same
// descriptor when the client hangs up.
int server_sock = -1;
struct hostent* hp = nullptr;
int tcp_proto_num = 0;

// In seconds. One such period covers a whole response, the wait for its first byte included;
// shutdown_control allows the peer the same time to react.
int tp_response_timeout = 60;
int tp_looper_settle_time = 30;
// In seconds, slept between asking for the calibration and waiting for its answer. With the
// defaults the answer may take up to 40 + 60 = 100 s in all, while calibrate_local_cpu with the
// same defaults sleeps 30 + 4 * 10 = 70 s.
int tp_remote_calibrate_time = 40;
int tp_calibrate_run_time = 10;
// In milliseconds, counted from the arrival of a request's first bytes; 0 lets the rest of the
// request block without limit.
int tp_request_timeout_ms = 0;

namespace {

struct sockaddr_in server;  // the tpserver of the current run

// nanosleep writes the unslept time back into `left`, so a sleep cut short by a signal goes on
// with the rest instead of starting over. A negative count sleeps 0 s.
void sleep_whole_seconds(int seconds) {
    struct timespec left = {seconds > 0 ? seconds : 0, 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// The process that started the current loopers; a forked child of the
// engine (a tpserver connection, say) must not end its parent's loopers.
pid_t looper_parent = 0;
// munmap needs the length that was mapped, and lib_num_loc_cpus may have changed by then, so the
// size is kept on its own.
size_t counter_area_size = 0;

}  // namespace

// The long waits for settling and calibration go through this pointer, so a host program can put
// its own wait here. It is called without a null check. calibrate_looper times the real wait, so a
// hook need not sleep exactly as long as asked.
void (*tp_sleep_hook)(int seconds) = sleep_whole_seconds;

// ---------------------------------------------------------------------------
// The exit path and the loopers' end

namespace {

// Signals and reaps each looper, then zeroes its pid, so a second call does nothing. The wait has
// no time limit, so the signal must be one that really ends a looper; prepare_looper restores the
// default SIGTERM for that. The SIGINT handler calls this too, so it must keep to
// async-signal-safe calls such as kill and waitpid.
void end_loopers(int signal_number) {
    if (looper_parent != getpid()) return;
    for (pid_t& pid : lib_idle_pids) {
        if (pid <= 0) continue;  // never kill(0, ...): that is the whole process group
        kill(pid, signal_number);
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        pid = 0;
    }
}

// Only the process that mapped the area unmaps it; a forked child merely forgets the pointers.
// Clearing the slot addresses makes a later read_counters return 0 instead of reading unmapped
// memory.
void release_counter_area() {
    if (lib_base_pointer != nullptr && looper_parent == getpid()) munmap(lib_base_pointer, counter_area_size);
    lib_base_pointer = nullptr;
    counter_area_size = 0;
    for (auto& address : lib_idle_address) address = nullptr;
}

}  // namespace

// The common end for fatal errors; it does not return, so callers have no failure path after it.
// The loopers are killed first, because they would otherwise go on spinning until the death of
// this process reached them. `where` may still be null if tplib_init has not run.
void tp_exit(int status) {
    end_loopers(SIGKILL);
    release_counter_area();
    if (where != nullptr) fflush(where);
    fflush(stdout);
    fflush(stderr);
    exit(status);
}

void tplib_init() {
    where = stdout;
    request_array = reinterpret_cast<int32_t*>(&tpmeter_request);
    response_array = reinterpret_cast<int32_t*>(&tpmeter_response);
    for (float& util : lib_local_per_cpu_util) util = 0.0f;
    if (debug > 0) {
        fprintf(where, "tplib_init: request_array at %p\n", static_cast<void*>(request_array));
        fprintf(where, "tplib_init: response_array at %p\n", static_cast<void*>(response_array));
    }
}

// Reads a decimal number with an optional unit letter: capitals are powers of 1024, small letters
// powers of 1000. "32K" gives 32 << 10 = 32768 and "32k" gives 32000. "4G" would be 2^32 and wraps
// to 0.
uint32_t convert(const char* s) {
    // 32-bit arithmetic that wraps, as the option values always had.
    uint32_t value = static_cast<uint32_t>(strtol(s, nullptr, 10));
    // The letter is looked for anywhere in the text and the tests are not exclusive, so two
    // different letters multiply: "1Kk" gives 1024000.
    if (strchr(s, 'K') != nullptr) value <<= 10;
    if (strchr(s, 'M') != nullptr) value <<= 20;
    if (strchr(s, 'G') != nullptr) value <<= 30;
    if (strchr(s, 'k') != nullptr) value *= 1000u;
    if (strchr(s, 'm') != nullptr) value *= 1000000u;
    if (strchr(s, 'g') != nullptr) value *= 1000000000u;
    return value;
}

// ---------------------------------------------------------------------------
// Message fields

void tp_put_float(int32_t* words, int index, float value) { memcpy(&words[index], &value, sizeof value); }

// The float's bits travel as an ordinary message word, so the conversion of the whole message also
// fixes their byte order. memcpy moves them without a cast that would break the aliasing rules.
// `index` counts words, not bytes.
float tp_get_float(const int32_t* words, int index) {
    float value;
    memcpy(&value, &words[index], sizeof value);
    return value;
}

// Fills words `index` and `index + 1`, so the next free word is index + 2. memcpy is needed
// because a word index may leave the double without 8-byte alignment.
void tp_put_double(int32_t* words, int index, double value) {
    double wire = htond(value);
    memcpy(&words[index], &wire, sizeof wire);
}

double tp_get_double(const int32_t* words, int index) {
    double wire;
    memcpy(&wire, &words[index], sizeof wire);
    return ntohd(wire);
}

// Puts the high 32 bits into the first word and the low 32 bits into the second, whatever the
// host's layout: 1.0 (0x3FF0000000000000) becomes the words 0x3FF00000 and 0. The bytes inside
// each word stay in host order, since sending the message converts every word. Until ntohd undoes
// it, the result is a carrier of bits and not a number to calculate with.
double htond(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    const uint32_t halves[2] = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
    double placed;
    memcpy(&placed, halves, sizeof placed);
    return placed;
}

// The reverse of htond, for words that have already been brought to host order: the first word
// becomes the high half again.
double ntohd(double d) {
    uint32_t halves[2];
    memcpy(halves, &d, sizeof halves);
    const uint64_t bits = (static_cast<uint64_t>(halves[0]) << 32) | halves[1];
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------
// Control connection

namespace {

// Converts the whole message in place. After a send the struct is therefore in network order, and
// a field must be set again before it is read or sent once more.
void convert_words(int32_t* words, uint32_t (*conversion)(uint32_t)) {
    for (int i = 0; i < kMessageWords; ++i) words[i] = static_cast<int32_t>(conversion(static_cast<uint32_t>(words[i])));
}

// The format must take the word index, four words and four texts. The texts point into the message
// and have no terminator, so the formats limit them with %4.4s. Each row reads up to words[i + 3],
// which needs kMessageWords to be a multiple of 4.
void dump_words(const int32_t* words, const char* heading, const char* line_format) {
    fputs(heading, where);
    for (int i = 0; i < kMessageWords; i += 4) {
        const char* text = reinterpret_cast<const char*>(&words[i]);
        fprintf(where, line_format, i, static_cast<unsigned>(words[i]), static_cast<unsigned>(words[i + 1]),
                static_cast<unsigned>(words[i + 2]), static_cast<unsigned>(words[i + 3]), text, text + 4, text + 8,
                text + 12);
    }
    fflush(where);
}

// The monotonic clock keeps deadlines unaffected when the system time is set.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until `fd` is readable or the deadline passes; a signal (a leftover
// alarm, say) does not end the wait. Returns poll's last result.
int wait_readable(int fd, int64_t deadline_ms) {
    // The remaining time is worked out anew on each pass, so repeated signals cannot stretch the
    // wait. Once the deadline has passed, poll still runs with 0 ms, so data that is already there
    // is found. The result is above 0 for readable (a closed connection counts), 0 for the
    // deadline and -1 for an error.
    for (;;) {
        int64_t left = deadline_ms - now_ms();
        if (left < 0) left = 0;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready == -1 && errno == EINTR) continue;
        return ready;
    }
}

ssize_t read_retrying(int fd, void* buffer, size_t length) {
    ssize_t got;
    do {
        got = recv(fd, buffer, length, 0);
    } while (got == -1 && errno == EINTR);
    return got;
}

// Reads up to `length` bytes before the deadline. Returns the bytes read;
// `failed` tells a read error apart from a close or the deadline.
size_t read_message(int fd, char* buffer, size_t length, int64_t deadline_ms, bool& failed) {
    size_t have = 0;
    failed = false;
    while (have < length) {
        // The same deadline holds for every piece, so a peer that sends byte by byte gains no
        // time. A time-out or poll error leaves `failed` false; the caller recognises it by the
        // short count.
        if (wait_readable(fd, deadline_ms) <= 0) break;
        ssize_t got = read_retrying(fd, buffer + have, length - have);
        if (got < 0) failed = true;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return have;
}

// Sends one whole message. A count other than kMessageBytes ends the process, because the peer
// reads fixed-size messages and would lose its place in the stream.
void send_frame(int fd, const void* frame, const char* failure) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error, so perror and
        // tp_exit run instead of SIGPIPE ending the process at once.
        sent = send(fd, frame, kMessageBytes, MSG_NOSIGNAL);
    } while (sent == -1 && errno == EINTR);
    if (sent != kMessageBytes) {
        perror(failure);
        tp_exit(1);
    }
}

// Resolves `hostname` into server.sin_addr; only IPv4 entries fit there.
bool resolve_server(const char* hostname) {
    // A dotted address is taken as it is, without asking the resolver.
    if (inet_aton(hostname, &server.sin_addr) != 0) {
        server.sin_family = AF_INET;
        return true;
    }
    hp = gethostbyname(hostname);
    // Family and length are checked before the memcpy below, which copies exactly the size of an
    // IPv4 address.
    if (hp == nullptr || hp->h_addrtype != AF_INET || hp->h_length != static_cast<int>(sizeof server.sin_addr) ||
        hp->h_addr_list[0] == nullptr)
        return false;
    memcpy(&server.sin_addr, hp->h_addr_list[0], sizeof server.sin_addr);
    server.sin_family = static_cast<sa_family_t>(hp->h_addrtype);
    return true;
}

void close_control() {
    if (tplib_control >= 0) close(tplib_control);
    tplib_control = -1;
}

}  // namespace

// Opens the control connection and proves it with one request and response, so on return a peer
// that speaks the protocol has answered. Every failure ends in tp_exit. tplib_init must have run,
// because the exchange uses the word arrays.
void establish_control(const char* hostname, int port) {
    if (debug > 1) fprintf(where, "establish_control: entered with %s and %d\n", hostname, port);
    // Clears the address of an earlier run; it has to come before the port and the resolved
    // address are filled in.
    memset(&server, 0, sizeof server);
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve_server(hostname)) {
        fprintf(where, "establish_control: could not resolve the destination %s\n", hostname);
        fflush(where);
        tp_exit(1);
    }
    if (debug > 1) {
        fprintf(where, "resolved the destination... \n");
        fprintf(where, "creating a socket\n");
    }
    close_control();  // a run that ended without shutdown_control leaves its socket
    // SOCK_CLOEXEC keeps the connection from leaking into programs that the host process executes.
    tplib_control = socket(server.sin_family, SOCK_STREAM | SOCK_CLOEXEC, tcp_proto_num);
    if (tplib_control < 0) {
        perror("establish_control: control socket");
        tp_exit(1);
    }
    if (debug > 1) fprintf(where, "about to connect\n");
    int connected;
    do {
        connected = connect(tplib_control, reinterpret_cast<struct sockaddr*>(&server), sizeof server);
    } while (connected == -1 && errno == EINTR);
    if (connected < 0) {
        perror("establish_control: control socket connect failed");
        fprintf(stderr, "Are you sure there is a tpserver running on %s at port %d?\n", hostname, port);
        fflush(stderr);
        tp_exit(1);
    }
    if (debug > 0) fprintf(where, "establish_control: connect completes\n");

    // The connectivity check also tells the peer whether debugging is on, so this side's setting
    // travels with every new connection.
    tpmeter_request.request_type = debug > 0 ? CHECK_DEBUG_ON : CHECK_DEBUG_OFF;
    send_request();
    recv_response();
    if (tpmeter_response.response_type != CHECK_ANSWER) {
        fprintf(stderr, "establish_control: Unknown response to debug check\n");
        tp_exit(1);
    }
    if (debug > 0) fprintf(where, "establish_control: check for connectivity ok\n");
}

// Sends tpmeter_request to the peer on tplib_control. The caller fills the fields in host order
// first; afterwards the struct holds network order, as the second dump shows.
void send_request() {
    if (debug > 1) {
        fprintf(where, "entered send_request...contents before htonl:\n");
        dump_request();
    }
    convert_words(request_array, htonl);
    if (debug > 1) {
        fprintf(where, "send_request...contents after htonl:\n");
        dump_request();
        fprintf(where, "\nsend_request: about to send %ld bytes from %p\n", static_cast<long>(kMessageBytes),
                static_cast<void*>(&tpmeter_request));
        fflush(where);
    }
    send_frame(tplib_control, &tpmeter_request, "send_request: send call failure");
}

// Waits for one complete response and leaves it in tpmeter_response in host order. A time-out, a
// read error or an early close ends the process, so a caller that gets control back has a full
// message. Only serv_errno, which the caller checks, can still report trouble on the remote side.
void recv_response() {
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    // Fixed once and used for the first wait and for all the reading; the cast keeps the
    // multiplication by 1000 from overflowing an int.
    const int64_t deadline = now_ms() + static_cast<int64_t>(tp_response_timeout) * 1000;
    int ready = wait_readable(tplib_control, deadline);
    if (ready <= 0) {
        fprintf(where, "tpmeter: receive_response: no response received. errno %d counter %d\n", ready < 0 ? errno : 0,
                ready);
        tp_exit(1);
    }
    bool failed = false;
    size_t have = read_message(tplib_control, reinterpret_cast<char*>(&tpmeter_response), kMessageBytes, deadline,
                               failed);
    if (debug > 0) fprintf(where, "recv_response: received a %d byte response\n", static_cast<int>(have));
    // Done before the length check so that the dump of a partial response shows host order too.
    convert_words(response_array, ntohl);
    if (failed) {
        perror("recv_response");
        tp_exit(1);
    }
    if (have < static_cast<size_t>(kMessageBytes)) {
        fprintf(stderr, "recv_response: partial response received: %d bytes\n", static_cast<int>(have));
        fflush(stderr);
        if (debug > 1) dump_response();
        tp_exit(1);
    }
    if (debug > 1) dump_response();
}

// Ends the connection in two steps: the write side is closed so the peer sees the end of the
// requests, then the peer's own close or last bytes are awaited. Those bytes would land in
// tpmeter_response, so results must be taken out of it before this call.
void shutdown_control() {
    if (debug > 0) fprintf(where, "shutdown_control: shutdown of control connection requested.\n");
    if (shutdown(tplib_control, SHUT_WR) == -1) {
        fprintf(where, "shutdown_control: error in shutdown. errno %d\n", errno);
        tp_exit(1);
    }
    const int64_t deadline = now_ms() + static_cast<int64_t>(tp_response_timeout) * 1000;
    if (wait_readable(tplib_control, deadline) <= 0) {
        fprintf(where, "shutdown_control: no response received. errno %d\n", errno);
        tp_exit(1);
    }
    read_retrying(tplib_control, &tpmeter_response, kMessageBytes);
    // Nothing reads the connection again; a long-lived caller must not keep one per run.
    if (server_sock == tplib_control) server_sock = -1;
    // Comes after the comparison above, because it sets tplib_control to -1. server_sock must not
    // keep the number of a closed descriptor, which the system may give to another file.
    close_control();
}

void dump_request() {
    dump_words(request_array, "request contents:\n", "%d:\t%8x %8x %8x %8x \t|%4.4s| |%4.4s| |%4.4s| |%4.4s|\n");
}

void dump_response() {
    dump_words(response_array, "response contents\n", "%d:\t%8x %8x %8x %8x \t>%4.4s< >%4.4s< >%4.4s< >%4.4s<\n");
}

// The answering side's counterpart of send_request: it converts response_array in place and writes
// to server_sock, so the response fields must be filled anew for each answer.
void send_response() {
    if (debug > 1) {
        fprintf(where, "send_response: contents of %u ints before htonl\n", static_cast<unsigned>(kMessageWords));
        dump_response();
    }
    convert_words(response_array, htonl);
    if (debug > 1) {
        fprintf(where, "send_response: contents after htonl\n");
        dump_response();
        fprintf(where, "about to send %u bytes from %p\n", static_cast<unsigned>(kMessageBytes),
                static_cast<void*>(&tpmeter_response));
        fflush(where);
    }
    send_frame(server_sock, &tpmeter_response, "send_response: send call failure");
}

namespace {

// Reads the rest of a request whose first bytes are in: blocking, or within
// tp_request_timeout_ms. Returns the bytes read; `failed` tells an error.
size_t read_rest_of_request(char* buffer, size_t have, bool& failed) {
    failed = false;
    if (tp_request_timeout_ms > 0) {
        // The clock starts here, after the first bytes have come in, so a client may stay idle
        // between requests for any time but must finish a message it has begun.
        const int64_t deadline = now_ms() + tp_request_timeout_ms;
        return have + read_message(server_sock, buffer + have, kMessageBytes - have, deadline, failed);
    }
    while (have < static_cast<size_t>(kMessageBytes)) {
        ssize_t got = read_retrying(server_sock, buffer + have, kMessageBytes - have);
        failed = got < 0;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return have;
}

void take_request_words(size_t have) {
    convert_words(request_array, ntohl);
    if (debug > 0) fprintf(where, "recv_request: received %d bytes of request.\n", static_cast<int>(have));
}

}  // namespace

// Blocks until a request comes and returns only with a complete one in host order. A client that
// closes between requests ends this process with status 0; an error or a message cut short ends it
// with status 1. It therefore belongs in a process that may end together with its connection.
void recv_request() {
    char* buffer = reinterpret_cast<char*>(&tpmeter_request);
    ssize_t got = read_retrying(server_sock, buffer, kMessageBytes);
    bool failed = got < 0;
    size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    if (got > 0) have = read_rest_of_request(buffer, have, failed);
    take_request_words(have);
    if (failed) {
        fprintf(where, "recv_request: error on recv, errno %d\n", errno);
        tp_exit(1);
    }
    if (got == 0) {
        if (debug > 0) fprintf(where, "recv_request: remote reqeusted shutdown of control\n");
        tplib_control = server_sock;  // the client's half-close is answered on this connection
        shutdown_control();
        tp_exit(0);
    }
    if (have < static_cast<size_t>(kMessageBytes)) {
        if (debug > 1) dump_request();
        fprintf(where, "recv_request: partial request received of %d bytes\n", static_cast<int>(have));
        tp_exit(1);
    }
}

// Takes over a request that was read elsewhere. `bytes` must hold kMessageBytes bytes in network
// order, and tplib_init must have run, since the conversion goes through request_array.
void tp_take_request(const void* bytes) {
    memcpy(&tpmeter_request, bytes, kMessageBytes);
    take_request_words(kMessageBytes);
}

// Each field is padded to 15 characters but not cut, so a longer one, often the version, shifts
// the columns after it. Only the whole text is limited to `size`.
void get_id(char* id, size_t size) {
    struct utsname system_id;
    if (uname(&system_id) == -1) {
        perror("identify_local: uname");
        tp_exit(1);
    }
    snprintf(id, size, "%-15s%-15s%-15s%-15s%-15s", system_id.sysname, system_id.nodename, system_id.release,
             system_id.version, system_id.machine);
}

void identify_local() {
    char id[512];
    get_id(id, sizeof id);
    fprintf(where, "Local Information \nSysname       Nodename       Release        Version        Machine\n");
    fprintf(where, "%s\n", id);
}

void identify_remote() {
    tpmeter_request.request_type = NODE_ID_REQUEST;
    send_request();
    recv_response();
    if (tpmeter_response.serv_errno != 0) {
        // perror takes its text from errno, so the peer's error number is put there first; the
        // wording is this host's text for that number.
        errno = tpmeter_response.serv_errno;
        perror("identify_remote: on remote");
        tp_exit(1);
    }
    fprintf(where, "Remote Information \nSysname       Nodename       Release        Version        Machine\n");
}

void libmain() {
    fprintf(where, "hello world\n");
    fprintf(where, "debug: %d\n", debug);
}

// ---------------------------------------------------------------------------
// Timer, elapsed time and units

volatile sig_atomic_t times_up = 0;
// 1 while the alarm is armed and 0 once it has fired. Another value in the handler means an alarm
// that start_timer did not arm.
volatile sig_atomic_t test_len_ticks = 0;
struct timeval time1, time2;
struct timezone tz;
// Seconds between the last cpu_start and cpu_stop; the throughput, utilisation and service-demand
// calculations all read it, so they belong after cpu_stop.
float lib_elapsed = 0.0f;

namespace {

// The handler writes with write(2) only; the descriptor is taken from
// `where` when the timer is armed.
volatile sig_atomic_t catcher_fd = STDOUT_FILENO;

void catcher_say(const char* text) {
    ssize_t ignored = write(catcher_fd, text, strlen(text));
    (void)ignored;
}

struct UnitEntry {
    char letter;
    double divisor;
    const char* name;
};

// Divisors from bytes to the unit chosen by libfmt. Capitals are powers of 1024 bytes; small
// letters are decimal bits written as bytes, so 10^6 bits are 1000000 / 8 = 125000 bytes. Any
// letter not listed here gives KBytes.
const UnitEntry kUnits[] = {
    {'G', 1073741824.0, "GBytes"}, {'M', 1048576.0, "MBytes"}, {'g', 125000000.0, "10^9bits"},
    {'m', 125000.0, "10^6bits"},   {'k', 125.0, "10^3bits"},
};
const UnitEntry kDefaultUnit = {'K', 1024.0, "KBytes"};

const UnitEntry& current_unit() {
    for (const UnitEntry& unit : kUnits)
        if (unit.letter == libfmt) return unit;
    return kDefaultUnit;
}

}  // namespace

// Arms a single alarm that sets times_up after `time` seconds. times_up is not cleared here, so
// the caller resets it first, or the handler reports that it was already set. A time of 0 arms
// nothing, as alarm(0) only cancels.
void start_timer(int time) {
    if (debug > 0) {
        fprintf(where, "About to start a timer for %d seconds.\n", time);
        fflush(where);
    }
    catcher_fd = fileno(where);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = catcher;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = 0;  // no SA_RESTART: the alarm must interrupt a blocked send or receive
    if (sigaction(SIGALRM, &action, nullptr) == -1) {
        fprintf(where, "start_timer: error installing alarm handler ");
        fprintf(where, "errno %d\n", errno);
        tp_exit(1);
    }
    // Set before the alarm is armed, so that the handler finds 1 to count down from.
    test_len_ticks = 1;
    // A nonzero return is the number of seconds left on an earlier alarm, which this one replaces.
    if (alarm(static_cast<unsigned>(time)) != 0) fprintf(where, "error starting alarm timer, errno %d\n", errno);
}

// Returns the seconds that were left, or 0 if no alarm was pending. times_up and test_len_ticks
// keep their values.
unsigned stop_timer() { return alarm(0); }

// Shared handler for the timer and for install_signal_catchers. Signals other than SIGINT and
// SIGALRM are swallowed, though their arrival still interrupts blocking calls.
void catcher(int sig) {
    switch (sig) {
        case SIGINT:
            catcher_say("tpmeter: caught SIGINT\n");
            end_loopers(SIGKILL);
            // _exit instead of tp_exit, because flushing stdio inside a signal handler could
            // deadlock or corrupt a buffer that the interrupted code was using.
            _exit(1);
        case SIGALRM:
            --test_len_ticks;
            if (test_len_ticks == 0 && times_up != 0) catcher_say("catcher: timer popped with times_up != 0\n");
            if (test_len_ticks != 0) catcher_say("catcher: interval timer running unexpectedly!\n");
            times_up = 1;
            break;
        default:
            break;
    }
}

void install_signal_catchers() {
    fprintf(where, "installing catcher for all signals\n");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = catcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int sig = 1; sig <= 64; ++sig) {
        // start_timer installs the SIGALRM handler itself. SIGKILL and SIGSTOP cannot be caught,
        // so their lines in the output are expected.
        if (sig == SIGALRM) continue;
        if (sigaction(sig, &action, nullptr) == -1)
            fprintf(where, "Could not install signal catcher for sig %d, errno %d\n", sig, errno);
    }
}

// Returns 0 after the full time and 1 when a signal cut the sleep short; the rest is then not
// slept, unlike in sleep_whole_seconds. A negative time makes poll wait until a signal comes.
int msec_sleep(int msecs) {
    if (poll(nullptr, 0, msecs) == -1) {
        if (errno == EINTR) return 1;
        perror("msec_sleep: poll");
        tp_exit(1);
    }
    return 0;
}

// Turns a byte count into units per second over lib_elapsed. With libfmt 'm', 1250000000 bytes in
// 10 s give 1250000000 / 125000 / 10 = 1000.
double calc_thruput(double units_received) {
    if (lib_elapsed == 0.0f) return 0.0;  // no time measured: no rate rather than infinity
    return units_received / current_unit().divisor / lib_elapsed;
}

// The text lives in a static buffer that the next call overwrites. format_number has a buffer of
// its own, so one printf may use both, but not two results of the same function.
char* format_units() {
    static char name[64];
    snprintf(name, sizeof name, "%s", current_unit().name);
    return name;
}

char* format_number(double number) {
    static char text[64];
    snprintf(text, sizeof text, "%-7.2f", number / current_unit().divisor);
    return text;
}

// Maps the numeric method to its letter; the 4 that cpu_start stores gives 'L'.
char format_cpu_method(int method) {
    static const char kLetters[] = "UIPTLRN";
    if (method < 0 || method > 6) return '?';
    return kLetters[method];
}

// ---------------------------------------------------------------------------
// CPU utilisation

int lib_num_loc_cpus = 0;
void* lib_base_pointer = nullptr;
int lib_idle_fd = -1;
volatile uint32_t* lib_idle_address[MAXCPUS];
pid_t lib_idle_pids[MAXCPUS];
int32_t lib_start_count[MAXCPUS];
int32_t lib_end_count[MAXCPUS];
// Counts per second of a looper on an idle processor, the yardstick for calc_cpu_util. 0 means not
// calibrated, and every utilisation then comes out as 0.
float lib_local_maxrate = 0.0f;
float lib_local_per_cpu_util[MAXCPUS];
float lib_local_cpu_util = 0.0f;
int cpu_method = 0;

namespace {

// Borrows a second when the microseconds run backwards: from 10.9 s to 12.1 s gives 1100000 -
// 900000 = 200000 us and 11 - 10 = 1 s, so 1.2 s. `end` is passed by value because the borrowing
// changes it.
float elapsed_between(const struct timeval& start, struct timeval end) {
    if (end.tv_usec < start.tv_usec) {
        end.tv_usec += 1000000;
        end.tv_sec -= 1;
    }
    return static_cast<float>(end.tv_usec - start.tv_usec) / 1000000.0f + static_cast<float>(end.tv_sec - start.tv_sec);
}

// Copies the counters while the loopers go on counting. A slot without an address reads as 0, so
// the copy must be taken before release_counter_area.
void read_counters(int32_t* counts) {
    for (int i = 0; i < lib_num_loc_cpus && i < MAXCPUS; ++i)
        counts[i] = lib_idle_address[i] != nullptr ? static_cast<int32_t>(*lib_idle_address[i]) : 0;
}

// The looper gives up the descriptors and signal handlers of the engine's
// host process and dies with it.
void prepare_looper(pid_t parent) {
    // Asked for before the parent is checked: if the parent died before this call no signal would
    // come, but getppid then differs and the looper leaves by itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    // Closes every descriptor from 3 up. A looper that kept a copy of a control socket would hold
    // the connection open after the engine closed it, and the peer would not see the end.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    // An inherited catcher would swallow the SIGTERM from cpu_stop, and end_loopers would then
    // wait for ever.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
}

}  // namespace

uint32_t looper_count_difference(int32_t start, int32_t end) {
    // Unsigned subtraction works modulo 2^32, so a counter that ran past its top still gives the
    // true distance: from 0xFFFFFFF0 (-16 as stored) to 0x10 it is 32. A full lap between two
    // readings cannot be noticed.
    const uint32_t distance = static_cast<uint32_t>(end) - static_cast<uint32_t>(start);
    return end >= start ? distance : distance - 1u;
}

// On return the count lies between 1 and MAXCPUS. start_looper_processes and calibrate_looper
// index arrays of MAXCPUS entries by it without a check of their own.
int get_num_cpus() {
    if (shell_num_cpus > MAXCPUS) {
        fprintf(where, "Sorry, this system has more CPUs (%d) than I can handle (%d).\n", shell_num_cpus, MAXCPUS);
        fprintf(where, "Please alter MAXCPUS in tplib.h and recompile.\n");
        fflush(where);
        tp_exit(1);
    }
    if (shell_num_cpus < 1) {
        fprintf(where, "Sorry, the number of CPUs (%d) must be at least 1.\n", shell_num_cpus);
        fflush(where);
        tp_exit(1);
    }
    return shell_num_cpus;
}

// Starts the loopers in either case, since the measurement that follows needs them running. A
// positive `rate` from an earlier calibration saves the calibration runs, not the settling time.
// The loopers keep spinning until cpu_stop is called with measure_cpu set, or until tp_exit.
float calibrate_local_cpu(double rate) {
    lib_num_loc_cpus = get_num_cpus();
    start_looper_processes();
    if (static_cast<float>(rate) > 0.0f) {
        lib_local_maxrate = static_cast<float>(rate);
    } else {
        lib_local_maxrate = 0.0f;
        lib_local_maxrate = calibrate_looper(4, tp_calibrate_run_time);
    }
    return lib_local_maxrate;
}

// Maps one counter slot per processor and forks one looper for each. lib_num_loc_cpus must be set
// first, as calibrate_local_cpu does, and the old loopers are ended before their slots are given
// up.
void start_looper_processes() {
    end_loopers(SIGKILL);  // loopers of a measurement that never stopped
    release_counter_area();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two pages per counter keep the loopers off each other's cache lines, which would slow the
    // counting. With 4096-byte pages the counters lie at offsets 0, 8192, 16384 and so on.
    const size_t slot = 2 * page;
    counter_area_size = slot * static_cast<size_t>(lib_num_loc_cpus);
    // Anonymous and shared: the forked loopers see it, nobody else can.
    void* area = mmap(nullptr, counter_area_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        fprintf(where, "create_looper: mmap: errno %d\n", errno);
        counter_area_size = 0;
        tp_exit(1);
    }
    lib_base_pointer = area;
    lib_idle_fd = -1;
    // Must be set before the first fork: the child compares it with its parent, and if a later
    // fork fails, tp_exit can end the loopers already started only when this names the calling
    // process.
    looper_parent = getpid();
    if (debug > 1)
        fprintf(where, "num CPUs %d, file_size %d, lib_base_pointer %p\n", lib_num_loc_cpus,
                static_cast<int>(counter_area_size), lib_base_pointer);
    for (int i = 0; i < lib_num_loc_cpus; ++i) {
        lib_idle_address[i] = reinterpret_cast<volatile uint32_t*>(static_cast<char*>(area) + slot * i);
        fflush(nullptr);  // no buffered text is written twice by a child
        pid_t child = fork();
        if (child == -1) {
            perror("tpmeter: fork");
            tp_exit(1);
        }
        // sit_and_spin never returns, so the child does not reach the next turn of this loop and
        // fork loopers of its own.
        if (child == 0) {
            prepare_looper(looper_parent);
            sit_and_spin(i);
        }
        lib_idle_pids[i] = child;
        if (debug > 0) fprintf(where, "lib_idle_address[%d] is %p\n", i, static_cast<volatile void*>(lib_idle_address[i]));
    }
    tp_sleep_hook(tp_looper_settle_time);
}

void sit_and_spin(int child_index) {
    if (debug > 1) fprintf(where, "Looper child %d is born, pid %d\n", child_index, static_cast<int>(getpid()));
    bind_to_processor(child_index);
    volatile uint32_t* counter = lib_idle_address[child_index];
    *counter = 0;
    for (;;) {
        // Each pass asks for the lowest priority again, so the count only
        // advances on time nobody else wants.
        int ignored = nice(39);
        (void)ignored;
        *counter = *counter + 1u;
    }
}

// Does nothing: the scheduler decides where each looper runs, so an index stands for a looper and
// not for a fixed processor.
void bind_to_processor(int) {}

// Returns the highest rate that any looper reached in any run, since other work on the host can
// only lower a count. Runs with rates of 900 and 1000, then 950 and 980, give 1000. At most four
// runs are made, and `times` below 1 returns -1.
float calibrate_looper(int times, int wait_time) {
    constexpr int kMaxRuns = 4;
    if (times > kMaxRuns) times = kMaxRuns;
    float result = -1.0f;
    int32_t first[MAXCPUS];
    int32_t second[MAXCPUS];
    for (int run = 0; run < times; ++run) {
        struct timeval start, end;
        read_counters(first);
        gettimeofday(&start, &tz);
        tp_sleep_hook(wait_time);
        gettimeofday(&end, &tz);
        read_counters(second);
        const float elapsed = elapsed_between(start, end);
        if (debug > 0) {
            fprintf(where, "Calibration for counter run: %d\n", run);
            fprintf(where, "\tsec = %ld usec = %ld\n", static_cast<long>(end.tv_sec - start.tv_sec),
                    static_cast<long>(end.tv_usec - start.tv_usec));
            fprintf(where, "\telapsed time = %g\n", elapsed);
        }
        float run_rate = 0.0f;
        for (int i = 0; i < lib_num_loc_cpus; ++i) {
            const float rate = elapsed > 0.0f ? static_cast<float>(looper_count_difference(first[i], second[i])) / elapsed
                                              : 0.0f;
            if (debug > 0) {
                fprintf(where, "\tfirstcnt[%d] = 0x%8.8lx%8.8lx secondcnt[%d] = 0x%8.8lx%8.8lx\n", i, 0ul,
                        static_cast<unsigned long>(static_cast<uint32_t>(first[i])), i, 0ul,
                        static_cast<unsigned long>(static_cast<uint32_t>(second[i])));
                fprintf(where, "\trate[%d] = %g\n", i, rate);
            }
            if (rate > run_rate) run_rate = rate;
        }
        if (run_rate > result) result = run_rate;
    }
    if (debug > 0) fprintf(where, "\tlocal maxrate = %g per sec. \n", result);
    return result;
}

// With measure_cpu set the loopers must already be running, from calibrate_local_cpu. The clock is
// read before the counters here and after them in cpu_stop, so the counted span lies within the
// timed one.
void cpu_start(int measure_cpu) {
    gettimeofday(&time1, &tz);
    if (measure_cpu != 0) {
        cpu_method = 4;
        read_counters(lib_start_count);
    }
}

// Sets lib_elapsed and, with measure_cpu set, ends the loopers, so another CPU measurement needs
// calibrate_local_cpu again. The counters have to be read first, because releasing the area clears
// their addresses. `elapsed` may be null.
void cpu_stop(int measure_cpu, float* elapsed) {
    if (measure_cpu != 0) read_counters(lib_end_count);
    gettimeofday(&time2, &tz);
    if (measure_cpu != 0) {
        // Ended after the clock is read, so reaping does not count as test time.
        end_loopers(SIGTERM);
        release_counter_area();
    }
    lib_elapsed = elapsed_between(time1, time2);
    if (elapsed != nullptr) *elapsed = lib_elapsed;
}

float cpu_util_in_range(double percent) {
    if (!(percent > 0.0)) return 0.0f;  // NaN too
    return percent < 100.0 ? static_cast<float>(percent) : 100.0f;
}

// Each looper's shortfall against the idle rate is the share of its processor that others used: an
// idle rate of 1000 and a counted rate of 250 give 75 %. The result is the mean over the loopers,
// scaled by the correction and kept within 0 to 100.
float calc_cpu_util(double elapsed_time) {
    lib_local_cpu_util = 0.0f;
    const float t = static_cast<float>(elapsed_time);
    // Equals lib_elapsed / t, which refers the figure to the caller's own test time: 10 s measured
    // against 8 s given is 1.25, so a mean of 50 % becomes 62.5 %. A time of 0 means no
    // correction.
    const float correction = t == 0.0f ? 1.0f : (lib_elapsed - t) / t + 1.0f;
    if (lib_num_loc_cpus < 1) return 0.0f;
    float total = 0.0f;
    for (int i = 0; i < lib_num_loc_cpus && i < MAXCPUS; ++i) {
        // A looper that got no time at all is counted as one step, which leaves its processor just
        // under 100 % busy.
        if (lib_end_count[i] == lib_start_count[i]) lib_end_count[i] = static_cast<int32_t>(static_cast<uint32_t>(lib_end_count[i]) + 1u);
        const uint32_t counted = looper_count_difference(lib_start_count[i], lib_end_count[i]);
        const float rate = lib_elapsed > 0.0f ? static_cast<float>(counted) / lib_elapsed : 0.0f;
        if (debug > 0) fprintf(where, "calc_cpu_util: actual_rate on processor %d is %f\n", i, rate);
        // Without a calibrated idle rate there is nothing to compare with. A
        // looper that counted faster than the idle rate (a rate given from
        // an earlier calibration, a host quieter now than then) had its
        // processor to itself: 0 %, not below.
        const float util = lib_local_maxrate > 0.0f
                               ? cpu_util_in_range((lib_local_maxrate - rate) / lib_local_maxrate * 100.0f)
                               : 0.0f;
        lib_local_per_cpu_util[i] = util;
        total += util;
    }
    lib_local_cpu_util = cpu_util_in_range(total / static_cast<float>(lib_num_loc_cpus) * correction);
    return lib_local_cpu_util;
}

// CPU microseconds spent per kilobyte moved. A 0 for the processors, the time or the utilisation
// means the local value from the last measurement. Two processors at 50 % moving 1048576000 bytes
// in 10 s reach 102400 KB/s, so the demand is 2 * 10000 * 50 / 102400, about 9.77.
float calc_service_demand(double units_sent, double elapsed_time, double cpu_utilization, int num_cpus) {
    if (debug > 0) {
        fprintf(where, "calc_service_demand called:  units_sent = %f\n", units_sent);
        fprintf(where, "                             elapsed_time = %f\n", elapsed_time);
        fprintf(where, "                             cpu_util = %f\n", cpu_utilization);
        fprintf(where, "                             num cpu = %d\n", num_cpus);
    }
    if (num_cpus == 0) num_cpus = lib_num_loc_cpus;
    if (static_cast<float>(elapsed_time) == 0.0f) elapsed_time = lib_elapsed;
    if (cpu_utilization == 0.0) cpu_utilization = lib_local_cpu_util;
    const double thruput = elapsed_time > 0.0 ? units_sent / 1024.0 / elapsed_time : 0.0;
    // Nothing sent: no demand per kilobyte rather than infinity; and no
    // demand below nothing.
    const double service_demand =
        thruput > 0.0 && num_cpus > 0 ? num_cpus * 10000.0 * cpu_util_in_range(cpu_utilization) / thruput : 0.0;
    if (debug > 0) {
        fprintf(where, "calc_service_demand using:   units_sent = %f\n", units_sent);
        fprintf(where, "                             elapsed_time = %f\n", elapsed_time);
        fprintf(where, "                             cpu_util = %f\n", cpu_utilization);
        fprintf(where, "                             num cpu = %d\n", num_cpus);
        fprintf(where, "calc_service_demand got:     thruput = %f\n", thruput);
        fprintf(where, "                             servdem = %f\n", service_demand);
    }
    return static_cast<float>(service_demand);
}

// Sleeps before it reads, because tp_response_timeout alone may be shorter than the peer's
// calibration. An error on the remote side comes back as the rate 0, not as an exit.
float calibrate_remote_cpu() {
    tpmeter_request.request_type = CPU_CALIBRATE_REQUEST;
    send_request();
    tp_sleep_hook(tp_remote_calibrate_time);
    recv_response();
    if (tpmeter_response.serv_errno != 0) return 0.0f;
    // The rate is the first word after the two header words.
    return tp_get_float(tpmeter_response.test_specific_data, 0);
}

void loc_cpu_rate() {
    fprintf(where, "%g", calibrate_local_cpu(0.0));
    float elapsed;
    // This pair is called only to end the loopers that the calibration left running; the elapsed
    // time is thrown away.
    cpu_start(1);
    cpu_stop(1, &elapsed);
}

void rem_cpu_rate() { fprintf(where, "%g", calibrate_remote_cpu()); }

// ---------------------------------------------------------------------------
// Confidence-interval iteration

double measured_sum_local_time, measured_square_sum_local_time, measured_mean_local_time, measured_var_local_time;
double measured_sum_result, measured_square_sum_result, measured_mean_result, measured_var_result;
double measured_sum_local_cpu, measured_square_sum_local_cpu, measured_mean_local_cpu, measured_var_local_cpu;
double measured_sum_remote_cpu, measured_square_sum_remote_cpu, measured_mean_remote_cpu, measured_var_remote_cpu;
double measured_sum_local_service_demand, measured_square_sum_local_service_demand,
    measured_mean_local_service_demand, measured_var_local_service_demand;
double measured_sum_remote_service_demand, measured_square_sum_remote_service_demand,
    measured_mean_remote_service_demand, measured_var_remote_service_demand;
// A negative value means the wanted interval has not been reached, so a fresh start asks for more
// iterations.
double result_confid = -10.0, loc_cpu_confid = -10.0, rem_cpu_confid = -10.0;
double confidence = -10.0;
int confidence_iteration = 1;

namespace {

// Rows are indexed directly by degrees of freedom. Row 0 and the rows above 30 are fillers, which
// confid never reads because it clamps the index to 1 to 30.
constexpr int kConfidenceRows = 35;
constexpr int kMaxFreedom = 30;

// Two-sided critical values of Student's t, by degrees of freedom (1 to 30).
const double kT95[kConfidenceRows] = {
    0.0,   12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228, 2.201,
    2.179, 2.160,  2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086, 2.080, 2.074, 2.069,
    2.064, 2.060,  2.056, 2.052, 2.048, 2.045, 2.042, 0.0,   0.0,   0.0,   0.0};
const double kT99[kConfidenceRows] = {
    0.0,   63.657, 9.925, 5.841, 4.604, 4.032, 3.707, 3.499, 3.355, 3.250, 3.169, 3.106,
    3.055, 3.012,  2.977, 2.947, 2.921, 2.898, 2.878, 2.861, 2.845, 2.831, 2.819, 2.807,
    2.797, 2.787,  2.779, 2.771, 2.763, 2.756, 2.750, 0.0,   0.0,   0.0,   0.0};

// References to the four running globals of one measured quantity, so that account can serve all
// six quantities.
struct Figure {
    double& sum;
    double& square_sum;
    double& mean;
    double& var;
};

// Adds one value and recomputes mean and variance from the running sums. `n` must be the number of
// values since init_stat, this one included. After 10 and 14 the sums are 24 and 296, the mean is
// 12 and the variance 296 / 2 - 144 = 4.
void account(Figure figure, double value, int n) {
    figure.sum += value;
    figure.square_sum += value * value;
    figure.mean = figure.sum / n;
    const double var = figure.square_sum / n - figure.mean * figure.mean;
    figure.var = var > 0.0 ? var : 0.0;  // rounding can make identical values look negative
}

// `interval` minus the relative width of the confidence interval of the mean.
// A spread of 0 is width 0, whatever the mean; the width is taken relative to
// the mean's size, so a negative mean does not make a figure look certain.
double margin(double t, double mean, double var, int n) {
    // The variance from account divides by n, so dividing by n - 1 here gives the squared standard
    // error; n must be at least 2. For 10 and 14 at 95 %, the spread is 2 * 12.706 * sqrt(4 / 1) =
    // 50.824, or 4.235 of the mean 12. With an `interval` of 0.05 the margin is -4.185, so more
    // iterations are needed.
    const double spread = 2.0 * t * std::sqrt(var / (n - 1));
    if (spread == 0.0) return interval;
    if (mean == 0.0) return interval - 1.0;  // spread around nothing: as wide as the mean itself
    return interval - spread / std::fabs(mean);
}

}  // namespace

// Call it before each new series: account builds on the old sums, and a confidence left from the
// last series could end the new one early.
void init_stat() {
    measured_sum_local_time = measured_square_sum_local_time = measured_mean_local_time = measured_var_local_time = 0;
    measured_sum_result = measured_square_sum_result = measured_mean_result = measured_var_result = 0;
    measured_sum_local_cpu = measured_square_sum_local_cpu = measured_mean_local_cpu = measured_var_local_cpu = 0;
    measured_sum_remote_cpu = measured_square_sum_remote_cpu = measured_mean_remote_cpu = measured_var_remote_cpu = 0;
    measured_sum_local_service_demand = measured_square_sum_local_service_demand = 0;
    measured_mean_local_service_demand = measured_var_local_service_demand = 0;
    measured_sum_remote_service_demand = measured_square_sum_remote_service_demand = 0;
    measured_mean_remote_service_demand = measured_var_remote_service_demand = 0;
    confidence = -10.0;
}

// For three iterations the caller passes 2 degrees of freedom, which at level 95 gives 4.303. A
// level other than 95 or 99 gives 0, which margin treats as an interval of no width.
double confid(int level, int freedom) {
    if (freedom < 1) freedom = 1;
    if (freedom > kMaxFreedom) freedom = kMaxFreedom;  // conservative beyond the table
    if (level == 95) return kT95[freedom];
    if (level == 99) return kT99[freedom];
    return 0.0;
}

double calculate_confidence(int n, double time, double result, double loc_cpu, double rem_cpu, double loc_sd,
                            double rem_sd) {
    // These figures are rounded to float before they are summed; only `result` enters with full
    // double precision.
    const double elapsed = static_cast<float>(time);
    const double lcpu = static_cast<float>(loc_cpu);
    const double rcpu = static_cast<float>(rem_cpu);
    const double lsd = static_cast<float>(loc_sd);
    const double rsd = static_cast<float>(rem_sd);
    if (debug > 0) {
        fprintf(where, "calculate_confidence: itr  %d; time %f; res  %f\n", n, elapsed, result);
        fprintf(where, "                               lcpu %f; rcpu %f\n", lcpu, rcpu);
        fprintf(where, "                               lsdm %f; rsdm %f\n", lsd, rsd);
        fflush(where);
    }
    if (n < 1) return result;  // no iteration to account for

    account({measured_sum_local_time, measured_square_sum_local_time, measured_mean_local_time, measured_var_local_time},
            elapsed, n);
    account({measured_sum_result, measured_square_sum_result, measured_mean_result, measured_var_result}, result, n);
    account({measured_sum_local_cpu, measured_square_sum_local_cpu, measured_mean_local_cpu, measured_var_local_cpu},
            lcpu, n);
    account({measured_sum_remote_cpu, measured_square_sum_remote_cpu, measured_mean_remote_cpu,
             measured_var_remote_cpu},
            rcpu, n);
    account({measured_sum_local_service_demand, measured_square_sum_local_service_demand,
             measured_mean_local_service_demand, measured_var_local_service_demand},
            lsd, n);
    account({measured_sum_remote_service_demand, measured_square_sum_remote_service_demand,
             measured_mean_remote_service_demand, measured_var_remote_service_demand},
            rsd, n);
    // One value has no spread and margin would divide by 0, so after the first iteration
    // confidence keeps the -10 from init_stat.
    if (n <= 1) return result;

    const double t = confid(confidence_level, n - 1);
    result_confid = margin(t, measured_mean_result, measured_var_result, n);
    loc_cpu_confid = margin(t, measured_mean_local_cpu, measured_var_local_cpu, n);
    rem_cpu_confid = margin(t, measured_mean_remote_cpu, measured_var_remote_cpu, n);
    if (debug > 0) {
        printf("Conf_itvl %2d: results:%4.1f%% loc_cpu:%4.1f%% rem_cpu:%4.1f%%\n", n, (interval - result_confid) * 100,
               (interval - loc_cpu_confid) * 100, (interval - rem_cpu_confid) * 100);
        fflush(stdout);
    }
    // The worst of the three decides, so throughput and both CPU figures must all be within the
    // interval. Time and service demand are averaged but have no say.
    confidence = std::fmin(result_confid, std::fmin(loc_cpu_confid, rem_cpu_confid));
    return result;
}

// Hands out the means of all iterations accounted for since init_stat, not the figures of the last
// one. Every pointer is written without a null check.
void retrieve_confident_values(float* elapsed_time, double* thruput, float* local_cpu_utilization,
                               float* remote_cpu_utilization, float* local_service_demand,
                               float* remote_service_demand) {
    *elapsed_time = static_cast<float>(measured_mean_local_time);
    *thruput = measured_mean_result;
    *local_cpu_utilization = static_cast<float>(measured_mean_local_cpu);
    *remote_cpu_utilization = static_cast<float>(measured_mean_remote_cpu);
    *local_service_demand = static_cast<float>(measured_mean_local_service_demand);
    *remote_service_demand = static_cast<float>(measured_mean_remote_service_demand);
}

void display_confidence() {
    fprintf(where, "!!! WARNING\n");
    fprintf(where, "!!! Desired confidence was not achieved within ");
    fprintf(where, "the specified iterations.\n");
    fprintf(where, "!!! This implies that there was variability in ");
    fprintf(where, "the test environment that\n");
    fprintf(where, "!!! must be investigated before going further.\n");
    // The stored values are `interval` minus the width, so subtracting them from `interval` gives
    // the width back: 0.05 + 4.185 = 4.235 prints as 423.5%.
    fprintf(where, "!!! Confidence intervals: Throughput      : %4.1f%%\n", (interval - result_confid) * 100);
    fprintf(where, "!!!                       Local CPU util  : %4.1f%%\n", (interval - loc_cpu_confid) * 100);
    fprintf(where, "!!!                       Remote CPU util : %4.1f%%\n\n", (interval - rem_cpu_confid) * 100);
    fflush(where);
}

// `iteration` is the number of the run about to start, counted from 1. With a minimum of 3 and a
// maximum of 10, runs 1 to 3 always happen, runs 4 to 9 only while the confidence is negative, and
// 10 is refused. The minimum wins over the maximum, so 1 and 1 give exactly one run.
bool confidence_wants_iteration(int iteration) {
    return (confidence < 0 && iteration < iteration_max) || iteration <= iteration_min;
}

// With a maximum of 1 the confidence is bound to stay negative, since a single run has no spread,
// so no warning is due then.
bool confidence_warning_due() { return confidence < 0 && iteration_max > 1; }
