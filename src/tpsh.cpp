// Settings of the measurement engine and the tpmeter-style command line.

#include "tpsh.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tplib.h"

// Keeps the settings of a test run in globals and fills them from a command line in two passes.
// scan_cmd_line reads the words up to "--" as global options; if the chosen test is a socket test,
// scan_sockets_args continues with the remaining words under a second option string. The passes
// share getopt's optind, so the second works only directly after the first. Values of the form
// first,second go through break_args, and an empty part leaves its setting as it was. Bad values
// end the program through tp_exit.
FILE* where = stdout;
char* program = nullptr;

// The initial values from here down to fill_file are repeated in set_defaults; change both
// together, or a reset run will differ from a fresh process.
char host_name[kHostNameSize] = "localhost";
char test_name[kTestNameSize] = "TCP_STREAM";
uint16_t test_port = 12865;
int debug = 0;
int print_headers = 1;
int verbosity = 1;
int local_cpu_usage = 0;
int remote_cpu_usage = 0;
float local_cpu_rate = 0.0f;
float remote_cpu_rate = 0.0f;
// Positive for a run limited by time; set_length_option zeroes it when the run is limited by
// test_bytes and test_trans instead.
int test_time = 10;
int test_bytes = 0;
int test_trans = 0;
int local_send_align = 8, local_recv_align = 8;
int remote_send_align = 8, remote_recv_align = 8;
int confidence_level = 99;
// A fraction, not a percentage: the 5 in "-I 99,5" is stored as 0.05.
double interval = 0.05;
int iteration_max = 1;
int iteration_min = 1;
char fill_file[kFillFileSize] = "";

// set_defaults does not touch the settings from here down, so they keep what an earlier command
// line gave them until an option sets them again.
int local_send_offset = 0, local_recv_offset = 0;
int remote_send_offset = 0, remote_recv_offset = 0;
int send_width = 0, recv_width = 0;
int shell_num_cpus = 1;
char libfmt = 'm';

int lss_size = 0, lsr_size = 0;
int rss_size = 0, rsr_size = 0;
int send_size = 0;
int recv_size = 0;
int req_size = 1, rsp_size = 1;
// Set by the -p behind "--"; the global -p sets test_port instead.
int client_port_min = 5000, client_port_max = 65535;
int loc_nodelay = 0, rem_nodelay = 0;
int loc_sndavoid = 0, loc_rcvavoid = 0, rem_sndavoid = 0, rem_rcvavoid = 0;

