#include "molVaskManager_c.h"

#include <new>

struct molVaskRecord_s {
    std::string path, key;
    std::string data;  // std::string keeps a 0 byte after the data
};

molVaskKey_c::molVaskKey_c(std::shared_ptr<molVaskRecord_s> rec) : record(std::move(rec)) {}
molVaskKey_c::~molVaskKey_c() {}

int molVaskKey_c::getDataSize() const { return (int)record->data.size(); }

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

molVaskKey_c* molVaskManager_c::getKey(const char* path, const char* key, int* status) {
    if (!key) {
        if (status) *status = FAILED;
        return nullptr;
    }
    try {
        auto k = std::make_pair(std::string(path ? path : ""), std::string(key));
        auto it = records.find(k);
        if (it == records.end()) {
            auto rec = std::make_shared<molVaskRecord_s>();
            rec->path = k.first;
            rec->key = k.second;
            it = records.emplace(k, rec).first;
        }
        molVaskKey_c* h = new molVaskKey_c(it->second);
        if (status) *status = OK;
        return h;
    } catch (const std::bad_alloc&) {
        if (status) *status = MEM_ALLOC_ERR;
        return nullptr;
    }
}

int molVaskManager_c::removeKey(const char* path, const char* key) {
    if (!key) return FAILED;
    auto it = records.find(std::make_pair(std::string(path ? path : ""), std::string(key)));
    if (it == records.end()) return FAILED;
    // Handles still held keep their own (now detached) record.
    records.erase(it);
    return OK;
}

int molVaskManager_c::getNumRecords() const {
    int n = 0;
    for (const auto& r : records)
        if (!r.second->data.empty()) ++n;
    return n;
}
