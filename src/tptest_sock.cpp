// The TCP_STREAM and UDP_STREAM tests, client and tpserver side.

#include "tptest_sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Measures network throughput and transaction rates between a client and a tpserver. A client
// routine opens a data socket, writes its parameters into the shared request record, takes the
// data port from the answer, moves data over that socket and then reads the tpserver's results
// from the same response record. The tpserver routine checks the request, binds a socket beside
// the control connection, answers, and serves until a timer, a count or the end of the stream
// stops it. Buffer sizes, CPU settings and times_up are process-wide state, so the order request,
// answer, data, results has to hold.
double thruput = 0.0;
// Sender-side throughput of the latest UDP_STREAM iteration; send_udp_stream sets it, while
// thruput carries the receiver's figure for that test.
double local_bandwidth = 0.0;
// Buffer sizes the kernel granted to the local data socket, filled by read_back_sizes. -1 means
// unknown, and code that derives a size from them falls back to a default when they are not
// positive.
int lss_granted = -1, lsr_granted = -1;
// The tpserver's granted sizes, copied from its answer before the data phase and printed in the
// reports.
int rss_granted = -1, rsr_granted = -1;
// Data sends go through this pointer, except the reply in serve_udp_rr, which needs sendto for its
// destination address. A replacement must keep send's contract: the byte count, or -1 with errno,
// since the loops tell EINTR, ENOBUFS and short sends apart.
ssize_t (*tp_send_hook)(int fd, const void* buffer, size_t length, int flags) = send;

namespace {

// Words of the test records, counted from the start of the test-specific area.
namespace tcp_req {
// These positions are the wire format: both ends index the same int32 words, so inserting or
// reordering a name changes the protocol. The request lists the send buffer before the receive
// buffer, while the answer below starts with the receive buffer.
enum { send_buf_size, recv_buf_size, receive_size, recv_alignment, recv_offset, no_delay, measure_cpu, cpu_rate,
       test_length, so_rcvavoid, so_sndavoid, dirty_count, clean_count };
}
namespace tcp_ans {
// The words sit in a different order from the request, so an index of one record must not be used
// on the other; the data port is word 6 here.
enum { recv_buf_size, receive_size, no_delay, measure_cpu, test_length, send_buf_size, data_port_number, cpu_rate,
       so_rcvavoid, so_sndavoid };
}
namespace tcp_res {
// bytes_received is a double and fills words 0 and 1, which is why recv_calls is set to 2 by hand.
// The names after it continue from there: elapsed_time is 3 and cpu_util is 4.
enum { bytes_received, recv_calls = 2, elapsed_time, cpu_util, serv_dem, cpu_method, num_cpus };
}
namespace udp_req {
// message_size takes the place that receive_size has in the TCP request, but one position earlier,
// because there is no send buffer word.
enum { recv_buf_size, message_size, recv_alignment, recv_offset, checksum_off, measure_cpu, cpu_rate, test_length,
       so_rcvavoid, so_sndavoid };
}
namespace udp_ans {
enum { recv_buf_size, send_buf_size, measure_cpu, test_length, data_port_number, cpu_rate, so_rcvavoid,
       so_sndavoid };
}
namespace udp_res {
// The byte count has a single word here, unlike in the TCP results, so the sender of this record
// caps it at 32 bits. The client works from messages_recvd instead.
enum { messages_recvd, bytes_received, elapsed_time, cpu_util, cpu_method, num_cpus };
}

// Used when the kernel's buffer size could not be read, for the client's send size as well as the
// tpserver's receive size.
constexpr int kDefaultMessageSize = 4096;
constexpr int kDefaultUdpWidth = 32;
// One day, 86400 seconds. It bounds the lengths of timed UDP_STREAM and transaction requests
// before kServerTimerPad is added to them.
constexpr int kMaxTestSeconds = 24 * 3600;

// Lets a unique_ptr to one element own the whole circle, since free_buffer_ring reaches the other
// elements from it. Plain ring_elt pointers that walk the ring own nothing and are valid only
// while the Ring lives.
struct RingDeleter {
    void operator()(ring_elt* ring) const { free_buffer_ring(ring); }
};
using Ring = std::unique_ptr<ring_elt, RingDeleter>;

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    // The default of -1 means that nothing is held; reset and the destructor skip such a value.
    // Wrapping a failed accept's -1 is therefore fine, and callers test get() < 0 afterwards.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // Copying is forbidden because two owners would close the same number twice, and the second
    // close could hit an unrelated descriptor that had been given that number in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it.
    int release() {
        // The member is set to -1 before returning, so that the destructor no longer closes what
        // the caller now owns.
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one. Called without an argument it closes
    // early, which the test routines use where the close has to happen before the results are
    // exchanged.
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Points into the one global request record. The client fills it before send_request, and the
// tpserver reads its parameters from it.
int32_t* request_words() { return tpmeter_request.test_specific_data; }
// Points into the one global response record, which the answer and the results share. What is
// needed from an answer must be copied out before the next recv_response, and a pointer taken once
// stays usable for both records.
int32_t* response_words() { return tpmeter_response.test_specific_data; }

// Flushes at once, so that trace lines appear in step with the test even when the output is
// redirected, and are not lost if the process ends.
void say(const char* text) {
    fputs(text, where);
    fflush(where);
}

// Reports an error number that the tpserver put in serv_errno and ends the client. errno is set to
// that number because perror takes its text from there; the empty prefix makes perror print the
// text alone, on stderr.
[[noreturn]] void remote_error(int error) {
    errno = error;
    fprintf(where, "tpmeter: remote error %d", error);
    fflush(where);
    perror("");
    tp_exit(1);
}

int tcp_level() {
    const struct protoent* entry = getprotobyname("tcp");
    return entry != nullptr ? entry->p_proto : IPPROTO_TCP;  // minimal systems have no protocol database
}

// Asks the kernel what it really gave the socket, which can differ from the request; Linux, for
// one, doubles the requested size. A failed query leaves -1, which later size choices treat as
// unknown.
void read_back_sizes(int fd) {
    socklen_t length = sizeof lss_granted;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &lss_granted, &length) == -1) {
        fprintf(where, "tpmeter: create_data_socket: getsockopt SO_SNDBUF: errno %d\n", errno);
        fflush(where);
        lss_granted = -1;
    }
    // getsockopt writes the length it used back into this variable, so it is set again before the
    // second call.
    length = sizeof lsr_granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &lsr_granted, &length) == -1) lsr_granted = -1;
}

void set_buffer_size(int fd, int option, int size, const char* name) {
    // Zero or a negative size means no request was made, and the system's default stays in force.
    if (size <= 0) return;
    // A refused size ends the process, since a run with other buffers than the ones asked for
    // would be reported under the wrong conditions.
    if (setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) == -1) {
        fprintf(where, "tpmeter: create_data_socket: %s option: errno %d\n", name, errno);
        fflush(where);
        tp_exit(1);
    }
    if (debug > 1) {
        fprintf(where, "tpmeter: create_data_socket: %s of %d requested.\n", name, size);
        fflush(where);
    }
}

