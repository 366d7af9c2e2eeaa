#ifndef WAITGATE_H
#define WAITGATE_H

#include <pthread.h>

class TESSRAts_mutex_c;

// A condition variable that works with the toolkit mutex. It adds no
// locking of its own: the POSIX rules apply (wait with the mutex held).
class waitgate {
public:
    waitgate();
    ~waitgate();
    waitgate(const waitgate&) = delete;
    waitgate& operator=(const waitgate&) = delete;

    // Each returns the POSIX result: 0 on success or an error number.
    int wait(TESSRAts_mutex_c* mutex);
    int signal();
    int broadcastSignal();

    pthread_cond_t* getCondition() { return &itsCV; }

private:
    pthread_cond_t itsCV;
};

#endif
