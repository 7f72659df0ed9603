// A game on a disk with bad sectors inside a music track of pak0.pk3: every
// read there fails, as a failing hard disk's does. The disk is the simulated
// one of the benchmarks (bench/slow_disk.c), mounted with FUSE, so that the
// program meets the fault where the system meets it, whichever of its
// readers comes to those bytes first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

const char slow_disk[] = MARLOWEN_SLOW_DISK;

uint32_t le_at(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the data of entry `name` lies in the archive at `path`, from its
// local header in the archive's last `tail` bytes; {0, 0} when it is not there.
struct Span {
    uint64_t offset;
    uint64_t length;
};

Span entry_data(const std::string& path, const std::string& name, uint64_t tail) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return {0, 0};
    fseeko(file, 0, SEEK_END);
    uint64_t size = static_cast<uint64_t>(ftello(file));
    uint64_t start = size > tail ? size - tail : 0;
    std::string bytes(size - start, '\0');
    fseeko(file, static_cast<off_t>(start), SEEK_SET);
    size_t got = fread(&bytes[0], 1, bytes.size(), file);
    fclose(file);
    bytes.resize(got);
    for (size_t header = bytes.find("PK\x03\x04"); header != std::string::npos;
         header = bytes.find("PK\x03\x04", header + 4)) {
        size_t name_length = le_at(bytes, header + 26, 2);
        if (name_length == name.size() && bytes.compare(header + 30, name_length, name) == 0) {
            uint64_t data = header + 30 + name_length + le_at(bytes, header + 28, 2);
            return {start + data, le_at(bytes, header + 18, 4)};
        }
    }
    return {0, 0};
}

bool run_command(const std::string& command) {
    return system(command.c_str()) == 0;
}

// Every file below `path` whose name ends in ".part".
std::vector<std::string> parts_below(const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& name : list_folder(path)) {
        std::string child = path + "/" + name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(child);
        for (const std::string& inner : parts_below(child)) found.push_back(inner);
    }
    return found;
}

struct BadSectors : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string disk = dir / "disk";
    std::string mount = dir / "mnt";
    std::string stats = dir / "disk.stats";
    std::string data = mount + "/Quake3/baseq3";
    std::string out = dir / "out";
    std::string baseq3 = out + "/baseq3";
    bool mounted = false;

    void SetUp() override {
        if (slow_disk[0] == '\0') GTEST_SKIP() << "built without libfuse3: no simulated disk";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse on this machine";
        if (!run_command("command -v fusermount3 >/dev/null")) GTEST_SKIP() << "no fusermount3 (fuse3)";
        uint32_t seed = 1;
        for (const char* name : {"fla22k_01", "fla22k_02", "fla22k_03"}) {
            game.paks[0].entries.push_back(entry_of(std::string("music/") + name + ".wav",
                                                    pcm_wav(2, 22050, 30000, seed++)));
        }
        game.paks[0].entries[1].deflate = false;
        build_game(disk + "/Quake3/baseq3", game);
        make_folders(mount);
    }
    void TearDown() override { unmount(); }

    // Mounts the disk, fast, with every read of bytes `bad` of `pak` failing.
    bool mount_with(const std::string& pak, Span bad) {
        std::string command = std::string(slow_disk) + " --seek-ms 0 --rate-mbs 100000 --stats " + stats +
                              " --bad Quake3/baseq3/" + pak + ":" + std::to_string(bad.offset) + ":" +
                              std::to_string(bad.offset + bad.length) + " " + disk + " " + mount;
        mounted = run_command(command);
        return mounted;
    }
    void unmount() {
        if (mounted) run_command("fusermount3 -u " + mount);
        mounted = false;
    }
    // The disk's count of failed reads, which it writes once it is unmounted.
    long failed_reads() {
        wait_for_file(stats, 10);
        std::string text = read_file(stats);
        size_t at = text.find("failed_reads ");
        return at == std::string::npos ? -1 : atol(text.c_str() + at + 13);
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
        std::string lines = copy_lines(shown(), disk + "/Quake3/baseq3", game);
        std::string up_to_pak = lines.substr(0, lines.find('\n', lines.find("  copying  " + pak)) + 1);
        std::string shown_data = user_path(mount + "/Quake3") + "/baseq3";
        std::string expected = banner + ("Data: " + shown_data + "\n") + up_to_pak +
                               error_text("Cannot read " + shown_data + "/" + pak, false);
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(std::vector<std::string>{}, parts_below(out));
        EXPECT_FALSE(file_exists(out + "/baseq3.lock"));
        EXPECT_FALSE(file_exists(baseq3 + "/" + pak));
        unmount();
        EXPECT_GT(failed_reads(), 0) << "the run never came to the bad sectors";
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
        Span entry = entry_data(disk + "/Quake3/baseq3/pak0.pk3", c.track, 4 << 20);
        ASSERT_GT(entry.length, 3u * 4096) << "no entry " << c.track << " in the pak's last 4 MiB";
        // A stretch of whole pages in the middle of the entry's data.
        uint64_t first = (entry.offset + entry.length / 3) / 4096 * 4096;
        ASSERT_TRUE(mount_with("pak0.pk3", {first, 8192})) << "cannot mount the simulated disk";
        run_to_cannot_read(0);
        remove((stats).c_str());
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
        run_command("rm -rf " + disk + " " + out);
        build_game(disk + "/Quake3/baseq3", game);
        ASSERT_TRUE(mount_with(pak_file_name(game.paks[bad_pak], bad_pak), {4096, 4096}))
            << "cannot mount the simulated disk";
        run_to_cannot_read(bad_pak);
        for (int n = 0; n < bad_pak; n++) {
            std::string name = pak_file_name(game.paks[n], n);
            EXPECT_TRUE(read_file(disk + "/Quake3/baseq3/" + name) == read_file(baseq3 + "/pak" + std::to_string(n) + ".pk3"))
                << name << " is not copied whole";
        }
        remove((stats).c_str());
    }
}

}  // namespace