// A data socket whose peer stops reading or sending for this long ends the
// test with an error instead of holding the process for ever.
void bound_data_waits(int fd) {
    // A send or receive that exceeds this time fails with EAGAIN, which the data loops do not
    // treat as a timer end but as an error. On Linux the send timeout also limits how long connect
    // may take.
    struct timeval wait = {static_cast<time_t>(tp_response_timeout), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// The tpserver's address for the data connection; its port comes from each answer.
struct sockaddr_in resolve_data_address(const char* remote_host) {
    // The port stays 0 here because it is not known until the tpserver answers;
    // connect_data_socket or run_connect_client fills it in later.
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // A numeric address is taken directly, without a name lookup. inet_aton returns nonzero on
    // success, unlike many socket calls.
    if (inet_aton(remote_host, &address.sin_addr) != 0) return address;
    const struct hostent* entry = gethostbyname(remote_host);
    // Requires an IPv4 entry of exactly the size of sin_addr with at least one address, because
    // the memcpy below copies that many bytes from the first entry.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != static_cast<int>(sizeof address.sin_addr) ||
        entry->h_addr_list[0] == nullptr) {
        fprintf(where, "establish_control: could not resolve the destination %s\n", remote_host);
        fflush(where);
        tp_exit(1);
    }
    memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    return address;
}

void print_banner(const char* title, const char* remote_host, bool nodelay_remark) {
    if (print_headers == 0) return;
    fprintf(where, "%s", title);
    fprintf(where, " to %s", remote_host);
    // interval is the full width of the confidence interval as a fraction, so half of it in
    // percent is interval * 50, written as a division by 0.02. An interval of 0.05 prints as
    // +/-2.5%.
    if (iteration_max > 1) fprintf(where, " : +/-%3.1f%% @ %2d%% conf.", interval / 0.02, confidence_level);
    // Either side's setting brings the remark. The UDP tests pass false for nodelay_remark, as the
    // option belongs to TCP.
    if (nodelay_remark && (loc_nodelay != 0 || rem_nodelay != 0)) fprintf(where, " : nodelay");
    if (loc_sndavoid != 0 || loc_rcvavoid != 0 || rem_sndavoid != 0 || rem_rcvavoid != 0)
        fprintf(where, " : copy avoidance");
    fprintf(where, "\n");
}

// Takes the granted send buffer as the message size, cut to limit. With 16384 granted and a larger
// limit the result is 16384; with -1 granted it is 4096. It must run after create_data_socket,
// which sets lss_granted.
int default_message_size(int limit) {
    int size = lss_granted > 0 ? lss_granted : kDefaultMessageSize;
    return size < limit ? size : limit;
}

// A power of two has one bit set, so subtracting 1 clears it and sets the bits below: 8 & 7 is 0,
// but 12 & 11 is 8. Zero and negative values are excluded first, since 0 would pass the bit test.
bool is_power_of_two(int value) { return value > 0 && (value & (value - 1)) == 0; }

// Checks whether allocate_buffer_ring can build such a ring. The tpserver calls it on request
// values first so that it can answer EINVAL, because allocate_buffer_ring itself ends the process
// on a bad shape.
bool ring_shape_valid(int width, int buffer_size, int alignment, int offset) {
    if (width < 1 || width > kMaxRingWidth) return false;
    if (buffer_size < 1 || buffer_size > kMaxMessageSize) return false;
    if (!is_power_of_two(alignment) || alignment > kMaxAlignment) return false;
    if (offset < 0 || offset > kMaxOffset) return false;
    // The same block size that allocate_buffer_ring requests: the data, room to round up to the
    // alignment, and the offset. The separate limits were checked before, and long long keeps the
    // sum and the product below from overflowing int.
    const long long block = static_cast<long long>(buffer_size) + alignment + offset;
    return block * width <= kMaxRingBytes;
}

// Fills the buffer from the file, starting over at the file's end. For a 10-byte file and a
// 25-byte buffer it reads 10, gets 0 and rewinds, reads 10, rewinds again and reads 5. The next
// buffer of the ring then continues at byte 5, as the caller keeps the file open.
void fill_buffer(FILE* file, char* buffer, int size) {
    int have = 0;
    bool rewound = false;
    while (have < size) {
        size_t got = fread(buffer + have, 1, static_cast<size_t>(size - have), file);
        if (got > 0) {
            have += static_cast<int>(got);
            // Progress clears the mark, so a short file may be rewound as often as needed. Two
            // empty reads with a rewind between them are what ends the loop with an error.
            rewound = false;
            continue;
        }
        // A file that yields nothing even from its start cannot fill anything.
        if (rewound || ferror(file)) {
            fprintf(where, "tpmeter: the fill file %s holds no data\n", fill_file);
            fflush(where);
            tp_exit(1);
        }
        // rewind also clears the end-of-file state, without which further reads would keep
        // returning nothing.
        rewind(file);
        rewound = true;
    }
}

// The ring is circular, so a finished ring has no null link and the send loops need no end check.
ring_elt* next_element(ring_elt* element) { return element->next; }

// A zeroed block that starts on a page boundary, or null (errno set); release
// with free. Some processors copy between user memory and the kernel's
// page-aligned socket memory several times slower when the two are not
// equally aligned, so a block at malloc's usual 16 bytes past a page made a
// run measure its buffer placement instead of the path. Zeroed, so that no
// leftover memory of this process goes on the wire.
char* allocate_block(size_t size) {
    // sysconf returns -1 when it cannot tell the page size; 4096 is used then. posix_memalign
    // needs a power of two that is a multiple of the pointer size, which a page size meets.
    const long page = sysconf(_SC_PAGESIZE);
    void* block = nullptr;
    const int failed = posix_memalign(&block, page > 0 ? static_cast<size_t>(page) : 4096u, size);
    // posix_memalign returns its error instead of setting errno. Copying it over lets
    // allocate_buffer_ring report the failure with perror.
    if (failed != 0) {
        errno = failed;
        return nullptr;
    }
    memset(block, 0, size);
    return static_cast<char*>(block);
}

// One data send of a stream test; EINTR is left to the caller, as the end of
// a timed phase.
ssize_t send_message(int fd, const ring_elt* element, int size) {
    // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default kill the process before it could report anything.
    return tp_send_hook(fd, element->buffer_ptr, static_cast<size_t>(size), MSG_NOSIGNAL);
}

// CPU figures of one run; -1 marks a figure that was not measured.
struct CpuFigures {
    float local_util = -1.0f;
    float remote_util = -1.0f;
    float local_demand = -1.0f;
    float remote_demand = -1.0f;
};

// Builds the figures for one run after its results arrived. A side whose measurement is off keeps
// -1, which the reports print as it stands. Callers choose the byte counts: UDP passes received
// bytes for both sides, and the transaction tests pass 1024 for each transaction.
CpuFigures cpu_figures(double local_bytes, double remote_bytes, float remote_util, int remote_cpus) {
    CpuFigures figures;
    if (local_cpu_usage == 0 && remote_cpu_usage == 0) return figures;
    if (local_cpu_usage != 0) {
        // This call must come before calc_service_demand, which receives 0.0 as the utilisation
        // and takes that to mean the local figure computed last.
        figures.local_util = calc_cpu_util(0.0);
        figures.local_demand = calc_service_demand(local_bytes, 0.0, 0.0, 0);
    }
    if (remote_cpu_usage != 0) {
        // The tpserver's figure is taken into the same range as ours. A 0
        // must not reach calc_service_demand, which would take it for "the
        // last local figure".
        figures.remote_util = cpu_util_in_range(remote_util);
        // A remote utilisation of 0 gives a demand of 0 directly. Passing it on would charge the
        // tpserver with the client's own utilisation.
        figures.remote_demand = figures.remote_util > 0.0f
                                    ? calc_service_demand(remote_bytes, 0.0, figures.remote_util, remote_cpus)
                                    : 0.0f;
    }
    return figures;
}

// After a TCP or transaction answer, remote_cpu_usage holds what the tpserver said it measures, so
// the report layout follows the answer and not just the client's request.
bool measuring_cpu() { return local_cpu_usage != 0 || remote_cpu_usage != 0; }

// ---------------------------------------------------------------------------
// TCP_STREAM client

struct TcpRun {
    // Filled from the tpserver's received count, not from the local sends, so throughput and the
    // per-call averages are based on data that arrived.
    double bytes_sent = 0.0;
    unsigned send_calls = 0;
    unsigned recv_calls = 0;
    int remote_cpu_method = 0;
    // Stays -1 when the segment size was not asked for (verbosity below 2) or could not be read.
    int segment_size = -1;
    float elapsed_time = 0.0f;
};

// Fills in sizes the user left at 0. It depends on lss_granted, so a socket must exist already.
// The choices go into globals, so later iterations keep the values of the first one.
void choose_tcp_sizes() {
    if (send_size == 0) send_size = default_message_size(kMaxMessageSize);
    if (send_width == 0 && send_size > 0) {
        // One buffer more than fits into the granted send buffer, and at least 2. With 65536
        // granted and 16384-byte messages the width is 5; with nothing granted it is 0 + 1, raised
        // to 2.
        send_width = (lss_granted > 0 ? lss_granted : 0) / send_size + 1;
        if (send_width == 1) send_width = 2;
    }
}

// Sends the test parameters and waits for the answer, which stays in the response record for
// take_tcp_answer. When this returns without an error the tpserver is already listening, so the
// client may connect.
void request_tcp_stream() {
    int32_t* words = request_words();
    tpmeter_request.request_type = TCP_STREAM_REQUEST;
    words[tcp_req::send_buf_size] = rss_size;
    words[tcp_req::recv_buf_size] = rsr_size;
    words[tcp_req::receive_size] = recv_size;
    words[tcp_req::recv_alignment] = remote_recv_align;
    words[tcp_req::recv_offset] = remote_recv_offset;
    words[tcp_req::no_delay] = rem_nodelay;
    words[tcp_req::measure_cpu] = remote_cpu_usage;
    tp_put_float(words, tcp_req::cpu_rate, remote_cpu_rate);
    // Seconds and bytes are both sent as plain positive numbers, so the tpserver cannot tell them
    // apart. It does not need to: its TCP_STREAM receiver runs until the end of the stream and
    // just echoes this word.
    words[tcp_req::test_length] = test_time != 0 ? test_time : test_bytes;
    words[tcp_req::so_rcvavoid] = rem_rcvavoid;
    words[tcp_req::so_sndavoid] = rem_sndavoid;
    words[tcp_req::dirty_count] = 0;
    words[tcp_req::clean_count] = 0;
    if (debug > 1) say("tpmeter: send_tcp_stream: requesting TCP stream test\n");
    send_request();
    recv_response();
    // On an error the tpserver leaves the other words zeroed, so they must not be read as an
    // answer.
    if (tpmeter_response.serv_errno != 0) remote_error(tpmeter_response.serv_errno);
    if (debug > 0) say("remote listen done.\n");
}

// Takes over the tpserver's answer; returns the data port.
uint16_t take_tcp_answer() {
    // The tpserver's values replace the client's wishes, so later reports describe what was in
    // effect. The CPU rate is sent back with the next iteration's request, where the tpserver
    // hands it to its calibration.
    const int32_t* words = response_words();
    rsr_granted = words[tcp_ans::recv_buf_size];
    rss_granted = words[tcp_ans::send_buf_size];
    rem_nodelay = words[tcp_ans::no_delay];
    remote_cpu_usage = words[tcp_ans::measure_cpu];
    remote_cpu_rate = tp_get_float(words, tcp_ans::cpu_rate);
    rem_rcvavoid = words[tcp_ans::so_rcvavoid];
    rem_sndavoid = words[tcp_ans::so_sndavoid];
    // The port travels in a signed 32-bit word; the mask keeps the 16 bits that make up a port
    // number.
    return static_cast<uint16_t>(words[tcp_ans::data_port_number] & 0xFFFF);
}

// The address is taken by value, so writing the port does not touch the caller's copy and each
// iteration can use a new port. For a UDP socket connect exchanges nothing; it fixes the
// destination for plain send and drops datagrams from other sources.
void connect_data_socket(int fd, struct sockaddr_in address, uint16_t port, const char* failure, bool show_port) {
    address.sin_port = htons(port);
    int connected;
    do {
        connected = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    } while (connected == -1 && errno == EINTR);
    if (connected == -1) {
        perror(failure);
        if (show_port) {
            printf(" port: %d\n", port);
            fflush(stdout);
        }
        tp_exit(1);
    }
}

// Sends until the timer fires or the byte budget is spent; returns where the
// ring stopped.
ring_elt* tcp_send_loop(int fd, ring_elt* element, TcpRun& run) {
    // Stays 0 in a timed run. A counted run sets times_up to 1 instead, so that one loop condition
    // serves both modes.
    long long budget = 0;
    if (test_time != 0) {
        // Cleared before the timer starts; the other way round, an alarm firing in between would
        // be wiped out and the loop would not end.
        times_up = 0;
        start_timer(test_time);
    } else {
        budget = test_bytes;
        times_up = 1;
    }
    cpu_start(local_cpu_usage);
    // For a byte budget of 10000 and 4096-byte messages the budget goes 5904, 1808, -2288: three
    // full messages, 12288 bytes. The budget is thus a lower bound that is rounded up to whole
    // messages.
    while (times_up == 0 || budget > 0) {
        ssize_t sent = send_message(fd, element, send_size);
        if (sent == send_size) {
            ++run.send_calls;
            element = next_element(element);
            // A timed run must keep its budget at 0. Were it lowered there too, nothing would
            // change while the timer runs, but the two modes would no longer be told apart by this
            // variable.
            if (budget != 0) budget -= send_size;
            continue;
        }
        if (sent >= 0 || errno == EINTR) break;  // a short send, or the timer
        perror("tpmeter: data send error");
        printf("len was %d\n", static_cast<int>(sent));
        tp_exit(1);
    }
    stop_timer();  // a loop ended early must not leave the alarm for later waits
    return element;
}

// Ends the data connection and waits for the tpserver to drain and close.
void finish_tcp_stream(int fd, ring_elt* element, TcpRun& run) {
    // The segment size is read while the connection is still fully open, before the shutdown below
    // starts to end it.
    if (verbosity > 1) {
        run.segment_size = -1;
        get_tcp_info(fd, &run.segment_size);
    }
    // Closes the sending direction only. The tpserver gets the queued data and then the end of the
    // stream, and the client can still wait for the tpserver's own close.
    if (shutdown(fd, SHUT_WR) == -1) {
        perror("tpmeter: cannot shutdown tcp stream socket");
        tp_exit(1);
    }
    ssize_t ignored;
    do {
        // Blocks until the tpserver has read everything and shut down its side, when recv returns
        // 0. The result is not used; the current ring buffer just serves as a place for the call
        // to write to.
        ignored = recv(fd, element->buffer_ptr, static_cast<size_t>(send_size), 0);
    } while (ignored == -1 && errno == EINTR);
    // Stopping the clock after the wait makes the elapsed time include delivery. Stopped right
    // after the last send, it would leave out data still sitting in the socket buffers.
    cpu_stop(local_cpu_usage, &run.elapsed_time);
}

// Waits for the second record of the test, which overwrites the answer in the response record.
// Throughput is taken from the bytes the tpserver counted, and both sides' service demand is
// charged to the same bytes.
CpuFigures take_tcp_results(TcpRun& run) {
    recv_response();
    if (tpmeter_response.serv_errno != 0) remote_error(tpmeter_response.serv_errno);
    if (debug > 0) say("remote results obtained\n");
    const int32_t* words = response_words();
    run.bytes_sent = tp_get_double(words, tcp_res::bytes_received);
    run.recv_calls = static_cast<unsigned>(words[tcp_res::recv_calls]);
    run.remote_cpu_method = words[tcp_res::cpu_method];
    thruput = calc_thruput(run.bytes_sent);
    return cpu_figures(run.bytes_sent, run.bytes_sent, tp_get_float(words, tcp_res::cpu_util),
                       words[tcp_res::num_cpus]);
}

// Verbosity 0 prints one bare number, the service demand if CPU use is measured and the throughput
// otherwise. Levels 1 and 2 print the table, and levels above 1 add alignment, per-call averages
// and the segment size.
void report_tcp_stream(const TcpRun& run, const CpuFigures& cpu) {
    const char local_letter = format_cpu_method(cpu_method);
    const char remote_letter = format_cpu_method(run.remote_cpu_method);
    if (verbosity == 0) {
        if (measuring_cpu()) {
            // When both sides are measured, the local demand is the one printed.
            if (local_cpu_usage != 0) fprintf(where, "%6.3f %c\n", cpu.local_demand, local_letter);
            else fprintf(where, "%6.3f %c\n", cpu.remote_demand, remote_letter);
        } else {
            fprintf(where, "%7.2f\n", thruput);
        }
    } else if (verbosity == 1 || verbosity == 2) {
        if (measuring_cpu()) {
            if (print_headers != 0)
                fprintf(where,
                        "Recv   Send    Send                          Utilization       Service Demand\n"
                        "Socket Socket  Message  Elapsed              Send     Recv     Send    Recv\n"
                        "Size   Size    Size     Time     Throughput  local    remote   local   remote\n"
                        "bytes  bytes   bytes    secs.    %-8.8s/s  %% %c      %% %c      us/KB   us/KB\n\n",
                        format_units(), local_letter, remote_letter);
            fprintf(where, "%6d %6d %6d    %-6.2f     %7.2f   %-6.2f   %-6.2f   %-6.3f  %-6.3f\n", rsr_granted,
                    lss_granted, send_size, run.elapsed_time, thruput, cpu.local_util, cpu.remote_util,
                    cpu.local_demand, cpu.remote_demand);
        } else {
            if (print_headers != 0)
                fprintf(where,
                        "Recv   Send    Send                          \n"
                        "Socket Socket  Message  Elapsed              \n"
                        "Size   Size    Size     Time     Throughput  \n"
                        "bytes  bytes   bytes    secs.    %s/sec  \n\n",
                        format_units());
            fprintf(where, "%6d %6d %6d    %-6.2f   %7.2f   \n", rsr_granted, lss_granted, send_size, run.elapsed_time,
                    thruput);
        }
    }
    if (verbosity > 1) {
        // Both averages divide the received bytes, so 1048576 bytes in 64 sends and 128 receives
        // give 16384 and 8192. The checks avoid dividing by zero when a run ended before any call
        // completed.
        const double per_send = run.send_calls > 0 ? run.bytes_sent / run.send_calls : 0.0;
        const double per_recv = run.recv_calls > 0 ? run.bytes_sent / run.recv_calls : 0.0;
        fprintf(where,
                "\nAlignment      Offset         %-8.8s %-8.8s    Sends   %-8.8s Recvs\n"
                "Local  Remote  Local  Remote  Xfered   Per                 Per\n"
                "Send   Recv    Send   Recv             Send (avg)          Recv (avg)\n"
                "%5d   %5d  %5d   %5d %6.4g  %6.2f    %6d   %6.2f %6d\n",
                "Bytes", "Bytes", "Bytes", local_send_align, remote_recv_align, local_send_offset, remote_recv_offset,
                run.bytes_sent, per_send, static_cast<int>(run.send_calls), per_recv, static_cast<int>(run.recv_calls));
        fprintf(where, "\nMaximum\nSegment\nSize (bytes)\n%6d\n", run.segment_size);
    }
    fflush(where);
}

// ---------------------------------------------------------------------------
// UDP_STREAM client

struct UdpRun {
    // Counts full-size sends that the local socket accepted; the difference to messages_recvd is
    // what was lost on the way.
    uint32_t messages_sent = 0;
    // Sends refused with ENOBUFS. They are not part of messages_sent.
    uint32_t failed_sends = 0;
    uint32_t messages_recvd = 0;
    float elapsed_time = 0.0f;
    double local_thruput = 0.0;
    double remote_thruput = 0.0;
    int remote_cpu_method = 0;
};

// Sends the parameters and waits for the answer, but leaves the error check to check_udp_remote.
// send_size must already be chosen, because the tpserver refuses a size of 0 and sizes its receive
// buffers from this word.
void request_udp_stream() {
    int32_t* words = request_words();
    tpmeter_request.request_type = UDP_STREAM_REQUEST;
    words[udp_req::recv_buf_size] = rsr_size;
    words[udp_req::message_size] = send_size;
    words[udp_req::recv_alignment] = remote_recv_align;
    words[udp_req::recv_offset] = remote_recv_offset;
    words[udp_req::checksum_off] = 0;
    words[udp_req::measure_cpu] = remote_cpu_usage;
    tp_put_float(words, udp_req::cpu_rate, remote_cpu_rate);
    // Time is the sole limit here: a datagram receiver sees no end of stream, so the tpserver
    // needs a length to arm its own timer.
    words[udp_req::test_length] = test_time;
    words[udp_req::so_rcvavoid] = rem_rcvavoid;
    words[udp_req::so_sndavoid] = rem_sndavoid;
    send_request();
    recv_response();
}

// Used for both the answer and the results. It has to run before the words are read, since a
// refusal carries zeros in them.
void check_udp_remote() {
    if (tpmeter_response.serv_errno == 0) return;
    errno = tpmeter_response.serv_errno;
    perror("send_udp_stream: error on remote");
    tp_exit(1);
}

// Copies the sizes and the CPU rate but, unlike take_tcp_answer, leaves the client's own
// remote_cpu_usage and avoidance settings as they are.
uint16_t take_udp_answer() {
    const int32_t* words = response_words();
    rsr_granted = words[udp_ans::recv_buf_size];
    rss_granted = words[udp_ans::send_buf_size];
    remote_cpu_rate = tp_get_float(words, udp_ans::cpu_rate);
    return static_cast<uint16_t>(words[udp_ans::data_port_number] & 0xFFFF);
}

// Sends as fast as the socket accepts datagrams until the timer fires. Nothing tells the tpserver
// that sending has ended; its receiver stops by a timer of its own. The returned element is where
// the next iteration continues in the ring.
ring_elt* udp_send_loop(int fd, ring_elt* element, UdpRun& run) {
    times_up = 0;
    start_timer(test_time);
    cpu_start(local_cpu_usage);
    while (times_up == 0) {
        ssize_t sent = send_message(fd, element, send_size);
        if (sent == send_size) {
            ++run.messages_sent;
            element = next_element(element);
            continue;
        }
        // ENOBUFS means the system had no room for the datagram at that moment. The attempt is
        // counted and the loop tries again without a pause, so it ends with the timer.
        if (sent == -1 && errno == ENOBUFS) {
            ++run.failed_sends;  // the same buffer is offered again
            continue;
        }
        // Neither a short send nor an interruption is an error here: the message is left uncounted
        // and the phase ends.
        if (sent >= 0 || errno == EINTR) break;
        perror("udp_send: data send error");
        tp_exit(1);
    }
    stop_timer();
    // There is no drain step as in the TCP test, so the elapsed time covers the sending phase
    // alone.
    cpu_stop(local_cpu_usage, &run.elapsed_time);
    return element;
}

// The wait here lasts until the tpserver's padded timer has run out or its receiver stopped
// earlier. Bytes are rebuilt as messages times send_size on both sides: 3000000 messages of 1472
// bytes are 4416000000 bytes, more than 32 bits hold.
CpuFigures take_udp_results(UdpRun& run) {
    recv_response();
    check_udp_remote();
    if (debug > 0) say("send_udp_stream: remote results obtained\n");
    const int32_t* words = response_words();
    // Byte counts in floating point: a fast run passes 4 GiB.
    const double bytes_sent = static_cast<double>(run.messages_sent) * send_size;
    // The count was sent as a signed word; the cast gives back the unsigned value for counts above
    // INT32_MAX.
    run.messages_recvd = static_cast<uint32_t>(words[udp_res::messages_recvd]);
    const double bytes_recvd = static_cast<double>(run.messages_recvd) * send_size;
    run.local_thruput = calc_thruput(bytes_sent);
    run.remote_thruput = calc_thruput(bytes_recvd);
    run.remote_cpu_method = words[udp_res::cpu_method];
    // Both demands are charged to received bytes, so datagrams that were lost raise the sender's
    // cost per delivered KB.
    return cpu_figures(bytes_recvd, bytes_recvd, tp_get_float(words, udp_res::cpu_util), words[udp_res::num_cpus]);
}

// The table has two rows, the sender's and below it the receiver's. Both rows show the client's
// elapsed time, and the receiver's row leaves message size and errors blank.
void report_udp_stream(const UdpRun& run, const CpuFigures& cpu) {
    const char local_letter = format_cpu_method(cpu_method);
    const char remote_letter = format_cpu_method(run.remote_cpu_method);
    if (verbosity == 0) {
        if (measuring_cpu())
            fprintf(where, "%6.2f %c\n", local_cpu_usage != 0 ? cpu.local_demand : cpu.remote_demand, local_letter);
        else
            fprintf(where, "%7.2f\n", run.local_thruput);
    } else if (verbosity == 1 || verbosity == 2) {
        if (measuring_cpu()) {
            if (print_headers != 0)
                fprintf(where,
                        "Socket  Message  Elapsed      Messages                   CPU      Service\n"
                        "Size    Size     Time         Okay Errors   Throughput   Util     Demand\n"
                        "bytes   bytes    secs            #      #   %s/sec %% %c%c     us/KB\n\n",
                        format_units(), local_letter, remote_letter);
            fprintf(where,
                    "%6d  %6d   %-7.2f   %7d %6d    %7.1f     %-6.2f   %-6.3f\n"
                    "%6d           %-7.2f   %7d           %7.1f     %-6.2f   %-6.3f\n\n",
                    lss_granted, send_size, run.elapsed_time, static_cast<int>(run.messages_sent),
                    static_cast<int>(run.failed_sends), run.local_thruput, cpu.local_util, cpu.local_demand,
                    rsr_granted, run.elapsed_time, static_cast<int>(run.messages_recvd), run.remote_thruput,
                    cpu.remote_util, cpu.remote_demand);
        } else {
            if (print_headers != 0)
                fprintf(where,
                        "Socket  Message  Elapsed      Messages                \n"
                        "Size    Size     Time         Okay Errors   Throughput\n"
                        "bytes   bytes    secs            #      #   %s/sec\n\n",
                        format_units());
            fprintf(where,
                    "%6d  %6d   %-7.2f   %7d %6d    %7.2f\n"
                    "%6d           %-7.2f   %7d           %7.2f\n\n",
                    lss_granted, send_size, run.elapsed_time, static_cast<int>(run.messages_sent),
                    static_cast<int>(run.failed_sends), run.local_thruput, rsr_granted, run.elapsed_time,
                    static_cast<int>(run.messages_recvd), run.remote_thruput);
        }
    }
    fflush(where);
}

// ---------------------------------------------------------------------------
// Tpserver side

// Answers the current request with an error number and nothing else.
void refuse_request(int response_type, int error) {
    // Cleared first, so that no words of an earlier answer go out together with the error.
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = response_type;
    tpmeter_response.serv_errno = error;
    send_response();
}

// For failures the tpserver does not go on from. The client is waiting for an answer or for
// results, and either way it finds the number in serv_errno; then this process ends.
[[noreturn]] void fail_after_answer(int response_type, int error) {
    refuse_request(response_type, error);
    tp_exit(1);
}

// The data listener or receiver sits on the address the control connection
// came in on; only the control peer's address may use it.
bool control_addresses(struct sockaddr_in& local, struct sockaddr_in& peer) {
    // getsockname overwrites the length, so it is set again before getpeername. A false return
    // caused by the address family does not set errno, and for that case callers fall back to
    // EINVAL.
    socklen_t length = sizeof local;
    if (getsockname(server_sock, reinterpret_cast<struct sockaddr*>(&local), &length) == -1 ||
        local.sin_family != AF_INET)
        return false;
    length = sizeof peer;
    if (getpeername(server_sock, reinterpret_cast<struct sockaddr*>(&peer), &length) == -1) return false;
    // Port 0 makes bind choose a free port, where the control connection's own port would be in
    // use already.
    local.sin_port = 0;
    return true;
}

// Binds `fd` beside the control connection; returns the port or -1.
int bind_beside_control(int fd, struct sockaddr_in& peer) {
    // Returns the port the kernel picked, read back with a second getsockname after bind. It also
    // fills peer, whose address the callers compare with the source of incoming connections and
    // datagrams.
    struct sockaddr_in local;
    if (!control_addresses(local, peer)) return -1;
    socklen_t length = sizeof local;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), length) == -1 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) == -1)
        return -1;
    return ntohs(local.sin_port);
}

