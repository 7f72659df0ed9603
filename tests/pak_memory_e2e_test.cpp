// Hostile paks against the run's memory: entries that declare or inflate to
// gigabytes, and a directory of many entries with many tracks. Whatever a pak
// holds, the run's memory stays within a bound that the game's own music
// sets, measured by the test's getrusage of the program.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "tests/e2e.h"

namespace {

// The largest resident size of the children waited for so far, in MB.
long children_peak_mb() {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

// Far below what any of the rows took when each worker held its entry whole
// or parsed the directory again (gigabytes), far above a run's own needs.
// A sanitizer's shadow memory and its quarantine of freed blocks take a share
// of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const long peak_bound_mb = 1024;
#else
const long peak_bound_mb = 256;
#endif

struct HostilePak {
    const char* what;
    std::function<void(GameFixture&, std::string& music_lines)> make;
    std::string warning;  // the pak check's line for the pak, if any
};

TEST(PakMemory, StaysBoundedWhateverAnEntryHoldsOrADirectoryLists) {
    const HostilePak rows[] = {
        {"four tracks of 900 MiB of zeros each",
         [](GameFixture& game, std::string& lines) {
             for (const char* name : {"zeros1", "zeros2", "zeros3", "zeros4"}) {
                 ZipEntry zeros;
                 zeros.name = std::string("music/") + name + ".wav";
                 zeros.zero_bytes = 900ull << 20;
                 game.paks[8].entries.push_back(zeros);
                 lines += std::string("  encoding music/") + name + ".mp3 ... skipped (not a WAV file)\n";
             }
         },
         ""},
        {"200,000 entries and 64 tracks in one pak",
         [](GameFixture& game, std::string& lines) {
             for (int t = 0; t < 64; t++) {
                 std::string name = "t" + std::to_string(t);
                 game.paks[8].entries.push_back(entry_of("music/" + name + ".wav", "RIFF"));
                 lines += "  encoding music/" + name + ".mp3 ... skipped (not a WAV file)\n";
             }
             game.paks[8].entry_count = 200000;
         },
         "Warning: pak8.pk3 holds 200000 files, the 1.32 release has 9.\n"},
    };
    for (const HostilePak& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        GameFixture game = full_game();
        std::string music_lines;
        row.make(game, music_lines);
        std::string data = dir / "Quake3/baseq3";
        std::string out = dir / "out";
        build_game(data, game);
        seed_kept_paks(out + "/baseq3", data, game);
        RunOptions options;
        options.timeout_seconds = 240;
        ToolRun result = run_tool({"--batch", "--out", user_path(out), user_path(data)}, options);
        std::string shown = user_path(out) + "/baseq3";
        std::string expected = banner + ("Data: " + user_path(data) + "\n") + row.warning +
                               copy_lines(shown, data, game, std::vector<bool>(9, true)) + music_heading +
                               music_lines +
                               summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0");
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(0, result.status);
        // Wine's own memory is in the figure of the .exe: the bound is the Linux program's.
        if (!under_wine()) {
            EXPECT_LT(children_peak_mb(), peak_bound_mb);
        }
    }
}

}  // namespace
