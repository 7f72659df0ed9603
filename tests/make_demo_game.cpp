// Makes a demo game folder for a first run without the game: nine paks with
// the 1.32 release's entry counts and a full-size pak0.pk3 that is almost all
// a hole, so it costs no disk.
#include <cstdio>

#include <string>

#include "tests/game_fixture.h"
#include "tests/wav_fixture.h"

// A few short tracks like the game's: 22050 Hz stereo in pak0.pk3, one of them
// replaced by the point release, and an 11025 Hz mono one.
static void add_demo_music(GameFixture& game) {
    struct Track {
        int pak;
        const char* entry;
        int channels;
        uint32_t rate;
        uint32_t seconds;
    };
    static const Track tracks[] = {
        {0, "music/fla22k_01.wav", 2, 22050, 6},
        {0, "music/fla22k_02.wav", 2, 22050, 5},
        {0, "music/sonic1.wav", 1, 11025, 4},
        {3, "music/fla22k_02.wav", 2, 22050, 7},
    };
    uint32_t seed = 1;
    for (const Track& track : tracks) {
        ZipEntry entry;
        entry.name = track.entry;
        entry.data = pcm_wav(track.channels, track.rate, track.rate * track.seconds, seed++);
        game.paks[track.pak].entries.push_back(entry);
    }
}

int main(int argc, char** argv) {
    bool with_music = true;
    if (argc == 3 && std::string(argv[1]) == "--no-music") {
        with_music = false;
        argv++;
        argc--;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_game [--no-music] <install folder>\n");
        return 2;
    }
    GameFixture game = full_game();
    if (with_music) add_demo_music(game);
    build_game(std::string(argv[1]) + "/baseq3", game);
    printf("Demo game folder: %s\n", argv[1]);
    return 0;
}