namespace {

// Upper limit that set_iterations_option applies to both iteration counts.
constexpr int kMaxIterations = 30;
// A colon marks a letter that takes a value. c and C have none because their rate is optional;
// take_cpu_option picks it up by hand. A letter added here also needs a case in
// apply_global_option, or it ends in the usage text.
const char kGlobalOptions[] = "A:a:b:CcdDf:F:H:hi:I:l:n:O:o:P:p:t:v:W:w:";
// D, p, W and others also occur among the global options with another effect; which one applies
// depends on the side of "--" the option stands on.
const char kSocketOptions[] = "Dhm:M:p:r:s:S:Vw:W:z";
// Test names for which the words behind "--" are parsed; the comparison is exact and
// case-sensitive.
const char* const kSocketTests[] = {"TCP_STREAM", "TCP_RR", "TCP_CRR", "UDP_STREAM", "UDP_RR"};

// The words of the vector parsed last; a second parse of the same words is
// a no-op, so that repeated runs keep what earlier runs wrote back.
std::vector<std::string> last_vector;
bool have_last_vector = false;

// One row of a usage table. An empty option makes the text continue the row above, still aligned
// in the second column.
struct UsageLine {
    const char* option;
    const char* text;
};

const UsageLine kTpmeterUsage[] = {
    {"-a send,recv", "Set the local send,recv buffer alignment"},
    {"-A send,recv", "Set the remote send,recv buffer alignment"},
    {"-c [cpu_rate]", "Report local CPU usage"},
    {"-C [cpu_rate]", "Report remote CPU usage"},
    {"-d", "Increase debugging output"},
    {"-f G|M|K|g|m|k", "Set the output units"},
    {"-F fill_file", "Pre-fill buffers with data from fill_file"},
    {"-h", "Display this text"},
    {"-H name|ip", "Specify the target machine"},
    {"-i max,min", "Specify the max and min number of iterations (15,1)"},
    {"-I lvl[,intvl]", "Specify confidence level (95 or 99) (99) "},
    {"", "and confidence interval in percentage (10)"},
    {"-l testlen", "Specify test duration (>0 secs) (<0 bytes|trans)"},
    {"-o send,recv", "Set the local send,recv buffer offsets"},
    {"-O send,recv", "Set the remote send,recv buffer offset"},
    {"-n numcpu", "Set the number of processors for CPU util"},
    {"-p port", "Specify tpserver port number"},
    {"-P 0|1", "Don't/Do display test headers"},
    {"-t testname", "Specify test to perform"},
    {"-v verbosity", "Specify the verbosity level"},
    {"-W send,recv", "Set the number of send,recv buffers"},
};

const UsageLine kSocketsUsage[] = {
    {"-D [L][,R]", "Set TCP_NODELAY locally and/or remotely (TCP_*)"},
    {"-h", "Display this text"},
    {"-m bytes", "Set the send size (TCP_STREAM, UDP_STREAM)"},
    {"-M bytes", "Set the recv size (TCP_STREAM, UDP_STREAM)"},
    {"-p min[,max]", "Set the min/max port numbers for TCP_CRR, TCP_TRR"},
    {"-r bytes", "Set request size (TCP_RR, UDP_RR)"},
    {"-R bytes", "Set response size (TCP_RR, UDP_RR)"},
    {"-s send[,recv]", "Set local socket send/recv buffer sizes"},
    {"-S send[,recv]", "Set remote socket send/recv buffer sizes"},
};

const char kUsageHead[] = "\nUsage: tpmeter [global options] -- [test options] \n\n";
const char kTwoPartParagraph[] =
    "\nFor those options taking two parms, at least one must be specified;\n"
    "a value without a comma sets both parms to that value, a value with a\n"
    "leading comma sets only the second parm and a value with a trailing\n"
    "comma sets only the first. Two different values are given as both\n"
    "separated by a comma.\n\n";

// The option column is padded to 18 characters, so a longer option string would push its text out
// of line. The flush gets the text out before a caller goes on to exit.
void print_usage(FILE* stream, const char* title, const UsageLine* lines, size_t count) {
    fputs(kUsageHead, stream);
    fprintf(stream, "%s\n", title);
    for (size_t i = 0; i < count; ++i) fprintf(stream, "    %-18s%s\n", lines[i].option, lines[i].text);
    fputs(kTwoPartParagraph, stream);
    fflush(stream);
}

// The attribute holds only while tp_exit does not return; returning from a [[noreturn]] function
// is undefined behaviour.
[[noreturn]] void tpmeter_usage_error() {
    print_tpmeter_usage();
    tp_exit(1);
}

// Copies an option value into a fixed setting; a value that does not fit is
// refused rather than cut, since a cut name would name another target.
void copy_setting(char* dest, size_t size, const char* value, char option) {
    size_t length = strlen(value);
    // The terminating zero needs a place too, so a length equal to size is already refused: a
    // buffer of 8 takes at most 7 characters. The copy below relies on tp_exit not coming back.
    if (length >= size) {
        fprintf(stderr, "tpmeter: the value of -%c is too long (at most %zu characters)\n", option, size - 1);
        tp_exit(1);
    }
    memcpy(dest, value, length + 1);
}

// The two parts of an option value, split on a private copy so that the
// caller's vector stays as it was.
struct TwoParts {
    char first[kArgPartSize];
    char second[kArgPartSize];
};

// break_args overwrites the comma in its input, and value usually points into argv, hence the
// writable copy. Both parts are bounded by kArgPartSize.
void split_value(const char* value, TwoParts& parts) {
    std::string copy(value);
    break_args(&copy[0], parts.first, parts.second);
}

// Sets first and second from one option value. With 8,8 stored, "16" gives 16,16, ",32" gives 8,32
// and "16," gives 16,8, because an empty part skips its assignment.
void set_converted_pair(const char* value, int& first, int& second) {
    TwoParts parts;
    split_value(value, parts);
    if (parts.first[0] != '\0') first = static_cast<int>(convert(parts.first));
    if (parts.second[0] != '\0') second = static_cast<int>(convert(parts.second));
}

// Decimal only: strtol stops at the first character that is not a digit, and text without a
// leading number yields 0.
int plain_integer(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

// Same splitting rules as set_converted_pair, but the parts are read as plain decimals instead of
// through convert.
void set_plain_pair(const char* value, int& first, int& second) {
    TwoParts parts;
    split_value(value, parts);
    if (parts.first[0] != '\0') first = plain_integer(parts.first);
    if (parts.second[0] != '\0') second = plain_integer(parts.second);
}

// -c / -C: an optional rate follows as the next word when it begins with a digit.
void take_cpu_option(int argc, char** argv, float& rate, int& usage) {
    // getopt knows no value for these letters, so optind already names the next word. In a cluster
    // such as "-cd" it still names the cluster itself, whose leading dash fails the digit test.
    if (optind < argc && argv[optind] != nullptr && argv[optind][0] >= '0' && argv[optind][0] <= '9') {
        rate = static_cast<float>(atof(argv[optind]));
        // Consumes the rate; otherwise getopt would meet it again as a non-option word.
        ++optind;
    }
    usage += 1;
}

[[noreturn]] void refuse_demo_mode() {
    printf("\n"
           "Demonstration mode is not available in this tpmeter.\n"
           "The engine was built without it, and -D among the global\n"
           "options cannot be honoured. Run the test without -D, or use\n"
           "-D behind \"--\" to set TCP_NODELAY.\n"
           "\n");
    tp_exit(1);
}

// Takes "level,percent": "95,10" sets confidence_level to 95 and interval to 0.10. The level is
// checked even when its part is empty, in which case the stored level is what gets tested.
void set_confidence_option(const char* value) {
    TwoParts parts;
    split_value(value, parts);
    if (parts.first[0] != '\0') confidence_level = static_cast<int>(convert(parts.first));
    if (confidence_level != 95 && confidence_level != 99) {
        printf("Only 95%% and 99%% confidence level is supported\n");
        tp_exit(1);
    }
    if (parts.second[0] != '\0') interval = static_cast<int>(convert(parts.second)) / 100.0;
}

// Each count is capped separately after the split: "50,3" leaves a maximum of 30 and a minimum of
// 3.
void set_iterations_option(const char* value) {
    set_converted_pair(value, iteration_max, iteration_min);
    if (iteration_max > kMaxIterations) iteration_max = kMaxIterations;
    if (iteration_min > kMaxIterations) iteration_min = kMaxIterations;
}

// The sign picks the kind of limit. 20 gives a test_time of 20 and zero counts; a converted value
// of 0xFFFFFC18 reads as -1000, so test_bytes and test_trans both become 1000 and test_time 0.
void set_length_option(const char* value) {
    uint32_t raw = convert(value);
    int length = static_cast<int>(raw);
    test_time = length;
    test_bytes = test_trans = 0;
    if (length < 0) {
        // Negated in unsigned arithmetic so that the most negative value cannot overflow.
        test_bytes = test_trans = static_cast<int>(0u - raw);
        test_time = 0;
    }
}

// Applies one option returned by getopt. optarg is read at once and is meaningful only for letters
// with a colon in kGlobalOptions; argc and argv are passed on for the optional CPU rates.
void apply_global_option(int option, int argc, char** argv) {
    const char* value = optarg;
    switch (option) {
        case 'a': set_converted_pair(value, local_send_align, local_recv_align); break;
        case 'A': set_converted_pair(value, remote_send_align, remote_recv_align); break;
        // The value has been consumed by getopt, so the option is reported and skipped while
        // parsing goes on; -w below behaves alike.
        case 'b': fprintf(where, "Packet burst size is not compiled in. \n"); break;
        case 'c': take_cpu_option(argc, argv, local_cpu_rate, local_cpu_usage); break;
        case 'C': take_cpu_option(argc, argv, remote_cpu_rate, remote_cpu_usage); break;
        case 'd': debug += 1; break;
        // No break is needed, since refuse_demo_mode does not return.
        case 'D': refuse_demo_mode();
        case 'f': libfmt = value[0]; break;
        case 'F': copy_setting(fill_file, sizeof fill_file, value, 'F'); break;
        case 'H': copy_setting(host_name, sizeof host_name, value, 'H'); break;
        case 'i': set_iterations_option(value); break;
        case 'I': set_confidence_option(value); break;
        case 'l': set_length_option(value); break;
        case 'n': shell_num_cpus = plain_integer(value); break;
        case 'o': set_converted_pair(value, local_send_offset, local_recv_offset); break;
        case 'O': set_converted_pair(value, remote_send_offset, remote_recv_offset); break;
        // Only the low 16 bits are kept, so 70000 becomes 4464.
        case 'p': test_port = static_cast<uint16_t>(convert(value) & 0xFFFFu); break;
        case 'P': print_headers = static_cast<int>(convert(value)); break;
        case 't': copy_setting(test_name, sizeof test_name, value, 't'); break;
        case 'v': verbosity = static_cast<int>(convert(value)); break;
        case 'w': fprintf(where, "Packet rate control is not compiled in.\n"); break;
        case 'W': set_converted_pair(value, send_width, recv_width); break;
        // getopt also returns '?' for a letter whose required value is missing, which ends here as
        // well.
        default: tpmeter_usage_error();  // -h and every option not in the option string
    }
}

// Clears both local flags with a message each, but sets both remote flags to 1; parsing then
// continues.
void refuse_copy_avoidance() {
    loc_sndavoid = 0;
    printf("Local send copy avoidance not available.\n");
    loc_rcvavoid = 0;
    printf("Local recv copy avoidance not available.\n");
    rem_sndavoid = rem_rcvavoid = 1;
}

// Counterpart of apply_global_option for the words behind "--". It needs no argv because no letter
// here has an optional value.
void apply_socket_option(int option) {
    const char* value = optarg;
    switch (option) {
        case 'D': loc_nodelay = rem_nodelay = 1; break;
        case 'm': send_size = static_cast<int>(convert(value)); break;
        case 'M': recv_size = static_cast<int>(convert(value)); break;
        case 'p': set_plain_pair(value, client_port_min, client_port_max); break;
        case 'r': set_converted_pair(value, req_size, rsp_size); break;
        case 's': set_converted_pair(value, lss_size, lsr_size); break;
        case 'S': set_converted_pair(value, rss_size, rsr_size); break;
        case 'V': refuse_copy_avoidance(); break;
        // Accepted without effect; -w still swallows its value, so the following word is not
        // mistaken for an option.
        case 'w': case 'z': break;
        // Sets the send side only, unlike the global -W, which takes a pair.
        case 'W': send_width = static_cast<int>(convert(value)); break;
        default: print_sockets_usage();  // -h and every option not in the option string
    }
}

bool is_socket_test(const char* name) {
    for (const char* known : kSocketTests)
        if (strcmp(name, known) == 0) return true;
    return false;
}

// Copies the text, so that vectors are compared by content and not by pointer. A null entry counts
// as an empty word.
std::vector<std::string> words_of(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return words;
}

// Owns the string in program: the old copy is freed first, so name must not point into it. The
// first call frees a null pointer, which is harmless.
void remember_program(const char* name) {
    free(program);
    program = strdup(name != nullptr ? name : "");
}

}  // namespace

void set_defaults() {
    copy_setting(host_name, sizeof host_name, "localhost", 'H');
    copy_setting(test_name, sizeof test_name, "TCP_STREAM", 't');
    test_port = 12865;
    debug = 0;
    print_headers = 1;
    verbosity = 1;
    local_cpu_usage = remote_cpu_usage = 0;
    local_cpu_rate = remote_cpu_rate = 0.0f;
    test_time = 10;
    test_bytes = test_trans = 0;
    local_send_align = local_recv_align = 8;
    remote_send_align = remote_recv_align = 8;
    confidence_level = 99;
    interval = 0.05;
    iteration_max = iteration_min = 1;
    fill_file[0] = '\0';
    // A fresh configuration: the next vector is parsed even if it is the last one.
    last_vector.clear();
    have_last_vector = false;
}

// Does nothing for an empty or null vector. The program name is refreshed even when the words
// equal the last ones and parsing is skipped.
void scan_cmd_line(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) return;
    remember_program(argv[0]);
    // Taken before parsing, because glibc's getopt may reorder argv while it scans.
    std::vector<std::string> words = words_of(argc, argv);
    if (have_last_vector && words == last_vector) return;
    last_vector = std::move(words);
    have_last_vector = true;

