// SHA-256 with OpenSSL's libcrypto, the same code in both programs, which
// uses the processor's SHA instructions where it has them, on Linux and
// Windows alike (bench/bench-sha256 compares it with nettle and with
// Windows' CNG).
#include <openssl/evp.h>

#include <new>

#include "paks/sha256.h"

struct Sha256State {
    EVP_MD_CTX* context;
};

static void drop(Sha256* hash) {
    EVP_MD_CTX_free(hash->state->context);
    delete hash->state;
    hash->state = nullptr;
}

void sha256_begin(Sha256* hash) {
    hash->state = new (std::nothrow) Sha256State{EVP_MD_CTX_new()};
    if (!hash->state) return;
    if (!hash->state->context || EVP_DigestInit_ex(hash->state->context, EVP_sha256(), nullptr) != 1) {
        drop(hash);
    }
}

void sha256_update(Sha256* hash, const void* bytes, size_t length) {
    if (hash->state && EVP_DigestUpdate(hash->state->context, bytes, length) != 1) drop(hash);
}

bool sha256_end(Sha256* hash, unsigned char digest[SHA256_SIZE]) {
    if (!hash->state) return false;
    unsigned int length = 0;
    bool done = EVP_DigestFinal_ex(hash->state->context, digest, &length) == 1 && length == SHA256_SIZE;
    drop(hash);
    return done;
}
