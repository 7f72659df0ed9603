// A game on a disk with bad sectors inside a music track of pak0.pk3: every
// read there fails, as a failing hard disk's does. The disk is the simulated
// one of the benchmarks (tests/simulated_disk.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e.h"
#include "tests/simulated_disk.h"
#include "tests/wav_fixture.h"

namespace {

bool run_command(const std::string& command) {
    return system(command.c_str()) == 0;
}

struct BadSectors : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string disk_folder = dir / "disk";
    std::string mount = dir / "mnt";
    std::string data = mount + "/Quake3/baseq3";
    std::string out = dir / "out";
    std::string baseq3 = out + "/baseq3";
    SimulatedDisk disk;

    void SetUp() override {
        std::string why = SimulatedDisk::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        uint32_t seed = 1;
        for (const char* name : {"fla22k_01", "fla22k_02", "fla22k_03"}) {
            game.paks[0].entries.push_back(entry_of(std::string("music/") + name + ".wav",
                                                    pcm_wav(2, 22050, 30000, seed++)));
        }
        game.paks[0].entries[1].deflate = false;
        build_game(disk_folder + "/Quake3/baseq3", game);
    }

    // Mounts the disk, fast, with every read of bytes `bad` of `pak` failing.
    bool mount_with(const std::string& pak, DataSpan bad) {
        return disk.start(disk_folder, mount,
                          {"--bad", "Quake3/baseq3/" + pak + ":" + std::to_string(bad.offset) + ":" +
                                        std::to_string(bad.offset + bad.length)});
    }
    std::string shown() { return user_path(out) + "/baseq3"; }
    // Runs the program on the mounted disk: it must copy the paks before pak
    // n, say that it cannot read pak n, and leave nothing half made. Then
    // unmounts the disk, which must have failed reads.
    void run_to_cannot_read(int n) {
        RunOptions options;
        options.timeout_seconds = 120;
        ToolRun result = run_tool({"--batch", "--out", user_path(out), user_path(mount + "/Quake3")}, options);

        std::string pak = "pak" + std::to_string(n) + ".pk3";
        std::string lines = copy_lines(shown(), disk_folder + "/Quake3/baseq3", game);
        std::string up_to_pak = lines.substr(0, lines.find('\n', lines.find("  copying  " + pak)) + 1);
        std::string shown_data = user_path(mount + "/Quake3") + "/baseq3";
        std::string expected = banner + ("Data: " + shown_data + "\n") + up_to_pak +
                               error_text("Cannot read " + shown_data + "/" + pak, false);
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(std::vector<std::string>{}, parts_below(out));
        EXPECT_FALSE(file_exists(out + "/baseq3.lock"));
        EXPECT_FALSE(file_exists(baseq3 + "/" + pak));
        disk.stop();
        EXPECT_GT(disk.figure("failed_reads"), 0) << "the run never came to the bad sectors";
    }
};

TEST_F(BadSectors, InsideAMusicTrackOfPak0EndTheRunWithNothingHalfMade) {
    struct Case {
        const char* track;
        bool deflated;
    };
    const Case cases[] = {{"music/fla22k_01.wav", true}, {"music/fla22k_02.wav", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        DataSpan entry = entry_data(disk_folder + "/Quake3/baseq3/pak0.pk3", c.track, 4 << 20);
        ASSERT_GT(entry.length, 3u * 4096) << "no entry " << c.track << " in the pak's last 4 MiB";
        // A stretch of whole pages in the middle of the entry's data.
        uint64_t first = (entry.offset + entry.length / 3) / 4096 * 4096;
        ASSERT_TRUE(mount_with("pak0.pk3", {first, 8192})) << "cannot mount the simulated disk";
        run_to_cannot_read(0);
        run_command("rm -rf " + out);
    }
}

// The paks are read ahead of the copy, into the system's cache; bad sectors
// that this reading meets first, in the pak being copied or in one after it,
// are still the copy's to report once it comes to them, and the paks copied
// before stay whole.
TEST_F(BadSectors, WhereTheReadAheadMeetsThemTheCopyReportsThem) {
    std::string filler(512 << 10, '\0');
    uint32_t state = 7;
    for (char& byte : filler) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const GameFixture plain = game;
    for (int bad_pak : {0, 2}) {
        SCOPED_TRACE("pak" + std::to_string(bad_pak));
        // 512 KiB in front of the pak's other entries, and bad sectors in
        // its second page: before pak0's music and far from the end of the
        // pak, where the check reads.
        game = plain;
        auto& entries = game.paks[bad_pak].entries;
        entries.insert(entries.begin(), entry_of("textures/filler.dat", filler));
        entries.front().deflate = false;
        run_command("rm -rf " + disk_folder + " " + out);
        build_game(disk_folder + "/Quake3/baseq3", game);
        ASSERT_TRUE(mount_with(pak_file_name(game.paks[bad_pak], bad_pak), {4096, 4096}))
            << "cannot mount the simulated disk";
        run_to_cannot_read(bad_pak);
        for (int n = 0; n < bad_pak; n++) {
            std::string name = pak_file_name(game.paks[n], n);
            EXPECT_TRUE(read_file(disk_folder + "/Quake3/baseq3/" + name) == read_file(baseq3 + "/pak" + std::to_string(n) + ".pk3"))
                << name << " is not copied whole";
        }
    }
}

}  // namespace
