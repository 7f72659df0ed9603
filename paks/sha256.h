// SHA-256 of the bytes of a pak, as they pass through the copy. The only door
// to the hash library, OpenSSL's libcrypto, the same in both programs.
#pragma once

#include <cstddef>

enum { SHA256_SIZE = 32 };

// The library's state of one hash, as each system's file has it.
struct Sha256State;

// A hash under way; zero it (or leave it from sha256_end) before sha256_begin.
// `state` is null when the library could not start the hash or failed on the
// way: then there is no digest, and the updates cost nothing.
struct Sha256 {
    Sha256State* state;
};

void sha256_begin(Sha256* hash);

// Adds `length` bytes to the hash.
void sha256_update(Sha256* hash, const void* bytes, size_t length);

// The digest of all the bytes given to the updates. False, with no digest,
// when the library could not compute it. Releases the state either way.
bool sha256_end(Sha256* hash, unsigned char digest[SHA256_SIZE]);
