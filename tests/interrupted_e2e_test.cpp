// Runs cut short at random moments, as a closed console window or a power cut
// would cut them: whatever a killed run leaves behind, no pak and no MP3 stands
// under its own name unless it is whole, and the next run finishes the job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>

#include "tests/e2e.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

namespace {

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Kill moments spread over an uninterrupted run of `whole_run` seconds: the
// run is cut into `slices` equal parts, and each part in turn gets one moment
// somewhere in it, the order of the parts and the points drawn from a fixed
// seed, the same sequence on every run of the test.
struct KillMoments {
    std::mt19937 generator;
    int slices;
    std::vector<int> order;
    KillMoments(unsigned seed, int slice_count) : generator(seed), slices(slice_count) {}
    double next(double whole_run) {
        if (order.empty()) {
            for (int i = 0; i < slices; i++) order.push_back(i);
            for (int i = slices - 1; i > 0; i--) std::swap(order[i], order[generator() % (i + 1)]);
        }
        int slice = order.back();
        order.pop_back();
        return whole_run * (slice + (generator() % 1000) / 1000.0) / slices;
    }
};

// What a killed program printed is the start of what a whole run prints. A
// kill under Wine may fall between the CR and the LF of a line end.
::testing::AssertionResult begins_like(const std::string& whole, std::string cut) {
    if (!cut.empty() && cut.back() == '\r') cut.pop_back();
    if (cut.size() <= whole.size() && whole.compare(0, cut.size(), cut) == 0) {
        return ::testing::AssertionSuccess();
    }
    return same_text(whole.substr(0, cut.size()), cut);
}

// A run that the kill really cut short, not one that had ended already.
bool was_cut(const ToolRun& run) { return run.status == -1 && run.killed; }

// What the rounds of one stage check, from the state the output is in.
struct Stage {
    std::function<std::string()> whole_text;  // what a whole run prints from here
    std::function<::testing::AssertionResult()> nothing_damaged;
    std::function<::testing::AssertionResult()> all_done;
    std::function<void()> start_afresh;
};

struct InterruptedRuns : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string out = dir / "out";
    std::string baseq3 = out + "/baseq3";
    std::string music = baseq3 + "/music";
    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string head() { return banner + ("Data: " + user_path(data) + "\n"); }
    ToolRun run(const std::string& out_folder, double kill_after = 0) {
        RunOptions options;
        options.kill_after_seconds = kill_after;
        options.timeout_seconds = 120;
        return run_tool({"--batch", "--out", user_path(out_folder), user_path(data)}, options);
    }
    // The seconds an uninterrupted run takes, and that run's result.
    double timed_run(const std::string& out_folder, ToolRun* result) {
        double started = now_seconds();
        *result = run(out_folder);
        return now_seconds() - started;
    }
    // A user who closes the window again and again: `kill_count` runs killed
    // at moments over an uninterrupted run, every other one on what the last
    // run left, the others from the start; then one run to the end.
    void kill_rounds(const Stage& stage, int kill_count, unsigned seed, double whole_run) {
        KillMoments moments(seed, kill_count);
        int kills = 0;
        for (int round = 0; kills < kill_count && round < 4 * kill_count; round++) {
            bool afresh = round % 2 == 0;
            if (afresh) stage.start_afresh();
            std::string whole = stage.whole_text();
            double delay = moments.next(whole_run);
            SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delay) + " s");
            double started = now_seconds();
            ToolRun result = run(out, delay);
            if (was_cut(result)) {
                kills++;
                EXPECT_TRUE(begins_like(whole, result.out));
                EXPECT_TRUE(stage.nothing_damaged());
            } else {
                // The run was through before its moment came: it must have done it all.
                EXPECT_TRUE(same_text(whole, result.out));
                EXPECT_EQ(0, result.status);
                EXPECT_TRUE(stage.all_done());
                // From the start, it measures anew what a whole run takes:
                // the first measure may have been taken on a busier machine.
                if (afresh) whole_run = now_seconds() - started;
            }
        }
        EXPECT_EQ(kill_count, kills) << "the runs kept ending before their kill moment";

        std::string whole = stage.whole_text();
        ToolRun last = run(out);
        EXPECT_TRUE(same_text(whole, last.out));
        EXPECT_EQ(0, last.status);
        EXPECT_EQ("", last.err);
        EXPECT_TRUE(stage.all_done());
    }
};

