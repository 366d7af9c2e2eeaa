/*
 * Exercises the file lock and the plug-in loader of Norv_utilities_c against real files, processes
 * and shared objects. The lock tests each make a temporary file, one setting two processes against
 * each other and the other trying descriptors within one process. The loader tests share a fixture
 * that sets the installation home before each test and passes null after it. Its load() turns one
 * loader call into a created object, an error string and the captured standard output, which the
 * tests then compare.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Norv_installation.h"
#include "Norv_utilities_c.h"

namespace {

// mkstemp creates the file and writes its name over the X's. The descriptor is closed so that each
// test can open the file in the mode it needs; the caller must unlink the file.
std::string tempFile() {
    char pattern[] = "/tmp/norv-lock-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    return pattern;
}

// User plus system time of the calling process alone, so what the forked child uses is not
// counted.
double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(LockFile, SecondProcessWaitsWithoutSpinningUntilRelease) {
    const std::string path = tempFile();
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Norv_utilities_c util;
        // Opened after the fork, as the parent does for itself, so the two processes share no open
        // file description.
        int fd = open(path.c_str(), O_RDWR);
        if (util.lockFile(fd) != Norv_utilities_c::OK) _exit(2);
        (void)!write(toParent[1], "L", 1);
        usleep(500 * 1000);
        (void)!write(toParent[1], "U", 1);  // said just before the release
        util.unlockFile(fd);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    Norv_utilities_c util;
    int fd = open(path.c_str(), O_RDWR);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(util.lockFile(fd), Norv_utilities_c::OK);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;

    // The zero timeout matters: a plain read would block until the child wrote its byte and so
    // hide a lock granted too early.
    pollfd p {toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1) << "lockFile returned while the other process still held the lock";
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'U');
    EXPECT_GT(waited, 0.2);
    // A wait of 0.5 s allows less than 0.125 s of CPU time, which a busy loop would exceed.
    EXPECT_LT(cpu, waited / 4) << "the wait for the lock burned CPU";
    EXPECT_EQ(util.unlockFile(fd), Norv_utilities_c::OK);

    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fd);
    close(toParent[0]);
    close(toParent[1]);
    unlink(path.c_str());
}

TEST(LockFile, BadDescriptorsFailAtOnce) {
    const std::string path = tempFile();
    Norv_utilities_c util;
    int readOnly = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(util.lockFile(readOnly), Norv_utilities_c::FAILED);
    // The same number is tried again once closed, so it now names no open file.
    close(readOnly);
    EXPECT_EQ(util.lockFile(readOnly), Norv_utilities_c::FAILED);
    EXPECT_EQ(util.unlockFile(readOnly), Norv_utilities_c::FAILED);
    EXPECT_EQ(util.lockFile(-1), Norv_utilities_c::FAILED);

    int fd = open(path.c_str(), O_RDWR);
    EXPECT_EQ(util.lockFile(fd), Norv_utilities_c::OK);
    EXPECT_EQ(util.lockFile(fd), Norv_utilities_c::OK) << "a holder is granted the lock again";
    EXPECT_EQ(util.unlockFile(fd), Norv_utilities_c::OK);
    close(fd);
    unlink(path.c_str());
}

class PluginLoader : public ::testing::Test {
protected:
    void SetUp() override { norvSetHome(PLUGIN_HOME); }
    void TearDown() override { norvSetHome(nullptr); }

    struct Result {
        Norv_collab_test_c* test;
        char* error;
        std::string printed;
    };

    Result load(const std::string& name) {
        static char untouched[] = "untouched";
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        // Both pointers start non-null, so a null test pointer must have been written by the
        // loader. An error still pointing at the marker is reported as null below.
        Result r {reinterpret_cast<Norv_collab_test_c*>(&r), untouched, ""};
        testing::internal::CaptureStdout();
        Norv_utilities_c::returnCreatedObject(buffer.data(), r.test, r.error);
        r.printed = testing::internal::GetCapturedStdout();
        if (r.error == untouched) r.error = nullptr;
        return r;
    }
};

TEST_F(PluginLoader, GoodPluginsLoad) {
    // NAME42 loads here, while the next test adds one character to it and is refused.
    for (const std::string& name : std::vector<std::string>{"goodtest", NAME42}) {
        Result r = load(name);
        EXPECT_NE(r.test, nullptr) << name;
        EXPECT_EQ(r.error, nullptr) << "error pointer must stay as the caller set it";
        EXPECT_EQ(r.printed, "");
    }
}

TEST_F(PluginLoader, RefusedNamesOpenNothing) {
    const std::string name43 = std::string(NAME42) + "3";
    for (const std::string& name : std::vector<std::string>{name43, "", "a/b", "../x", "../DSO/goodtest"}) {
        Result r = load(name);
        EXPECT_EQ(r.test, nullptr) << name;
        ASSERT_NE(r.error, nullptr) << name;
        // A refused name is printed bare; one that reaches the open, like missingtest, is printed
        // with .so.
        EXPECT_NE(r.printed.find("\nNull DSO handle for " + name + ". Error string: \n"), std::string::npos)
            << r.printed;
    }
}

TEST_F(PluginLoader, FailuresGiveTheirResultAndMessage) {
    Result missing = load("missingtest");
    EXPECT_EQ(missing.test, nullptr);
    ASSERT_NE(missing.error, nullptr);
    EXPECT_NE(std::string(missing.error).find("missingtest.so"), std::string::npos);
    // rfind from position 0 makes this a prefix check, leaving the error text that follows free to
    // vary.
    EXPECT_EQ(missing.printed.rfind("\nNull DSO handle for missingtest.so. Error string: \n", 0), 0u)
        << missing.printed;

    Result noFactory = load("nofactory");
    EXPECT_EQ(noFactory.test, nullptr);
    ASSERT_NE(noFactory.error, nullptr);
    EXPECT_NE(std::string(noFactory.error).find("create_nofactory"), std::string::npos);

    // The factory was found and ran, so no error string is set and only the printed line tells of
    // the failure.
    Result nullFactory = load("nulltest");
    EXPECT_EQ(nullFactory.test, nullptr);
    EXPECT_EQ(nullFactory.error, nullptr);
    EXPECT_EQ(nullFactory.printed, "\ncreate function does not return a valid pointer to the new test type\n");
}

TEST_F(PluginLoader, TooLongInstallationPathIsRefused) {
    // Replaces the home from SetUp with one of 121 characters. The name goodtest loads under the
    // usual home, so the refusal comes from the path.
    norvSetHome(("/" + std::string(120, 'd')).c_str());
    Result r = load("goodtest");
    EXPECT_EQ(r.test, nullptr);
    ASSERT_NE(r.error, nullptr);
    EXPECT_NE(std::string(r.error).find("127"), std::string::npos);
}

}  // namespace
