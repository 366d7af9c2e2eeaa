#include "TESSRAmisc_subject_c.h"

#include <algorithm>

TESSRAmisc_observer_c::~TESSRAmisc_observer_c() {}
void TESSRAmisc_observer_c::update(TESSRAmisc_subject_c*) {}

TESSRAmisc_subject_c::TESSRAmisc_subject_c() {}
TESSRAmisc_subject_c::~TESSRAmisc_subject_c() {}

int TESSRAmisc_subject_c::attach(TESSRAmisc_observer_c* observer) {
    if (!observer) return FAILED;
    observers.push_back(observer);
    return OK;
}

int TESSRAmisc_subject_c::detach(TESSRAmisc_observer_c* observer) {
    auto it = std::find(observers.begin(), observers.end(), observer);
    if (it == observers.end()) return FAILED;
    observers.erase(it);
    return OK;
}

void TESSRAmisc_subject_c::notify() {
    // The order as it stands now; a subject has few observers, so the copy
    // usually lives on the stack.
    const size_t n = observers.size();
    TESSRAmisc_observer_c* few[8];
    std::vector<TESSRAmisc_observer_c*> many;
    TESSRAmisc_observer_c** snapshot = few;
    if (n > sizeof few / sizeof few[0]) {
        many = observers;
        snapshot = many.data();
    } else {
        std::copy(observers.begin(), observers.end(), few);
    }
    for (size_t i = 0; i < n; ++i) {
        TESSRAmisc_observer_c* o = snapshot[i];
        // Skip observers detached by an earlier update of this round.
        size_t before = (size_t)std::count(snapshot, snapshot + i, o);
        if ((size_t)std::count(observers.begin(), observers.end(), o) <= before) continue;
        o->update(this);
    }
}
