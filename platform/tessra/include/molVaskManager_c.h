#ifndef MOLVASKMANAGER_C_H
#define MOLVASKMANAGER_C_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "TESSRAmisc_pathKeyLess.h"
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

    // Sets the record (path, key) to the n bytes at data (n <= 0 empties it),
    // as getKey, alloc and a copy into getData would, without a handle. OK,
    // FAILED (null key, or null data with n > 0) or MEM_ALLOC_ERR.
    int setData(const char* path, const char* key, const char* data, int n);
    // A caller-owned copy (delete[]) of the record's bytes: new char[size + 1]
    // with a 0 byte after the data that *size does not count. Null and *size
    // 0 when the record is absent or empty, or memory is short.
    char* copyData(const char* path, const char* key, int* size) const;

    // Removes the record (handles still held keep a detached copy). OK, or
    // FAILED if it was not there.
    int removeKey(const char* path, const char* key);

    // Number of records with data (size > 0).
    int getNumRecords() const;
    const char* getName() const { return name.c_str(); }

private:
    using Records =
        std::map<std::pair<std::string, std::string>, std::shared_ptr<molVaskRecord_s>, TESSRAmisc_pathKeyLess>;
    Records::iterator findOrAdd(const char* path, const char* key);
    std::string name;
    Records records;
};

#endif
