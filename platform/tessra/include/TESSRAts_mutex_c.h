#ifndef TESSRATS_MUTEX_C_H
#define TESSRATS_MUTEX_C_H

#include <pthread.h>

// A plain (non-recursive) POSIX mutex.
class TESSRAts_mutex_c {
public:
    TESSRAts_mutex_c();
    ~TESSRAts_mutex_c();
    TESSRAts_mutex_c(const TESSRAts_mutex_c&) = delete;
    TESSRAts_mutex_c& operator=(const TESSRAts_mutex_c&) = delete;

    // Both return the POSIX result: 0 or an error number.
    int lock();
    int unlock();

    // The POSIX mutex inside this object (for condition variables).
    pthread_mutex_t* getMutex() { return &itsMutex; }

private:
    pthread_mutex_t itsMutex;
};

#endif