// How long one wait for the client lasts before the waiter looks again (at
// the test timer, at its deadline): a plain blocking wait would miss an
// alarm that fires just before it starts and then wait for data that never
// comes.
constexpr int kClientWaitSliceMs = 100;

// A client whose control connection has closed (it ended, or was killed
// mid-test) will neither send nor read again: its run ends here.
[[noreturn]] void end_with_client_gone() {
    say("tpserver: the client closed its control connection during the test; the test was ended.\n");
    tp_exit(1);
}

// Waits up to kClientWaitSliceMs for `fd` to become readable, watching the
// control connection meanwhile, so that no receiver outlives its client.
// poll's result for fd: 1 readable, 0 nothing yet, -1 with errno (EINTR: a
// signal, the test timer's among them).
int wait_for_client(int fd) {
    // POLLRDHUP reports that the client closed its end of the control connection; hang-ups and
    // errors are reported by poll without being asked for. The entry is left out of the call if
    // there is no control socket.
    struct pollfd waits[2] = {{fd, POLLIN, 0}, {server_sock, POLLRDHUP, 0}};
    const int ready = poll(waits, server_sock >= 0 ? 2 : 1, kClientWaitSliceMs);
    // The control connection is looked at before the result is returned, so a client that has gone
    // ends the run even if data is still waiting on fd.
    if (ready > 0 && server_sock >= 0 && waits[1].revents != 0) end_with_client_gone();
    return ready;
}

using ClientClock = std::chrono::steady_clock;

// When a receiver stops waiting for its client's next data or connection:
// after tp_response_timeout, as a blocking receive on a socket of
// bound_data_waits would.
ClientClock::time_point client_deadline() { return ClientClock::now() + std::chrono::seconds(tp_response_timeout); }

// No deadline: a UDP_STREAM run, which only its timer ends.
constexpr ClientClock::time_point kNoClientDeadline = ClientClock::time_point::max();

// Waits in wait_for_client's slices until `fd` is readable: 1 when it is;
// -1 with errno EINTR once the timer of a timed run has fired, ETIMEDOUT at
// the deadline, or poll's error. A signal that is not the timer's, or one in
// a counted run, does not end the wait.
int wait_for_client_data(int fd, bool timed, ClientClock::time_point deadline) {
    for (;;) {
        // Tested before each wait and again after an interrupted one. An alarm that fires between
        // this test and the poll is noticed when the 100 ms slice runs out.
        if (timed && times_up != 0) {
            errno = EINTR;
            return -1;
        }
        if (ClientClock::now() >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        const int ready = wait_for_client(fd);
        if (ready > 0) return 1;
        // An interrupted poll goes round again, and the test at the top decides whether it was the
        // timer. A result of 0 means that a slice passed with nothing to read.
        if (ready == -1 && errno != EINTR) return -1;
    }
}

// Accepts the next connection from the control peer's address, waiting at
// most tp_response_timeout for it. Returns -1 on failure, with errno EINTR
// when the timer of a timed run ended the wait.
int accept_from(int listener, const struct sockaddr_in& peer, bool timed) {
    // The deadline is set once for the whole call, so connections from other addresses cannot
    // stretch the wait.
    const ClientClock::time_point deadline = client_deadline();
    for (;;) {
        if (wait_for_client_data(listener, timed, deadline) == -1) return -1;
        struct sockaddr_in from;
        socklen_t length = sizeof from;
        int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd == -1 && errno == EINTR) continue;
        if (fd == -1) return -1;
        // The address alone is compared, not the port: the data connection comes from another port
        // than the control connection, and in the connect tests from a new one for each
        // transaction.
        if (from.sin_family == AF_INET && from.sin_addr.s_addr == peer.sin_addr.s_addr) return fd;
        close(fd);  // not the client of this control connection
    }
}

