// Any byte string as a WAV image: the reader must neither read past it nor
// accept a format whose samples do not lie inside it, since the encoder reads
// them without further checks.
#include <cstdlib>

#include "music/music.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavFormat format = {};
    if (parse_wav(data, size, &format) != nullptr) return 0;
    if (format.channels != 1 && format.channels != 2) abort();
    if (format.bits != 16 || format.sample_rate == 0) abort();
    if (format.data_offset > size) abort();
    size_t frame_bytes = 2 * static_cast<size_t>(format.channels);
    if (format.frame_count > (size - format.data_offset) / frame_bytes) abort();
    return 0;
}
