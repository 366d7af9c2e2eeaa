#ifndef MOLVASKMANAGER_C_H
#define MOLVASKMANAGER_C_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "molVaskKey_c.h"

// The local record store: an in-memory map (path, key) -> bytes, one per
// instance. The name is only a label: two stores with the same name do not
// share records. A null path is the same as "".
class molVaskManager_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int MEM_ALLOC_ERR = -2;

    explicit molVaskManager_c(const char* name);
    ~molVaskManager_c();
    molVaskManager_c(const molVaskManager_c&) = delete;
    molVaskManager_c& operator=(const molVaskManager_c&) = delete;

    // A new handle (the caller deletes it) on the record (path, key); an
    // absent record is created empty (size 0). Null on failure (null key, or
    // out of memory); *status (if not null) gets OK, FAILED or MEM_ALLOC_ERR.
    molVaskKey_c* getKey(const char* path, const char* key, int* status);

    // Removes the record (handles still held keep a detached copy). OK, or
    // FAILED if it was not there.
    int removeKey(const char* path, const char* key);

    // Number of records with data (size > 0).
    int getNumRecords() const;
    const char* getName() const { return name.c_str(); }

private:
    std::string name;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<molVaskRecord_s>> records;
};

#endif
