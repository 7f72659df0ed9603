// Short sounds of every kind at 44.1 kHz, mono and stereo, through the
// program (the Linux one, and the .exe under Wine) and through Debian's lame
// command: the MP3 files are byte for byte the same. A last bit that differs
// somewhere in the encoder (a math function of another library, LAME's SSE
// code in place of its C code) changes a byte of the MP3 only now and then:
// a build with msvcrt.dll's and mingw-w64's math and LAME's SSE code differs
// on 3 of 2048 images of this generator (50, 586 and 1034, all sweeps; the
// first is among the 512 here). Many short images find such a case where a
// few long tracks would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "music/music.h"
#include "tests/e2e.h"
#include "tests/lame_command.h"
#include "tests/wav_fixture.h"

namespace {

const uint32_t corpus_seed = 20261222;
const int corpus_runs = 8;  // of MAX_TRACKS images each
const uint32_t rate = 44100;

// The same numbers on every system, unlike the distributions of <random>.
struct Noise {
    uint64_t state;
    explicit Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
    double unit() { return next() / 4294967296.0; }  // [0, 1)
    double between(double low, double high) { return low + (high - low) * unit(); }
    // Spread evenly over the decibels rather than the values.
    double level(double low, double high) { return low * std::pow(high / low, unit()); }
};

enum SoundKind { white_noise, tone, sweep, clicks, noise_burst, tones_and_noise, square, tone_bursts, kinds };
const char* const kind_names[kinds] = {"noise", "tone", "sweep", "clicks", "burst", "mix", "square", "beeps"};

// One channel of a sound of `kind`; the second channel of a stereo sound is
// another one of the same kind, so that the two differ as in a real effect.
std::vector<double> channel_of(SoundKind kind, uint32_t frames, Noise& noise) {
    const double pi = 3.14159265358979323846;
    std::vector<double> out(frames, 0.0);
    double peak = noise.level(20.0, 32767.0);
    double f0 = noise.level(30.0, 16000.0), f1 = noise.level(30.0, 16000.0);
    double decay = noise.level(0.01, 2.0);
    uint32_t gap = 1 + noise.next() % 8000;
    for (uint32_t i = 0; i < frames; i++) {
        double t = i / static_cast<double>(rate);
        double white = noise.between(-1.0, 1.0);
        switch (kind) {
            case white_noise: out[i] = peak * white; break;
            case tone: out[i] = peak * std::sin(2 * pi * f0 * t); break;
            case sweep: {
                double seconds = frames / static_cast<double>(rate);
                out[i] = peak * std::sin(2 * pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds)));
                break;
            }
            case clicks: out[i] = (noise.next() % gap == 0) ? peak * (white < 0 ? -1 : 1) : 0.0; break;
            case noise_burst: out[i] = peak * white * std::exp(-t / decay); break;
            case tones_and_noise:
                out[i] = peak * (0.5 * std::sin(2 * pi * f0 * t) + 0.3 * std::sin(2 * pi * f1 * t) +
                                 0.2 * white);
                break;
            case square: out[i] = std::sin(2 * pi * f0 * t) < 0 ? -peak : peak; break;
            case tone_bursts:
                out[i] = (i / gap) % 2 == 0 ? peak * std::sin(2 * pi * f0 * t) * std::exp(-t / decay) : 0.0;
                break;
            case kinds: break;
        }
    }
    return out;
}

