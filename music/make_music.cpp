#include "music/music.h"

void make_music(const PakPaths pak_paths, const char* music_dir, RunTotals* totals) {
    (void)pak_paths;
    (void)music_dir;
    (void)totals;
}
