#ifndef MIXSUM_H
#define MIXSUM_H

// A 31-bit hash (0 to 2147483647) of the ksize bytes at key. Reads exactly
// ksize bytes, zero bytes included; ksize <= 0 reads none.
int mixsum(char* key, int ksize);

#endif
