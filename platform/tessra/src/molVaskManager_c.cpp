/*
 * Stores blocks of bytes in memory under (path, key) pairs. The manager's map and the handles from
 * getKey share ownership of a record, so a write through either is seen by both, and a record
 * lives until its last holder lets go. A null path counts as the empty path, while a null key is
 * refused.
 */
#include "molVaskManager_c.h"

#include <cstring>
#include <new>
#include <string_view>

struct molVaskRecord_s {
    std::string path, key;
    std::string data;  // std::string keeps a 0 byte after the data
};

molVaskKey_c::molVaskKey_c(std::shared_ptr<molVaskRecord_s> rec) : record(std::move(rec)) {}
molVaskKey_c::~molVaskKey_c() {}

int molVaskKey_c::getDataSize() const { return (int)record->data.size(); }

// Resizes in place: bytes up to n are kept and new ones are zero, so going from 4 to 6 adds two
// zero bytes. Pointers from an earlier getData may no longer be valid afterwards.
int molVaskKey_c::alloc(int n) {
    try {
        if (n <= 0) {
            record->data.clear();
            record->data.shrink_to_fit();
        } else {
            record->data.resize((size_t)n, '\0');
        }
    } catch (const std::bad_alloc&) {
        return MEM_ALLOC_ERR;
    }
    return OK;
}

char* molVaskKey_c::getData() { return &record->data[0]; }
const char* molVaskKey_c::getPathName() const { return record->path.c_str(); }
const char* molVaskKey_c::getKeyName() const { return record->key.c_str(); }

molVaskManager_c::molVaskManager_c(const char* n) : name(n ? n : "") {}
molVaskManager_c::~molVaskManager_c() {}

namespace {
// The views borrow the caller's text, so a search builds no strings.
std::pair<std::string_view, std::string_view> lookUp(const char* path, const char* key) {
    return {path ? path : "", key};
}
}  // namespace

// Throws std::bad_alloc when a new record cannot be made.
molVaskManager_c::Records::iterator molVaskManager_c::findOrAdd(const char* path, const char* key) {
    auto k = lookUp(path, key);
    auto it = records.lower_bound(k);
    // lower_bound gives the first entry not less than k; if k is not less than that entry either,
    // the two are equal.
    if (it != records.end() && !records.key_comp()(k, it->first)) return it;
    auto rec = std::make_shared<molVaskRecord_s>();
    rec->path = k.first;
    rec->key = k.second;
    return records.emplace_hint(it, std::make_pair(rec->path, rec->key), rec);
}

// Creates an empty record when the pair is new. The caller owns the returned handle.
molVaskKey_c* molVaskManager_c::getKey(const char* path, const char* key, int* status) {
    if (!key) {
        if (status) *status = FAILED;
        return nullptr;
    }
    try {
        molVaskKey_c* h = new molVaskKey_c(findOrAdd(path, key)->second);
        if (status) *status = OK;
        return h;
    } catch (const std::bad_alloc&) {
        if (status) *status = MEM_ALLOC_ERR;
        return nullptr;
    }
}

int molVaskManager_c::setData(const char* path, const char* key, const char* data, int n) {
    // Null data is accepted when n is zero or less, which empties the record but keeps its entry.
    if (!key || (!data && n > 0)) return FAILED;
    try {
        std::string& bytes = findOrAdd(path, key)->second->data;
        if (n <= 0) {
            bytes.clear();
            bytes.shrink_to_fit();
        } else {
            bytes.assign(data, (size_t)n);
        }
    } catch (const std::bad_alloc&) {
        return MEM_ALLOC_ERR;
    }
    return OK;
}

// Returns a new[] array that the caller must release with delete[]. The added 0 byte is not
// counted: 3 stored bytes give an array of 4 and a size of 3. A missing record and an empty one
// both give null with size 0.
char* molVaskManager_c::copyData(const char* path, const char* key, int* size) const {
    if (size) *size = 0;
    if (!key) return nullptr;
    auto it = records.find(lookUp(path, key));
    if (it == records.end() || it->second->data.empty()) return nullptr;
    const std::string& bytes = it->second->data;
    char* out = new (std::nothrow) char[bytes.size() + 1];
    if (!out) return nullptr;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    if (size) *size = (int)bytes.size();
    return out;
}

int molVaskManager_c::removeKey(const char* path, const char* key) {
    if (!key) return FAILED;
    auto it = records.find(lookUp(path, key));
    if (it == records.end()) return FAILED;
    // Handles still held keep their own (now detached) record.
    records.erase(it);
    return OK;
}

// Records without data, such as those getKey has just created, are not counted.
int molVaskManager_c::getNumRecords() const {
    int n = 0;
    for (const auto& r : records)
        if (!r.second->data.empty()) ++n;
    return n;
}