// One receive of the client's data: recvfrom's result. It waits as
// wait_for_client_data does, so a client that went away ends the process
// and one that stays silent is given up at the deadline.
ssize_t receive_from_client(int fd, char* buffer, size_t size, int flags, struct sockaddr_in* from, socklen_t* length,
                            bool timed, ClientClock::time_point deadline) {
    for (;;) {
        if (wait_for_client_data(fd, timed, deadline) == -1) return -1;
        // recvfrom writes the real address length here, so it is set again for each attempt.
        // Stream callers pass null for both from and length.
        if (length != nullptr) *length = sizeof *from;
        const ssize_t got =
            recvfrom(fd, buffer, size, flags | MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(from), length);
        // Readiness reported by poll does not guarantee data; Linux may drop a datagram with a bad
        // checksum afterwards. MSG_DONTWAIT turns that case into EAGAIN, and the loop waits again
        // instead of blocking past the timer.
        if (got != -1 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
    }
}

// Tries for a datagram this many times without waiting before it blocks.
constexpr int kReceivePolls = 64;

// One datagram of a UDP_STREAM run; recvfrom's result. In a fast run the
// datagrams come a few microseconds apart: a receiver that goes to sleep
// after each one makes the sender wake it for every datagram, which costs
// the sender more than the datagram itself and measures wake-ups instead of
// the path. So, unless CPU use is measured (where the looking would count as
// load), the receiver looks again a few times before it blocks.
ssize_t receive_datagram(int fd, char* buffer, int size, struct sockaddr_in& from, socklen_t& length, bool poll_first) {
    // At most 64 tries, and none once the timer has fired. A datagram or a real error returns at
    // once; an empty socket uses up the tries and falls through to the waiting receive.
    for (int i = 0; poll_first && i < kReceivePolls && times_up == 0; ++i) {
        length = sizeof from;
        // With MSG_TRUNC the call returns the datagram's full length even when it is larger than
        // the buffer, so the caller can recognise a datagram of the wrong size.
        ssize_t got = recvfrom(fd, buffer, static_cast<size_t>(size), MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr*>(&from), &length);
        if (got != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    }
    return receive_from_client(fd, buffer, static_cast<size_t>(size), MSG_TRUNC, &from, &length, true,
                               kNoClientDeadline);
}

// The alignment must be a power of two because the buffer code rounds addresses up with a bit
// mask. An offset may be 0 but not negative, since it is added to the aligned address.
bool alignment_valid(int alignment, int offset) {
    return is_power_of_two(alignment) && alignment <= kMaxAlignment && offset >= 0 && offset <= kMaxOffset;
}

// What a request asks of the tpserver's data socket; it becomes the
// process's setting (take_socket_settings) only once the request passed its
// checks.
struct SocketSettings {
    int send_buf_size;
    int recv_buf_size;
    int no_delay;
    int rcvavoid;
    int sndavoid;
};

// Must run before create_data_socket, which takes its buffer sizes and no-delay setting from these
// globals. The values stay in force in the process until the next accepted request replaces them.
void take_socket_settings(const SocketSettings& settings) {
    lss_size = settings.send_buf_size;
    lsr_size = settings.recv_buf_size;
    loc_nodelay = settings.no_delay;
    loc_rcvavoid = settings.rcvavoid;
    loc_sndavoid = settings.sndavoid;
}

struct TcpReceiveSetup {
    // 0 means the client left the choice to the tpserver; recv_tcp_stream then replaces it with
    // its granted buffer size.
    int receive_size;
    int alignment;
    int offset;
    int measure_cpu;
    float cpu_rate;
    int test_length;
    SocketSettings socket;
};

// Reads a TCP_STREAM request into setup; false when its receive size or
// alignment is out of bounds. Changes no setting.
bool read_tcp_request(const int32_t* words, TcpReceiveSetup& setup) {
    // The fields are copied first and checked afterwards, so after a false return setup holds
    // unchecked values and must not be used.
    setup.receive_size = words[tcp_req::receive_size];
    setup.alignment = words[tcp_req::recv_alignment];
    setup.offset = words[tcp_req::recv_offset];
    setup.measure_cpu = words[tcp_req::measure_cpu];
    setup.cpu_rate = tp_get_float(words, tcp_req::cpu_rate);
    setup.test_length = words[tcp_req::test_length];
    setup.socket = {words[tcp_req::send_buf_size], words[tcp_req::recv_buf_size], words[tcp_req::no_delay],
                    words[tcp_req::so_rcvavoid], words[tcp_req::so_sndavoid]};
    // 0 passes, as the request for a default. The ring as a whole is checked later in
    // recv_tcp_stream, because its width depends on the granted buffer size.
    if (setup.receive_size < 0 || setup.receive_size > kMaxMessageSize) return false;
    return alignment_valid(setup.alignment, setup.offset);
}

struct UdpReceiveSetup {
    int message_size;
    int alignment;
    int offset;
    int measure_cpu;
    float cpu_rate;
    int test_length;
    // Comes from the tpserver's own recv_width, not from the request; without that setting it is
    // 1.
    int width;
    SocketSettings socket;
};

// Reads a UDP_STREAM request into setup; false for a receiver that would
// never stop (no test length) or sizes beyond a datagram or the ring
// limits. Changes no setting.
bool read_udp_request(const int32_t* words, UdpReceiveSetup& setup) {
    setup.message_size = words[udp_req::message_size];
    setup.alignment = words[udp_req::recv_alignment];
    setup.offset = words[udp_req::recv_offset];
    setup.measure_cpu = words[udp_req::measure_cpu];
    setup.cpu_rate = tp_get_float(words, udp_req::cpu_rate);
    setup.test_length = words[udp_req::test_length];
    setup.width = recv_width > 0 ? recv_width : 1;
    // No send buffer for a receiver; its no-delay setting stays as it is.
    setup.socket = {0, words[udp_req::recv_buf_size], loc_nodelay, words[udp_req::so_rcvavoid],
                    words[udp_req::so_sndavoid]};
    // Unlike the TCP request, a size of 0 is refused: a received datagram is compared with this
    // size, so it must be known. The last test covers the ring as a whole, which may be too large
    // even if size and width pass on their own.
    return setup.message_size >= 1 && setup.message_size <= kMaxDatagramSize && setup.test_length >= 1 &&
           setup.test_length <= kMaxTestSeconds && alignment_valid(setup.alignment, setup.offset) &&
           ring_shape_valid(setup.width, setup.message_size, setup.alignment, setup.offset);
}

// The client connects as soon as it has this answer, so the socket must be listening and the ring
// and CPU calibration finished before the call. loc_nodelay and the granted sizes are read from
// the globals that create_data_socket worked with.
void answer_tcp_stream(const TcpReceiveSetup& setup, int port, float cpu_rate) {
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = TCP_STREAM_ANSWER;
    int32_t* words = response_words();
    words[tcp_ans::recv_buf_size] = lsr_granted;
    words[tcp_ans::receive_size] = setup.receive_size;
    words[tcp_ans::no_delay] = loc_nodelay;
    words[tcp_ans::measure_cpu] = setup.measure_cpu != 0 ? 1 : 0;
    words[tcp_ans::test_length] = setup.test_length;
    words[tcp_ans::send_buf_size] = lss_granted;
    words[tcp_ans::data_port_number] = port;
    tp_put_float(words, tcp_ans::cpu_rate, cpu_rate);
    words[tcp_ans::so_rcvavoid] = loc_rcvavoid;
    words[tcp_ans::so_sndavoid] = loc_sndavoid;
    send_response();
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int create_data_socket(int family, int type) {
    // Creates a socket for either side from the process-wide settings. Buffer sizes are set here,
    // before connect or listen, because TCP settles its window scaling when the connection is set
    // up.
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        fprintf(where, "tpmeter: create_data_socket: socket: %d\n", errno);
        fflush(where);
        tp_exit(1);
    }
    if (debug > 0) {
        fprintf(where, "create_data_socket: socket %d obtained...\n", fd);
        fflush(where);
    }
    set_buffer_size(fd, SO_SNDBUF, lss_size, "SO_SNDBUF");
    set_buffer_size(fd, SO_RCVBUF, lsr_size, "SO_RCVBUF");
    read_back_sizes(fd);
    if (debug > 0) {
        fprintf(where, "tpmeter: create_data_socket: socket sizes determined...\n");
        fprintf(where, "                       send: %d recv: %d\n", lss_granted, lsr_granted);
        fflush(where);
    }
    // Cleared for each socket, so the answers built afterwards report copy avoidance as off,
    // whatever the request asked for.
    loc_rcvavoid = 0;
    loc_sndavoid = 0;
    // A failure to set the option is reported but does not end the run, unlike a refused buffer
    // size.
    if (loc_nodelay != 0) {
        const int one = 1;
        if (setsockopt(fd, tcp_level(), TCP_NODELAY, &one, sizeof one) == -1) {
            fprintf(where, "tpmeter: create_data_socket: nodelay: errno %d\n", errno);
        } else if (debug > 1) {
            fprintf(where, "tpmeter: create_data_socket: TCP_NODELAY requested...\n");
        }
        fflush(where);
    }
    return fd;
}

// Builds a circle of buffers, each starting at the requested offset from an aligned address and
// optionally filled from a file. An invalid shape, a missing fill file or a lack of memory ends
// the process. The caller owns the result and releases it with free_buffer_ring.
ring_elt* allocate_buffer_ring(int width, int buffer_size, int alignment, int offset) {
    if (!ring_shape_valid(width, buffer_size, alignment, offset)) {
        fprintf(where,
                "tpmeter: cannot make %d buffers of %d bytes aligned to %d at offset %d "
                "(at most %d buffers of %d bytes, alignment a power of two up to %d, offset up to %d)\n",
                width, buffer_size, alignment, offset, kMaxRingWidth, kMaxMessageSize, kMaxAlignment, kMaxOffset);
        fflush(where);
        tp_exit(1);
    }
    // The file closes when the function returns. It stays open across the loop, so successive
    // buffers get successive parts of the file; fclose is not called while the pointer is null.
    std::unique_ptr<FILE, int (*)(FILE*)> fill(nullptr, fclose);
    if (fill_file[0] != '\0') {
        fill.reset(fopen(fill_file, "re"));
        if (!fill) {
            perror("Could not open requested fill file");
            tp_exit(1);
        }
    }
    // alignment + offset extra bytes cover the worst case of rounding up, so buffer_size bytes fit
    // behind buffer_ptr.
    const size_t block = static_cast<size_t>(buffer_size) + static_cast<size_t>(alignment) + static_cast<size_t>(offset);
    ring_elt* first = nullptr;
    ring_elt* previous = nullptr;
    for (int i = 0; i < width; ++i) {
        auto* element = new ring_elt;
        element->buffer_base = allocate_block(block);
        if (element->buffer_base == nullptr) {
            delete element;
            perror("tpmeter: buffer ring");
            tp_exit(1);
        }
        const uintptr_t base = reinterpret_cast<uintptr_t>(element->buffer_base);
        // Rounds up to the next multiple of the alignment. A block at 0x5000 with alignment 8192
        // gives (0x5000 + 0x1FFF) & ~0x1FFF = 0x6000, which is 4096 bytes in; with offset 8 the
        // data starts at byte 4104. Alignments up to the page size move nothing, as blocks start
        // on a page.
        const uintptr_t aligned = (base + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
        // buffer_ptr is what the tests use for data, while buffer_base keeps the address that free
        // needs.
        element->buffer_ptr = element->buffer_base + (aligned - base) + offset;
        if (fill) fill_buffer(fill.get(), element->buffer_ptr, buffer_size);
        // Each element points back to the one made before it. For a width of 3 the links are 1 to
        // 0 and 2 to 1, and the closing link after the loop joins 0 to 2, so the walk from first
        // is 0, 2, 1, 0.
        element->next = previous;
        previous = element;
        if (first == nullptr) first = element;
    }
    // Closes the circle. With a single buffer first and previous are the same element, which then
    // points to itself.
    first->next = previous;
    return first;
}

void free_buffer_ring(ring_elt* ring) {
    if (ring == nullptr) return;
    // The circle is cut behind the given element first, so the walk ends at null with that element
    // freed last. In a ring of one, ring->next is ring itself, and it is freed exactly once.
    ring_elt* element = ring->next;
    ring->next = nullptr;
    while (element != nullptr) {
        ring_elt* following = element->next;
        free(element->buffer_base);
        delete element;
        element = following;
    }
}

// Reads the connection's maximum segment size. On failure *mss is left untouched, so the caller's
// -1 remains and shows up in the report.
void get_tcp_info(int socket, int* mss) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(socket, tcp_level(), TCP_MAXSEG, &value, &length) == -1) {
        fprintf(where, "tpmeter: get_tcp_info: getsockopt TCP_MAXSEG: errno %d\n", errno);
        fflush(where);
        return;
    }
    *mss = value;
}

// After a stream test this is the value retrieve_confident_values left in thruput, not necessarily
// the last iteration's.
double return_inst_bandwidth() { return thruput; }
double return_local_bandwidth() { return local_bandwidth; }

// ---------------------------------------------------------------------------
// The client tests

void send_tcp_stream(char* remote_host) {
    // Resolving comes first, so an unknown host ends the run before a banner is printed or the
    // tpserver is asked for anything.
    const struct sockaddr_in data_address = resolve_data_address(remote_host);
    print_banner("TCP STREAM TEST", remote_host, true);
    // The ring is made once, in the first iteration, and element carries the position from one
    // iteration to the next. Both are outside the loop for that reason, while the socket is new
    // each time.
    Ring ring;
    ring_elt* element = nullptr;
    TcpRun run;
    CpuFigures cpu;
    confidence_iteration = 1;
    init_stat();
    while (confidence_wants_iteration(confidence_iteration)) {
        run = TcpRun();
        times_up = 0;
        Descriptor data(create_data_socket(AF_INET, SOCK_STREAM));
        bound_data_waits(data.get());
        if (debug > 0) say("send_tcp_stream: send_socket obtained...\n");
        // Needs the granted size that create_data_socket has just read, and must come before the
        // ring, whose width and buffer size it sets.
        choose_tcp_sizes();
        if (!ring) {
            ring.reset(allocate_buffer_ring(send_width, send_size, local_send_align, local_send_offset));
            element = ring.get();
        }
        // The previous rate is passed in again on later iterations. It is done before the request,
        // so the calibration does not load the machine while the data phase runs.
        if (local_cpu_usage != 0) local_cpu_rate = calibrate_local_cpu(local_cpu_rate);
        request_tcp_stream();
        // The answer is taken over before connect, as it supplies the port. The tpserver is
        // listening by then.
        connect_data_socket(data.get(), data_address, take_tcp_answer(), "tpmeter: send_tcp_stream: data socket connect failed",
                            true);
        element = tcp_send_loop(data.get(), element, run);
        finish_tcp_stream(data.get(), element, run);
        data.reset();
        cpu = take_tcp_results(run);
        calculate_confidence(confidence_iteration, run.elapsed_time, thruput, cpu.local_util, cpu.remote_util,
                             cpu.local_demand, cpu.remote_demand);
        ++confidence_iteration;
    }
    // Replaces the last iteration's elapsed time, throughput and CPU figures with those of the
    // confidence calculation. The call counts, byte count and segment size in run are still the
    // last iteration's.
    retrieve_confident_values(&run.elapsed_time, &thruput, &cpu.local_util, &cpu.remote_util, &cpu.local_demand,
                              &cpu.remote_demand);
    if (confidence_warning_due()) display_confidence();
    report_tcp_stream(run, cpu);
}

void send_udp_stream(char* remote_host) {
    // Reads the address before the timing check below, so an unknown host is reported first.
    const struct sockaddr_in data_address = resolve_data_address(remote_host);
    // Refused before the tpserver is asked for a receiver that nobody would stop.
    if (test_time == 0) {
        fprintf(where, "Sorry, UDP_STREAM tests must be timed.\n");
        fflush(where);
        tp_exit(1);
    }
    print_banner("UDP UNIDIRECTIONAL SEND TEST", remote_host, false);
    Ring ring;
    ring_elt* element = nullptr;
    UdpRun run;
    CpuFigures cpu;
    // The confidence routines handle the receiver's throughput and the CPU figures; message counts
    // and sender throughput are summed here and averaged after the loop.
    uint32_t sum_messages_sent = 0, sum_messages_recvd = 0, sum_failed_sends = 0;
    double sum_local_thruput = 0.0;
    confidence_iteration = 1;
    init_stat();
    while (confidence_wants_iteration(confidence_iteration)) {
        run = UdpRun();
        times_up = 0;
        Descriptor data(create_data_socket(AF_INET, SOCK_DGRAM));
        bound_data_waits(data.get());
        // The socket's send size is far beyond a datagram on Linux: the
        // default message is capped at the largest datagram.
        if (send_size == 0) send_size = default_message_size(kMaxDatagramSize);
        // Unlike TCP, the width does not depend on the granted buffer.
        if (send_width == 0) send_width = kDefaultUdpWidth;
        if (!ring) {
            ring.reset(allocate_buffer_ring(send_width, send_size, local_send_align, local_send_offset));
            element = ring.get();
        }
        if (local_cpu_usage != 0) local_cpu_rate = calibrate_local_cpu(local_cpu_rate);
        request_udp_stream();
        check_udp_remote();
        if (debug > 0) say("send_udp_stream: remote data connection done.\n");
        // Connecting the datagram socket is what lets udp_send_loop use a send without an address.
        connect_data_socket(data.get(), data_address, take_udp_answer(), "send_udp_stream: data socket connect failed",
                            false);
        element = udp_send_loop(data.get(), element, run);
        cpu = take_udp_results(run);
        // Confidence is judged on what the receiver got, since the sender's rate also counts
        // datagrams that were lost.
        calculate_confidence(confidence_iteration, run.elapsed_time, run.remote_thruput, cpu.local_util,
                             cpu.remote_util, cpu.local_demand, cpu.remote_demand);
        local_bandwidth = run.local_thruput;
        sum_messages_sent += run.messages_sent;
        sum_messages_recvd += run.messages_recvd;
        sum_failed_sends += run.failed_sends;
        sum_local_thruput += run.local_thruput;
        ++confidence_iteration;
    }
    retrieve_confident_values(&run.elapsed_time, &run.remote_thruput, &cpu.local_util, &cpu.remote_util,
                              &cpu.local_demand, &cpu.remote_demand);
    // The counter starts at 1 and is raised after each run, so three runs leave it at 4.
    const uint32_t runs = static_cast<uint32_t>(confidence_iteration - 1);
    if (runs > 0) {  // no run: the figures stay 0
        // Integer division drops the fraction: 10 and 11 messages over two runs are reported as
        // 10.
        run.messages_sent = sum_messages_sent / runs;
        run.messages_recvd = sum_messages_recvd / runs;
        run.failed_sends = sum_failed_sends / runs;
        run.local_thruput = sum_local_thruput / runs;
    }
    thruput = run.remote_thruput;
    if (confidence_warning_due()) display_confidence();
    report_udp_stream(run, cpu);
}

// ---------------------------------------------------------------------------
// The tpserver side

void recv_tcp_stream() {
    if (debug > 0) say("tpserver: recv_tcp_stream: entered...\n");
    TcpReceiveSetup setup;
    // A refused request returns before any setting is changed or any socket opened, and the client
    // gets EINVAL.
    if (!read_tcp_request(request_words(), setup)) {
        refuse_request(TCP_STREAM_ANSWER, EINVAL);
        return;
    }
    take_socket_settings(setup.socket);
    if (debug > 0) {
        fprintf(where, "recv_tcp_stream: requested alignment of %d\n", setup.alignment);
        say("recv_tcp_stream: grabbing a socket...\n");
    }
    Descriptor listener(create_data_socket(AF_INET, SOCK_STREAM));
    struct sockaddr_in peer;
    const int port = bind_beside_control(listener.get(), peer);
    // listen comes before the answer is sent, because the client connects right after reading it.
    // A failure without an errno, such as a control connection that is not IPv4, is reported as
    // EINVAL.
    if (port < 0 || listen(listener.get(), 5) == -1) fail_after_answer(TCP_STREAM_ANSWER, errno != 0 ? errno : EINVAL);
    // Filled in after the socket exists, because the default is the receive buffer the kernel
    // granted. The clamp below is needed since that grant may exceed kMaxMessageSize.
    if (setup.receive_size == 0) setup.receive_size = lsr_granted > 0 ? lsr_granted : kDefaultMessageSize;
    if (setup.receive_size > kMaxMessageSize) setup.receive_size = kMaxMessageSize;
    int width = recv_width;
    // The client's rule again: 65536 granted and 16384-byte receives give 5 buffers. The clamps
    // keep the result between 2 and kMaxRingWidth, also for a recv_width set by hand.
    if (width == 0) width = (lsr_granted > 0 ? lsr_granted : 0) / setup.receive_size + 1;
    if (width < 2) width = 2;
    if (width > kMaxRingWidth) width = kMaxRingWidth;
    // The size and width were settled only now, so the whole ring is checked here.
    // allocate_buffer_ring would end the process for the same shape without telling the client.
    if (!ring_shape_valid(width, setup.receive_size, setup.alignment, setup.offset)) {
        refuse_request(TCP_STREAM_ANSWER, EINVAL);
        return;
    }
    Ring ring(allocate_buffer_ring(width, setup.receive_size, setup.alignment, setup.offset));
    if (debug > 0) say("recv_tcp_stream: receive alignment and offset set...\n");
    const float rate = setup.measure_cpu != 0 ? calibrate_local_cpu(setup.cpu_rate) : 0.0f;
    answer_tcp_stream(setup, port, rate);

    times_up = 0;
    // The wait is not tied to the test timer, but it gives up after tp_response_timeout, and the
    // process then ends without results.
    Descriptor data(accept_from(listener.get(), peer, false));
    if (data.get() < 0) tp_exit(1);
    bound_data_waits(data.get());
    // Started after the connection is accepted, so the time spent waiting for the client is not
    // measured.
    cpu_start(setup.measure_cpu);
    double bytes_received = 0.0;
    unsigned recv_calls = 0;
    ring_elt* element = ring.get();
    // Runs until the client shuts down its sending side, whether its test was timed or counted. A
    // silent client makes recv fail after the socket's receive timeout, and that error is sent
    // back.
    for (;;) {
        ssize_t got = recv(data.get(), element->buffer_ptr, static_cast<size_t>(setup.receive_size), 0);
        if (got == -1 && errno == EINTR) continue;
        if (got == -1) fail_after_answer(TCP_STREAM_ANSWER, errno);
        if (got == 0) break;
        bytes_received += static_cast<double>(got);
        ++recv_calls;
        // A receive may return less than a full buffer; the ring still moves on, so recv_calls
        // counts system calls and not messages.
        element = element->next;
    }
    // This is what the client waits for in finish_tcp_stream. Without it the client would sit in
    // recv until the socket closes, with its clock still running.
    shutdown(data.get(), SHUT_WR);
    float elapsed = 0.0f;
    cpu_stop(setup.measure_cpu, &elapsed);
    if (debug > 0) {
        fprintf(where, "recv_tcp_stream: got %g bytes\n", bytes_received);
        fprintf(where, "recv_tcp_stream: got %d recvs\n", static_cast<int>(recv_calls));
        say("recv_tcp_stream: test complete, sending results.\n");
    }
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = TCP_STREAM_ANSWER;
    int32_t* words = response_words();
    // The double fills two words, so counts beyond 32 bits reach the client intact.
    tp_put_double(words, tcp_res::bytes_received, bytes_received);
    words[tcp_res::recv_calls] = static_cast<int32_t>(recv_calls);
    tp_put_float(words, tcp_res::elapsed_time, elapsed);
    // -1 marks a figure that was not measured, as in CpuFigures.
    tp_put_float(words, tcp_res::cpu_util, setup.measure_cpu != 0 ? calc_cpu_util(0.0) : -1.0f);
    tp_put_float(words, tcp_res::serv_dem, -1.0f);
    words[tcp_res::cpu_method] = cpu_method;
    // Sends at least 1, for the case that the CPU count was not determined; the client passes the
    // number to calc_service_demand.
    words[tcp_res::num_cpus] = lib_num_loc_cpus > 0 ? lib_num_loc_cpus : 1;
    data.reset();
    listener.reset();
    send_response();
}

void recv_udp_stream() {
    if (debug > 0) say("tpserver: recv_udp_stream: entered...\n");
    UdpReceiveSetup setup;
    if (!read_udp_request(request_words(), setup)) {
        refuse_request(UDP_STREAM_ANSWER, EINVAL);
        return;
    }
    take_socket_settings(setup.socket);
    const int message_size = setup.message_size;
    const int measure = setup.measure_cpu;
    const int test_length = setup.test_length;
    if (debug > 1) say("recv_udp_stream: grabbing a socket...\n");
    Descriptor receiver(create_data_socket(AF_INET, SOCK_DGRAM));
    struct sockaddr_in peer;
    const int port = bind_beside_control(receiver.get(), peer);
    // No listen is needed: once bound, the socket queues datagrams that arrive before the receive
    // loop starts.
    if (port < 0) fail_after_answer(UDP_STREAM_ANSWER, errno != 0 ? errno : EINVAL);
    // The ring is made before the answer, since the client begins to send as soon as it has the
    // port.
    Ring ring(allocate_buffer_ring(setup.width, message_size, setup.alignment, setup.offset));
    const float rate = measure != 0 ? calibrate_local_cpu(setup.cpu_rate) : 0.0f;

    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = UDP_STREAM_ANSWER;
    int32_t* words = response_words();
    words[udp_ans::recv_buf_size] = lsr_granted;
    words[udp_ans::send_buf_size] = lss_granted;
    words[udp_ans::measure_cpu] = measure != 0 ? 1 : 0;
    words[udp_ans::data_port_number] = port;
    tp_put_float(words, udp_ans::cpu_rate, rate);
    words[udp_ans::so_rcvavoid] = loc_rcvavoid;
    words[udp_ans::so_sndavoid] = loc_sndavoid;
    send_response();

    times_up = 0;
    // The timer runs kServerTimerPad seconds longer than the test, so the client stops first and
    // datagrams still under way are counted.
    start_timer(test_length + kServerTimerPad);
    cpu_start(measure);
    if (debug > 0) say("recv_udp_stream: about to enter inner sanctum.\n");
    uint32_t messages_recvd = 0;
    uint64_t bytes_received = 0;
    ring_elt* element = ring.get();
    while (times_up == 0) {
        struct sockaddr_in from;
        socklen_t length = sizeof from;
        // measure == 0 allows the repeated looks without waiting; with CPU measurement on, the
        // receiver goes straight to the waiting receive.
        ssize_t got = receive_datagram(receiver.get(), element->buffer_ptr, message_size, from, length, measure == 0);
        if (got == -1 && errno == EINTR) continue;  // the loop ends when the timer set times_up
        if (got == -1) fail_after_answer(UDP_STREAM_RESULTS, errno);
        // The datagram is dropped without being counted, and the same ring buffer is used again
        // for the next one.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer.sin_addr.s_addr) continue;  // a stranger
        // A datagram of another size, an empty one included, ends the test ahead of the timer. Its
        // bytes are added, but it does not count as a message.
        if (got != message_size) {
            bytes_received += static_cast<uint64_t>(got);
            break;
        }
        ++messages_recvd;
        bytes_received += static_cast<uint64_t>(message_size);
        element = element->next;
    }
    // Remembers how the loop ended, because only a run ended by the timer contains the padding.
    const bool timer_ended = times_up != 0;
    stop_timer();
    float elapsed = 0.0f;
    cpu_stop(measure, &elapsed);
    // For a 10-second test the timer fires after 10 + kServerTimerPad seconds, and subtracting the
    // pad brings the figure back to 10. A run ended early by a datagram is reported with its real
    // time.
    if (timer_ended) elapsed -= static_cast<float>(kServerTimerPad);
    if (debug > 0) {
        fprintf(where, "recv_udp_stream: got %d messages.\n", static_cast<int>(messages_recvd));
        fprintf(where, "recv_udp_stream: test ended in %f seconds.\n", elapsed);
        fprintf(where, "recv_udp_stream: got %d bytes\n", static_cast<int>(bytes_received > INT32_MAX ? INT32_MAX : bytes_received));
        fflush(where);
    }
    // Wipes the answer, whose words would otherwise remain in places the results do not set. words
    // still points at this area and is used again below.
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = UDP_STREAM_RESULTS;
    words[udp_res::messages_recvd] = static_cast<int32_t>(messages_recvd);
    words[udp_res::bytes_received] =
        static_cast<int32_t>(bytes_received > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes_received));
    tp_put_float(words, udp_res::elapsed_time, elapsed);
    // Gets the corrected elapsed time, so the padding does not dilute the utilisation.
    tp_put_float(words, udp_res::cpu_util, measure != 0 ? calc_cpu_util(elapsed) : -1.0f);
    words[udp_res::cpu_method] = cpu_method;
    words[udp_res::num_cpus] = lib_num_loc_cpus > 0 ? lib_num_loc_cpus : 1;
    receiver.reset();
    send_response();
}