int16_t sample_of(double value) {
    long rounded = std::lround(value);
    return static_cast<int16_t>(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

struct Sound {
    std::string name;
    int channels;
    uint32_t frames;
    std::string wav;       // what the pak holds
    std::string lame_wav;  // what lame is given: mono as two equal channels
};

// Image `index` of the corpus: its kind, channel count, length (a sound
// effect's: from a few frames of LAME's to about a second and a half) and
// levels all come from the seed and the index alone.
Sound sound_of(uint32_t index) {
    Noise noise(corpus_seed + index);
    SoundKind kind = static_cast<SoundKind>(index % kinds);
    Sound sound;
    sound.channels = (index / kinds) % 2 == 0 ? 1 : 2;
    sound.frames = 100 + noise.next() % 66000;
    char name[TRACK_NAME_SIZE];
    snprintf(name, sizeof(name), "s%04u_%s_%s", index, kind_names[kind],
             sound.channels == 1 ? "mono" : "stereo");
    sound.name = name;
    std::vector<double> left = channel_of(kind, sound.frames, noise);
    std::vector<double> right = sound.channels == 2 ? channel_of(kind, sound.frames, noise) : left;
    std::string samples, twin;
    for (uint32_t i = 0; i < sound.frames; i++) {
        std::string l = le16(static_cast<uint16_t>(sample_of(left[i])));
        std::string r = le16(static_cast<uint16_t>(sample_of(right[i])));
        samples += sound.channels == 2 ? l + r : l;
        twin += l + r;
    }
    sound.wav = riff_wave(wav_chunk("fmt ", fmt_body(1, static_cast<uint16_t>(sound.channels), rate, 16)) +
                          wav_chunk("data", samples));
    sound.lame_wav = sound.channels == 2 ? sound.wav
                                         : riff_wave(wav_chunk("fmt ", fmt_body(1, 2, rate, 16)) +
                                                     wav_chunk("data", twin));
    return sound;
}

// Where two files first differ, and how many bytes do: what a report of
// a differing image needs to be reproduced and judged.
std::string difference(const std::string& a, const std::string& b) {
    size_t first = std::string::npos, count = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
            if (first == std::string::npos) first = i;
            count++;
        }
    }
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", " +
           std::to_string(count) + " bytes differ from offset " + std::to_string(first);
}

struct SoundCorpus : MusicStageTest {};

TEST_F(SoundCorpus, EveryShortSoundMatchesTheLameCommandByteForByte) {
    std::vector<ZipEntry> other_entries = game.paks[0].entries;
    int differing = 0, compared = 0;
    for (int batch = 0; batch < corpus_runs; batch++) {
        std::vector<Sound> sounds;
        game.paks[0].entries = other_entries;
        for (uint32_t i = 0; i < MAX_TRACKS; i++) {
            sounds.push_back(sound_of(batch * MAX_TRACKS + i));
            const Sound& sound = sounds.back();
            game.paks[0].entries.push_back(entry_of("music/" + sound.name + ".wav", sound.wav));
        }
        std::filesystem::remove_all(music);
        build();
        // Two processors: what the files hold does not depend on how many
        // workers make them, and under Wine fifteen workers on 64 short
        // tracks spend most of their time waiting for each other (48 s
        // against 27 s for a batch).
        RunOptions options;
        options.processors = 2;
        ToolRun result = run(options);
        ASSERT_EQ(0, result.status) << result.out;

        std::string lines;
        double bytes = 0;
        for (const Sound& sound : sounds) {
            lines += encoded_line(music, sound.name + ".mp3");
            bytes += size_of(sound.name + ".mp3");
        }
        EXPECT_TRUE(same_text(expected(lines, MAX_TRACKS, bytes), result.out));
        for (const Sound& sound : sounds) {
            std::string wav = dir / (sound.name + ".wav"), mp3 = dir / (sound.name + ".lame.mp3");
            ASSERT_TRUE(write_file(wav, sound.lame_wav));
            ASSERT_TRUE(run_lame(dir, tool_settings, wav, mp3));
            std::string ours = read_file(music + "/" + sound.name + ".mp3"), lames = read_file(mp3);
            compared++;
            if (ours != lames) {
                differing++;
                ADD_FAILURE() << sound.name << " (seed " << corpus_seed << ", " << sound.frames
                              << " frames): " << difference(ours, lames);
            }
            std::filesystem::remove(wav);
            std::filesystem::remove(mp3);
        }
    }
    EXPECT_EQ(0, differing) << "of " << compared << " short sounds";
}

}  // namespace
