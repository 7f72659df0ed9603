#include "tests/mp3_check.h"

#include <mpg123.h>

#include <cstdio>
#include <cstring>

namespace {

// Bit rates in kbit/s by bit rate index; index 0 is free format, 15 is not allowed.
const int mpeg1_bitrates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
};
// MPEG-2 and MPEG-2.5 share one table for Layers II and III.
const int mpeg2_bitrates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II, III
};
// Sample rates by version (MPEG-1, MPEG-2, MPEG-2.5) and sample rate index.
const int sample_rates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

enum MpegVersion { mpeg1, mpeg2, mpeg25 };

struct FrameHeader {
    MpegVersion version;
    int layer;          // 1, 2 or 3
    bool crc;           // a 16-bit CRC follows the header
    int kbps;
    int sample_rate;
    int channel_mode;   // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    size_t length;      // the whole frame in bytes, header included
};

// Only headers that give the frame's length count: free format (bit rate
// index 0) does not, and LAME never writes it.
bool parse_header(const unsigned char* h, FrameHeader* out) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    int version_bits = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
    int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3;
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3)
        return false;
    FrameHeader f;
    f.version = version_bits == 3 ? mpeg1 : version_bits == 2 ? mpeg2 : mpeg25;
    f.layer = 4 - layer_bits;
    f.crc = (h[1] & 1) == 0;
    f.kbps = f.version == mpeg1 ? mpeg1_bitrates[f.layer - 1][bitrate_index]
                                : mpeg2_bitrates[f.layer == 1 ? 0 : 1][bitrate_index];
    f.sample_rate = sample_rates[f.version][rate_index];
    int padding = (h[2] >> 1) & 1;
    f.channel_mode = h[3] >> 6;
    // Layer III outside MPEG-1 has 576 samples in a frame, hence 72 in place of 144.
    long bits_per_second = f.kbps * 1000L;
    if (f.layer == 1)
        f.length = static_cast<size_t>((12 * bits_per_second / f.sample_rate + padding) * 4);
    else if (f.layer == 3 && f.version != mpeg1)
        f.length = static_cast<size_t>(72 * bits_per_second / f.sample_rate + padding);
    else
        f.length = static_cast<size_t>(144 * bits_per_second / f.sample_rate + padding);
    *out = f;
    return true;
}

// A Xing or Info header follows the side info. LAME leaves the CRC out of its
// reckoning when it writes the tag into a protected frame, and so do most
// readers; a tag after header, CRC and side info is taken too.
size_t side_info_end(const FrameHeader& f) {
    bool mono = f.channel_mode == 3;
    return 4 + (f.version == mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

bool has_text_at(const std::string& bytes, size_t at, const char* text) {
    size_t n = strlen(text);
    return at <= bytes.size() && bytes.size() - at >= n && bytes.compare(at, n, text) == 0;
}

bool is_vbr_tag_frame(const std::string& bytes, size_t start, const FrameHeader& f) {
    // A name that stands in the next frame is no tag of this one.
    const std::string frame = bytes.substr(start, f.length);
    for (size_t at : {side_info_end(f), side_info_end(f) + (f.crc ? 2 : 0)}) {
        if (has_text_at(frame, at, "Xing") || has_text_at(frame, at, "Info")) return true;
    }
    // Fraunhofer's VBRI header stands 32 bytes after the header whatever the mode.
    return has_text_at(frame, 4 + 32, "VBRI");
}

uint32_t le32_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The length of an ID3v2 tag at the start (header, body, footer), or 0.
size_t id3v2_length(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return 0;
    size_t body = 0;
    for (int i = 6; i < 10; i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b & 0x80) return 0;  // not synchsafe: not a tag
        body = body << 7 | b;
    }
    bool footer = (static_cast<unsigned char>(bytes[5]) & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

// Tags after the last frame: an APE tag, then an ID3v1 tag, each optional.
// True when the bytes from `at` to the end are exactly these.
bool trailing_tags(const std::string& bytes, size_t at, Mp3Facts* facts) {
    size_t end = bytes.size();
    if (end - at >= 128 && bytes.compare(end - 128, 3, "TAG") == 0) {
        facts->id3v1 = true;
        end -= 128;
    }
    if (end - at >= 32 && bytes.compare(end - 32, 8, "APETAGEX") == 0) {
        // The size field counts the items and the footer; a header may stand before them.
        uint64_t size = le32_at(bytes, end - 32 + 12);
        bool header = (le32_at(bytes, end - 32 + 20) & 0x80000000u) != 0;
        uint64_t whole = size + (header ? 32 : 0);
        if (whole >= 32 && whole <= end - at) {
            facts->ape = true;
            end -= static_cast<size_t>(whole);
        }
    }
    return end == at;
}

void walk_frames(const std::string& bytes, Mp3Facts* facts) {
    size_t at = id3v2_length(bytes);
    facts->id3v2 = at > 0;
    if (at > bytes.size()) {
        facts->problem = "the ID3v2 tag runs past the end of the file";
        return;
    }
    bool mpeg2_layer3 = true, rate_22050 = true, joint_stereo = true, kbps_96 = true;
    int headers = 0;
    char text[160];
    while (at < bytes.size()) {
        FrameHeader f;
        if (bytes.size() - at < 4 ||
            !parse_header(reinterpret_cast<const unsigned char*>(bytes.data()) + at, &f)) {
            if (trailing_tags(bytes, at, facts)) break;
            snprintf(text, sizeof(text), "no MPEG audio frame at byte %zu of %zu", at,
                     bytes.size());
            facts->problem = text;
            return;
        }
        if (f.length > bytes.size() - at) {
            snprintf(text, sizeof(text), "frame %d at byte %zu is cut short: %zu of its %zu bytes",
                     headers + 1, at, bytes.size() - at, f.length);
            facts->problem = text;
            return;
        }
        if (headers == 0 && is_vbr_tag_frame(bytes, at, f))
            facts->xing_or_info = true;
        else
            facts->frames++;
        mpeg2_layer3 = mpeg2_layer3 && f.version == mpeg2 && f.layer == 3;
        rate_22050 = rate_22050 && f.sample_rate == 22050;
        joint_stereo = joint_stereo && f.channel_mode == 1;
        kbps_96 = kbps_96 && f.kbps == 96;
        headers++;
        at += f.length;
    }
    if (facts->frames == 0) {
        facts->problem = "no audio frames";
        return;
    }
    facts->all_mpeg2_layer3 = mpeg2_layer3;
    facts->all_22050 = rate_22050;
    facts->all_joint_stereo = joint_stereo;
    facts->all_96kbps = kbps_96;
}

// Whole frames come out of mpg123_decode_frame, so a left sample and its right
// one never straddle two calls.
void decode(const std::string& bytes, Mp3Facts* facts, std::string* problem) {
    mpg123_init();
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) {
        *problem = std::string("libmpg123: ") + mpg123_plain_strerror(error);
        return;
    }
    // The one setting: its notes about broken frames would end up in the test
    // log, while the walk already names the byte.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    bool equal = true;
    int encoding = 0, sample_bytes = 0;
    if (mpg123_open_feed(handle) != MPG123_OK ||
        mpg123_feed(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) !=
            MPG123_OK) {
        *problem = std::string("libmpg123: ") + mpg123_strerror(handle);
    } else {
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t size = 0;
            int result = mpg123_decode_frame(handle, &number, &audio, &size);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                mpg123_getformat(handle, &rate, &channels, &encoding);
                facts->decoded_rate = rate;
                facts->decoded_channels = channels;
                sample_bytes = mpg123_encsize(encoding);
                continue;
            }
            if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
            if (result != MPG123_OK) {
                *problem = std::string("libmpg123: ") + mpg123_strerror(handle);
                break;
            }
            if (sample_bytes <= 0 || facts->decoded_channels <= 0) {
                *problem = "libmpg123 gave audio before its format";
                break;
            }
            size_t frame_bytes = static_cast<size_t>(sample_bytes * facts->decoded_channels);
            facts->decoded_frames += size / frame_bytes;
            if (facts->decoded_channels == 2) {
                for (size_t i = 0; equal && i + frame_bytes <= size; i += frame_bytes)
                    equal = memcmp(audio + i, audio + i + sample_bytes,
                                   static_cast<size_t>(sample_bytes)) == 0;
            }
        }
    }
    facts->channels_equal = facts->decoded_channels == 2 && equal;
    mpg123_delete(handle);
}

}  // namespace