// ---------------------------------------------------------------------------
// Transaction tests

namespace {

namespace rr_req {
// Receive buffer before send buffer, the reverse of the TCP_STREAM request. Both the
// request/response tests and the connect tests use this one layout.
enum { recv_buf_size, send_buf_size, recv_alignment, recv_offset, send_alignment, send_offset, request_size,
       response_size, no_delay, measure_cpu, cpu_rate, test_length, so_rcvavoid, so_sndavoid };
}
namespace rr_ans {
enum { recv_buf_size, no_delay, measure_cpu, test_length, send_buf_size, data_port_number, cpu_rate, so_rcvavoid,
       so_sndavoid };
}
namespace rr_res {
// bytes_received is a single word here, so trans_received is word 2; the TCP_STREAM results use
// two words for their byte count.
enum { bytes_received, recv_calls, trans_received, elapsed_time, cpu_util, serv_dem, cpu_method, num_cpus };
}

// Bounds the transaction count a request may ask for. Its negative fits an int32 word, which is
// how counts are sent.
constexpr long long kMaxTransactions = 1000000000LL;
// Size of the one buffer that holds both the request and the response area on the connect
// tpserver, and thereby the upper limit for either size there.
constexpr int kConnRrBufferSize = 86016;
constexpr int kSendErrorNumber = 992;      // a failed response send on the request/response tpserver
constexpr int kConnSendErrorNumber = 99;   // the same on the connect/request/response tpserver

// connect stands for both connect tests. The style selects the way responses are received and the
// layout of the report.
enum class Style { tcp_rr, udp_rr, connect };

// One run's outcome. transactions counts completed exchanges only; an exchange cut off by the
// timer is left out.
struct TransRun {
    long long transactions = 0;
    float elapsed_time = 0.0f;
    int remote_cpu_method = 0;
};

// Shared by the request/response and the connect clients; the caller passes no_delay because it
// has no meaning for UDP. trace may be null, and then no debug line is printed. The answer is left
// in the response record for take_transaction_answer.
void request_transactions(int code, int no_delay, const char* trace) {
    int32_t* words = request_words();
    memset(words, 0, sizeof tpmeter_request.test_specific_data);
    tpmeter_request.request_type = code;
    words[rr_req::recv_buf_size] = rsr_size;
    words[rr_req::send_buf_size] = rss_size;
    words[rr_req::recv_alignment] = remote_recv_align;
    words[rr_req::recv_offset] = remote_recv_offset;
    words[rr_req::send_alignment] = remote_send_align;
    words[rr_req::send_offset] = remote_send_offset;
    words[rr_req::request_size] = req_size;
    words[rr_req::response_size] = rsp_size;
    words[rr_req::no_delay] = no_delay;
    words[rr_req::measure_cpu] = remote_cpu_usage;
    tp_put_float(words, rr_req::cpu_rate, remote_cpu_rate);
    // The sign tells the tpserver which kind of run it is: 10 seconds are sent as 10, and 500
    // transactions as -500. timed_run and start_server_phase decode it.
    words[rr_req::test_length] = test_time != 0 ? test_time : -test_trans;
    words[rr_req::so_rcvavoid] = rem_rcvavoid;
    words[rr_req::so_sndavoid] = rem_sndavoid;
    if (debug > 1 && trace != nullptr) say(trace);
    send_request();
    recv_response();
    if (tpmeter_response.serv_errno != 0) remote_error(tpmeter_response.serv_errno);
    if (debug > 0) say("remote listen done.\n");
}

uint16_t take_transaction_answer(bool tcp) {
    const int32_t* words = response_words();
    rsr_granted = words[rr_ans::recv_buf_size];
    rss_granted = words[rr_ans::send_buf_size];
    remote_cpu_usage = words[rr_ans::measure_cpu];
    remote_cpu_rate = tp_get_float(words, rr_ans::cpu_rate);
    // A UDP answer carries 0 in this word, so taking it over would wipe the client's setting.
    if (tcp) rem_nodelay = words[rr_ans::no_delay];
    return static_cast<uint16_t>(words[rr_ans::data_port_number] & 0xFFFF);
}

// Arms the timer of a timed test; returns the transactions of a counted one.
long long start_transaction_phase() {
    // 0 for a timed test and the wanted number for a counted one. times_up is set to match, and
    // transactions_wanted reads the pair.
    long long remaining = 0;
    if (test_time != 0) {
        times_up = 0;
        start_timer(test_time);
    } else {
        remaining = test_trans;
        times_up = 1;
    }
    cpu_start(local_cpu_usage);
    return remaining;
}

// Sets thruput to transactions per second: 5000 in 10 seconds give 500. It needs run.elapsed_time,
// so the caller must have stopped the clock before. An elapsed time of 0 gives a rate of 0 instead
// of a division by zero.
CpuFigures take_transaction_results(TransRun& run) {
    recv_response();
    if (tpmeter_response.serv_errno != 0) remote_error(tpmeter_response.serv_errno);
    if (debug > 0) say("remote results obtained\n");
    const int32_t* words = response_words();
    run.remote_cpu_method = words[rr_res::cpu_method];
    thruput = run.elapsed_time > 0.0f ? static_cast<double>(run.transactions) / run.elapsed_time : 0.0;
    // Per transaction: the demand is taken on 1024 bytes for each.
    const double units = 1024.0 * static_cast<double>(run.transactions);
    return cpu_figures(units, units, tp_get_float(words, rr_res::cpu_util), words[rr_res::num_cpus]);
}

// Prints like the stream reports, with the rate in place of throughput, plus a second row holding
// the tpserver's buffer sizes. The connect tests leave out the letters of the CPU method.
void report_transactions(const TransRun& run, const CpuFigures& cpu, Style style) {
    const char local_letter = format_cpu_method(cpu_method);
    const char remote_letter = format_cpu_method(run.remote_cpu_method);
    if (verbosity == 0) {
        if (!measuring_cpu()) fprintf(where, "%7.2f\n", thruput);
        else if (style == Style::connect) fprintf(where, "%6.3f\n", local_cpu_usage != 0 ? cpu.local_demand : cpu.remote_demand);
        else if (local_cpu_usage != 0) fprintf(where, "%6.3f %c\n", cpu.local_demand, local_letter);
        else fprintf(where, "%6.3f %c\n", cpu.remote_demand, remote_letter);
    } else if (verbosity == 1 || verbosity == 2) {
        if (measuring_cpu()) {
            if (print_headers != 0 && style == Style::connect)
                fprintf(where,
                        "Local /Remote\nSocket Size   Request Resp.  Elapsed Trans.   CPU    CPU    S.dem   S.dem\n"
                        "Send   Recv   Size    Size   Time    Rate     local  remote local   remote\n"
                        "bytes  bytes  bytes   bytes  secs.   per sec  %%      %%      us/Tr   us/Tr\n\n");
            else if (print_headers != 0)
                fprintf(where,
                        "Local /Remote\nSocket Size   Request Resp.  Elapsed Trans.   CPU    CPU    S.dem   S.dem\n"
                        "Send   Recv   Size    Size   Time    Rate     local  remote local   remote\n"
                        "bytes  bytes  bytes   bytes  secs.   per sec  %% %c    %% %c    us/Tr   us/Tr\n\n",
                        local_letter, remote_letter);
            // The two formats differ by one space before the utilisation, and both take the same
            // arguments in the same order.
            const char* line = style == Style::tcp_rr
                                   ? "%-6d %-6d %-6d  %-6d %-6.2f  %-6.2f  %-6.2f %-6.2f %-6.3f  %-6.3f\n"
                                   : "%-6d %-6d %-6d  %-6d %-6.2f  %-6.2f   %-6.2f %-6.2f %-6.3f  %-6.3f\n";
            fprintf(where, line, lss_granted, lsr_granted, req_size, rsp_size, run.elapsed_time, thruput,
                    cpu.local_util, cpu.remote_util, cpu.local_demand, cpu.remote_demand);
        } else {
            if (print_headers != 0)
                fprintf(where,
                        "Local /Remote\nSocket Size   Request  Resp.   Elapsed  Trans.\n"
                        "Send   Recv   Size     Size    Time     Rate         \n"
                        "bytes  Bytes  bytes    bytes   secs.    per sec   \n\n");
            fprintf(where, "%-6d %-6d %-6d   %-6d  %-6.2f   %7.2f   \n", lss_granted, lsr_granted, req_size, rsp_size,
                    run.elapsed_time, thruput);
        }
        fprintf(where, "%-6d %-6d\n", rss_granted, rsr_granted);
    }
    if (verbosity > 1) {
        fprintf(where, "%sAlignment      Offset\nLocal  Remote  Local  Remote\nSend   Recv    Send   Recv\n%5d  %5d   %5d  %5d%s",
                style == Style::connect ? "\n" : "", local_send_align, remote_recv_align, local_send_offset,
                remote_recv_offset, style == Style::connect ? "\n" : "");
    }
    fflush(where);
}

// A timed client closes its data connection with a response still unread,
// which resets the connection: for the tpserver that is the end of the run.
bool client_ended(ssize_t result) { return result == -1 && (errno == ECONNRESET || errno == EPIPE); }

// Receives exactly `length` bytes through `receive(at, n)` (recv's
// contract): `length` when they came, 0 at the end of the stream, -1 with
// errno (EINTR when the timer fired) otherwise.
template <typename Receive>
ssize_t receive_all(char* buffer, int length, Receive receive) {
    // A stream may deliver a 100-byte message as 60 and 40 bytes; the second call then asks for
    // the missing 40 at position 60. If the stream ends or fails in between, that result is
    // returned and the part already read is given up.
    int have = 0;
    while (have < length) {
        ssize_t got = receive(buffer + have, static_cast<size_t>(length - have));
        if (got <= 0) return got;
        have += static_cast<int>(got);
    }
    return have;
}

ssize_t receive_exactly(int fd, char* buffer, int length) {
    // The client's version blocks in recv, bounded by the receive timeout from bound_data_waits
    // and interrupted by the test timer.
    return receive_all(buffer, length, [fd](char* at, size_t n) { return recv(fd, at, n, 0); });
}

// On the tpserver side: the client's data, waiting as receive_from_client
// does.
ssize_t receive_exactly_from_client(int fd, char* buffer, int length, bool timed) {
    // One deadline for the whole message: a client that delivers it in small pieces does not gain
    // new time with each piece.
    const ClientClock::time_point deadline = client_deadline();
    return receive_all(buffer, length, [&](char* at, size_t n) {
        return receive_from_client(fd, at, n, 0, nullptr, nullptr, timed, deadline);
    });
}

// A timed run has times_up at 0 and a remaining count that starts at 0 and falls below, so it ends
// when the timer sets times_up. A counted run has times_up at 1 from the start and ends when
// remaining reaches 0.
bool transactions_wanted(long long remaining) { return times_up == 0 || remaining > 0; }

void check_transaction_sizes() {
    // Sizes must be at least 1, because a receive of 0 bytes could not be told from the end of the
    // stream.
    if (req_size < 1 || req_size > kMaxMessageSize || rsp_size < 1 || rsp_size > kMaxMessageSize) {
        fprintf(where, "tpmeter: request and response sizes must be between 1 and %d bytes\n", kMaxMessageSize);
        fflush(where);
        tp_exit(1);
    }
}

// One request/response test (TCP or UDP) under the confidence rule.
struct RrClient {
    Style style;
    const char* title;
    int request_code;
    // Debug text for request_transactions.
    const char* trace;
    const char* send_error;
    const char* recv_error;
};

// Replaces the last run's figures with the combined ones and prints the warning when it is due.
// The iterations must be finished and their results passed to calculate_confidence before this.
void close_to_confidence(TransRun& run, CpuFigures& cpu) {
    retrieve_confident_values(&run.elapsed_time, &thruput, &cpu.local_util, &cpu.remote_util, &cpu.local_demand,
                              &cpu.remote_demand);
    if (confidence_warning_due()) display_confidence();
}

// The transaction loop of both request/response clients; a UDP response
// must be one datagram of exactly rsp_size bytes.
void rr_transactions(int fd, const RrClient& test, ring_elt*& send_element, ring_elt*& recv_element, TransRun& run) {
    // Arms the timer or the count just before the first send, after the connection has been made,
    // so that set-up time is not part of the rate.
    long long remaining = start_transaction_phase();
    while (transactions_wanted(remaining)) {
        ssize_t sent = tp_send_hook(fd, send_element->buffer_ptr, static_cast<size_t>(req_size), MSG_NOSIGNAL);
        if (sent != req_size) {
            // Ends the phase without an error; the transaction that was begun is not counted.
            if (sent >= 0 || errno == EINTR) break;
            perror(test.send_error);
            tp_exit(1);
        }
        send_element = send_element->next;
        // A datagram is taken with a single receive, and MSG_TRUNC reports its full length, so an
        // oversized response does not pass for a correct one. The stream version collects pieces
        // until rsp_size bytes are there.
        ssize_t got = test.style == Style::udp_rr
                          ? recv(fd, recv_element->buffer_ptr, static_cast<size_t>(rsp_size), MSG_TRUNC)
                          : receive_exactly(fd, recv_element->buffer_ptr, rsp_size);
        if (got != rsp_size) {
            if (got == -1 && errno == EINTR) break;
            if (got == 0 && test.style == Style::tcp_rr) break;  // the tpserver ended the stream
            // A lost datagram also ends up here: the receive times out with EAGAIN after
            // tp_response_timeout, unless the timer of a timed run interrupts it first.
            perror(test.recv_error);
            tp_exit(1);
        }
        // The references let both ring positions carry over to the next iteration in
        // run_rr_client.
        recv_element = recv_element->next;
        ++run.transactions;
        --remaining;
        if (debug > 3 && run.transactions % 100 == 0)
            fprintf(where, "Transaction %d completed\n", static_cast<int>(run.transactions));
    }
    stop_timer();
    cpu_stop(local_cpu_usage, &run.elapsed_time);
}

void run_rr_client(char* remote_host, const RrClient& test) {
    const struct sockaddr_in data_address = resolve_data_address(remote_host);
    check_transaction_sizes();
    print_banner(test.title, remote_host, test.style == Style::tcp_rr);
    Ring send_ring, recv_ring;
    ring_elt* send_element = nullptr;
    ring_elt* recv_element = nullptr;
    TransRun run;
    CpuFigures cpu;
    confidence_iteration = 1;
    init_stat();
    while (confidence_wants_iteration(confidence_iteration)) {
        run = TransRun();
        times_up = 0;
        if (send_width == 0) send_width = 1;
        if (recv_width == 0) recv_width = 1;
        // Both rings are made together in the first iteration, so testing one is enough. Requests
        // fill the send ring and responses the receive ring, each with its own size, alignment and
        // offset.
        if (!send_ring) {
            send_ring.reset(allocate_buffer_ring(send_width, req_size, local_send_align, local_send_offset));
            recv_ring.reset(allocate_buffer_ring(recv_width, rsp_size, local_recv_align, local_recv_offset));
            send_element = send_ring.get();
            recv_element = recv_ring.get();
        }
        const bool tcp = test.style == Style::tcp_rr;
        Descriptor data(create_data_socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM));
        bound_data_waits(data.get());
        if (debug > 0 && tcp) say("send_tcp_rr: send_socket obtained...\n");
        if (local_cpu_usage != 0) local_cpu_rate = calibrate_local_cpu(local_cpu_rate);
        // UDP sends 0 for no-delay, since the option exists for TCP alone.
        request_transactions(test.request_code, tcp ? rem_nodelay : 0, test.trace);
        connect_data_socket(data.get(), data_address, take_transaction_answer(tcp), "tpmeter: data socket connect failed",
                            false);
        if (!tcp) {
            struct sockaddr_in local;
            socklen_t length = sizeof local;
            if (getsockname(data.get(), reinterpret_cast<struct sockaddr*>(&local), &length) == -1) {
                perror("send_udp_rr: getsockname");
                tp_exit(1);
            }
        }
        rr_transactions(data.get(), test, send_element, recv_element, run);
        data.reset();  // the tpserver sees the end of the stream and sends its results
        cpu = take_transaction_results(run);
        calculate_confidence(confidence_iteration, run.elapsed_time, thruput, cpu.local_util, cpu.remote_util,
                             cpu.local_demand, cpu.remote_demand);
        ++confidence_iteration;
    }
    // Combines the iterations before the report, which then prints thruput and run as changed by
    // this call.
    close_to_confidence(run, cpu);
    report_transactions(run, cpu, test.style);
}

