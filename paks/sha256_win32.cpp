// SHA-256 with the system's own CNG (bcrypt.dll). The streaming calls are
// there since Vista; the one-shot BCryptHash only since Windows 10, and it
// would want the whole pak at once. Vista also wants the memory of the hash
// object from the caller, where later systems would allocate it themselves.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <new>

#include "paks/sha256.h"

struct Sha256State {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
    unsigned char* object;
};

static void drop(Sha256* hash) {
    Sha256State* state = hash->state;
    if (state->hash) BCryptDestroyHash(state->hash);
    if (state->algorithm) BCryptCloseAlgorithmProvider(state->algorithm, 0);
    free(state->object);
    delete state;
    hash->state = nullptr;
}

void sha256_begin(Sha256* hash) {
    Sha256State* state = new (std::nothrow) Sha256State{};
    hash->state = state;
    if (!state) return;
    DWORD object_size = 0;
    ULONG got = 0;
    bool ready = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                            nullptr, 0)) &&
                 BCRYPT_SUCCESS(BCryptGetProperty(state->algorithm, BCRYPT_OBJECT_LENGTH,
                                                  reinterpret_cast<PUCHAR>(&object_size),
                                                  sizeof(object_size), &got, 0)) &&
                 got == sizeof(object_size) && object_size > 0;
    if (ready) {
        state->object = static_cast<unsigned char*>(malloc(object_size));
        ready = state->object && BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash,
                                                                 state->object, object_size,
                                                                 nullptr, 0, 0));
    }
    if (!ready) drop(hash);
}

void sha256_update(Sha256* hash, const void* bytes, size_t length) {
    const unsigned char* next = static_cast<const unsigned char*>(bytes);
    // BCryptHashData counts in 32 bits.
    while (hash->state && length > 0) {
        ULONG part = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptHashData(hash->state->hash, const_cast<PUCHAR>(next), part, 0))) {
            drop(hash);
        }
        next += part;
        length -= part;
    }
}

bool sha256_end(Sha256* hash, unsigned char digest[SHA256_SIZE]) {
    if (!hash->state) return false;
    bool done = BCRYPT_SUCCESS(BCryptFinishHash(hash->state->hash, digest, SHA256_SIZE, 0));
    drop(hash);
    return done;
}
