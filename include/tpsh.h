#ifndef TPSH_H
#define TPSH_H

// Settings of the measurement engine and the parsing of a tpmeter-style
// argument vector into them. The settings are process-wide: the common
// library holds the one copy of a process, and every engine routine as well
// as the bandwidth test object reads them directly.

#include <cstdint>
#include <cstdio>

constexpr int kHostNameSize = 255;   // 254 characters and the terminating 0
constexpr int kTestNameSize = 64;    // 63 characters
constexpr int kFillFileSize = 8192;  // 8191 characters
constexpr int kArgPartSize = 8192;   // one part of a two-part value

// Output stream of every report and most diagnostics (standard output).
extern FILE* where;
// Copy of argument 0 of the last vector parsed; owned by the engine.
extern char* program;

// Global settings (set_defaults stores their defaults).
extern char host_name[kHostNameSize];
extern char test_name[kTestNameSize];
extern uint16_t test_port;
extern int debug;
extern int print_headers;
extern int verbosity;
extern int local_cpu_usage;
extern int remote_cpu_usage;
extern float local_cpu_rate;
extern float remote_cpu_rate;
extern int test_time;
extern int test_bytes;
extern int test_trans;
extern int local_send_align, local_recv_align;
extern int remote_send_align, remote_recv_align;
extern int confidence_level;
extern double interval;
extern int iteration_max;
extern int iteration_min;
extern char fill_file[kFillFileSize];

// Global settings that keep their process-start value across set_defaults.
extern int local_send_offset, local_recv_offset;
extern int remote_send_offset, remote_recv_offset;
extern int send_width, recv_width;
extern int shell_num_cpus;
extern char libfmt;

// Test settings (test options behind "--").
extern int lss_size, lsr_size;
extern int rss_size, rsr_size;
extern int send_size;
extern int recv_size;
extern int req_size, rsp_size;
extern int client_port_min, client_port_max;
extern int loc_nodelay, rem_nodelay;
extern int loc_sndavoid, loc_rcvavoid, rem_sndavoid, rem_rcvavoid;

void set_defaults();

// Parses the global options and, for a socket test, the test options.
// Parsing the vector of the previous call again changes nothing; any other
// vector (or the first one after set_defaults) is parsed from its start,
// whatever getopt was used for before. The caller's words are never
// modified. A usage error ends the process with status 1.
void scan_cmd_line(int argc, char** argv);
// Parses the test options from getopt's current position to the end.
void scan_sockets_args(int argc, char** argv);

// Splits a two-part value at its first comma: "a,b" gives "a" and "b", a value
// without a comma goes whole into both. Cuts `s` at the comma. `first` and
// `second` must hold kArgPartSize bytes; a longer value ends the process.
void break_args(char* s, char* first, char* second);

void print_tpmeter_usage();   // to standard error; the caller ends the process
void print_sockets_usage();   // to standard output, then exit status 1
void print_tpserver_usage();  // to standard error
void dump_globals();

#endif