// Local ports of the connect tests: from a random start within the range,
// advancing by one per transaction, wrapping at the top, never the
// tpserver's data port.
class PortCursor {
public:
    PortCursor(int data_port) : data_port_(data_port) {
        // Seeds from the process number, so that clients started one after another are likely to
        // begin at different ports, away from those their predecessors just used.
        srand(static_cast<unsigned>(getpid()));
        const int span = client_port_max - client_port_min;
        // Starts one below the first port, because next() adds one before it returns. For a range
        // of 5000 to 65535, rand() % 60535 gives 0 to 60534, so the first port lies between 5000
        // and 65534. A range of one port skips the modulo by zero.
        port_ = span > 0 ? client_port_min + rand() % span - 1 : client_port_min - 1;
    }
    int next() {
        do {
            ++port_;
            // With a range of 5000 to 5010, the port after 5009 is 5000 again: reaching
            // client_port_max sets the cursor back.
            if (port_ >= client_port_max) port_ = client_port_min;
        } while (port_ == data_port_ && client_port_min != client_port_max);
        return port_;
    }
    int span() const { return client_port_max - client_port_min + 1; }

private:
    int data_port_;
    int port_;
};

void check_port_range() {
    // Done before the tpserver is asked for anything. Later code converts ports to 16 bits and
    // relies on the minimum not exceeding the maximum.
    if (client_port_min < 1 || client_port_max > 65535 || client_port_min > client_port_max) {
        fprintf(where, "tpmeter: the local port range %d,%d is not within 1 to 65535 in order\n", client_port_min,
                client_port_max);
        fflush(where);
        tp_exit(1);
    }
}

