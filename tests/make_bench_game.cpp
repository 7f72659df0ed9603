// Makes a game folder at the real game's scale for the benchmarks: nine paks
// of about the 1.32 release's sizes (505 MB in all) and 20 music tracks of
// mixed lengths, rates and channel counts in pak0.pk3, in one of two shapes.
// The default, one-long: 23.7 minutes with one track of 4 minutes, far
// longer than the rest, so that it alone bounds a whole run. five-long: 23
// minutes with five tracks of almost two minutes and the rest between 17
// and 96 s, as many users' games have them, so that a run is bound by how
// soon each long track starts. The same samples go into plain WAV files for
// the lame command: stereo as the tool feeds the encoder (a mono track's one
// channel twice), at the track's rate. The tracks are stored, after the
// rest of pak0.pk3; with --deflate (and always in five-long) they are
// deflated, as the game has them, and with --middle they lie in the middle
// of pak0.pk3, with half of its other bytes after them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/game_fixture.h"
#include "tests/wav_fixture.h"

namespace {

// pak0.pk3 is the full game's; the others about those of the point release.
const uint64_t pak_sizes[9] = {479493658, 1700000, 7900000, 500000, 8500000,
                               300000,    6100000, 400000,  100000};

struct BenchTrack {
    const char* name;
    int channels;
    uint32_t rate;
    double seconds;
};

// In catalogue order; the longest is neither first nor last.
const BenchTrack one_long_tracks[] = {
    {"fla22k_01", 2, 22050, 110},    {"fla22k_02", 2, 22050, 150},
    {"fla22k_03", 2, 22050, 90},     {"fla22k_04", 2, 22050, 120},
    {"fla22k_05", 2, 22050, 95},     {"fla22k_06", 2, 22050, 80},
    {"sonic1", 1, 22050, 70},        {"sonic2", 1, 11025, 60},
    {"sonic3", 2, 22050, 240},       {"sonic4", 1, 11025, 50},
    {"sonic5", 1, 22050, 42},        {"sonic6", 2, 22050, 50},
    {"intro", 2, 44100, 24},         {"win", 2, 22050, 9},
    {"loss", 2, 22050, 7},           {"fla_mp03", 2, 22050, 55},
    {"fla_mp04", 1, 11025, 44},      {"dm_ambient1", 1, 11025, 38},
    {"dm_ambient2", 2, 22050, 43},   {"credits", 2, 22050, 45},
};

// In catalogue order; no long track is first or last. Three of 113.8 s and
// two of 107.7 s; the other fifteen make up 1380 s in all.
const BenchTrack five_long_tracks[] = {
    {"fla22k_01", 2, 22050, 62},     {"fla22k_02", 2, 22050, 113.8},
    {"fla22k_03", 2, 22050, 88},     {"fla22k_04", 2, 22050, 107.7},
    {"fla22k_05", 2, 22050, 96},     {"fla22k_06", 2, 22050, 74},
    {"sonic1", 2, 22050, 58},        {"sonic2", 1, 11025, 45},
    {"sonic3", 2, 22050, 113.8},     {"sonic4", 1, 11025, 40},
    {"sonic5", 2, 22050, 52},        {"sonic6", 2, 22050, 107.7},
    {"intro", 2, 22050, 17},         {"win", 2, 22050, 24},
    {"loss", 2, 22050, 19.2},        {"fla_mp03", 2, 22050, 113.8},
    {"fla_mp04", 1, 11025, 38},      {"dm_ambient1", 1, 11025, 33},
    {"dm_ambient2", 2, 22050, 91},   {"credits", 2, 22050, 86},
};

struct BenchShape {
    const char* name;
    const BenchTrack* tracks;
    int count;
    bool always_deflated;
};

const BenchShape bench_shapes[] = {
    {"one-long", one_long_tracks, sizeof(one_long_tracks) / sizeof(one_long_tracks[0]), false},
    {"five-long", five_long_tracks, sizeof(five_long_tracks) / sizeof(five_long_tracks[0]), true},
};

}  // namespace

int main(int argc, char** argv) {
    const BenchShape* shape = &bench_shapes[0];
    std::vector<std::string> words;
    bool deflate = false, middle = false, known_shape = true;
    for (int a = 1; a < argc; a++) {
        std::string word = argv[a];
        if (word == "--deflate") {
            deflate = true;
        } else if (word == "--middle") {
            middle = true;
        } else if (word == "--shape" && a + 1 < argc) {
            std::string name = argv[++a];
            known_shape = false;
            for (const BenchShape& candidate : bench_shapes) {
                if (name == candidate.name) {
                    shape = &candidate;
                    known_shape = true;
                }
            }
        } else {
            words.push_back(word);
        }
    }
    if (!known_shape || words.empty() || words.size() > 2) {
        fprintf(stderr,
                "usage: make_bench_game [--shape one-long|five-long] [--deflate] [--middle] <folder> "
                "[tracks, at most %d]\n",
                shape->count);
        return 2;
    }
    std::string folder = words[0];
    int tracks = words.size() == 2 ? atoi(words[1].c_str()) : shape->count;
    if (tracks < 0 || tracks > shape->count) tracks = shape->count;
    GameFixture game = full_game();
    for (int n = 0; n < 9; n++) game.paks[n].size = pak_sizes[n];
    make_folders(folder + "/wav");
    double total_seconds = 0;
    for (int i = 0; i < tracks; i++) {
        const BenchTrack& track = shape->tracks[i];
        uint32_t frames = static_cast<uint32_t>(track.rate * track.seconds + 0.5);
        uint32_t seed = static_cast<uint32_t>(i + 1);
        ZipEntry entry;
        entry.name = std::string("music/") + track.name + ".wav";
        entry.data = pcm_wav(track.channels, track.rate, frames, seed);
        entry.deflate = deflate || shape->always_deflated;
        std::string stereo = entry.data;
        if (track.channels == 1) {
            std::string samples = pcm_frames(1, frames, track.rate, seed);
            std::string both;
            both.reserve(samples.size() * 2);
            for (size_t s = 0; s < samples.size(); s += 2) both += samples.substr(s, 2) + samples.substr(s, 2);
            stereo = riff_wave(wav_chunk("fmt ", fmt_body(1, 2, track.rate, 16)) + wav_chunk("data", both));
        }
        write_file(folder + "/wav/" + track.name + ".wav", stereo);
        game.paks[0].entries.push_back(entry);
        total_seconds += track.seconds;
    }
    if (middle) {
        ZipEntry rest;
        rest.name = "maps/second_half.bsp";
        rest.zero_bytes = pak_sizes[0] / 2;
        game.paks[0].entries.push_back(rest);
    }
    build_game(folder + "/Quake3/baseq3", game);
    printf("%d tracks, %.1f minutes, in %s/Quake3\n", tracks, total_seconds / 60.0, folder.c_str());
    return 0;
}
