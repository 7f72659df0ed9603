// What the world does to a run from outside: a pak that cannot be read as it
// is checked, a drive that cannot flush, a second run into the same folder,
// an output that cannot be written, a virus scanner that holds a new file
// (a pak that changes under the run has tests/changing_pak_e2e_test.cpp).
// Each fault is put under the program by tests/fault_shim.c, or by
// tests/hold_file.c on Windows, at a moment that the program itself reaches:
// no case depends on how fast anything runs.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

struct Faults : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string out, baseq3, music;

    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string data_shown() { return user_path(dir / "Quake3") + "/baseq3"; }
    std::string head() { return banner + ("Data: " + data_shown() + "\n"); }
    std::vector<std::string> args() { return {"--batch", "--out", user_path(out), user_path(dir / "Quake3")}; }
    ToolRun run(const std::vector<std::string>& faults) {
        RunOptions options;
        options.env = with_faults(faults);
        return run_tool(args(), options);
    }
    // The game with one short track.
    void SetUp() override {
        game.paks[0].entries.push_back(entry_of("music/track.wav", pcm_wav(2, 22050, 5000, 1)));
        build_game(data, game);
    }
    // An output folder of its own for each case, with the full-size pak0.pk3
    // already there, so that no case waits for its copy.
    void fresh_output(const std::string& name) {
        out = dir / name;
        baseq3 = out + "/baseq3";
        music = baseq3 + "/music";
        make_folders(baseq3);
        ASSERT_TRUE(seed_kept_pak(baseq3, data + "/pak0.pk3", 0));
    }
    std::vector<bool> pak0_kept() {
        std::vector<bool> kept(9, false);
        kept[0] = true;
        return kept;
    }
    // The copy lines up to pak n's, that one included when `with_it`.
    std::string copy_lines_up_to(int n, bool with_it) {
        std::string lines = copy_lines(shown(), data, game, pak0_kept());
        size_t end = lines.find("  copying  pak" + std::to_string(n) + ".pk3");
        if (with_it) end = lines.find('\n', end) + 1;
        return lines.substr(0, end);
    }
    std::string whole_run_text(int mp3_count, const std::string& music_lines) {
        double mp3_bytes = mp3_count > 0 ? static_cast<double>(size_of(music + "/track.mp3")) : 0.0;
        return head() + copy_lines(shown(), data, game, pak0_kept()) + music_heading + music_lines +
               summary(shown(), megabytes(pak_total(data, game)).c_str(), mp3_count,
                       megabytes(mp3_bytes).c_str());
    }
    // Paks 1 to 8 copied, the MP3 made, and nothing else in the output.
    ::testing::AssertionResult all_made() {
        for (int n = 1; n < 9; n++) {
            std::string name = "/pak" + std::to_string(n) + ".pk3";
            if (!same_file_contents(data + name, baseq3 + name)) {
                return ::testing::AssertionFailure() << baseq3 + name << " differs from its source";
            }
        }
        std::vector<std::string> files = list_folder(baseq3);
        if (files.size() != 10) return ::testing::AssertionFailure() << files.size() << " files in baseq3";
        if (list_folder(music) != std::vector<std::string>({"track.mp3"})) {
            return ::testing::AssertionFailure() << "music holds other files than track.mp3";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Faults, PakThatCannotBeReadWhenTheSetIsChecked) {
    // A disk whose sectors fail is not a damaged download: the user should
    // look at the disk, not fetch the game again.
    struct Case {
        const char* what;
        int pak;
        bool text;             // the pak's bytes are no ZIP archive
        long long bad_before_end;  // else its reads fail from this many bytes before its end
        std::string message;   // after the pak's path
    };
    // Wine reports EIO as a drive that is not ready; a real Windows reports a
    // bad sector as "Data error (cyclic redundancy check)."
    const std::string failing_disk = under_wine() ? " (Not ready.)" : " (Input/output error)";
    const Case cases[] = {
        {"pak3 holds text", 3, true, 0, " is not a valid pk3 (zip) file."},
        {"pak0's directory on bad sectors", 0, false, 65536, failing_disk},
        {"pak5 all on bad sectors", 5, false, -1, failing_disk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFixture changed = game;
        if (c.text) changed.paks[c.pak].kind = PakKind::text_file;
        build_game(data, changed);
        out = dir / (std::string("out ") + c.what);
        std::string pak = "pak" + std::to_string(c.pak) + ".pk3";
        std::vector<std::string> faults;
        if (!c.text) {
            long long size = size_of(data + "/" + pak);
            faults = {"MARLOWEN_FAULT_EIO=/" + pak,
                      "MARLOWEN_FAULT_EIO_FROM=" + std::to_string(c.bad_before_end < 0 ? 0 : size - c.bad_before_end)};
        }
        std::string path = data_shown() + "/" + pak;
        std::string expected = head() + error_text((c.text ? "" : "Cannot read ") + path + c.message, false);
        ToolRun result = run(faults);
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(1, result.status);
        EXPECT_FALSE(file_exists(out)) << "the check writes nothing";
    }
}

TEST_F(Faults, FlushThatTheFileSystemCannotDo) {
    // Under Wine the shim sits below Windows: its EISDIR reaches the program
    // as ERROR_INVALID_FUNCTION, ENOTSUP as ERROR_NOT_SUPPORTED, EIO as
    // ERROR_NOT_READY.
    struct Case {
        int linux_errno;
        int wine_errno;
        bool paks_kept;  // all nine at the output, so that only the MP3 is flushed
        enum { made, copy_fails, track_skipped } outcome;
    };
    const Case cases[] = {
        {EINVAL, EISDIR, false, Case::made},
        {ENOTSUP, ENOTSUP, false, Case::made},
        {EIO, EIO, false, Case::copy_fails},
        {EIO, EIO, true, Case::track_skipped},
    };
    for (const Case& c : cases) {
        int error = under_wine() ? c.wine_errno : c.linux_errno;
        SCOPED_TRACE("errno " + std::to_string(error));
        fresh_output("out " + std::to_string(error) + (c.paks_kept ? " kept" : ""));
        if (c.paks_kept) seed_kept_paks(baseq3, data, game);
        ToolRun result = run({"MARLOWEN_FAULT_FSYNC_ERRNO=" + std::to_string(error)});
        if (c.outcome == Case::made) {
            EXPECT_TRUE(same_text(whole_run_text(1, encoded_line(music, "track.mp3")), result.out));
            EXPECT_EQ(0, result.status);
            EXPECT_TRUE(all_made());
        } else if (c.outcome == Case::copy_fails) {
            EXPECT_TRUE(same_text(head() + copy_lines_up_to(1, true) +
                                      error_text("Cannot write " + shown() + "/pak1.pk3 (disk full?)", false),
                                  result.out));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(std::vector<std::string>({"music", "pak0.pk3"}), list_folder(baseq3));
        } else {
            std::string kept = copy_lines(shown(), data, game, std::vector<bool>(9, true));
            EXPECT_TRUE(same_text(head() + kept + music_heading +
                                      "  encoding music/track.mp3 ... skipped (cannot write the MP3 (disk full?))\n" +
                                      summary(shown(), megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                                  result.out));
            EXPECT_EQ(0, result.status);
            EXPECT_TRUE(list_folder(music).empty());
        }
    }
}

TEST_F(Faults, SecondRunIntoTheSameFolderLeavesItToTheFirst) {
    fresh_output("out");
    // What a run that was killed leaves on Linux: the file, unlocked.
    write_file(out + "/baseq3.lock", "");
    // The first run stops before its copy of pak3 until the second has run.
    std::string held = dir / "first run at pak3";
    RunOptions held_at_pak3;
    held_at_pak3.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + held});
    ToolRun first;
    std::thread first_run([&] { first = run_tool(args(), held_at_pak3); });
    bool reached = wait_for_file(held, 120);
    ToolRun second;
    if (reached) second = run_tool(args());
    write_file(held + ".go", "");
    first_run.join();
    ASSERT_TRUE(reached) << first.out;

    EXPECT_TRUE(same_text(head() + error_text("Another run of this program is writing to " + user_path(out) +
                                                  ". Let it finish, then run this again.",
                                              false),
                          second.out));
    EXPECT_EQ(1, second.status);
    EXPECT_TRUE(same_text(whole_run_text(1, encoded_line(music, "track.mp3")), first.out));
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(all_made());
    // Nothing of the lock is left, nor anything else beside baseq3.
    EXPECT_EQ(std::vector<std::string>({"baseq3"}), list_folder(out));
}

TEST_F(Faults, KilledRunLetsGoOfTheFolder) {
    fresh_output("out");
    std::string held = dir / "first run at pak3";
    RunOptions held_at_pak3;
    held_at_pak3.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + held});
    ToolRun first;
    std::thread first_run([&] { first = run_tool(args(), held_at_pak3); });
    bool reached = wait_for_file(held, 120);
    // Like a console window closed in the middle of the copy.
    pid_t pid = reached ? atoi(read_file(held).c_str()) : 0;
    if (pid > 0) kill(pid, SIGKILL);
    write_file(held + ".go", "");
    first_run.join();
    ASSERT_TRUE(reached) << first.out;
    EXPECT_EQ(-1, first.status);
    // Windows deletes the lock file with its handle; Linux leaves it
    // unlocked. Wine's server closes the handles of a killed program once it
    // sees the program's end, a moment after the process is gone.
    if (under_wine()) {
        EXPECT_TRUE(wait_for_no_file(out + "/baseq3.lock", 60));
    } else {
        EXPECT_TRUE(file_exists(out + "/baseq3.lock"));
    }

    // The next run takes the folder, keeps what the first had copied, and
    // copies the rest. The track is encoded while the paks copy: the first
    // run may have made its MP3 before it was killed.
    bool mp3_made = file_exists(music + "/track.mp3");
    ToolRun again = run({});
    std::vector<bool> kept = {true, true, true, false, false, false, false, false, false};
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + music_heading +
                              (mp3_made ? "  kept     music/track.mp3\n"
                                        : encoded_line(music, "track.mp3")) +
                              summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                                      megabytes(static_cast<double>(size_of(music + "/track.mp3"))).c_str()),
                          again.out));
    EXPECT_EQ(0, again.status);
    EXPECT_TRUE(all_made());
    EXPECT_EQ(std::vector<std::string>({"baseq3"}), list_folder(out));
}

