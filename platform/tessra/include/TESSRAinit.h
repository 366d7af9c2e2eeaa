#ifndef TESSRAINIT_H
#define TESSRAINIT_H

// Initialises the toolkit stand-in. Idempotent and thread-safe: callers may
// run it any number of times (program mains, window constructors, daemons).
// Nothing in the library requires it to have run first; it only performs
// process-wide preparation that is safe to repeat. It never changes signal
// dispositions (writes use MSG_NOSIGNAL instead). Returns 0.
int TESSRAinit();

#endif
