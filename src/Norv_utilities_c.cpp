/*
 * Locks whole files, loads test plug-ins by name and writes buffers completely. The two lock calls
 * share one helper that waits until the kernel grants the request. The loader checks the name,
 * opens the library and calls its factory to get a new test object.
 */
#include "Norv_utilities_c.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Norv_installation.h"

const int Norv_utilities_c::OK = 0;
const int Norv_utilities_c::FAILED = -1;

namespace {

constexpr size_t kMaxPluginPath = 127;

// Repeating the request cannot cure a bad descriptor or address, and a reported deadlock would
// only be met again, so these end the retry loop.
bool isHardLockFailure(int err) { return err == EBADF || err == EDEADLK || err == EFAULT; }

// F_SETLKW waits in the kernel while another process holds the lock, so a
// window waiting for the port counter costs no CPU. Anything but a hard
// failure (an interrupting signal, a transient refusal) is simply retried.
int setWholeFileLock(int fd, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    // Length 0 from offset 0 covers the file to its end, even when it grows later.
    request.l_len = 0;
    request.l_pid = getpid();
    for (;;) {
        errno = 0;
        if (fcntl(fd, F_SETLKW, &request) == 0) return Norv_utilities_c::OK;
        if (isHardLockFailure(errno)) return Norv_utilities_c::FAILED;
    }
}

// Why a test name cannot name a plug-in, or null when it can.
const char* refusalOf(const char* name) {
    if (name == nullptr || *name == '\0') return "the test name is empty";
    if (std::strlen(name) > static_cast<size_t>(Norv_utilities_c::MAX_TEST_NAME))
        return "the test name is longer than 42 characters";
    // A slash could lead the path out of the DSO directory.
    if (std::strchr(name, '/') != nullptr) return "the test name is not a plain file name";
    return nullptr;
}

void reportNullHandle(const char* what, const char* why) {
    std::printf("\nNull DSO handle for %s. Error string: \n%s\n", what, why);
}

using Factory = Norv_collab_test_c* (*)();

}  // namespace

int Norv_utilities_c::lockFile(int fd) { return setWholeFileLock(fd, F_WRLCK); }

int Norv_utilities_c::unlockFile(int fd) { return setWholeFileLock(fd, F_UNLCK); }

// For "abc" this opens DSO/abc.so under norvHome() and calls create_abc. A null test afterwards
// means failure. The caller must neither free nor change error: it points to constant text or to
// dlerror's own buffer, which later dl calls may overwrite.
void Norv_utilities_c::returnCreatedObject(char* name, Norv_collab_test_c*& test, char*& error) {
    test = nullptr;
    if (const char* why = refusalOf(name)) {
        error = const_cast<char*>(why);
        reportNullHandle(name ? name : "", why);
        return;
    }
    const std::string fileName = std::string(name) + ".so";
    const std::string factoryName = std::string("create_") + name;
    const std::string path = std::string(norvHome()) + "/DSO/" + fileName;
    if (path.size() > kMaxPluginPath) {
        static const char kTooLong[] = "the plug-in path is longer than 127 characters";
        error = const_cast<char*>(kTooLong);
        reportNullHandle(fileName.c_str(), kTooLong);
        return;
    }

    // The handle stays open after success because the new object's code lives in the library.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
        error = dlerror();
        reportNullHandle(fileName.c_str(), error ? error : "");
        return;
    }
    // Clears any older error, so that the dlerror call after dlsym speaks of this lookup.
    dlerror();
    // The lookup uses the plain name, so a plug-in must export its factory with C linkage.
    void* symbol = dlsym(handle, factoryName.c_str());
    if (symbol == nullptr) {
        error = dlerror();
        std::printf("\nNo factory %s in %s: %s\n", factoryName.c_str(), fileName.c_str(), error ? error : "");
        return;
    }
    Factory factory = reinterpret_cast<Factory>(symbol);
    test = factory();
    if (test == nullptr) std::printf("\ncreate function does not return a valid pointer to the new test type\n");
}

// One write may take only part of the data, so the loop goes on from where it stopped. After
// false, some bytes may already be written.
bool norvWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