// `folder` mounted read-only over itself for as long as this lives, as a
// write-protected card or a read-only share is. Mounted where Wine's server
// sees it too: the server opens the files of a Windows program.
struct ReadOnlyMount {
    std::string folder;
    bool mounted = false;
    explicit ReadOnlyMount(const std::string& path) : folder(path) {
        mounted = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            umount2(folder.c_str(), MNT_DETACH);
            mounted = false;
        }
    }
    ~ReadOnlyMount() {
        if (mounted) umount2(folder.c_str(), MNT_DETACH);
    }
};

TEST_F(Faults, OutputThatCannotBeWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a folder read-only";
    struct passwd* nobody = getpwnam("nobody");
    // A finished output that can no longer be written: a rerun keeps it all.
    // One with a pak and the MP3 missing fails where it writes the pak.
    struct Case {
        const char* name;
        bool read_only_mount;  // else the user may not write to it
        bool complete;
    };
    const Case cases[] = {
        {"read-only medium", true, true},
        {"folder of another user", false, true},
        {"read-only medium, pak5 and the MP3 missing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.read_only_mount && (under_wine() || !nobody)) continue;  // the Wine prefix belongs to root
        fresh_output(c.name);
        ToolRun first = run({});
        ASSERT_EQ(0, first.status) << first.out;
        if (!c.complete) {
            ASSERT_EQ(0, unlink((baseq3 + "/pak5.pk3").c_str()));
            ASSERT_EQ(0, unlink((music + "/track.mp3").c_str()));
        }
        RunOptions options;
        std::unique_ptr<ReadOnlyMount> read_only;
        if (c.read_only_mount) {
            read_only.reset(new ReadOnlyMount(out));
            ASSERT_TRUE(read_only->mounted);
        } else {
            chmod(dir.path.c_str(), 0755);
            for (const std::string& folder : {out, baseq3, music}) chmod(folder.c_str(), 0555);
            options.run_as_uid = nobody->pw_uid;
            options.run_as_gid = nobody->pw_gid;
        }
        ToolRun result = run_tool(args(), options);
        if (c.complete) {
            double mp3_bytes = static_cast<double>(size_of(music + "/track.mp3"));
            EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, std::vector<bool>(9, true)) +
                                      music_heading + "  kept     music/track.mp3\n" +
                                      summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                                              megabytes(mp3_bytes).c_str()),
                                  result.out));
            EXPECT_EQ(0, result.status);
        } else {
            std::vector<bool> kept(9, true);
            kept[5] = false;
            std::string lines = copy_lines(shown(), data, game, kept);
            lines = lines.substr(0, lines.find('\n', lines.find("  copying  pak5.pk3")) + 1);
            EXPECT_TRUE(same_text(head() + lines + error_text("Cannot write " + shown() + "/pak5.pk3", false),
                                  result.out));
            EXPECT_EQ(1, result.status);
        }
        read_only.reset();
        for (const std::string& folder : {out, baseq3, music}) chmod(folder.c_str(), 0755);
        // What was there is there still, and nothing was added.
        EXPECT_EQ(std::vector<std::string>({"baseq3"}), list_folder(out));
        EXPECT_EQ(c.complete ? 10u : 9u, list_folder(baseq3).size());
        EXPECT_EQ(c.complete, file_exists(music + "/track.mp3"));
    }
}

