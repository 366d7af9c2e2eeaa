// Runs the measurement engine once from an argument vector, in the order the
// bandwidth test object drives it, for tests and benchmarks. Not installed.
//
//   tpdrive [engine options] [-- test options]
//
// The engine's report goes to standard output as usual; the last line is
//   result TEST_NAME thruput=VALUE local_bandwidth=VALUE unit=UNIT
// with the values in the unit of the format letter (-f). Exit status 2 for a
// test name the bandwidth test object does not run; the engine itself ends
// the process with status 1 on any failure.

#include <cstdio>
#include <cstring>

#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

struct Results {
    double thruput = 0.0;
    double local_bandwidth = 0.0;
};

// Runs the test that `test_name` names; false for a name it does not run.
bool run_test(Results& results) {
    if (strcmp(test_name, "TCP_STREAM") == 0) {
        send_tcp_stream(host_name);
        results.thruput = return_inst_bandwidth();
        return true;
    }
    if (strcmp(test_name, "UDP_STREAM") == 0) {
        send_udp_stream(host_name);
        results.thruput = return_inst_bandwidth();
        results.local_bandwidth = return_local_bandwidth();
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    tplib_init();
    set_defaults();
    scan_cmd_line(argc, argv);
    establish_control(host_name, test_port);
    Results results;
    const bool ran = run_test(results);
    shutdown_control();
    if (!ran) {
        fprintf(stderr, "tpdrive: runs TCP_STREAM or UDP_STREAM, not '%s'\n", test_name);
        return 2;
    }
    fprintf(where, "result %s thruput=%.6f local_bandwidth=%.6f unit=%s\n", test_name, results.thruput,
            results.local_bandwidth, format_units());
    fflush(where);
    return 0;
}
