// Threads that cannot be started, as a process limit or low memory refuses
// them: the music stage goes on with the workers that did start, or in the
// main thread when none did, and prints and makes what a run with all its
// threads does. A preloaded shim makes pthread_create refuse every thread
// after the first few.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

struct Track {
    std::string name;
    int channels;
    uint32_t rate;
    uint32_t frames;
    uint32_t image_size() const { return frames * 2 * static_cast<uint32_t>(channels); }
};

// Lengths and rates mixed so that neither the catalogue order nor the order
// of the tracks' lengths is the order of the images' sizes: the largest
// image, fla22k_01's, is not the longest track, sonic1's, and a track at
// 11025 Hz goes before larger images at 44100 Hz.
const Track tracks[] = {
    {"intro", 2, 22050, 22050 * 2},   {"sonic1", 1, 11025, 11025 * 9},
    {"win", 2, 44100, 44100 * 3},     {"fla22k_01", 2, 22050, 22050 * 7},
    {"sonic2", 1, 11025, 11025 * 5},  {"loss", 2, 8000, 8000 * 4},
};

long long mtime_of(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

int processors_of_this_process() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct ThreadFailures : MusicStageTest {
    std::vector<std::string> mp3s;  // sorted
    void SetUp() override {
        uint32_t seed = 70;
        for (const Track& track : tracks) {
            game.paks[track.name == "win" ? 3 : 0].entries.push_back(
                entry_of("music/" + track.name + ".wav", pcm_wav(track.channels, track.rate, track.frames, seed++)));
            mp3s.push_back(track.name + ".mp3");
        }
        std::sort(mp3s.begin(), mp3s.end());
        build();
    }
    // A run into `folder` whose paks are in place, with at most `allowed`
    // threads started; the refusals are counted in `refusals`.
    ToolRun run_with_threads(const std::string& folder, int allowed, const std::string& refusals) {
        seed_kept_paks(folder + "/baseq3", data, game);
        RunOptions options;
        options.env = with_faults({"MARLOWEN_FAULT_THREADS_ALLOWED=" + std::to_string(allowed),
                                   "MARLOWEN_FAULT_THREADS_REFUSED=" + refusals});
        return run_tool({"--batch", "--out", user_path(folder), user_path(data)}, options);
    }
};

TEST_F(ThreadFailures, StageGoesOnWithTheWorkersThatStarted) {
    if (under_wine()) {
        GTEST_SKIP() << "the shim takes the place of pthread_create on Linux only";
    }
    // The whole stage with every thread it asks for.
    ToolRun whole = run();
    ASSERT_EQ(0, whole.status) << whole.out;
    ASSERT_EQ(mp3s, list_folder(music));
    const std::string shown = out + "/baseq3";
    const int processors = processors_of_this_process();
    const int wanted = std::min(processors, static_cast<int>(std::size(tracks)));

    // The first thread that the program starts reads the paks for the main
    // thread, and the next ones are the workers: 2 gives one worker.
    for (int allowed : {0, 1, 2, 4}) {
        SCOPED_TRACE(std::to_string(allowed) + " threads allowed");
        std::string folder = dir / ("allowed" + std::to_string(allowed));
        std::string refusals = dir / ("refused" + std::to_string(allowed));
        ToolRun limited = run_with_threads(folder, allowed, refusals);
        std::string text = whole.out;
        for (size_t at; (at = text.find(shown)) != std::string::npos;) {
            text.replace(at, shown.size(), folder + "/baseq3");
        }
        EXPECT_TRUE(same_text(text, limited.out));
        EXPECT_EQ(0, limited.status);
        EXPECT_EQ("", limited.err);
        std::string limited_music = folder + "/baseq3/music";
        EXPECT_EQ(mp3s, list_folder(limited_music));
        for (const std::string& mp3 : mp3s) {
            EXPECT_TRUE(same_file_contents(music + "/" + mp3, limited_music + "/" + mp3)) << mp3;
        }
        // One processor asks for no thread at all; more ask for one each.
        if (processors > 1 && wanted > allowed) {
            EXPECT_NE("", read_file(refusals)) << "the shim refused no thread";
        }
        if (allowed == 2 && processors > 1) {
            // One worker makes the tracks one after another: the largest
            // image first, then the longest tracks first. Each MP3 was last
            // written no earlier than those before it.
            std::vector<const Track*> order;
            for (const Track& track : tracks) order.push_back(&track);
            std::stable_sort(order.begin(), order.end(), [](const Track* a, const Track* b) {
                return static_cast<double>(a->frames) / a->rate > static_cast<double>(b->frames) / b->rate;
            });
            auto largest = std::max_element(order.begin(), order.end(), [](const Track* a, const Track* b) {
                return a->image_size() < b->image_size();
            });
            std::rotate(order.begin(), largest, largest + 1);
            for (size_t k = 1; k < order.size(); k++) {
                EXPECT_LE(mtime_of(limited_music + "/" + order[k - 1]->name + ".mp3"),
                          mtime_of(limited_music + "/" + order[k]->name + ".mp3"))
                    << order[k - 1]->name << " was made after " << order[k]->name;
            }
        }
    }
}

}  // namespace