// Runs tests/hold_file.c under Wine: it holds `file` open without delete
// sharing until the file `release` exists.
struct HeldFile {
    pid_t pid = -1;
    std::string release;
    bool start(const std::string& file, const std::string& held, const std::string& release_file) {
        release = release_file;
        pid = fork();
        if (pid == 0) {
            const char* wine = getenv("MARLOWEN_WINE");
            const char* helper = getenv("MARLOWEN_HOLD_FILE");
            execl(wine, wine, helper, user_path(file).c_str(), user_path(held).c_str(),
                  user_path(release).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid > 0 && wait_for_file(held, 120);
    }
    ~HeldFile() {
        if (pid <= 0) return;
        write_file(release, "");
        int status;
        waitpid(pid, &status, 0);
    }
};

TEST_F(Faults, RenameThatAVirusScannerBlocks) {
    if (!under_wine()) GTEST_SKIP() << "an open file blocks no rename on Linux";
    // The scanner holds the file that the program's rename is about to
    // replace: an empty pak3.pk3 or track.mp3, which no run keeps. It lets go
    // once the program waits to try again, or not at all. (The new file
    // itself it cannot hold before the program makes it: a ".part" file that
    // stands there is removed, and the new one made where nothing stands.)
    struct Case {
        const char* held;
        bool lets_go;
    };
    const Case cases[] = {
        {"pak3.pk3", true},
        {"pak3.pk3", false},
        {"music/track.mp3", true},
        {"music/track.mp3", false},
    };
    const std::string reason = " (Access denied.)";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.lets_go ? ", let go" : ", held"));
        std::string name = "case " + std::to_string(++number);
        fresh_output(name);
        bool music_case = std::string(c.held).rfind("music/", 0) == 0;
        if (music_case) seed_kept_paks(baseq3, data, game);
        make_folders(music);
        std::string signals = dir / (name + " signals");
        make_folders(signals);
        HeldFile scanner;
        ASSERT_TRUE(scanner.start(baseq3 + "/" + c.held, signals + "/held", signals + "/waiting"));
        std::vector<std::string> faults;
        if (c.lets_go) faults = {"MARLOWEN_FAULT_SLEEP=" + signals + "/waiting"};
        ToolRun result = run(faults);
        if (c.lets_go) {
            std::vector<bool> kept = music_case ? std::vector<bool>(9, true) : pak0_kept();
            double mp3_bytes = static_cast<double>(size_of(music + "/track.mp3"));
            EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + music_heading +
                                      encoded_line(music, "track.mp3") +
                                      summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                                              megabytes(mp3_bytes).c_str()),
                                  result.out));
            EXPECT_EQ(0, result.status);
            if (!music_case) {
                EXPECT_TRUE(all_made());
            }
            EXPECT_EQ(std::vector<std::string>({"track.mp3"}), list_folder(music));
        } else if (!music_case) {
            EXPECT_TRUE(same_text(head() + copy_lines_up_to(3, true) +
                                      error_text("Cannot write " + shown() + "/pak3.pk3" + reason, false),
                                  result.out));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(0, size_of(baseq3 + "/pak3.pk3"));
            EXPECT_FALSE(file_exists(baseq3 + "/pak3.pk3.part"));
        } else {
            std::string kept = copy_lines(shown(), data, game, std::vector<bool>(9, true));
            EXPECT_TRUE(same_text(head() + kept + music_heading + "  encoding music/track.mp3 ... skipped " +
                                      "(cannot write the MP3" + reason + ")\n" +
                                      summary(shown(), megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                                  result.out));
            EXPECT_EQ(0, result.status);
            EXPECT_EQ(std::vector<std::string>({"track.mp3"}), list_folder(music));
            EXPECT_EQ(0, size_of(music + "/track.mp3"));
        }
    }
}

