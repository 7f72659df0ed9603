/*
 * Builds WAV images in memory as byte strings, from the inside out: le16 and le32 write the
 * fields, wav_chunk puts a header before a body, riff_wave puts the outer header before the joined
 * chunks, and pcm_wav fills them with generated samples. The functions share no state.
 */
#include "tests/wav_fixture.h"

#include <cmath>

std::string le16(uint32_t value) {
    std::string out;
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    return out;
}

std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

std::string wav_chunk(const std::string& id, const std::string& body, uint32_t declared) {
    std::string chunk = id + le32(declared) + body;
    // The pad byte is not counted in the length field: a 25-byte body takes 8 + 25 + 1 = 34 bytes
    // and declares 25.
    if (body.size() % 2 == 1) chunk += '\0';
    return chunk;
}

std::string wav_chunk(const std::string& id, const std::string& body) {
    return wav_chunk(id, body, static_cast<uint32_t>(body.size()));
}

std::string fmt_body(uint16_t format_tag, uint16_t channels, uint32_t sample_rate, uint16_t bits) {
    // Rounds up to whole bytes: 2 channels of 16 bits make a block of 4, so 22050 Hz gives 88200
    // bytes a second.
    uint32_t block = channels * ((bits + 7u) / 8u);
    return le16(format_tag) + le16(channels) + le32(sample_rate) + le32(sample_rate * block) +
           le16(block) + le16(bits);
}

std::string riff_wave(const std::string& chunks) {
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string pcm_frames(int channels, uint32_t frames, uint32_t sample_rate, uint32_t seed) {
    std::string out;
    out.reserve(static_cast<size_t>(frames) * 2 * static_cast<size_t>(channels));
    const double pi = 3.14159265358979323846;
    double rate = sample_rate > 0 ? static_cast<double>(sample_rate) : 22050.0;
    double low = 110.0 + 37.0 * (seed % 7), high = 660.0 + 91.0 * (seed % 5);
    uint32_t noise = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < frames; i++) {
        double t = i / rate;
        for (int c = 0; c < channels; c++) {
            noise = noise * 1664525u + 1013904223u;
            // The top 12 bits of the noise give -2048 to 2047, so the sum stays within 16048
            // either way and fits 16 bits.
            double value = 9000.0 * std::sin(2 * pi * low * t + c) +
                           5000.0 * std::sin(2 * pi * (high + 50.0 * c) * t) +
                           static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
            out += le16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
        }
    }
    return out;
}

std::string pcm_wav(int channels, uint32_t sample_rate, uint32_t frames, uint32_t seed) {
    return riff_wave(wav_chunk("fmt ", fmt_body(1, static_cast<uint16_t>(channels), sample_rate, 16)) +
                     wav_chunk("data", pcm_frames(channels, frames, sample_rate, seed)));
}
