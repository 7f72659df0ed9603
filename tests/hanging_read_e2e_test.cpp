// A read that hangs: a disk that retries a sector for half a minute, a
// network drive that has gone. The user's stop ends the run at once whatever
// read is pending, in every phase of the run's reading, and leaves what a
// stop leaves; and while the run waits for the disk, its console shows that
// it works. The disk is the simulated one of the benchmarks
// (tests/simulated_disk.h), whose read of the chosen bytes waits until the
// test lets it go, long after the program has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e.h"
#include "tests/simulated_disk.h"
#include "tests/terminal.h"
#include "tests/wav_fixture.h"

namespace {

struct HangingReads : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string disk_folder = dir / "disk";
    std::string made = disk_folder + "/Quake3/baseq3";  // the paks, outside the disk
    std::string mount = dir / "mnt";
    std::string reference = dir / "reference";          // a run that nobody stopped
    std::string out, baseq3;
    SimulatedDisk disk;

    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string head() { return banner + ("Data: " + user_path(mount + "/Quake3") + "/baseq3\n"); }

    // In pak0 two tracks and, after them, an entry that the read-ahead comes
    // to once it is past the music; in pak2 an entry in front of the rest.
    void SetUp() override {
        std::string why = SimulatedDisk::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        game.paks[0].entries.push_back(entry_of("music/big.wav", pcm_wav(2, 22050, 200000, 1)));
        game.paks[0].entries.push_back(entry_of("music/small.wav", pcm_wav(2, 22050, 80000, 2)));
        for (auto [pak, name] : {std::pair<int, const char*>{0, "maps/after.bsp"}, {2, "maps/front.bsp"}}) {
            ZipEntry bytes = entry_of(name, std::string(4 << 20, 'm'));
            bytes.deflate = false;
            auto& entries = game.paks[pak].entries;
            entries.insert(pak == 0 ? entries.end() : entries.begin(), bytes);
        }
        build_game(made, game);
        ToolRun clean = run_tool({"--batch", "--out", user_path(reference), user_path(made)});
        ASSERT_EQ(0, clean.status) << clean.out;
    }
    void fresh_output(const std::string& name) {
        out = dir / name;
        baseq3 = out + "/baseq3";
    }
    // Mounts the disk with every read of bytes [first, end) of `pak` hanging
    // until the file `note`.go exists; the first such read makes `note`.
    bool mount_hanging(const std::string& pak, uint64_t first, uint64_t end, const std::string& note) {
        return disk.start(disk_folder, mount,
                          {"--hang", "Quake3/baseq3/" + pak + ":" + std::to_string(first) + ":" + std::to_string(end),
                           "--hang-note", note, "--hang-seconds", "120"});
    }
    // No leftovers, and whatever stands under its own name is whole.
    ::testing::AssertionResult nothing_half_made() {
        std::vector<std::string> parts = parts_below(out);
        if (!parts.empty()) return ::testing::AssertionFailure() << parts[0] << " is left";
        if (file_exists(out + "/baseq3.lock")) return ::testing::AssertionFailure() << "the lock is left";
        for (const std::string& name : list_folder(baseq3)) {
            std::string source = name == "music" ? "" : made + "/" + name;
            if (!source.empty() && !same_file_contents(source, baseq3 + "/" + name)) {
                return ::testing::AssertionFailure() << name << " is not whole";
            }
        }
        for (const std::string& name : list_folder(baseq3 + "/music")) {
            if (!same_file_contents(reference + "/baseq3/music/" + name, baseq3 + "/music/" + name)) {
                return ::testing::AssertionFailure() << name << " is not whole";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(HangingReads, StopEndsTheRunWhateverReadIsPending) {
    const std::string pak0 = made + "/pak0.pk3";
    const DataSpan big = entry_data(pak0, "music/big.wav", 8 << 20);
    const DataSpan small = entry_data(pak0, "music/small.wav", 8 << 20);
    const DataSpan after = entry_data(pak0, "maps/after.bsp", 8 << 20);
    ASSERT_GT(big.length, 0u);
    ASSERT_GT(small.length, 0u);
    ASSERT_GT(after.length, 0u);
    const uint64_t pak3 = static_cast<uint64_t>(size_of(made + "/pak3.pk3"));
    struct Case {
        const char* phase;
        const char* pak;
        uint64_t first;
        uint64_t end;
        int copying_pak;  // the text ends with this pak's copying line; -1: before the copy
    };
    const Case cases[] = {
        {"the check, in pak3's central directory", "pak3.pk3", pak3 > 4096 ? pak3 - 4096 : 0, pak3, -1},
        {"the first read of the largest track", "pak0.pk3", big.offset + big.length / 2, big.offset + big.length / 2 + 4096,
         0},
        // The end of the second track lies beyond what the first read takes
        // in with the largest, and the end of the entry after the music
        // beyond what the stretch takes in: 128 KiB for the fields of a local
        // header, and what the system reads ahead of a reader in order.
        {"the music's stretch", "pak0.pk3", small.offset + small.length - 4096, small.offset + small.length, 0},
        {"the read-ahead before the music", "pak0.pk3", 1 << 20, (1 << 20) + 4096, 0},
        {"the read-ahead after the music", "pak0.pk3", after.offset + after.length - 4096, after.offset + after.length, 0},
        // Held as it begins pak2's copy, after pak0 and pak1: its copy waits
        // for the read-ahead, which hangs in pak2.
        {"pak2's read-ahead while pak0 is flushed", "pak2.pk3", 4096, 8192, 2},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        std::string name = "case " + std::to_string(++number);
        fresh_output(name);
        std::string note = dir / (name + " hangs");
        std::string held = dir / (name + " held");
        ASSERT_TRUE(mount_hanging(c.pak, c.first, c.end, note)) << "cannot mount the simulated disk";
        RunOptions options;
        options.timeout_seconds = 60;
        options.pid_file = dir / (name + " pid");
        const bool held_at_pak2 = c.copying_pak == 2;
        if (held_at_pak2) {
            options.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak2.pk3", "MARLOWEN_FAULT_WAIT=" + held,
                                       "MARLOWEN_FAULT_THREAD_ENDED=" + handler_ended(held)});
        }
        ToolRun result;
        std::thread running([&] {
            result = run_tool({"--batch", "--out", user_path(out), user_path(dir / "mnt/Quake3")}, options);
        });
        bool hangs = wait_for_file(note, 120) && (!held_at_pak2 || wait_for_file(held, 120));
        pid_t pid = hangs ? atoi(read_file(options.pid_file).c_str()) : 0;
        if (pid > 0 && held_at_pak2) {
            send_stop(pid, SIGINT, held);
        } else if (pid > 0) {
            kill(pid, SIGINT);
        }
        write_file(held + ".go", "");
        running.join();
        // The program has ended; only now does the disk answer.
        write_file(note + ".go", "");
        disk.stop();
        ASSERT_TRUE(hangs) << result.out;

        std::string expected = head();
        if (c.copying_pak >= 0) {
            std::string lines = copy_lines(shown(), made, game);
            expected += lines.substr(0, lines.find('\n', lines.find("  copying  pak" + std::to_string(c.copying_pak))) + 1);
        }
        EXPECT_TRUE(same_text(expected + stopped_text, result.out));
        EXPECT_FALSE(result.timed_out) << "the run waited for the disk";
        if (under_wine()) {
            EXPECT_EQ(control_c_exit_status, result.status);
        } else {
            EXPECT_EQ(SIGINT, result.signal);
        }
        EXPECT_EQ("", result.err);
        EXPECT_TRUE(nothing_half_made());
        EXPECT_GE(disk.figure("hung_reads"), 1);
    }
}

// While the run waits for the disk, before the copy's first block, the first
// pak's line shows how far the run has come, as it does while it copies.
TEST_F(HangingReads, ConsoleShowsThatTheRunWorksWhileItWaitsForTheDisk) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    const DataSpan big = entry_data(made + "/pak0.pk3", "music/big.wav", 8 << 20);
    ASSERT_GT(big.length, 0u);
    fresh_output("out");
    std::string note = dir / "hangs";
    ASSERT_TRUE(mount_hanging("pak0.pk3", big.offset, big.offset + 4096, note)) << "cannot mount the simulated disk";
    TerminalOptions options;
    options.held = note;
    options.shown_when_held = "copying  pak0.pk3 (" + std::to_string(full_pak0_size) + " bytes)   0%";
    options.typed_when_held = {"C-c"};
    options.shown_when_typed = "^C";
    options.answer_prompt = false;
    options.timeout_seconds = 120;
    TerminalRun seen = run_on_terminal({"--out", user_path(out), user_path(dir / "mnt/Quake3")}, options);
    disk.stop();
    EXPECT_FALSE(seen.timed_out) << seen.screen;
    EXPECT_NE(0, seen.status);
    const std::string last_line = "Stopped before the end: run this again to finish.";
    EXPECT_EQ(last_line, seen.screen.substr(seen.screen.size() >= last_line.size() ? seen.screen.size() - last_line.size() : 0))
        << seen.screen;
    EXPECT_TRUE(nothing_half_made());
}

}  // namespace