// Every file below `folder` that is a link, as paths relative to it.
void find_links(const std::string& folder, const std::string& prefix, std::vector<std::string>* links) {
    for (const std::string& name : list_folder(folder)) {
        std::string path = folder + "/" + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) links->push_back(prefix + name);
        if (S_ISDIR(status.st_mode)) find_links(path, prefix + name + "/", links);
    }
}

// What another program, or another user, left where the run makes its
// files: a link in the place of a ".part" file or of the lock, a folder in
// their place, an output folder that the user may not write to around a
// baseq3 that the user may. Nothing is written outside the output folder,
// nothing that stands there is written through, and the run either ends
// with everything made or says which file it cannot write, with no ".part"
// file and no lock left.
TEST_F(Faults, WhatStandsWhereTheRunMakesItsFiles) {
    struct passwd* nobody = getpwnam("nobody");
    enum class Planted { link_to_a_file, dangling_link, folder, foreign_output_folder };
    struct Row {
        const char* name;
        Planted planted;
        const char* path;  // below the output folder
        bool linux_only;
    };
    const Row rows[] = {
        // Wine follows a Unix link by itself, where no Windows program sees
        // one: the links are the Linux program's rows.
        {"a link in the place of a pak's .part file", Planted::link_to_a_file, "baseq3/pak3.pk3.part", true},
        {"a link in the place of an MP3's .part file", Planted::link_to_a_file, "baseq3/music/track.mp3.part", true},
        {"a dangling link in the place of the lock", Planted::dangling_link, "baseq3.lock", true},
        {"a folder in the place of a pak's .part file", Planted::folder, "baseq3/pak3.pk3.part", false},
        {"a folder in the place of an MP3's .part file", Planted::folder, "baseq3/music/track.mp3.part", false},
        {"a folder in the place of the lock", Planted::folder, "baseq3.lock", false},
        {"an output folder of another user's around a baseq3 of the user's", Planted::foreign_output_folder, "", true},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        number++;
        if (row.linux_only && under_wine()) continue;
        if (row.planted == Planted::foreign_output_folder && (!nobody || geteuid() != 0)) continue;
        fresh_output("out " + std::to_string(number));
        make_folders(music);
        std::string planted = out + "/" + row.path;
        std::string outside = dir / ("outside " + std::to_string(number));
        const std::string precious = "a file of the user's, outside the output";
        RunOptions options;
        switch (row.planted) {
            case Planted::link_to_a_file:
                ASSERT_TRUE(write_file(outside, precious));
                ASSERT_EQ(0, symlink(outside.c_str(), planted.c_str()));
                break;
            case Planted::dangling_link:
                ASSERT_EQ(0, symlink(outside.c_str(), planted.c_str()));
                break;
            case Planted::folder:
                make_folders(planted);
                break;
            case Planted::foreign_output_folder:
                chmod(dir.path.c_str(), 0755);
                chmod(out.c_str(), 0555);
                for (const std::string& folder : {baseq3, music}) {
                    ASSERT_EQ(0, chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid));
                }
                ASSERT_EQ(0, chown((baseq3 + "/pak0.pk3").c_str(), nobody->pw_uid, nobody->pw_gid));
                options.run_as_uid = nobody->pw_uid;
                options.run_as_gid = nobody->pw_gid;
                break;
        }
        std::string lock = user_path(out) + "/baseq3.lock";
        // The system's words for a file that cannot be made where a folder stands.
        const std::string folder_there = under_wine() ? " (File exists.)" : " (Is a directory)";
        std::string expected;
        int status = 0;
        if (row.planted == Planted::foreign_output_folder ||
            (row.planted == Planted::folder && std::string(row.path) == "baseq3.lock")) {
            expected = head() + error_text("Cannot write " + lock, false);
            status = 1;
        } else if (row.planted == Planted::folder && std::string(row.path) == "baseq3/pak3.pk3.part") {
            expected = head() + copy_lines_up_to(3, true) +
                       error_text("Cannot write " + shown() + "/pak3.pk3.part" + folder_there, false);
            status = 1;
        }
        options.env = with_faults({});
        ToolRun result = run_tool(args(), options);
        chmod(out.c_str(), 0755);
        if (row.planted == Planted::folder && std::string(row.path) == "baseq3/music/track.mp3.part") {
            expected = whole_run_text(0, "  encoding music/track.mp3 ... skipped (cannot write music/track.mp3.part" +
                                             folder_there + ")\n");
        } else if (expected.empty()) {
            expected = whole_run_text(1, encoded_line(music, "track.mp3"));
            EXPECT_TRUE(all_made());
        }
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_EQ(status, result.status);
        // Nothing outside the output was written or made.
        if (row.planted == Planted::link_to_a_file) {
            EXPECT_EQ(precious, read_file(outside));
        } else {
            EXPECT_FALSE(file_exists(outside));
        }
        std::vector<std::string> links;
        find_links(out, "", &links);
        EXPECT_EQ(std::vector<std::string>(row.planted == Planted::link_to_a_file && status != 0
                                               ? std::vector<std::string>{row.path}
                                               : std::vector<std::string>{}),
                  links);
        if (row.planted != Planted::folder || std::string(row.path) != "baseq3.lock") {
            EXPECT_FALSE(file_exists(out + "/baseq3.lock"));
        }
        for (int n = 1; n < 9; n++) {
            std::string part = baseq3 + "/pak" + std::to_string(n) + ".pk3.part";
            if (part != planted) {
                EXPECT_FALSE(file_exists(part)) << part;
            }
        }
        if (planted != music + "/track.mp3.part") {
            EXPECT_FALSE(file_exists(music + "/track.mp3.part"));
        }
    }
}

}  // namespace
