// Test timer, units, and CPU measurement by looper processes.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "tplib.h"
#include "tpsh.h"

namespace {

class EngineTimer : public ::testing::Test {
protected:
    void SetUp() override { enginetest::resetEngine(); }
    void TearDown() override { stop_timer(); }
};

TEST_F(EngineTimer, TimedPhaseEndsByTheAlarm) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    times_up = 0;
    start_timer(1);
    char byte;
    errno = 0;
    // Nothing ever arrives: only the alarm can end this receive.
    EXPECT_EQ(recv(pair[0], &byte, 1, 0), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(times_up, 1);
    EXPECT_EQ(test_len_ticks, 0);
    EXPECT_EQ(stop_timer(), 0u) << "the alarm fired once and nothing is pending";
    close(pair[0]);
    close(pair[1]);

    start_timer(30);
    EXPECT_GT(stop_timer(), 0u);
    EXPECT_EQ(alarm(0), 0u) << "stop_timer cancels a pending alarm";
}

std::string captureStdout(void (*action)()) {
    fflush(stdout);
    FILE* file = tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    action();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text(256, '\0');
    rewind(file);
    text.resize(fread(&text[0], 1, text.size(), file));
    fclose(file);
    return text;
}

TEST_F(EngineTimer, CatcherAnomalies) {
    struct Case {
        int ticks;
        int timesUp;
        const char* message;
    };
    const Case cases[] = {
        {1, 0, ""},
        {1, 1, "catcher: timer popped with times_up != 0\n"},
        {2, 0, "catcher: interval timer running unexpectedly!\n"},
    };
    for (const auto& c : cases) {
        test_len_ticks = c.ticks;
        times_up = c.timesUp;
        EXPECT_EQ(captureStdout([] { catcher(SIGALRM); }), c.message);
        EXPECT_EQ(times_up, 1);
        EXPECT_EQ(test_len_ticks, c.ticks - 1);
    }
}

TEST_F(EngineTimer, UnitsForEveryLetter) {
    struct Case {
        char letter;
        double bytes;
        float elapsed;
        double value;
        const char* name;
    };
    const Case cases[] = {
        {'m', 125000, 1, 1.0, "10^6bits"}, {'M', 1048576, 2, 0.5, "MBytes"},    {'G', 1073741824, 4, 0.25, "GBytes"},
        {'g', 250000000, 1, 2.0, "10^9bits"}, {'k', 1250, 2, 5.0, "10^3bits"}, {'K', 2048, 1, 2.0, "KBytes"},
        {'x', 1024, 1, 1.0, "KBytes"},
    };
    for (const auto& c : cases) {
        libfmt = c.letter;
        lib_elapsed = c.elapsed;
        EXPECT_DOUBLE_EQ(calc_thruput(c.bytes), c.value) << c.letter;
        EXPECT_STREQ(format_units(), c.name) << c.letter;
    }
    libfmt = 'm';
    lib_elapsed = 0.0f;
    EXPECT_EQ(calc_thruput(125000), 0.0) << "no elapsed time: no rate";
    EXPECT_STREQ(format_number(250000), "2.00   ");

    const char letters[] = "UIPTLRN";
    for (int method = 0; method <= 6; ++method) EXPECT_EQ(format_cpu_method(method), letters[method]);
    EXPECT_EQ(format_cpu_method(7), '?');
    EXPECT_EQ(format_cpu_method(-1), '?');
}

TEST_F(EngineTimer, CpuUtilisationArithmetic) {
    struct Case {
        const char* what;
        int32_t start;
        int32_t end;
        float util;  // with an idle rate of 1000 per second over 1 second
    };
    const Case cases[] = {
        {"plain", 100, 600, 50.0f},
        {"counter did not move: one count", 7, 7, 99.9f},
        {"across the wrap: one less than the distance", 0x7FFFFFF6, static_cast<int32_t>(0x8000000Au), 98.1f},
        {"from -1", -1, 5, 99.4f},
        // A given idle rate below what the looper counts now (an earlier
        // calibration on a busier host): the processor was idle, not
        // below idle.
        {"counted faster than the idle rate", 0, 1700, 0.0f},
        {"counted far faster than the idle rate", 0, 2000000000, 0.0f},
    };
    for (const auto& c : cases) {
        lib_num_loc_cpus = 1;
        lib_local_maxrate = 1000.0f;
        lib_elapsed = 1.0f;
        lib_start_count[0] = c.start;
        lib_end_count[0] = c.end;
        EXPECT_NEAR(calc_cpu_util(0.0), c.util, 1e-3) << c.what;
        EXPECT_NEAR(lib_local_per_cpu_util[0], c.util, 1e-3) << c.what;
    }
    EXPECT_EQ(looper_count_difference(0x7FFFFFF6, static_cast<int32_t>(0x8000000Au)), 19u);

    // Two processors, and a correction for a measured time twice the test's.
    lib_num_loc_cpus = 2;
    lib_elapsed = 10.0f;
    lib_start_count[0] = 0;
    lib_end_count[0] = 5000;  // 500 per second: 50 %
    lib_start_count[1] = 0;
    lib_end_count[1] = 10000;  // idle: 0 %
    EXPECT_NEAR(calc_cpu_util(5.0), 50.0f, 1e-3);
    EXPECT_NEAR(lib_local_cpu_util, 50.0f, 1e-3);

    // One processor over-fast does not pull the mean of a busy one down,
    // and a correction never lifts the mean past 100 %.
    lib_end_count[0] = 0 + 1;    // nearly no idle count: 100 %
    lib_end_count[1] = 30000;    // three times the idle rate: 0 %
    EXPECT_NEAR(calc_cpu_util(10.0), 50.0f, 1e-2);
    EXPECT_NEAR(lib_local_per_cpu_util[1], 0.0f, 1e-6);
    EXPECT_NEAR(calc_cpu_util(2.5), 100.0f, 1e-6) << "measured time four times the test's";

    // Without a calibrated rate or time, nothing is divided by zero.
    lib_local_maxrate = 0.0f;
    EXPECT_EQ(calc_cpu_util(0.0), 0.0f);
    lib_num_loc_cpus = 0;
    EXPECT_EQ(calc_cpu_util(0.0), 0.0f);
}

TEST_F(EngineTimer, ServiceDemand) {
    EXPECT_FLOAT_EQ(calc_service_demand(1024000, 1.0, 50.0, 1), 500.0f);
    lib_num_loc_cpus = 2;
    lib_elapsed = 2.0f;
    lib_local_cpu_util = 25.0f;
    // Zeros take the last measurement: 2 * 10000 * 25 / 500 KB/s.
    EXPECT_FLOAT_EQ(calc_service_demand(1024000, 0.0, 0.0, 0), 1000.0f);
    EXPECT_EQ(calc_service_demand(0, 1.0, 50.0, 1), 0.0f) << "nothing sent: no demand";

    // Figures from outside the range (a tpserver's, a caller's) give a
    // demand of the range's ends, never one below zero.
    const struct {
        double util;
        float demand;
    } cases[] = {{-1.29, 0.0f}, {-1e9, 0.0f}, {NAN, 0.0f}, {250.0, 1000.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(calc_service_demand(1024000, 1.0, c.util, 1), c.demand) << c.util;
    EXPECT_EQ(calc_service_demand(1024000, 1.0, 50.0, -4), 0.0f) << "a processor count below one";

    EXPECT_EQ(cpu_util_in_range(-0.5), 0.0f);
    EXPECT_EQ(cpu_util_in_range(NAN), 0.0f);
    EXPECT_EQ(cpu_util_in_range(INFINITY), 100.0f);
    EXPECT_EQ(cpu_util_in_range(42.5), 42.5f);
}

TEST_F(EngineTimer, ProcessorCountLimits) {
    for (int count : {33, 0, -1}) {
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                shell_num_cpus = count;
                calibrate_local_cpu(0.0);
            },
            ::testing::ExitedWithCode(1), "Sorry, .*" + std::to_string(count));
    }
    shell_num_cpus = 32;
    EXPECT_EQ(get_num_cpus(), 32);
}

// The loopers run at the lowest priority, so on a busy machine they may get
// no processor for a while: wait (boundedly) until each one has counted.
void waitUntilLoopersCount(std::chrono::milliseconds atLeast) {
    uint32_t before[MAXCPUS] = {};
    for (int i = 0; i < lib_num_loc_cpus && i < MAXCPUS; ++i)
        if (lib_idle_address[i] != nullptr) before[i] = *lib_idle_address[i];
    std::this_thread::sleep_for(atLeast);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < lib_num_loc_cpus && i < MAXCPUS; ++i) {
        while (lib_idle_address[i] != nullptr && *lib_idle_address[i] == before[i] &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Records the requested waits and sleeps only briefly.
std::vector<int> requestedSleeps;
void quickSleep(int seconds) {
    requestedSleeps.push_back(seconds);
    waitUntilLoopersCount(std::chrono::milliseconds(150));
}

bool isGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

int descriptorsOf(pid_t pid) {
    int count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

TEST_F(EngineTimer, MeasurementStartsAndEndsItsLoopers) {
    requestedSleeps.clear();
    tp_sleep_hook = quickSleep;
    shell_num_cpus = 2;
    int pair[2];  // descriptors the loopers must not keep
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

    const float rate = calibrate_local_cpu(0.0);
    EXPECT_EQ(requestedSleeps, (std::vector<int>{30, 10, 10, 10, 10}));
    EXPECT_GT(rate, 0.0f);
    std::vector<pid_t> loopers(lib_idle_pids, lib_idle_pids + 2);
    for (pid_t pid : loopers) {
        ASSERT_GT(pid, 0);
        EXPECT_LE(descriptorsOf(pid), 3) << "looper " << pid << " holds inherited descriptors";
    }
    cpu_start(1);
    EXPECT_EQ(cpu_method, 4);
    waitUntilLoopersCount(std::chrono::milliseconds(200));
    float elapsed = 0.0f;
    cpu_stop(1, &elapsed);
    EXPECT_GT(elapsed, 0.15f);
    EXPECT_EQ(elapsed, lib_elapsed);
    for (int i = 0; i < 2; ++i) EXPECT_NE(lib_end_count[i], lib_start_count[i]) << "looper " << i << " counted";
    for (pid_t pid : loopers) EXPECT_TRUE(isGone(pid)) << "looper " << pid << " left running or as a zombie";
    EXPECT_EQ(lib_base_pointer, nullptr);
    close(pair[0]);
    close(pair[1]);

    // A known rate skips the calibration runs but still lets the loopers settle.
    requestedSleeps.clear();
    shell_num_cpus = 1;
    EXPECT_FLOAT_EQ(calibrate_local_cpu(1234.5), 1234.5f);
    EXPECT_EQ(requestedSleeps, (std::vector<int>{30}));
    cpu_start(1);
    cpu_stop(1, &elapsed);
    EXPECT_TRUE(isGone(lib_idle_pids[0] > 0 ? lib_idle_pids[0] : 1 << 30));
}

// A measuring process that fails or is killed mid-measurement leaves no
// looper behind. This process adopts orphans, so a looper that outlived its
// parent would show up here as a live process or a zombie.
TEST_F(EngineTimer, FailureMidMeasurementLeavesNoLooper) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "engine failure");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int closedPort = enginetest::closedPort();
        fflush(nullptr);
        pid_t measuring = fork();
        ASSERT_GE(measuring, 0);
        if (measuring == 0) {
            close(pipeFds[0]);
            tp_sleep_hook = [](int) {};
            shell_num_cpus = 3;
            calibrate_local_cpu(1000.0);
            cpu_start(1);
            ssize_t ignored = write(pipeFds[1], lib_idle_pids, sizeof(pid_t) * 3);
            (void)ignored;
            if (killed) pause();
            freopen("/dev/null", "w", stderr);
            establish_control("127.0.0.1", closedPort);  // fails: exit status 1
            _exit(99);
        }
        close(pipeFds[1]);
        pid_t loopers[3] = {0, 0, 0};
        ASSERT_TRUE(enginetest::readExactly(pipeFds[0], loopers, sizeof loopers));
        close(pipeFds[0]);
        if (killed) kill(measuring, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(measuring, &status, 0), measuring);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(status));
            // Nobody ran the exit path: the loopers die with their parent and
            // come to this process to be reaped.
            // (A looper that had not yet armed its death signal ends by itself.)
            for (pid_t pid : loopers) EXPECT_EQ(waitpid(pid, nullptr, 0), pid) << "looper " << pid;
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            for (pid_t pid : loopers) EXPECT_TRUE(isGone(pid)) << "looper " << pid << " outlived the engine";
        }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
