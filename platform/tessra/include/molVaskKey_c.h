#ifndef MOLVASKKEY_C_H
#define MOLVASKKEY_C_H

#include <memory>
#include <string>

struct molVaskRecord_s;

// A handle on one record (path, key) of a molVaskManager_c record store,
// made by molVaskManager_c::getKey; the caller deletes it. Writes through the
// handle change the store; deleting the handle leaves the record in place.
// The handle keeps its record alive, so it stays valid even if the store is
// deleted first (its writes then go nowhere visible).
class molVaskKey_c {
public:
    static constexpr int OK = 0;
    static constexpr int MEM_ALLOC_ERR = -2;

    ~molVaskKey_c();
    molVaskKey_c(const molVaskKey_c&) = delete;
    molVaskKey_c& operator=(const molVaskKey_c&) = delete;

    // Size of the record in bytes; 0 = never written (or emptied).
    int getDataSize() const;
    // Resizes the record to n bytes (n <= 0 empties it). Existing bytes up to
    // min(old, n) are kept, new bytes are 0. OK or MEM_ALLOC_ERR.
    int alloc(int n);
    // Pointer to the record's bytes, valid until the next alloc on any handle
    // of this record. Never null: there is always a 0 byte after the data
    // (not counted in the size), so an empty record reads as "".
    char* getData();

    const char* getPathName() const;
    const char* getKeyName() const;

private:
    friend class molVaskManager_c;
    explicit molVaskKey_c(std::shared_ptr<molVaskRecord_s> rec);
    std::shared_ptr<molVaskRecord_s> record;
};

#endif
