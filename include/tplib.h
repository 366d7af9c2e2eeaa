#ifndef TPLIB_H
#define TPLIB_H

// The engine's library: the control connection and its 256-byte messages,
// the test timer, elapsed time and units, CPU utilisation by idle-counting
// looper processes, and the confidence-interval iteration.
//
// No routine returns an error: a failure prints its message and ends the
// process with status 1 through tp_exit, which also ends the loopers.

#include <sys/time.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <netdb.h>

#include "tpsh.h"

constexpr int MAXCPUS = 32;
constexpr int kMessageWords = 64;
constexpr int kMessageBytes = 256;

// Message codes of the control connection.
enum {
    CHECK_DEBUG_ON = 1,
    CHECK_DEBUG_OFF = 2,
    CHECK_ANSWER = 3,
    NODE_ID_REQUEST = 4,
    CPU_CALIBRATE_REQUEST = 5,
    TCP_STREAM_REQUEST = 10,
    TCP_STREAM_ANSWER = 11,
    TCP_RR_REQUEST = 13,
    TCP_RR_ANSWER = 14,
    UDP_STREAM_REQUEST = 16,
    UDP_STREAM_ANSWER = 17,
    UDP_STREAM_RESULTS = 18,
    UDP_RR_REQUEST = 19,
    UDP_RR_ANSWER = 20,
    TCP_CRR_REQUEST = 34,
    TCP_CRR_ANSWER = 35,
    TCP_CC_REQUEST = 300,
    TCP_CC_ANSWER = 301,
};

struct alignas(double) tpmeter_request_struct {
    int32_t request_type;
    int32_t dummy;
    int32_t test_specific_data[62];
};

struct alignas(double) tpmeter_response_struct {
    int32_t response_type;
    int32_t serv_errno;
    int32_t test_specific_data[62];
};

static_assert(sizeof(tpmeter_request_struct) == kMessageBytes, "a request is 256 bytes");
static_assert(sizeof(tpmeter_response_struct) == kMessageBytes, "a response is 256 bytes");

extern tpmeter_request_struct tpmeter_request;
extern tpmeter_response_struct tpmeter_response;
// The two buffers as 64 words; set by tplib_init.
extern int32_t* request_array;
extern int32_t* response_array;

extern int tplib_control;  // control socket of the current run, -1 when none
extern int server_sock;    // tpserver side: the accepted control socket
extern struct hostent* hp;
extern int tcp_proto_num;

// Waits of the engine, in seconds. Tests lower them; the defaults are the
// engine's fixed values.
extern int tp_response_timeout;         // 60: a response, the last word
extern int tp_looper_settle_time;       // 30: loopers settling
extern int tp_remote_calibrate_time;    // 40: remote calibration
extern int tp_calibrate_run_time;       // 10: one of the four local calibration runs
// tpserver side, in milliseconds: once the first bytes of a request have
// arrived, the rest must follow within this, or recv_request ends the
// process as for a partial request. 0 (the default): no limit.
extern int tp_request_timeout_ms;
// Sleeps for whole seconds (settling and calibration runs); tests may
// replace it. Default: a real sleep that resumes after signals.
extern void (*tp_sleep_hook)(int seconds);

// The one exit path of the engine: ends and reaps the loopers, releases the
// counter area, flushes the streams and ends the process.
[[noreturn]] void tp_exit(int status);

void tplib_init();
uint32_t convert(const char* s);

// Control connection.
void establish_control(const char* hostname, int port);
void send_request();
void recv_response();
void shutdown_control();
double htond(double d);
double ntohd(double d);
void dump_request();
void dump_response();
void send_response();
void recv_request();
// tpserver side: takes a whole request that its host program has already
// read off server_sock (256 bytes in network order) as recv_request would.
void tp_take_request(const void* bytes);
// Writes the system identification into `id`, which holds `size` bytes.
void get_id(char* id, size_t size = 80);
void identify_local();
void identify_remote();
void libmain();

