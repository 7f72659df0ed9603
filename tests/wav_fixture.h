// WAV images for the tests: the usual 16-bit PCM files of the game's music,
// and hand-made chunk layouts for the reader's corner cases.
#pragma once

#include <cstdint>
#include <string>

// Little-endian fields.
std::string le16(uint32_t value);
std::string le32(uint32_t value);

// A chunk: id, length field (the body's length unless `declared` is given),
// body, and the pad byte that follows a body of odd length.
std::string wav_chunk(const std::string& id, const std::string& body);
std::string wav_chunk(const std::string& id, const std::string& body, uint32_t declared);

// The 16-byte body of a "fmt " chunk.
std::string fmt_body(uint16_t format_tag, uint16_t channels, uint32_t sample_rate, uint16_t bits);

// "RIFF", its length, "WAVE", then the chunks.
std::string riff_wave(const std::string& chunks);

// `frames` frames of 16-bit samples for `channels` channels: two tones and a
// little noise, different for each `seed`, the same on every run.
std::string pcm_frames(int channels, uint32_t frames, uint32_t sample_rate, uint32_t seed);

// A whole 16-bit PCM image: "fmt " then "data" with pcm_frames.
std::string pcm_wav(int channels, uint32_t sample_rate, uint32_t frames, uint32_t seed = 1);
