// Any byte string as a WAV image: the reader must neither read past it nor
// accept a format whose samples do not lie inside it, since the encoder reads
// them without further checks; and an image read as it is walked, as one too
// large to hold is, must get the same answer as the image held whole.
#include <cstdlib>
#include <cstring>

#include "music/music.h"

namespace {

// The image handed out in small pieces, as an entry's reader hands it out.
struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t at;
};

int64_t next_piece(void* source, unsigned char* into, size_t capacity) {
    Pieces* pieces = static_cast<Pieces*>(source);
    size_t count = pieces->size - pieces->at;
    if (count > capacity) count = capacity;
    if (count > 7) count = 7;
    memcpy(into, pieces->data + pieces->at, count);
    pieces->at += count;
    return static_cast<int64_t>(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavFormat format = {};
    const char* reason = parse_wav(data, size, &format);
    WavFormat streamed = {};
    Pieces pieces = {data, size, 0};
    const char* streamed_reason = parse_wav_stream(next_piece, &pieces, size, &streamed);
    if ((reason == nullptr) != (streamed_reason == nullptr)) abort();
    if (reason && strcmp(reason, streamed_reason) != 0) abort();
    if (reason) return 0;
    if (format.channels != streamed.channels || format.sample_rate != streamed.sample_rate ||
        format.bits != streamed.bits || format.data_offset != streamed.data_offset ||
        format.frame_count != streamed.frame_count || pieces.at != format.data_offset) {
        abort();
    }
    if (format.channels != 1 && format.channels != 2) abort();
    if (format.bits != 16 || format.sample_rate == 0) abort();
    if (format.data_offset > size) abort();
    size_t frame_bytes = 2 * static_cast<size_t>(format.channels);
    if (format.frame_count > (size - format.data_offset) / frame_bytes) abort();
    return 0;
}