Mp3Facts inspect_mp3(const std::string& path) {
    Mp3Facts facts;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        facts.problem = "cannot open " + path;
        return facts;
    }
    std::string bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), file)) > 0) bytes.append(block, n);
    bool read_error = ferror(file) != 0;
    fclose(file);
    if (read_error) {
        facts.problem = "cannot read " + path;
        return facts;
    }
    if (bytes.empty()) {
        facts.problem = "the file is empty";
        return facts;
    }
    walk_frames(bytes, &facts);
    // The decoder runs on a file the walk refused too: its view helps the message.
    std::string decode_problem;
    decode(bytes, &facts, &decode_problem);
    if (facts.problem.empty()) facts.problem = decode_problem;
    facts.readable = facts.problem.empty();
    return facts;
}

bool duration_matches(const Mp3Facts& facts, uint64_t wav_frames, uint32_t wav_rate,
                      std::string* why) {
    char text[256];
    if (!facts.readable) {
        snprintf(text, sizeof(text), "the MP3 is not readable: %s", facts.problem.c_str());
    } else if (wav_rate == 0) {
        snprintf(text, sizeof(text), "a WAV rate of 0 Hz");
    } else if (facts.decoded_rate != 22050) {
        snprintf(text, sizeof(text), "decoded at %ld Hz, not 22050 Hz", facts.decoded_rate);
    } else {
        // LAME counts the resampled input as a whole number of samples, at least
        // the floor of the exact count. It puts 576 samples of delay before it
        // and pads after it with at least one granule (the last granule that
        // holds input overlaps the next by half) and up to the end of that
        // frame: 1152 to 1727 samples in all. For resampled input it also
        // counts 16 input samples of resampler latency, which gives an empty
        // input a third frame: hence 1728, three whole frames, at the top.
        // Measured for every length up to 1300 frames from 8000 to 48000 Hz,
        // with lame and with the library fed in blocks of 4096 frames.
        uint64_t scaled = wav_frames * 22050u;
        uint64_t low = scaled / wav_rate + 1152;
        uint64_t high = (scaled + wav_rate - 1) / wav_rate + 1728;
        if (facts.decoded_frames >= low && facts.decoded_frames <= high) return true;
        snprintf(text, sizeof(text),
                 "%llu samples decoded from %llu frames at %u Hz, expected %llu to %llu",
                 static_cast<unsigned long long>(facts.decoded_frames),
                 static_cast<unsigned long long>(wav_frames), wav_rate,
                 static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
    }
    if (why) *why = text;
    return false;
}
