#ifndef TESSRAMISC_SUBJECT_C_H
#define TESSRAMISC_SUBJECT_C_H

#include <vector>

#include "TESSRAmisc_observer_c.h"

// A subject in the observer pattern. The subject does not own its observers.
class TESSRAmisc_subject_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;

    TESSRAmisc_subject_c();
    virtual ~TESSRAmisc_subject_c();

    // Appends the observer (no duplicate check: attaching twice means two
    // updates per notify). Null is refused with FAILED.
    virtual int attach(TESSRAmisc_observer_c* observer);
    // Removes the first occurrence; FAILED if it is not attached.
    virtual int detach(TESSRAmisc_observer_c* observer);
    // Calls update(this) on each observer in attach order. Safe when an
    // observer attaches or detaches during the notification: the order is
    // taken at the start, and observers detached meanwhile are skipped.
    virtual void notify();

    int getNumObservers() const { return (int)observers.size(); }

protected:
    std::vector<TESSRAmisc_observer_c*> observers;
};

#endif
