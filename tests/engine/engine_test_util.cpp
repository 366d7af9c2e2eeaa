/*
 * Supplies the engine tests with a known starting state, whole-frame socket I/O and peers to talk
 * to. A test resets the engine's globals, builds its arguments and frames, then connects to either
 * a forked child running a script or a spawned server process. Both peers have a known port by the
 * time their constructors return, and their destructors end and reap a process that is still
 * owned. The frame and socket helpers keep no state between calls.
 */
#include "engine_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "norv_test_paths.h"
#include "norv_wire.h"
#include "tplib.h"
#include "tpsh.h"

extern char** environ;

namespace enginetest {

// Each word is copied with its terminator, so "-p" takes three writable bytes. The closing null
// pointer is not counted by argc().
Argv::Argv(const std::vector<std::string>& words) {
    for (const auto& w : words) words_.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (auto& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
}

namespace {
// Copied during static initialisation, before a test body can install its own hook, so that
// resetEngine can put it back.
void (*const kDefaultSleep)(int) = tp_sleep_hook;
}

// The engine's own initialisers run first; the assignments after them have the last word on
// whatever both set.
void resetEngine() {
    set_defaults();
    tplib_init();
    local_send_offset = local_recv_offset = remote_send_offset = remote_recv_offset = 0;
    send_width = recv_width = 0;
    shell_num_cpus = 1;
    libfmt = 'm';
    lss_size = lsr_size = rss_size = rsr_size = send_size = recv_size = 0;
    req_size = rsp_size = 1;
    client_port_min = 5000;
    client_port_max = 65535;
    loc_nodelay = rem_nodelay = 0;
    loc_sndavoid = loc_rcvavoid = rem_sndavoid = rem_rcvavoid = 0;
    // With glibc, zero rather than one makes getopt drop its position inside a previous argument
    // vector.
    optind = 0;
    result_confid = loc_cpu_confid = rem_cpu_confid = -10.0;
    init_stat();
    times_up = 0;
    lib_elapsed = 0.0f;
    lib_local_maxrate = 0.0f;
    lib_num_loc_cpus = 0;
    tp_response_timeout = 60;
    tp_looper_settle_time = 30;
    tp_remote_calibrate_time = 40;
    tp_calibrate_run_time = 10;
    tp_request_timeout_ms = 0;
    tp_sleep_hook = kDefaultSleep;
}

// Words not given stay zero and those past the 64th are dropped: {code, 0} fills 8 bytes and
// leaves 248 zero.
Frame frameOf(const std::vector<uint32_t>& words) {
    norvtest::Wire wire;
    for (size_t i = 0; i < words.size() && i < 64; ++i) wire.i32(words[i]);
    Frame frame{};
    memcpy(frame.data(), wire.bytes.data(), wire.size());
    return frame;
}

// The index counts words from 0 to 63; word 8 starts at byte 32.
uint32_t wordAt(const Frame& frame, int index) {
    const char* at = reinterpret_cast<const char*>(&frame[static_cast<size_t>(index) * 4]);
    return static_cast<uint32_t>(norvtest::readI32(at));
}

bool readExactly(int fd, void* buffer, size_t n) {
    size_t have = 0;
    while (have < n) {
        ssize_t got = read(fd, static_cast<char*>(buffer) + have, n - have);
        if (got == -1 && errno == EINTR) continue;
        // End of stream before n bytes counts as failure, even if part of the buffer is already
        // filled.
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end
        // the test process. It also means fd must be a socket.
        ssize_t sent = send(fd, static_cast<const char*>(buffer) + done, n - done, MSG_NOSIGNAL);
        if (sent == -1 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The caller
// owns the returned descriptor; failure throws.
int listenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("listen");
    port = ntohs(addr.sin_port);
    return fd;
}

ScriptedPeer::ScriptedPeer(Script script, int connections) {
    // Listening before the fork gives the parent the port number and lets clients connect at once:
    // they queue until the child accepts.
    int listener = listenLoopback(port_);
    // Otherwise buffered output would be copied into the child and could be printed twice.
    fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
        int status = 0;
        for (int i = 0; i < connections; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) _exit(90);
            int result = script(fd);
            close(fd);
            if (result != 0 && status == 0) status = result;
        }
        _exit(status);
    }
    close(listener);
}

ScriptedPeer::~ScriptedPeer() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

int ScriptedPeer::wait() {
    int status = 0;
    pid_t pid = child_;
    // Cleared so that the destructor does not signal or reap this pid again.
    child_ = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Results 10 and 11 tell a failed read from a failed write in the child's exit status.
int answerCheck(int fd, uint32_t code) {
    Frame request;
    if (!readExactly(fd, request.data(), request.size())) return 10;
    Frame answer = frameOf({code, 0});
    return writeAll(fd, answer.data(), answer.size()) ? 0 : 11;
}

int closedPort() {
    int port = 0;
    int fd = listenLoopback(port);
    close(fd);
    return port;
}

Tpserver::Tpserver() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = norvtest::program("tpserver");
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop would never see end of file if the
    // server exits without printing a line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // The server's first output line is its port. An empty line gives 0, which makes running()
    // false.
    port_ = atoi(line.c_str());
}

Tpserver::~Tpserver() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace enginetest