    // Without this, a second vector would be scanned from where the previous scan stopped.
    optind = 0;  // glibc: a full reset, whatever the host program parsed before
    int option;
    while ((option = getopt(argc, argv, kGlobalOptions)) != -1) apply_global_option(option, argc, argv);
    // getopt stops behind "--". For "tpmeter -t TCP_RR -- -r 100,200" optind is now 4, the index
    // of "-r"; if it has reached argc, there are no test options. Since -t has been applied by
    // now, test_name is settled for the check below.
    if (optind >= argc) return;
    if (is_socket_test(test_name)) scan_sockets_args(argc, argv);
}

// optind is deliberately left alone: resetting it would read the global options again under
// kSocketOptions.
void scan_sockets_args(int argc, char** argv) {
    int option;
    while ((option = getopt(argc, argv, kSocketOptions)) != -1) apply_socket_option(option);
}

// Splits s in place at the first comma; "1,2,3" gives "1" and "2,3". Without a comma rest stays
// equal to s, so both parts receive the whole value. first and second must each hold kArgPartSize
// characters.
void break_args(char* s, char* first, char* second) {
    char* comma = strchr(s, ',');
    const char* rest = s;
    if (comma != nullptr) {
        *comma = '\0';
        rest = comma + 1;
    }
    // Both lengths are checked before anything is copied, leaving room for the terminating zero.
    if (strlen(rest) >= static_cast<size_t>(kArgPartSize) || strlen(s) >= static_cast<size_t>(kArgPartSize)) {
        fprintf(stderr, "tpmeter: an option value is too long (at most %d characters per part)\n", kArgPartSize - 1);
        tp_exit(1);
    }
    memmove(second, rest, strlen(rest) + 1);
    memmove(first, s, strlen(s) + 1);
}

