// Makes a game folder with real-length music for the benchmarks, and the
// same samples as plain WAV files for the lame command: stereo as the tool
// feeds the encoder (a mono track's one channel twice), at the track's rate.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/game_fixture.h"
#include "tests/wav_fixture.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: make_bench_game <folder> [tracks]\n");
        return 2;
    }
    std::string folder = argv[1];
    int tracks = argc == 3 ? atoi(argv[2]) : 16;
    GameFixture game = full_game();
    make_folders(folder + "/wav");
    for (int i = 0; i < tracks; i++) {
        // 2, 3 and 4 minutes in turn; every fourth track 11025 Hz mono.
        uint32_t seconds = 120 + 60 * (i % 3);
        bool mono = i % 4 == 3;
        uint32_t rate = mono ? 11025 : 22050;
        uint32_t frames = rate * seconds;
        char name[32];
        snprintf(name, sizeof(name), "track%02d", i + 1);
        ZipEntry entry;
        entry.name = std::string("music/") + name + ".wav";
        entry.data = pcm_wav(mono ? 1 : 2, rate, frames, static_cast<uint32_t>(i + 1));
        entry.deflate = false;
        std::string stereo = entry.data;
        if (mono) {
            std::string samples = pcm_frames(1, frames, rate, static_cast<uint32_t>(i + 1));
            std::string both;
            both.reserve(samples.size() * 2);
            for (size_t s = 0; s < samples.size(); s += 2) both += samples.substr(s, 2) + samples.substr(s, 2);
            stereo = riff_wave(wav_chunk("fmt ", fmt_body(1, 2, rate, 16)) + wav_chunk("data", both));
        }
        write_file(folder + "/wav/" + name + ".wav", stereo);
        game.paks[i % 2 == 0 ? 0 : 2].entries.push_back(entry);
    }
    game.paks[2].entry_count = static_cast<int>(game.paks[2].entries.size()) > 148
                                   ? static_cast<int>(game.paks[2].entries.size())
                                   : 148;
    build_game(folder + "/Quake3/baseq3", game);
    printf("%d tracks in %s/Quake3\n", tracks, folder.c_str());
    return 0;
}