// ---- The pak copy ----------------------------------------------------------

struct InterruptedPakCopy : InterruptedRuns {
    std::string source(int n) { return data + "/" + pak_file_name(game.paks[n], n); }
    std::string copy(int n) { return baseq3 + "/pak" + std::to_string(n) + ".pk3"; }
    std::string whole_text() {
        // A pak of its source's size is kept by the next run.
        std::vector<bool> kept(9);
        for (int n = 0; n < 9; n++) kept[n] = size_of(copy(n)) == size_of(source(n));
        return head() + copy_lines(shown(), data, game, kept) + no_music_lines() +
               summary(shown(), megabytes(pak_total(data, game)).c_str(), 0, "0.0");
    }
    // Every pak under its own name equals its source; at most the one that was
    // being copied lies in its ".part" file.
    ::testing::AssertionResult nothing_damaged() {
        int parts = 0;
        for (const std::string& name : list_folder(baseq3)) {
            if (name == "music") continue;
            bool known = false;
            for (int n = 0; n < 9; n++) {
                std::string pak = "pak" + std::to_string(n) + ".pk3";
                if (name == pak) {
                    known = true;
                    if (!same_file_contents(source(n), copy(n))) {
                        return ::testing::AssertionFailure() << pak << " differs from its source";
                    }
                } else if (name == pak + ".part") {
                    known = true;
                    parts++;
                }
            }
            if (!known) return ::testing::AssertionFailure() << "a stray file: " << name;
        }
        if (parts > 1) return ::testing::AssertionFailure() << parts << " .part files";
        return ::testing::AssertionSuccess();
    }
    // All nine paks equal their sources, and nothing else is left.
    ::testing::AssertionResult all_done() {
        std::vector<std::string> names = {"music"};
        for (int n = 0; n < 9; n++) names.push_back("pak" + std::to_string(n) + ".pk3");
        if (list_folder(baseq3) != names) {
            return ::testing::AssertionFailure() << "more or fewer files than the paks";
        }
        return paks_copied(baseq3, data, game);
    }
    void remove_copies() {
        for (const std::string& name : list_folder(baseq3)) unlink((baseq3 + "/" + name).c_str());
    }
};

TEST_F(InterruptedPakCopy, KilledAtRandomMomentsThenRunToTheEnd) {
    // A large pak after pak0, so that some kills find pak0 whole and cut a later one.
    game.paks[3].size = 200000000;
    build_game(data, game);
    // The first copy onto a disk is often slower than the ones that follow
    // it: the faster of two measures what the rounds take.
    double whole_run = 0;
    for (int measure = 0; measure < 2; measure++) {
        ToolRun whole;
        double took = timed_run(out, &whole);
        ASSERT_EQ(0, whole.status) << whole.out;
        ASSERT_TRUE(all_done());
        remove_copies();
        if (measure == 0 || took < whole_run) whole_run = took;
    }
    Stage copy_stage = {[this] { return whole_text(); }, [this] { return nothing_damaged(); },
                        [this] { return all_done(); }, [this] { remove_copies(); }};
    kill_rounds(copy_stage, 8, 20240611, whole_run);
}

// ---- The music -------------------------------------------------------------

struct Track {
    const char* name;
    int pak;
    int channels;
    uint32_t rate;
    uint32_t seconds;
};

// Tracks of a few seconds to half a minute, the game's rates and channel
// counts: at any moment of the stage some are made and others half-written.
const Track tracks[] = {
    {"fla22k_01", 0, 2, 22050, 28}, {"fla22k_02", 0, 2, 22050, 11}, {"fla22k_03", 0, 2, 22050, 19},
    {"fla22k_04", 0, 2, 22050, 7},  {"sonic1", 0, 1, 11025, 23},    {"sonic2", 0, 1, 11025, 5},
    {"win", 3, 2, 44100, 9},        {"fla22k_05", 3, 2, 22050, 33},
};

