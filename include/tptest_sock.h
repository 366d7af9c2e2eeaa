#ifndef TPTEST_SOCK_H
#define TPTEST_SOCK_H

// The socket tests of the engine: the TCP_STREAM and UDP_STREAM clients,
// their shared data-socket and buffer-ring helpers, and the receiving
// (tpserver) side of both tests.

#include "tplib.h"
#include "tpsh.h"

// One buffer of a ring; the last element points back to the first.
struct ring_elt {
    ring_elt* next;
    char* buffer_base;  // the block as obtained (what is released)
    char* buffer_ptr;   // the data: the block rounded up to the alignment, plus the offset
};

// Limits on what sizes a ring, a message or a datagram may have; values from
// the command line or from the network beyond them are refused, never
// allocated.
constexpr int kMaxMessageSize = 16 << 20;
constexpr int kMaxDatagramSize = 65507;
constexpr int kMaxRingWidth = 4096;
constexpr int kMaxAlignment = 65536;
constexpr int kMaxOffset = 65536;
constexpr long long kMaxRingBytes = 256LL << 20;
// The tpserver's receive timer runs this much longer than the test, so it
// never stops receiving while the client still sends; the pad is taken off
// the time it reports. A UDP run, which has no end of stream to stop at,
// lasts this much longer than its test time.
constexpr int kServerTimerPad = 2;

// Results: throughput of the last test in the units of `libfmt` (the mean
// over its runs; for UDP_STREAM the receive rate) and, for UDP_STREAM, the
// local send rate of its last run.
extern double thruput;
extern double local_bandwidth;

// Socket buffer sizes the system granted for the last data socket (local)
// and the tpserver reported (remote); -1 when unknown. The requested sizes
// (lss_size, lsr_size, rss_size, rsr_size) stay what the user asked for, so
// a size the kernel doubled on read-back is never requested again.
extern int lss_granted, lsr_granted;
extern int rss_granted, rsr_granted;

// Every data send goes through this hook (default: send); tests replace it
// to inject refused or short sends.
extern ssize_t (*tp_send_hook)(int fd, const void* buffer, size_t length, int flags);

int create_data_socket(int family, int type);
// Returns the first element of a ring of `width` buffers. A width, size,
// alignment (a power of two) or offset beyond the limits ends the process.
// Release with free_buffer_ring.
ring_elt* allocate_buffer_ring(int width, int buffer_size, int alignment, int offset);
void free_buffer_ring(ring_elt* ring);
void get_tcp_info(int socket, int* mss);

void send_tcp_stream(char* remote_host);
void send_udp_stream(char* remote_host);
// Transaction tests: request/response over TCP or UDP, a new connection per
// request/response, and connect/close.
void send_tcp_rr(char* remote_host);
void send_udp_rr(char* remote_host);
void send_tcp_conn_rr(char* remote_host);
void send_tcp_cc(char* remote_host);
double return_inst_bandwidth();
double return_local_bandwidth();

// The tpserver side: called after recv_request has brought the matching
// request; each answers and sends its results through send_response on
// server_sock.
void recv_tcp_stream();
void recv_udp_stream();
void recv_tcp_rr();
void recv_udp_rr();
void recv_tcp_conn_rr();
void recv_tcp_cc();

// The tpserver side's checks of a test request (as recv_request leaves it in
// tpmeter_request: host byte order), the ones its receiving routine makes
// before it opens or allocates anything: false when that routine would
// refuse it (EINVAL), and for a type that is no test request. Reads only.
bool tp_request_acceptable(const tpmeter_request_struct& request);

#endif
