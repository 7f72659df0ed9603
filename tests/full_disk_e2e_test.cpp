// A disk that fills up at each stage of the output: while a pak is copied,
// while an MP3 is written and when it is closed. The run says what went wrong,
// leaves nothing that a later run would take for finished, and a run with room
// finishes the job. Every case runs on two kinds of full disk: a limit on the
// size of each file the program writes, and a small tmpfs of its own over the
// output folder, where the whole folder runs out of space, on a write as on the
// last flush of a file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "tests/e2e.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

namespace {

enum class Disk { file_size_limit, tmpfs };

const char* disk_name(Disk disk) { return disk == Disk::tmpfs ? "Tmpfs" : "FileSizeLimit"; }
void PrintTo(Disk disk, std::ostream* out) { *out << disk_name(disk); }

// Bytes that deflate cannot shrink, the same on every run.
std::string noise(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A tmpfs over a folder for the length of one test; whatever the test's
// outcome, it is gone before the folder is removed.
struct TmpfsMount {
    std::string folder;
    ~TmpfsMount() {
        if (folder.empty()) return;
        // A lazy detach when something still holds a file in it.
        if (umount2(folder.c_str(), 0) != 0) umount2(folder.c_str(), MNT_DETACH);
    }
    // Empty when it is mounted, else why not.
    std::string mount_over(const std::string& path, uint64_t bytes) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return strerror(errno);
        folder = path;
        return "";
    }
    bool resize(uint64_t bytes) {
        std::string options = "size=" + std::to_string(bytes);
        return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }
    uint64_t free_bytes() const {
        struct statvfs status;
        if (statvfs(folder.c_str(), &status) != 0) return 0;
        return static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
    }
};

struct FullDisk : ::testing::TestWithParam<Disk> {
    TempDir dir;
    TmpfsMount tmpfs;  // after dir: unmounted before dir removes its folder
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string out = dir / "out";
    std::string baseq3 = out + "/baseq3";
    std::string music = baseq3 + "/music";
    RunOptions disk;  // how the runs see the small disk

    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string head() { return banner + ("Data: " + user_path(data) + "\n"); }
    std::vector<std::string> args(const std::string& out_folder) {
        return {"--batch", "--out", user_path(out_folder), user_path(data)};
    }
    ToolRun run() { return run_tool(args(out), disk); }

    // The output folder on a disk with `room` bytes free, or the program's
    // files limited to `file_limit` bytes each. Empty when it is ready, else
    // why it cannot be had here.
    std::string small_disk(uint64_t room, uint64_t file_limit) {
        make_folders(out);
        if (GetParam() == Disk::file_size_limit) {
            disk.file_size_limit = file_limit;
            return "";
        }
        std::string why = tmpfs.mount_over(out, room);
        if (!why.empty()) {
            return "no tmpfs can be mounted here (" + why + "); the FileSizeLimit case stands in";
        }
        return "";
    }
    void make_room() {
        disk.file_size_limit = 0;
        if (!tmpfs.folder.empty()) {
            ASSERT_TRUE(tmpfs.resize(64 << 20));
        }
    }
    // A file of pak n's size that costs no disk: the run keeps it.
    void seed_kept_pak(int n) {
        std::string copy = baseq3 + "/pak" + std::to_string(n) + ".pk3";
        make_folders(baseq3);
        write_file(copy, "");
        ASSERT_EQ(0, truncate(copy.c_str(), size_of(data + "/" + pak_file_name(game.paks[n], n))));
    }
    std::string no_mp3s() { return summary(shown(), megabytes(pak_total(data, game)).c_str(), 0, "0.0"); }
};

std::string test_name_of(const ::testing::TestParamInfo<Disk>& info) { return disk_name(info.param); }

TEST_P(FullDisk, WhileCopyingAPak) {
    // Paks of the point release that weigh something, the last one the heaviest.
    game.paks[2].entries.push_back(entry_of("maps/q3dm_a.bsp", noise(1500000, 2)));
    game.paks[4].entries.push_back(entry_of("maps/q3dm_b.bsp", noise(1500000, 4)));
    game.paks[6].entries.push_back(entry_of("maps/q3dm_c.bsp", noise(2500000, 6)));
    build_game(data, game);
    // On the tmpfs, pak6 does not fit beside the two before it; under the
    // limit, it alone is too large.
    std::string why = small_disk(4000000, 2000000);
    if (!why.empty()) GTEST_SKIP() << why;
    seed_kept_pak(0);

    ToolRun full = run();
    std::vector<bool> kept(9, false);
    kept[0] = true;
    std::string lines = copy_lines(shown(), data, game, kept);
    std::string up_to_pak6 = lines.substr(0, lines.find("  copying  pak7.pk3"));
    std::string error = error_text("Cannot write " + shown() + "/pak6.pk3 (disk full?)", false);
    EXPECT_TRUE(same_text(head() + up_to_pak6 + error, full.out));
    EXPECT_EQ(1, full.status);
    EXPECT_EQ("", full.err);
    // No pak6.pk3 and no pak6.pk3.part: the part copy gave its room back.
    EXPECT_EQ(std::vector<std::string>({"music", "pak0.pk3", "pak1.pk3", "pak2.pk3", "pak3.pk3", "pak4.pk3",
                                        "pak5.pk3"}),
              list_folder(baseq3));
    for (int n = 1; n <= 5; n++) {
        EXPECT_TRUE(same_file_contents(data + "/pak" + std::to_string(n) + ".pk3",
                                       baseq3 + "/pak" + std::to_string(n) + ".pk3"))
            << n;
    }

    make_room();
    ToolRun again = run();
    for (int n = 1; n <= 5; n++) kept[n] = true;
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + no_music_lines() + no_mp3s(),
                          again.out));
    EXPECT_EQ(0, again.status);
    for (int n = 1; n < 9; n++) {
        EXPECT_TRUE(same_file_contents(data + "/pak" + std::to_string(n) + ".pk3",
                                       baseq3 + "/pak" + std::to_string(n) + ".pk3"))
            << n;
    }
    EXPECT_EQ(10u, list_folder(baseq3).size());
}

