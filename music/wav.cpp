#include "music/music.h"

const char* parse_wav(const unsigned char* image, size_t size, WavFormat* format) {
    (void)image;
    (void)size;
    (void)format;
    return "not a WAV file";
}
