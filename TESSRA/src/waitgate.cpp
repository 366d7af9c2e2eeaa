/*
 * Wraps one pthread condition variable; wait releases the caller's mutex while it blocks and holds
 * it again on successful return.
 */
#include "waitgate.h"

#include "TESSRAts_mutex_c.h"

waitgate::waitgate() { pthread_cond_init(&itsCV, nullptr); }

waitgate::~waitgate() { pthread_cond_destroy(&itsCV); }

int waitgate::wait(TESSRAts_mutex_c* mutex) { return pthread_cond_wait(&itsCV, mutex->getMutex()); }

int waitgate::signal() { return pthread_cond_signal(&itsCV); }

int waitgate::broadcastSignal() { return pthread_cond_broadcast(&itsCV); }
