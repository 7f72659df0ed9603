#include "music/music.h"

#include <cstring>

static const char not_playable[] = "not 16-bit mono or stereo PCM";

// Byte by byte: the image comes straight from the pak with no alignment, and
// the fields are little-endian whatever the machine is.
static uint32_t read_le16(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

static uint32_t read_le32(const unsigned char* at) {
    return read_le16(at) | read_le16(at + 2) << 16;
}

static bool has_id(const unsigned char* at, const char* id) {
    return std::memcmp(at, id, 4) == 0;
}

bool is_wav_head(const unsigned char* head, size_t size) {
    return size >= 12 && has_id(head, "RIFF") && has_id(head + 8, "WAVE");
}

const char* parse_wav(const unsigned char* image, size_t size, WavFormat* format) {
    if (!is_wav_head(image, size)) return "not a WAV file";

    // Positions and lengths are 64-bit: a chunk length near 0xFFFFFFFF plus its
    // header and pad byte would wrap a 32-bit size_t back into the image and
    // send the walk in circles.
    const uint64_t end = size;
    int channels = 0;
    uint32_t sample_rate = 0;
    int bits = 0;
    uint64_t p = 12;
    while (p + 8 <= end) {
        const unsigned char* chunk = image + static_cast<size_t>(p);
        const uint64_t length = read_le32(chunk + 4);
        if (has_id(chunk, "fmt ") && length >= 16 && p + 24 <= end) {
            if (read_le16(chunk + 8) != 1) return "not PCM";
            channels = static_cast<int>(read_le16(chunk + 10));
            sample_rate = read_le32(chunk + 12);
            bits = static_cast<int>(read_le16(chunk + 22));
        } else if (has_id(chunk, "data")) {
            if ((channels != 1 && channels != 2) || bits != 16 || sample_rate == 0)
                return not_playable;
            // A data chunk that runs past the end is a cut-off file: play the
            // part that is there rather than lose the whole track.
            const uint64_t present = end - (p + 8);
            const uint64_t bytes = length < present ? length : present;
            format->channels = channels;
            format->sample_rate = sample_rate;
            format->bits = bits;
            format->data_offset = static_cast<size_t>(p + 8);
            format->frame_count = static_cast<size_t>(bytes / (2u * static_cast<unsigned>(channels)));
            return nullptr;
        }
        p += 8 + length + (length & 1);
    }
    return not_playable;
}

const char* parse_wav_head(const unsigned char* head, size_t head_size, uint64_t image_size,
                           WavFormat* format) {
    if (head_size > image_size) head_size = static_cast<size_t>(image_size);
    const char* reason = parse_wav(head, head_size, format);
    if (reason) return reason;
    // The head ends early in the samples: what counts is what the data chunk
    // declares, as far as the image holds it.
    const uint64_t declared = read_le32(head + format->data_offset - 4);
    const uint64_t present = image_size - format->data_offset;
    const uint64_t bytes = declared < present ? declared : present;
    format->frame_count = static_cast<size_t>(bytes / (2u * static_cast<unsigned>(format->channels)));
    return nullptr;
}
