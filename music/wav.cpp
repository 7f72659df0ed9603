#include <cstring>

#include "music/music.h"

static const char not_playable[] = "not 16-bit mono or stereo PCM";
const char wav_unreadable[] = "cannot read the image";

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

namespace {

// Where a walk over an image takes its bytes: `count` of them at `at`, each
// ask at or after the end of the one before. The walk asks only for bytes
// that `size` says the image has; false when they cannot be had after all
// (an entry that ends early or cannot be read).
struct WavBytes {
    bool (*get)(void* source, uint64_t at, unsigned char* into, size_t count);
    void* source;
    uint64_t size;
};

// The chunk walk, the same for an image held whole and for one read as it
// is walked, so that an image gets the same answer whatever its size.
const char* walk_wav(const WavBytes& bytes, WavFormat* format) {
    const uint64_t end = bytes.size;
    unsigned char header[12];
    if (end < 12) return "not a WAV file";
    if (!bytes.get(bytes.source, 0, header, 12)) return wav_unreadable;
    if (!is_wav_head(header, 12)) return "not a WAV file";

    // Positions and lengths are 64-bit: a chunk length near 0xFFFFFFFF plus its
    // header and pad byte would wrap a 32-bit size_t back into the image and
    // send the walk in circles.
    int channels = 0;
    uint32_t sample_rate = 0;
    int bits = 0;
    uint64_t p = 12;
    while (p + 8 <= end) {
        unsigned char chunk[8];
        if (!bytes.get(bytes.source, p, chunk, 8)) return wav_unreadable;
        const uint64_t length = read_le32(chunk + 4);
        if (has_id(chunk, "fmt ") && length >= 16 && p + 24 <= end) {
            unsigned char body[16];
            if (!bytes.get(bytes.source, p + 8, body, 16)) return wav_unreadable;
            if (read_le16(body) != 1) return "not PCM";
            channels = static_cast<int>(read_le16(body + 2));
            sample_rate = read_le32(body + 4);
            bits = static_cast<int>(read_le16(body + 14));
        } else if (has_id(chunk, "data")) {
            if ((channels != 1 && channels != 2) || bits != 16 || sample_rate == 0) return not_playable;
            // A data chunk that runs past the end is a cut-off file: play the
            // part that is there rather than lose the whole track.
            const uint64_t present = end - (p + 8);
            const uint64_t data_bytes = length < present ? length : present;
            format->channels = channels;
            format->sample_rate = sample_rate;
            format->bits = bits;
            format->data_offset = static_cast<size_t>(p + 8);
            format->frame_count = static_cast<size_t>(data_bytes / (2u * static_cast<unsigned>(channels)));
            return nullptr;
        }
        p += 8 + length + (length & 1);
    }
    return not_playable;
}

struct HeldImage {
    const unsigned char* image;
};

bool get_held(void* source, uint64_t at, unsigned char* into, size_t count) {
    memcpy(into, static_cast<HeldImage*>(source)->image + at, count);
    return true;
}

// An image read from its start: `at` is how far it has been read.
struct ReadImage {
    WavRead read;
    void* source;
    uint64_t at;
};

bool get_read(void* source, uint64_t at, unsigned char* into, size_t count) {
    ReadImage* image = static_cast<ReadImage*>(source);
    unsigned char skipped[4096];
    while (image->at < at) {
        uint64_t left = at - image->at;
        int64_t n = image->read(image->source, skipped, left < sizeof(skipped) ? left : sizeof(skipped));
        if (n <= 0) return false;
        image->at += static_cast<uint64_t>(n);
    }
    for (size_t got = 0; got < count;) {
        int64_t n = image->read(image->source, into + got, count - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    image->at += count;
    return true;
}

}  // namespace

const char* parse_wav(const unsigned char* image, size_t size, WavFormat* format) {
    HeldImage held = {image};
    return walk_wav({get_held, &held, size}, format);
}

const char* parse_wav_stream(WavRead read, void* source, uint64_t image_size, WavFormat* format) {
    ReadImage image = {read, source, 0};
    return walk_wav({get_read, &image, image_size}, format);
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
