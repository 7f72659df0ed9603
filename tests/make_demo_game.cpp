// Makes a demo game folder for a first run without the game: nine paks with
// the 1.32 release's entry counts and a full-size pak0.pk3 that is almost all
// a hole, so it costs no disk.
#include <cstdio>

#include "tests/game_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_game <install folder>\n");
        return 2;
    }
    GameFixture game = full_game();
    build_game(std::string(argv[1]) + "/baseq3", game);
    printf("Demo game folder: %s\n", argv[1]);
    return 0;
}
