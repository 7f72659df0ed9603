// Hostile paks against the run's memory: entries that declare or inflate to
// gigabytes, and a directory of many entries with many tracks. Whatever a pak
// holds, the run's memory stays within a bound that the game's own music
// sets, measured by the test's getrusage of the program.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "app/files.h"
#include "tests/e2e.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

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

// A run whose one track is too large to hold: a block of it at a time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const long streamed_bound_mb = 1024;
#else
const long streamed_bound_mb = 64;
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

TEST(PakMemory, TrackTooLargeToHoldIsEncodedAsItIsRead) {
    // A real WAV image of 100 MiB of silence at 96 kHz stereo (four and a
    // half minutes), stored as a hole in the pak: larger than a worker holds
    // whole, so its samples are read as they are encoded. Chunks before the
    // samples may take any room: the chunk walk reads on as far as they go.
    const uint32_t frames = 100u << 18;
    const std::string data_header = "data" + le32(frames * 4);
    struct Case {
        const char* what;
        std::string before_samples;
    };
    const Case cases[] = {
        {"samples after the format", ""},
        {"a LIST chunk of 100 KiB before the samples", wav_chunk("LIST", std::string(100 << 10, 'l'))},
    };
    std::string first_mp3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry silence;
        silence.name = "music/silence.wav";
        silence.data = "RIFF" + le32(static_cast<uint32_t>(4 + 24 + c.before_samples.size() + 8 + frames * 4)) + "WAVE" +
                       wav_chunk("fmt ", fmt_body(1, 2, 96000, 16)) + c.before_samples + data_header;
        silence.zero_bytes = frames * 4ull;
        TempDir dir;
        GameFixture game = full_game();
        game.paks[8].entries.push_back(silence);
        std::string data = dir / "Quake3/baseq3";
        std::string out = dir / "out", music = out + "/baseq3/music";
        build_game(data, game);
        seed_kept_paks(out + "/baseq3", data, game);
        long peak_before = children_peak_mb();
        RunOptions options;
        options.timeout_seconds = 240;
        ToolRun result = run_tool({"--batch", "--out", user_path(out), user_path(data)}, options);
        std::string shown = user_path(out) + "/baseq3";
        std::string expected = banner + ("Data: " + user_path(data) + "\n") +
                               copy_lines(shown, data, game, std::vector<bool>(9, true)) + music_heading +
                               encoded_line(music, "silence.mp3") +
                               summary(shown, megabytes(pak_total(data, game)).c_str(), 1,
                                       megabytes(static_cast<double>(file_size((music + "/silence.mp3").c_str()))).c_str());
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(0, result.status);
        Mp3Facts facts = inspect_mp3(music + "/silence.mp3");
        EXPECT_TRUE(facts.readable) << facts.problem;
        std::string why;
        EXPECT_TRUE(duration_matches(facts, frames, 96000, &why)) << why;
        // The same samples make the same MP3, wherever they begin.
        if (first_mp3.empty()) first_mp3 = read_file(music + "/silence.mp3");
        EXPECT_TRUE(first_mp3 == read_file(music + "/silence.mp3"));
        // Held whole, the image alone would take 100 MiB. (The figure is the
        // largest of all the children so far: it tells only after a smaller one.)
        if (!under_wine() && peak_before < streamed_bound_mb) {
            EXPECT_LT(children_peak_mb(), streamed_bound_mb);
        }
    }
}

}  // namespace
