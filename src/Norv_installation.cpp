/*
 * Keeps the installation directory in one process-wide string and builds configuration paths from
 * it; a null or empty argument to norvSetHome restores the built-in default.
 */
#include "Norv_installation.h"

#include <string>

namespace {

std::string& homeSetting() {
    static std::string home = NORV_DEFAULT_HOME;
    return home;
}

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

// The pointer may dangle once norvSetHome changes the string, so copy the text to keep it.
const char* norvHome() { return homeSetting().c_str(); }

std::string norvConfigPath(const std::string& file) { return homeSetting() + "/CONFIG/" + file; }

void norvSetHome(const char* dir) {
    if (dir == nullptr || *dir == '\0') {
        homeSetting() = withoutTrailingSlash(NORV_DEFAULT_HOME);
        return;
    }
    homeSetting() = withoutTrailingSlash(dir);
}

const char* norvDefaultSenderHost() { return NORV_DEFAULT_SENDER_HOST; }

const char* norvDefaultReceiverHost() { return NORV_DEFAULT_RECEIVER_HOST; }