TEST_P(FullDisk, LeftoverOfAKilledCopyGivesItsRoomBack) {
    if (GetParam() == Disk::file_size_limit) {
        GTEST_SKIP() << "a limit on each file cannot show the room that a leftover takes from the others";
    }
    game.paks[2].entries.push_back(entry_of("maps/q3dm_a.bsp", noise(1500000, 2)));
    game.paks[4].entries.push_back(entry_of("maps/q3dm_b.bsp", noise(1500000, 4)));
    game.paks[6].entries.push_back(entry_of("maps/q3dm_c.bsp", noise(2500000, 6)));
    build_game(data, game);
    uint64_t needed = 0;  // what the copies of pak1 to pak8 take on the tmpfs
    for (int n = 1; n < 9; n++) needed += (size_of(data + "/pak" + std::to_string(n) + ".pk3") + 4095) / 4096 * 4096;
    std::string why = small_disk(needed + 256 * 1024, 0);
    if (!why.empty()) GTEST_SKIP() << why;
    seed_kept_pak(0);
    // A run killed while it copied pak6 left this behind. The disk has room
    // for all nine paks only once it is gone.
    const uint64_t pak6_size = static_cast<uint64_t>(size_of(data + "/pak6.pk3"));
    ASSERT_TRUE(write_file(baseq3 + "/pak6.pk3.part", noise(pak6_size, 60)));
    ASSERT_LT(tmpfs.free_bytes(), needed);

    ToolRun result = run();
    std::vector<bool> kept(9, false);
    kept[0] = true;
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + no_music_lines() + no_mp3s(),
                          result.out));
    EXPECT_EQ(0, result.status);
    for (int n = 1; n < 9; n++) {
        EXPECT_TRUE(same_file_contents(data + "/pak" + std::to_string(n) + ".pk3",
                                       baseq3 + "/pak" + std::to_string(n) + ".pk3"))
            << n;
    }
    EXPECT_EQ(10u, list_folder(baseq3).size());
}

