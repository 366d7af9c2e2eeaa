/*
 * Wraps one default-attribute pthread mutex for the object's lifetime; lock and unlock return
 * pthread's own result codes.
 */
#include "TESSRAts_mutex_c.h"

TESSRAts_mutex_c::TESSRAts_mutex_c() { pthread_mutex_init(&itsMutex, nullptr); }

TESSRAts_mutex_c::~TESSRAts_mutex_c() { pthread_mutex_destroy(&itsMutex); }

int TESSRAts_mutex_c::lock() { return pthread_mutex_lock(&itsMutex); }

int TESSRAts_mutex_c::unlock() { return pthread_mutex_unlock(&itsMutex); }