struct InterruptedMusic : InterruptedRuns {
    // The MP3s of an uninterrupted run.
    std::string reference = dir / "whole/baseq3/music";
    std::vector<std::string> mp3s;  // sorted
    void build() {
        uint32_t seed = 1;
        for (const Track& track : tracks) {
            std::string image = pcm_wav(track.channels, track.rate, track.rate * track.seconds, seed++);
            ZipEntry entry = entry_of(std::string("music/") + track.name + ".wav", image);
            entry.deflate = false;  // the images are large, and deflating them would only cost time
            game.paks[track.pak].entries.push_back(entry);
            mp3s.push_back(std::string(track.name) + ".mp3");
        }
        std::sort(mp3s.begin(), mp3s.end());
        build_game(data, game);
        seed_kept_paks(baseq3, data, game);
        seed_kept_paks(dir / "whole/baseq3", data, game);
    }
    std::string whole_text() {
        std::string lines;
        double bytes = 0;
        for (const Track& track : tracks) {
            std::string mp3 = std::string(track.name) + ".mp3";
            long long size = size_of(reference + "/" + mp3);
            // A non-empty MP3 is kept by the next run.
            lines += size_of(music + "/" + mp3) > 0
                         ? "  kept     music/" + mp3 + "\n"
                         : "  encoding music/" + mp3 + " ... " + std::to_string(size) + " bytes\n";
            bytes += static_cast<double>(size);
        }
        int count = static_cast<int>(std::size(tracks));
        return head() + copy_lines(shown(), data, game, std::vector<bool>(9, true)) + music_heading +
               lines + summary(shown(), megabytes(pak_total(data, game)).c_str(), count, megabytes(bytes).c_str());
    }
    // Every MP3 under its own name equals the one of the uninterrupted run;
    // the rest are ".part" files of the tracks.
    ::testing::AssertionResult nothing_damaged() {
        for (const std::string& name : list_folder(music)) {
            bool part = ends_with(name, ".mp3.part");
            std::string mp3 = part ? name.substr(0, name.size() - 5) : name;
            if (!file_exists(reference + "/" + mp3)) {
                return ::testing::AssertionFailure() << "a stray file: " << name;
            }
            if (!part && !same_file_contents(reference + "/" + mp3, music + "/" + mp3)) {
                return ::testing::AssertionFailure() << mp3 << " differs from the uninterrupted run's";
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Every track's MP3, each one equal to the uninterrupted run's, and nothing else.
    ::testing::AssertionResult all_done() {
        if (list_folder(music) != mp3s) {
            return ::testing::AssertionFailure() << "more or fewer files than the MP3s";
        }
        return nothing_damaged();
    }
    void remove_mp3s() {
        for (const std::string& name : list_folder(music)) unlink((music + "/" + name).c_str());
    }
};

TEST_F(InterruptedMusic, KilledAtRandomMomentsThenRunToTheEnd) {
    build();
    ToolRun whole;
    double whole_run = timed_run(dir / "whole", &whole);
    ASSERT_EQ(0, whole.status) << whole.out;
    ASSERT_EQ(mp3s, list_folder(reference));
    for (const Track& track : tracks) {
        std::string mp3 = std::string(track.name) + ".mp3";
        Mp3Facts facts = inspect_mp3(reference + "/" + mp3);
        std::string why;
        EXPECT_TRUE(facts.readable) << mp3 << ": " << facts.problem;
        EXPECT_TRUE(duration_matches(facts, track.rate * track.seconds, track.rate, &why))
            << mp3 << ": " << why;
    }
    Stage music_stage = {[this] { return whole_text(); }, [this] { return nothing_damaged(); },
                         [this] { return all_done(); }, [this] { remove_mp3s(); }};
    kill_rounds(music_stage, 12, 1999, whole_run);
}

}  // namespace
