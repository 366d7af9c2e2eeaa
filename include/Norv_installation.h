#ifndef NORV_INSTALLATION_H
#define NORV_INSTALLATION_H

#include <string>

// The installation directory: programs, CONFIG/, DSO/ and plovadir/.
// Its default is fixed when the system is built; nothing reads the
// environment. Tests point it at a temporary tree with norvSetHome().

// The current installation directory, never null, without a trailing '/'.
const char* norvHome();

// The path of a file in the installation's CONFIG folder.
std::string norvConfigPath(const std::string& file);

// Replaces the installation directory for this process. A null or empty
// text restores the built-in default.
void norvSetHome(const char* dir);

// The installation's default sending and receiving hosts of a bandwidth
// test, fixed when the system is built; never null.
const char* norvDefaultSenderHost();
const char* norvDefaultReceiverHost();

#endif