// Fields of a message record, in words of the test-specific area. Floats
// travel as their bit pattern, doubles as two words in htond form.
void tp_put_float(int32_t* words, int index, float value);
float tp_get_float(const int32_t* words, int index);
void tp_put_double(int32_t* words, int index, double value);
double tp_get_double(const int32_t* words, int index);

// Timer and units.
extern volatile sig_atomic_t times_up;
extern volatile sig_atomic_t test_len_ticks;
extern struct timeval time1, time2;
extern struct timezone tz;
extern float lib_elapsed;

void start_timer(int time);
// Cancels a pending alarm; returns the seconds it still had to run.
unsigned stop_timer();
void catcher(int sig);
void install_signal_catchers();
int msec_sleep(int msecs);
double calc_thruput(double units_received);
char* format_units();
char* format_number(double number);
char format_cpu_method(int method);

// CPU utilisation.
extern int lib_num_loc_cpus;
extern void* lib_base_pointer;
extern int lib_idle_fd;
extern volatile uint32_t* lib_idle_address[MAXCPUS];
extern pid_t lib_idle_pids[MAXCPUS];
extern int32_t lib_start_count[MAXCPUS];
extern int32_t lib_end_count[MAXCPUS];
extern float lib_local_maxrate;
extern float lib_local_per_cpu_util[MAXCPUS];
extern float lib_local_cpu_util;
extern int cpu_method;

int get_num_cpus();
float calibrate_local_cpu(double local_cpu_rate);
void start_looper_processes();
[[noreturn]] void sit_and_spin(int child_index);
void bind_to_processor(int child_num);
float calibrate_looper(int times, int wait_time);
void cpu_start(int measure_cpu);
void cpu_stop(int measure_cpu, float* elapsed);
// A utilisation in percent as reported: below 0 (and NaN) is 0, above 100
// is 100.
float cpu_util_in_range(double percent);
float calc_cpu_util(double elapsed_time);
float calc_service_demand(double units_sent, double elapsed_time, double cpu_utilization, int num_cpus);
float calibrate_remote_cpu();
void loc_cpu_rate();
void rem_cpu_rate();
// Counts between two readings of a looper counter, across a wrap.
uint32_t looper_count_difference(int32_t start, int32_t end);

// Confidence-interval iteration.
extern double measured_sum_local_time, measured_square_sum_local_time, measured_mean_local_time, measured_var_local_time;
extern double measured_sum_result, measured_square_sum_result, measured_mean_result, measured_var_result;
extern double measured_sum_local_cpu, measured_square_sum_local_cpu, measured_mean_local_cpu, measured_var_local_cpu;
extern double measured_sum_remote_cpu, measured_square_sum_remote_cpu, measured_mean_remote_cpu, measured_var_remote_cpu;
extern double measured_sum_local_service_demand, measured_square_sum_local_service_demand,
    measured_mean_local_service_demand, measured_var_local_service_demand;
extern double measured_sum_remote_service_demand, measured_square_sum_remote_service_demand,
    measured_mean_remote_service_demand, measured_var_remote_service_demand;
extern double result_confid, loc_cpu_confid, rem_cpu_confid;
extern double confidence;
extern int confidence_iteration;

void init_stat();
double confid(int level, int freedom);
double calculate_confidence(int confidence_iterations, double time, double result, double loc_cpu, double rem_cpu,
                            double loc_sd, double rem_sd);
void retrieve_confident_values(float* elapsed_time, double* thruput, float* local_cpu_utilization,
                               float* remote_cpu_utilization, float* local_service_demand,
                               float* remote_service_demand);
void display_confidence();
// The stop rule every test applies before iteration `iteration` (1 = first):
// true while the wanted confidence is missing and the maximum not reached,
// or while the minimum is not yet run.
bool confidence_wants_iteration(int iteration);
// True when a finished series should print the confidence warning.
bool confidence_warning_due();

#endif