struct ConnClient {
    // Both connect tests share run_connect_client; this record holds what differs between them.
    const char* name;  // in messages
    const char* title;
    int request_code;
    const char* trace;
    const char* reuse_error;
    bool exchange;  // request and response, or connect and close only
};

// Opens a data connection from the next local port that can be bound and
// connected. Returns -1 when the timer interrupted the search.
int connect_from_next_port(const ConnClient& test, PortCursor& ports, struct sockaddr_in address, int& local_port) {
    // The number of tries is bounded by the size of the range, so a range full of busy ports ends
    // in the message below instead of an endless search.
    for (int tried = 0; tried < ports.span(); ++tried) {
        local_port = ports.next();
        // Owned by this pass of the loop: continue and the early returns close the socket, and
        // release() on success keeps it open for the caller.
        Descriptor fd(create_data_socket(AF_INET, SOCK_STREAM));
        const int one = 1;
        // Lets bind take a port whose earlier connection is still in TIME_WAIT, which is usual
        // here because the test goes through its ports again and again.
        if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == -1) {
            perror(test.reuse_error);
            tp_exit(1);
        }
        struct sockaddr_in local;
        // The zeroed address means any local interface; just the port is chosen.
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(local_port));
        // A port that cannot be bound is skipped, and the next one is tried with a fresh socket.
        if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&local), sizeof local) == -1) {
            if (errno == EINTR) return -1;
            if (debug > 1) fprintf(where, "%s: tried to bind to port %d errno %d\n", test.name, local_port, errno);
            continue;
        }
        if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) == -1) {
            // Connecting is part of the timed phase, so an interruption ends the search, unlike in
            // connect_data_socket.
            if (errno == EINTR) return -1;
            if (errno == EADDRINUSE || errno == EADDRNOTAVAIL) continue;  // the port is still held by an earlier connection
            perror("tpmeter: data socket connect failed");
            printf("\tattempted to connect on socket %d to port %d", fd.get(), ntohs(address.sin_port));
            printf(" from port %d \n", local_port);
            fflush(stdout);
            tp_exit(1);
        }
        return fd.release();
    }
    fprintf(where, "%s: no local port between %d and %d could be used\n", test.name, client_port_min, client_port_max);
    fflush(where);
    tp_exit(1);
}

// A rate of 0 means there was no calibration for that side, and the figures then rest on process
// information.
void print_cpu_warnings() {
    if (local_cpu_usage != 0 && local_cpu_rate == 0.0f)
        fprintf(where, "WARNING WARNING WARNING  WARNING WARNING WARNING  WARNING!\n"
                       "Local CPU usage numbers based on process information only!\n");
    if (remote_cpu_usage != 0 && remote_cpu_rate == 0.0f)
        fprintf(where, "DANGER  DANGER  DANGER    DANGER  DANGER  DANGER    DANGER!\n"
                       "Remote CPU usage numbers based on process information only!\n");
}

// One transaction of a connect test; false when the timer ended it.
bool connect_transaction(int fd, const ConnClient& test, ring_elt*& send_element, ring_elt*& recv_element) {
    // The request is sent in one call; a short send or an interruption ends the phase and leaves
    // this transaction uncounted.
    if (test.exchange) {
        ssize_t sent = tp_send_hook(fd, send_element->buffer_ptr, static_cast<size_t>(req_size), MSG_NOSIGNAL);
        if (sent != req_size) {
            if (sent >= 0 || errno == EINTR) return false;
            perror("send_tcp_conn_rr: data send error");
            tp_exit(1);
        }
        send_element = send_element->next;
    }
    // Read up to the tpserver's close: the response, and for connect/close nothing at all.
    for (;;) {
        char* into = test.exchange ? recv_element->buffer_ptr : nullptr;
        char scratch[1];
        // Each receive writes to the start of the buffer again, as the content is not looked at.
        // What matters is the 0 that marks the tpserver's close and so the end of the transaction.
        ssize_t got = test.exchange ? recv(fd, into, static_cast<size_t>(rsp_size), 0) : recv(fd, scratch, 1, 0);
        if (got == 0) break;
        if (got == -1 && errno == EINTR) return false;
        // In a connect/close test even one received byte is an error, because that tpserver sends
        // nothing.
        if (got == -1 || !test.exchange) {
            perror(test.exchange ? "send_tcp_conn_rr: data recv error" : "send_tcp_cc: data recv error");
            tp_exit(1);
        }
    }
    // Advanced once per transaction, however many receives the response took.
    if (test.exchange) recv_element = recv_element->next;
    return true;
}

void run_connect_client(char* remote_host, const ConnClient& test) {
    struct sockaddr_in data_address = resolve_data_address(remote_host);
    check_port_range();
    if (test.exchange) check_transaction_sizes();
    print_banner(test.title, remote_host, true);
    Ring send_ring, recv_ring;
    ring_elt* send_element = nullptr;
    ring_elt* recv_element = nullptr;
    // The connect/close test moves no data, so it gets no rings and the element pointers stay
    // null; connect_transaction does not touch them then.
    if (test.exchange) {
        if (send_width == 0) send_width = 1;
        if (recv_width == 0) recv_width = 1;
        send_ring.reset(allocate_buffer_ring(send_width, req_size, local_send_align, local_send_offset));
        recv_ring.reset(allocate_buffer_ring(recv_width, rsp_size, local_recv_align, local_recv_offset));
        send_element = send_ring.get();
        recv_element = recv_ring.get();
    }
    if (local_cpu_usage != 0) local_cpu_rate = calibrate_local_cpu(local_cpu_rate);
    // One request covers the whole run: the tpserver keeps its listener open, and each transaction
    // connects to the same port again. There is no confidence loop in these tests.
    request_transactions(test.request_code, rem_nodelay, test.trace);
    const uint16_t data_port = take_transaction_answer(true);
    data_address.sin_port = htons(data_port);
    if (debug > 0) fprintf(where, "remote port is %d\n", data_port);
    PortCursor ports(data_port);
    TransRun run;
    long long remaining = start_transaction_phase();
    while (transactions_wanted(remaining)) {
        int local_port = 0;
        // The socket is closed at the end of each pass, after the tpserver's close was seen. The
        // client is therefore the second to close.
        Descriptor fd(connect_from_next_port(test, ports, data_address, local_port));
        // Either failure here means that the timer fired; other errors have already ended the
        // process.
        if (fd.get() < 0 || !connect_transaction(fd.get(), test, send_element, recv_element)) break;
        ++run.transactions;
        --remaining;
        if (debug > 3)
            fprintf(where, "Transaction %d completed on local port %d\n", static_cast<int>(run.transactions), local_port);
        if (debug > 0 && run.transactions % 100 == 0) printf("port %d\n", local_port);
    }
    // The timer may still be armed if the loop ended for another reason; a late alarm must not
    // interrupt the wait for the results.
    stop_timer();
    cpu_stop(local_cpu_usage, &run.elapsed_time);
    const CpuFigures cpu = take_transaction_results(run);
    print_cpu_warnings();
    report_transactions(run, cpu, Style::connect);
}

// ---- tpserver side of the transaction tests

struct RrSetup {
    int request_size, response_size;
    int recv_align, recv_offset, send_align, send_offset;
    int measure;
    float cpu_rate;
    // Positive for seconds, negative for a transaction count, as sent by request_transactions.
    int test_length;
    SocketSettings socket;
};

// Reads and checks a transaction request into setup; false when a size,
// alignment or length is out of bounds. Changes no setting.
bool read_rr_request(const int32_t* words, RrSetup& setup, int size_limit) {
    // Copies the words first and checks them afterwards, so setup is meaningful only after a true
    // return. size_limit depends on the transport: the largest message, the largest datagram or
    // the fixed buffer of the connect tests.
    setup.request_size = words[rr_req::request_size];
    setup.response_size = words[rr_req::response_size];
    setup.recv_align = words[rr_req::recv_alignment];
    setup.recv_offset = words[rr_req::recv_offset];
    setup.send_align = words[rr_req::send_alignment];
    setup.send_offset = words[rr_req::send_offset];
    setup.measure = words[rr_req::measure_cpu];
    setup.cpu_rate = tp_get_float(words, rr_req::cpu_rate);
    setup.test_length = words[rr_req::test_length];
    setup.socket = {words[rr_req::send_buf_size], words[rr_req::recv_buf_size], words[rr_req::no_delay],
                    words[rr_req::so_rcvavoid], words[rr_req::so_sndavoid]};
    if (setup.request_size < 1 || setup.request_size > size_limit) return false;
    if (setup.response_size < 1 || setup.response_size > size_limit) return false;
    if (!alignment_valid(setup.recv_align, setup.recv_offset) || !alignment_valid(setup.send_align, setup.send_offset))
        return false;
    // The lower bound keeps the negated count within kMaxTransactions. A length of 0 passes and
    // gives a run of no transactions.
    return setup.test_length <= kMaxTestSeconds && setup.test_length >= -kMaxTransactions;
}

// Ring widths come from the tpserver's own settings, not from the request. The check and the
// allocation both use these functions, so they agree on the shape.
int rr_send_count() { return send_width > 0 ? send_width : 1; }
int rr_recv_count() { return recv_width > 0 ? recv_width : 1; }

// The request of a request/response test (TCP or UDP) within its limits and
// rings. Changes no setting.
bool read_rr_test_request(const int32_t* words, RrSetup& setup, bool tcp) {
    // The tpserver sends responses and receives requests, so the send ring is checked with the
    // response size and the receive ring with the request size.
    return read_rr_request(words, setup, tcp ? kMaxMessageSize : kMaxDatagramSize) &&
           ring_shape_valid(rr_send_count(), setup.response_size, setup.send_align, setup.send_offset) &&
           ring_shape_valid(rr_recv_count(), setup.request_size, setup.recv_align, setup.recv_offset);
}

// Sent when the socket is bound and, for TCP, listening, because the client starts right after
// reading it. With echo_length false the test length word goes out as 0.
void answer_transactions(int type, const RrSetup& setup, int port, float rate, bool tcp, bool echo_length) {
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = type;
    int32_t* words = response_words();
    words[rr_ans::recv_buf_size] = lsr_granted;
    words[rr_ans::no_delay] = tcp ? loc_nodelay : 0;
    words[rr_ans::measure_cpu] = setup.measure != 0 ? 1 : 0;
    words[rr_ans::test_length] = echo_length ? setup.test_length : 0;
    words[rr_ans::send_buf_size] = lss_granted;
    words[rr_ans::data_port_number] = port;
    tp_put_float(words, rr_ans::cpu_rate, rate);
    words[rr_ans::so_rcvavoid] = loc_rcvavoid;
    words[rr_ans::so_sndavoid] = loc_sndavoid;
    send_response();
}

// A timed run ends by the tpserver's timer; any other counts transactions.
bool timed_run(const RrSetup& setup) { return setup.test_length > 0; }

// The tpserver's timer runs past the client's (see kServerTimerPad).
long long start_server_phase(const RrSetup& setup) {
    cpu_start(setup.measure);
    if (timed_run(setup)) {
        // Cleared before the timer is armed, as in the client, so that an early alarm is not lost.
        times_up = 0;
        start_timer(setup.test_length + kServerTimerPad);
        return 0;
    }
    times_up = 1;
    // Turns the sent count back into a positive one: -500 becomes 500. Widened before the sign
    // change.
    return -static_cast<long long>(setup.test_length);
}

float end_server_phase(const RrSetup& setup) {
    // A counted run has times_up at 1 throughout, so the flag alone does not show that a timer
    // fired; the mode is tested as well.
    const bool timer_ended = timed_run(setup) && times_up != 0;
    stop_timer();
    float elapsed = 0.0f;
    cpu_stop(setup.measure, &elapsed);
    // Takes the padding out, so a 10-second run reports 10 seconds and not the longer time the
    // timer was set to.
    if (timer_ended) elapsed -= static_cast<float>(kServerTimerPad);
    return elapsed;
}

void send_transaction_results(int type, const RrSetup& setup, long long transactions, long long recv_calls,
                              float elapsed) {
    memset(&tpmeter_response, 0, sizeof tpmeter_response);
    tpmeter_response.response_type = type;
    int32_t* words = response_words();
    // Computed as a double, since size times count can exceed 32 bits: 65536 + 65536 bytes over
    // 100000 transactions are about 1.3e10. The word below is then capped at the 32-bit maximum.
    const double bytes = static_cast<double>(setup.request_size + static_cast<long long>(setup.response_size)) * transactions;
    words[rr_res::bytes_received] = static_cast<int32_t>(bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes));
    words[rr_res::recv_calls] = static_cast<int32_t>(recv_calls);
    words[rr_res::trans_received] = static_cast<int32_t>(transactions);
    tp_put_float(words, rr_res::elapsed_time, elapsed);
    tp_put_float(words, rr_res::cpu_util, setup.measure != 0 ? calc_cpu_util(elapsed) : -1.0f);
    tp_put_float(words, rr_res::serv_dem, -1.0f);
    words[rr_res::cpu_method] = cpu_method;
    words[rr_res::num_cpus] = lib_num_loc_cpus > 0 ? lib_num_loc_cpus : 1;
    send_response();
}