// Only prints; the caller decides whether to exit, unlike print_sockets_usage, which ends the
// program itself.
void print_tpmeter_usage() {
    print_usage(stderr, "Global options:", kTpmeterUsage, sizeof kTpmeterUsage / sizeof kTpmeterUsage[0]);
}

void print_sockets_usage() {
    print_usage(stdout, "TCP/UDP BSD Sockets Test Options:", kSocketsUsage,
                sizeof kSocketsUsage / sizeof kSocketsUsage[0]);
    tp_exit(1);
}

void print_tpserver_usage() {
    fprintf(stderr,
            "\nUsage: tpserver [options] \n\nOptions:\n"
            "    %-18s%s\n"
            "    %-18s%s\n",
            "-h", "Display this text", "-p portnum", "Listen for connect requests on portnum.");
    fflush(stderr);
}

// Prints a selection of the settings to stdout, not to where. program is still null before the
// first scan_cmd_line, hence the fallback.
void dump_globals() {
    printf("Program name: %s\n", program != nullptr ? program : "");
    printf("Local send alignment: %d\n", local_send_align);
    printf("Local recv alignment: %d\n", local_recv_align);
    printf("Remote send alignment: %d\n", remote_send_align);
    printf("Remote recv alignment: %d\n", remote_recv_align);
    printf("Report local CPU %d\n", local_cpu_usage);
    printf("Report remote CPU %d\n", remote_cpu_usage);
    printf("Verbosity: %d\n", verbosity);
    printf("Debug: %d\n", debug);
    printf("Port: %d\n", test_port);
    printf("Test name: %s\n", test_name);
    printf("Test bytes: %d Test time: %d Test trans: %d\n", test_bytes, test_time, test_trans);
    printf("Host name: %s\n", host_name);
    printf("\n");
}
