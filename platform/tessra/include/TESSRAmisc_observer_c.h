#ifndef TESSRAMISC_OBSERVER_C_H
#define TESSRAMISC_OBSERVER_C_H

class TESSRAmisc_subject_c;

// An observer of a TESSRAmisc_subject_c. update() is called by the subject's
// notify(); the default does nothing.
class TESSRAmisc_observer_c {
public:
    virtual ~TESSRAmisc_observer_c();
    virtual void update(TESSRAmisc_subject_c* subject);
};

#endif