// Makes the data socket beside the control connection; answers the error
// and ends the process when that fails. Returns the port.
int open_server_socket(Descriptor& socket_fd, int type, int answer_type, struct sockaddr_in& peer) {
    socket_fd.reset(create_data_socket(AF_INET, type));
    // Cleared so that a failure which sets no errno is reported as EINVAL and not with a leftover
    // number from earlier calls.
    errno = 0;
    const int port = bind_beside_control(socket_fd.get(), peer);
    // A datagram socket is ready once bound; a stream socket must listen before the caller sends
    // the port to the client.
    if (port < 0 || (type == SOCK_STREAM && listen(socket_fd.get(), 5) == -1))
        fail_after_answer(answer_type, errno != 0 ? errno : EINVAL);
    bound_data_waits(socket_fd.get());
    return port;
}

void serve_tcp_rr(int fd, const RrSetup& setup, ring_elt* recv_element, ring_elt* send_element, long long& transactions,
                  long long& recv_calls) {
    // The clock starts after the accept, so waiting for the client's connection is not measured.
    long long remaining = start_server_phase(setup);
    while (transactions_wanted(remaining)) {
        ssize_t got = receive_exactly_from_client(fd, recv_element->buffer_ptr, setup.request_size, timed_run(setup));
        // The client closing or resetting the connection is the normal end of a run, so the
        // results are still sent.
        if (got == 0 || client_ended(got)) break;
        if (got == -1 && errno == EINTR) {
            if (debug > 0) say("yo5\n");
            break;
        }
        // Other errors, a silent client's ETIMEDOUT among them, are sent to the client and end the
        // process.
        if (got < 0) fail_after_answer(TCP_RR_ANSWER, errno);
        ++recv_calls;
        recv_element = recv_element->next;
        ssize_t sent = tp_send_hook(fd, send_element->buffer_ptr, static_cast<size_t>(setup.response_size), MSG_NOSIGNAL);
        if (sent == -1 && errno == EINTR) {
            if (debug > 0) say("yo6\n");
            break;
        }
        if (client_ended(sent)) break;
        // A partial send has no errno of its own, so a fixed number is sent for this failure.
        if (sent != setup.response_size) fail_after_answer(TCP_RR_ANSWER, kSendErrorNumber);
        send_element = send_element->next;
        ++transactions;
        --remaining;
    }
}

// Serves request datagrams from the control peer only, one response each.
void serve_udp_rr(int fd, const RrSetup& setup, const struct sockaddr_in& peer, ring_elt* recv_element,
                  ring_elt* send_element, long long& transactions, long long& recv_calls) {
    long long remaining = start_server_phase(setup);
    while (transactions_wanted(remaining)) {
        struct sockaddr_in from;
        socklen_t length = sizeof from;
        // The deadline is computed anew for each datagram, so the limit is on the client's silence
        // and not on the length of the run.
        ssize_t got = receive_from_client(fd, recv_element->buffer_ptr, static_cast<size_t>(setup.request_size),
                                          MSG_TRUNC, &from, &length, timed_run(setup), client_deadline());
        if (got == -1 && errno == EINTR) break;
        if (got == -1) fail_after_answer(UDP_RR_ANSWER, errno);
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer.sin_addr.s_addr) continue;  // a stranger
        // Thanks to MSG_TRUNC, got is the datagram's real length, so a too long one is noticed as
        // well as a too short one.
        if (got != setup.request_size) fail_after_answer(UDP_RR_ANSWER, EMSGSIZE);
        ++recv_calls;
        recv_element = recv_element->next;
        // The socket is not connected, so the response goes to the address and port the request
        // came from.
        ssize_t sent = sendto(fd, send_element->buffer_ptr, static_cast<size_t>(setup.response_size), MSG_NOSIGNAL,
                              reinterpret_cast<struct sockaddr*>(&from), length);
        if (sent == -1 && errno == EINTR) break;
        if (sent != setup.response_size) fail_after_answer(UDP_RR_ANSWER, kSendErrorNumber);
        send_element = send_element->next;
        ++transactions;
        --remaining;
        if (debug > 0) fprintf(where, "recv_udp_rr: Transaction %d complete.\n", static_cast<int>(transactions));
    }
}

void recv_rr(bool tcp) {
    const int type = tcp ? TCP_RR_ANSWER : UDP_RR_ANSWER;
    if (debug > 0) say(tcp ? "tpserver: recv_tcp_rr: entered...\n" : "tpserver: recv_udp_rr: entered...\n");
    RrSetup setup;
    // Checks the rings too, so the allocations below do not end the process over a bad shape.
    if (!read_rr_test_request(request_words(), setup, tcp)) {
        refuse_request(type, EINVAL);
        return;
    }
    take_socket_settings(setup.socket);
    if (debug > 0 && tcp) {
        fprintf(where, "recv_tcp_rr: requested recv alignment of %d offset %d\n", setup.recv_align, setup.recv_offset);
        fprintf(where, "recv_tcp_rr: requested send alignment of %d offset %d\n", setup.send_align, setup.send_offset);
    }
    Ring send_ring(allocate_buffer_ring(rr_send_count(), setup.response_size, setup.send_align, setup.send_offset));
    Ring recv_ring(allocate_buffer_ring(rr_recv_count(), setup.request_size, setup.recv_align, setup.recv_offset));
    Descriptor socket_fd;
    struct sockaddr_in peer;
    const int port = open_server_socket(socket_fd, tcp ? SOCK_STREAM : SOCK_DGRAM, type, peer);
    if (!tcp) fprintf(where, "recv port number %d\n", port);
    const float rate = setup.measure != 0 ? calibrate_local_cpu(setup.cpu_rate) : 0.0f;
    // The rings, the socket and the calibration are ready by now; none of that work falls into the
    // client's measured time.
    answer_transactions(type, setup, port, rate, tcp, tcp);

    long long transactions = 0, recv_calls = 0;
    // TCP serves an accepted connection and keeps the listener just for that one accept. UDP
    // serves on the bound socket itself.
    if (tcp) {
        Descriptor data(accept_from(socket_fd.get(), peer, false));
        if (data.get() < 0) tp_exit(1);
        bound_data_waits(data.get());
        if (debug > 0) say("recv_tcp_rr: accept completes on the data connection.\n");
        serve_tcp_rr(data.get(), setup, recv_ring.get(), send_ring.get(), transactions, recv_calls);
    } else {
        serve_udp_rr(socket_fd.get(), setup, peer, recv_ring.get(), send_ring.get(), transactions, recv_calls);
    }
    // Stops the clock before the debug output and the sending of results.
    const float elapsed = end_server_phase(setup);
    if (debug > 0 && tcp) {
        fprintf(where, "recv_tcp_rr: got %d transactions\n", static_cast<int>(transactions));
        say("recv_tcp_rr: test complete, sending results.\n");
    }
    socket_fd.reset();
    send_transaction_results(type, setup, transactions, recv_calls, elapsed);
}

// Places a request or response area inside the fixed buffer of the
// connect/request/response tpserver; null when it does not fit.
char* place_in_buffer(std::vector<char>& buffer, int alignment, int offset, int size) {
    // Rounds up as allocate_buffer_ring does, but inside a buffer of fixed size. For a buffer at
    // 0x1010 with alignment 64 and offset 4, the aligned address is 0x1040 and the area starts at
    // byte 48 + 4 = 52, leaving 85964 of 86016 bytes. Alignment, offset and size must have passed
    // read_rr_request first.
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t aligned = (base + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    const size_t start = static_cast<size_t>(aligned - base) + static_cast<size_t>(offset);
    if (start + static_cast<size_t>(size) > buffer.size()) return nullptr;
    return buffer.data() + start;
}

// One accepted connection of the connect tests; false when the timer ended the run.
bool serve_connection(int fd, const RrSetup& setup, char* request_area, char* response_area, bool exchange) {
    // For connect/close the accepted connection is the whole transaction; the caller then closes
    // it, which is the end of stream the client waits for.
    if (!exchange) return true;
    ssize_t got = receive_exactly_from_client(fd, request_area, setup.request_size, timed_run(setup));
    if (got == -1 && errno == EINTR) {
        say("yo5\n");
        return false;
    }
    if (got < 0) fail_after_answer(TCP_CRR_ANSWER, errno);
    if (got == 0) return true;
    // One response, after which the caller's Descriptor closes the connection. The client reads up
    // to that close, so it marks the end of the response.
    ssize_t sent = tp_send_hook(fd, response_area, static_cast<size_t>(setup.response_size), MSG_NOSIGNAL);
    if (sent == -1 && errno == EINTR) {
        say("yo6\n");
        return false;
    }
    if (sent != setup.response_size) fail_after_answer(TCP_CRR_ANSWER, kConnSendErrorNumber);
    return true;
}

// The request of a connect test and, when it exchanges data, where its
// request and response lie in `buffer` (kConnRrBufferSize bytes); false when
// a value is out of bounds or an area does not fit. Changes no setting.
bool read_connection_request(const int32_t* words, RrSetup& setup, bool exchange, std::vector<char>& buffer,
                             char*& request_area, char*& response_area) {
    if (!read_rr_request(words, setup, kConnRrBufferSize)) return false;
    if (!exchange) return true;
    // Both areas lie in the same buffer and may overlap. That does no harm, since the request is
    // read completely before the response is sent and the content is not examined. The pointers
    // are valid as long as the buffer lives and is not resized.
    request_area = place_in_buffer(buffer, setup.recv_align, setup.recv_offset, setup.request_size);
    response_area = place_in_buffer(buffer, setup.send_align, setup.send_offset, setup.response_size);
    return request_area != nullptr && response_area != nullptr;
}

void recv_connections(bool exchange) {
    const int type = exchange ? TCP_CRR_ANSWER : TCP_CC_ANSWER;
    const char* name = exchange ? "recv_tcp_conn_rr" : "recv_tcp_cc";
    RrSetup setup;
    std::vector<char> buffer(kConnRrBufferSize);
    char* request_area = nullptr;
    char* response_area = nullptr;
    if (!read_connection_request(request_words(), setup, exchange, buffer, request_area, response_area)) {
        refuse_request(type, EINVAL);
        return;
    }
    take_socket_settings(setup.socket);
    Descriptor listener;
    struct sockaddr_in peer;
    const int port = open_server_socket(listener, SOCK_STREAM, type, peer);
    if (debug > 0) fprintf(where, "telling the remote to call me at %d\n", port);
    const float rate = setup.measure != 0 ? calibrate_local_cpu(setup.cpu_rate) : 0.0f;
    answer_transactions(type, setup, port, rate, true, false);

    long long transactions = 0;
    // Here the clock starts before the first accept, because accepting connections is part of what
    // these tests measure.
    long long remaining = start_server_phase(setup);
    while (transactions_wanted(remaining)) {
        // With timed true, the tpserver's timer ends the wait with EINTR; in a counted run the
        // wait ends with a connection or at the deadline.
        Descriptor data(accept_from(listener.get(), peer, timed_run(setup)));
        if (data.get() < 0) {
            if (errno == EINTR) break;  // the timer
            fprintf(where, "%s: accept: errno = %d\n", name, errno);
            fflush(where);
            tp_exit(1);
        }
        if (!serve_connection(data.get(), setup, request_area, response_area, exchange)) break;
        // The connection stays open until the end of this pass, when data goes out of scope; a
        // connection cut off by the timer has left the loop uncounted.
        ++transactions;
        --remaining;
    }
    const float elapsed = end_server_phase(setup);
    listener.reset();
    // The number of transactions also serves as the number of receives.
    send_transaction_results(type, setup, transactions, transactions, elapsed);
}

}  // namespace

void send_tcp_rr(char* remote_host) {
    run_rr_client(remote_host, {Style::tcp_rr, "TCP REQUEST/RESPONSE TEST", TCP_RR_REQUEST,
                                "tpmeter: send_tcp_rr: requesting TCP rr test\n", "send_tcp_rr: data send error",
                                "send_tcp_rr: data recv error"});
}

void send_udp_rr(char* remote_host) {
    run_rr_client(remote_host, {Style::udp_rr, "UDP REQUEST/RESPONSE TEST", UDP_RR_REQUEST,
                                "tpmeter: send_udp_rr: requesting UDP r/r test\n", "send_udp_rr: data send error",
                                "send_udp_rr: data recv error"});
}

void send_tcp_conn_rr(char* remote_host) {
    // The null is the trace text: this test prints no debug line for its request.
    run_connect_client(remote_host, {"send_tcp_conn_rr", "TCP Connect/Request/Response TEST", TCP_CRR_REQUEST, nullptr,
                                     "tpmeter: send_tcp_conn_rr: so_reuseaddr", true});
}

void send_tcp_cc(char* remote_host) {
    run_connect_client(remote_host, {"send_tcp_cc", "TCP Connect/Close TEST", TCP_CC_REQUEST,
                                     "tpmeter: send_tcp_cc: requesting TCP crr test\n", "tpmeter: send_tcp_cc: so_reuseaddr",
                                     false});
}

// Applies the same readers as the receiving routines, so the two judge a request by the same
// rules, and it changes no settings. recv_tcp_stream may still refuse an accepted TCP_STREAM
// request later, when the granted buffer size gives a ring that is too large.
bool tp_request_acceptable(const tpmeter_request_struct& request) {
    const int32_t* words = request.test_specific_data;
    switch (request.request_type) {
        case TCP_STREAM_REQUEST: {
            TcpReceiveSetup setup;
            return read_tcp_request(words, setup);
        }
        case UDP_STREAM_REQUEST: {
            UdpReceiveSetup setup;
            return read_udp_request(words, setup);
        }
        case TCP_RR_REQUEST:
        case UDP_RR_REQUEST: {
            RrSetup setup;
            return read_rr_test_request(words, setup, request.request_type == TCP_RR_REQUEST);
        }
        case TCP_CRR_REQUEST:
        case TCP_CC_REQUEST: {
            RrSetup setup;
            // A temporary buffer to try the placement in; the pointers into it are dropped with
            // it.
            std::vector<char> buffer(kConnRrBufferSize);
            char* request_area = nullptr;
            char* response_area = nullptr;
            return read_connection_request(words, setup, request.request_type == TCP_CRR_REQUEST, buffer, request_area,
                                           response_area);
        }
        default:
            // Unknown request types are refused.
            return false;
    }
}

void recv_tcp_rr() { recv_rr(true); }
void recv_udp_rr() { recv_rr(false); }
void recv_tcp_conn_rr() { recv_connections(true); }
void recv_tcp_cc() { recv_connections(false); }