::testing::AssertionResult whole_mp3(const std::string& path, uint64_t wav_frames, uint32_t wav_rate) {
    Mp3Facts facts = inspect_mp3(path);
    std::string why;
    if (!facts.readable) return ::testing::AssertionFailure() << path << ": " << facts.problem;
    if (!duration_matches(facts, wav_frames, wav_rate, &why)) {
        return ::testing::AssertionFailure() << path << ": " << why;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(FullDisk, WhileWritingAnMp3) {
    // Half a minute of music first, then two short tracks. The short ones are
    // made long before the long one has filled the disk, however the cores
    // share the tracks out.
    const uint32_t long_frames = 30 * 22050, short_frames = 22050;
    game.paks[0].entries.push_back(entry_of("music/long.wav", pcm_wav(2, 22050, long_frames, 1)));
    game.paks[0].entries.back().deflate = false;
    game.paks[0].entries.push_back(entry_of("music/short1.wav", pcm_wav(2, 22050, short_frames, 2)));
    game.paks[0].entries.push_back(entry_of("music/short2.wav", pcm_wav(1, 11025, short_frames, 3)));
    build_game(data, game);
    std::string why = small_disk(120000, 120000);
    if (!why.empty()) GTEST_SKIP() << why;
    seed_kept_paks(baseq3, data, game);

    ToolRun full = run();
    std::string copying = copy_lines(shown(), data, game, std::vector<bool>(9, true)) + music_heading;
    EXPECT_TRUE(same_text(head() + copying + "  encoding music/long.mp3 ... skipped (encoding)\n" +
                              encoded_line(music, "short1.mp3") + encoded_line(music, "short2.mp3") +
                              summary(shown(), megabytes(pak_total(data, game)).c_str(), 2,
                                      megabytes(static_cast<double>(size_of(music + "/short1.mp3") +
                                                                    size_of(music + "/short2.mp3")))
                                          .c_str()),
                          full.out));
    EXPECT_EQ(0, full.status);
    EXPECT_EQ("", full.err);
    EXPECT_EQ(std::vector<std::string>({"short1.mp3", "short2.mp3"}), list_folder(music));
    EXPECT_TRUE(whole_mp3(music + "/short1.mp3", short_frames, 22050));
    EXPECT_TRUE(whole_mp3(music + "/short2.mp3", short_frames, 11025));

    make_room();
    ToolRun again = run();
    double bytes = static_cast<double>(size_of(music + "/long.mp3") + size_of(music + "/short1.mp3") +
                                       size_of(music + "/short2.mp3"));
    EXPECT_TRUE(same_text(head() + copying + encoded_line(music, "long.mp3") +
                              "  kept     music/short1.mp3\n  kept     music/short2.mp3\n" +
                              summary(shown(), megabytes(pak_total(data, game)).c_str(), 3,
                                      megabytes(bytes).c_str()),
                          again.out));
    EXPECT_EQ(0, again.status);
    EXPECT_TRUE(whole_mp3(music + "/long.mp3", long_frames, 22050));
    EXPECT_EQ(std::vector<std::string>({"long.mp3", "short1.mp3", "short2.mp3"}), list_folder(music));
}

TEST_P(FullDisk, WhenTheMp3IsClosed) {
    const uint32_t frames = 3 * 22050 + 4000;
    game.paks[0].entries.push_back(entry_of("music/close.wav", pcm_wav(2, 22050, frames, 7)));
    build_game(data, game);
    // The size of the MP3, from a run with room.
    std::string room = dir / "room";
    seed_kept_paks(room + "/baseq3", data, game);
    ToolRun with_room = run_tool(args(room));
    ASSERT_EQ(0, with_room.status) << with_room.out;
    const std::string made = room + "/baseq3/music/close.mp3";
    const uint64_t mp3_size = static_cast<uint64_t>(size_of(made));
    // The MP3 goes out in 4 KiB blocks from the C library's file buffer; the
    // last one, a part block, only on the flush before the close. It must be
    // a true part block for the disk to fill up there and nowhere before.
    ASSERT_GT(mp3_size % 4096, 512u) << mp3_size;
    ASSERT_LT(mp3_size % 4096, 3584u) << mp3_size;

    std::string why = small_disk(1 << 20, mp3_size - 1);
    if (!why.empty()) GTEST_SKIP() << why;
    seed_kept_paks(baseq3, data, game);
    if (!tmpfs.folder.empty()) {
        // Room for the whole blocks of the MP3, not for its last part block.
        uint64_t wanted = mp3_size / 4096 * 4096;
        ASSERT_TRUE(write_file(out + "/filler", std::string(tmpfs.free_bytes() - wanted, 'f')));
        ASSERT_EQ(wanted, tmpfs.free_bytes());
    }

    ToolRun full = run();
    std::string copying = copy_lines(shown(), data, game, std::vector<bool>(9, true)) + music_heading;
    EXPECT_TRUE(same_text(head() + copying +
                              "  encoding music/close.mp3 ... skipped (cannot write the MP3 (disk full?))\n" +
                              no_mp3s(),
                          full.out));
    EXPECT_EQ(0, full.status);
    EXPECT_EQ("", full.err);
    EXPECT_TRUE(list_folder(music).empty());

    make_room();
    ToolRun again = run();
    EXPECT_TRUE(same_text(head() + copying + encoded_line(music, "close.mp3") +
                              summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                                      megabytes(static_cast<double>(mp3_size)).c_str()),
                          again.out));
    EXPECT_EQ(0, again.status);
    EXPECT_TRUE(same_file_contents(made, music + "/close.mp3"));
}

TEST_P(FullDisk, WhileCopyingAPakAsTracksAreEncoded) {
    // The tracks are encoded while the paks are copied: the copy of pak6
    // fails with half a minute of music or more still to encode.
    game.paks[2].entries.push_back(entry_of("maps/q3dm_a.bsp", noise(1500000, 2)));
    game.paks[4].entries.push_back(entry_of("maps/q3dm_b.bsp", noise(1500000, 4)));
    game.paks[6].entries.push_back(entry_of("maps/q3dm_c.bsp", noise(2500000, 6)));
    const struct {
        const char* name;
        int channels;
        uint32_t rate, seconds;
    } tracks[] = {{"fla22k_01", 2, 22050, 40}, {"sonic1", 1, 11025, 30}, {"fla22k_02", 2, 22050, 25},
                  {"win", 2, 44100, 12}};
    std::vector<std::string> mp3s;
    uint32_t seed = 11;
    for (const auto& track : tracks) {
        game.paks[0].entries.push_back(entry_of(std::string("music/") + track.name + ".wav",
                                                pcm_wav(track.channels, track.rate, track.rate * track.seconds, seed++)));
        game.paks[0].entries.back().deflate = false;
        mp3s.push_back(std::string(track.name) + ".mp3");
    }
    std::sort(mp3s.begin(), mp3s.end());
    build_game(data, game);
    // The MP3 files of a run with room.
    std::string room = dir / "room";
    seed_kept_paks(room + "/baseq3", data, game);
    ToolRun with_room = run_tool(args(room));
    ASSERT_EQ(0, with_room.status) << with_room.out;
    const std::string reference = room + "/baseq3/music";
    ASSERT_EQ(mp3s, list_folder(reference));
    uint64_t mp3_room = 0, paks_before_pak6 = 0;
    for (const std::string& mp3 : mp3s) mp3_room += (size_of(reference + "/" + mp3) + 4095) / 4096 * 4096;
    for (int n = 1; n < 6; n++) paks_before_pak6 += (size_of(data + "/pak" + std::to_string(n) + ".pk3") + 4095) / 4096 * 4096;
    // Room for paks 1 to 5 and every MP3, and 1 MB more: pak6 fails however
    // far the tracks have come. Under the limit, pak6 alone is too large.
    std::string why = small_disk(paks_before_pak6 + mp3_room + 1000000, 2000000);
    if (!why.empty()) GTEST_SKIP() << why;
    seed_kept_pak(0);

    ToolRun full = run();
    std::vector<bool> kept(9, false);
    kept[0] = true;
    std::string lines = copy_lines(shown(), data, game, kept);
    std::string up_to_pak6 = lines.substr(0, lines.find("  copying  pak7.pk3"));
    EXPECT_TRUE(same_text(head() + up_to_pak6 + error_text("Cannot write " + shown() + "/pak6.pk3 (disk full?)", false),
                          full.out));
    EXPECT_EQ(1, full.status);
    EXPECT_EQ("", full.err);
    // The tracks that were through stand under their names, whole; the
    // others left nothing, not even a .part file.
    std::vector<std::string> made = list_folder(music);
    for (const std::string& name : made) {
        EXPECT_TRUE(std::find(mp3s.begin(), mp3s.end(), name) != mp3s.end()) << "a stray file: " << name;
        EXPECT_TRUE(same_file_contents(reference + "/" + name, music + "/" + name)) << name;
    }

    make_room();
    std::string music_lines;
    double bytes = 0;
    for (const auto& track : tracks) {
        std::string mp3 = std::string(track.name) + ".mp3";
        bool was_made = std::find(made.begin(), made.end(), mp3) != made.end();
        music_lines += was_made ? "  kept     music/" + mp3 + "\n" : encoded_line(reference, mp3);
        bytes += static_cast<double>(size_of(reference + "/" + mp3));
    }
    for (int n = 1; n <= 5; n++) kept[n] = true;
    ToolRun again = run();
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + music_heading + music_lines +
                              summary(shown(), megabytes(pak_total(data, game)).c_str(), 4, megabytes(bytes).c_str()),
                          again.out));
    EXPECT_EQ(0, again.status);
    for (int n = 1; n < 9; n++) {
        EXPECT_TRUE(same_file_contents(data + "/pak" + std::to_string(n) + ".pk3",
                                       baseq3 + "/pak" + std::to_string(n) + ".pk3"))
            << n;
    }
    EXPECT_EQ(mp3s, list_folder(music));
    for (const std::string& mp3 : mp3s) {
        EXPECT_TRUE(same_file_contents(reference + "/" + mp3, music + "/" + mp3)) << mp3;
    }
}

INSTANTIATE_TEST_SUITE_P(, FullDisk, ::testing::Values(Disk::file_size_limit, Disk::tmpfs), test_name_of);

}  // namespace
