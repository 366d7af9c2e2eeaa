#ifndef NORV_UTILITIES_C_H
#define NORV_UTILITIES_C_H

#include <cstddef>

class Norv_collab_test_c;

// Whole-file advisory locks and the test plug-in loader.
class Norv_utilities_c {
public:
    static const int OK;
    static const int FAILED;

    // Write-locks the whole file for the calling process, waiting until
    // another holder releases it. OK once locked; FAILED at once for a bad
    // (closed or read-only) descriptor, a deadlock or a bad address.
    int lockFile(int fd);
    // Releases the lock: OK, or FAILED as for lockFile.
    int unlockFile(int fd);

    // Loads <home>/DSO/<name>.so and calls its factory create_<name>().
    // test: the new object, or null when none could be made. error: on a
    // refused name or a load failure, a text that says why (owned by the
    // loader or static; valid until the next loader call); otherwise left
    // as the caller set it. The plug-in stays loaded for the process.
    // A name must be a plain file name of 1 to 42 characters without '/'.
    static void returnCreatedObject(char* name, Norv_collab_test_c*& test, char*& error);

    static constexpr int MAX_TEST_NAME = 42;
};

// Writes all `size` bytes of data on fd, past short writes and interrupting
// signals. False when a write fails or takes nothing.
bool norvWriteAll(int fd, const char* data, size_t size);

#endif
