// A pak that changes under the run: Steam updating or verifying the game
// while the tool runs, a user who copies a fresh pak over an old one, a
// drive that drops out. The run reads the very files that its check judged:
// a file put in a pak's place, or a pak removed, changes nothing that it
// reads; a pak that another program writes into ends the run, and no copy
// and no MP3 made from it gets its name. Each fault comes from
// tests/fault_shim.c at a moment that the program itself reaches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

struct ChangingPaks : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string versions = dir / "versions";  // the files that a case puts in a pak's place
    std::string original = versions + "/original";  // the game as the check judges it
    std::string clean = dir / "clean";        // a run's output with nothing changed
    std::string out, baseq3, music;
    std::string originals[9];                 // pak1 to pak8 as the check judges them

    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string data_shown() { return user_path(dir / "Quake3") + "/baseq3"; }
    std::string pak_shown(int n) { return data_shown() + "/pak" + std::to_string(n) + ".pk3"; }
    // pak8 holds a file more than the release's: its warning is the last
    // line that the check prints, the moment just after it.
    std::string head() {
        return banner + ("Data: " + data_shown() + "\n") + "Warning: pak8.pk3 holds 10 files, the 1.32 release has 9.\n";
    }

    // pak0 with two tracks, pak2 with a third; another pak0 with the same
    // entries in the other order, and another version of pak2.
    static GameFixture with_tracks(bool reordered, bool new_win) {
        GameFixture made = full_game();
        ZipEntry a = entry_of("music/a.wav", pcm_wav(2, 22050, 9000, 1));
        ZipEntry b = entry_of("music/b.wav", pcm_wav(1, 22050, 7000, 2));
        made.paks[0].entries = reordered ? std::vector<ZipEntry>{b, a} : std::vector<ZipEntry>{a, b};
        made.paks[2].entries.push_back(entry_of("music/win.wav", pcm_wav(2, 22050, new_win ? 8000 : 4000, new_win ? 9 : 3)));
        made.paks[8].entry_count = 10;
        return made;
    }
    void SetUp() override {
        game = with_tracks(false, false);
        build_game(data, game);
        build_game(original, game);
        build_game(versions + "/reordered", with_tracks(true, false));
        build_game(versions + "/new win", with_tracks(false, true));
        for (int n = 1; n < 9; n++) originals[n] = read_file(data + "/pak" + std::to_string(n) + ".pk3");
        fresh_output("clean");
        ToolRun result = run({});
        ASSERT_EQ(0, result.status) << result.out;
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
    ToolRun run(const std::vector<std::string>& faults) {
        RunOptions options;
        options.env = with_faults(faults);
        return run_tool({"--batch", "--out", user_path(out), user_path(dir / "Quake3")}, options);
    }
    std::vector<bool> pak0_kept() {
        std::vector<bool> kept(9, false);
        kept[0] = true;
        return kept;
    }
    // The copy lines up to pak n's, that one included.
    std::string copy_lines_through(int n) {
        std::string lines = copy_lines(shown(), original, game, pak0_kept());
        size_t at = lines.find("  " + std::string(n == 0 ? "kept    " : "copying ") + " pak" + std::to_string(n) + ".pk3");
        return lines.substr(0, lines.find('\n', at) + 1);
    }
    std::string whole_run_text() {
        std::string lines;
        double mp3_bytes = 0;
        for (const char* name : {"a.mp3", "b.mp3", "win.mp3"}) {
            lines += encoded_line(music, name);
            mp3_bytes += static_cast<double>(size_of(music + "/" + name));
        }
        return head() + copy_lines(shown(), original, game, pak0_kept()) + music_heading + lines +
               summary(shown(), megabytes(pak_total(original, game)).c_str(), 3, megabytes(mp3_bytes).c_str());
    }
    // Nothing half made, and nothing under a final name that a run with
    // nothing changed would not have made: the paks that the check judged,
    // and that run's MP3 files.
    ::testing::AssertionResult nothing_but_a_clean_runs() {
        std::vector<std::string> parts = parts_below(out);
        if (!parts.empty()) return ::testing::AssertionFailure() << parts[0] << " is left";
        if (file_exists(out + "/baseq3.lock")) return ::testing::AssertionFailure() << "the lock is left";
        for (int n = 1; n < 9; n++) {
            std::string copy = baseq3 + "/pak" + std::to_string(n) + ".pk3";
            if (file_exists(copy) && read_file(copy) != originals[n]) {
                return ::testing::AssertionFailure() << copy << " is not the pak that the check judged";
            }
        }
        for (const std::string& mp3 : list_folder(music)) {
            if (!same_file_contents(music + "/" + mp3, clean + "/baseq3/music/" + mp3)) {
                return ::testing::AssertionFailure() << mp3 << " is not a clean run's";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ChangingPaks, RunReadsTheFilesThatItsCheckJudged) {
    enum Outcome { done, changed, unreadable };
    struct Case {
        std::string what;
        std::string moment;
        std::vector<std::string> faults;
        Outcome outcome;
        int pak;  // the pak that the run ends on
    };
    const long long pak5 = size_of(original + "/pak5.pk3");
    std::vector<Case> cases = {
        {"pak0 replaced just after the check by one with its entries in the other order", "Warning: pak8.pk3 holds",
         {"MARLOWEN_FAULT_RENAME=" + data + "/pak0.pk3", "MARLOWEN_FAULT_RENAME_FROM=" + versions + "/reordered/pak0.pk3"},
         done, 0},
        {"pak2 replaced by a new version while pak1 is copied", "copying  pak1.pk3",
         {"MARLOWEN_FAULT_RENAME=" + data + "/pak2.pk3", "MARLOWEN_FAULT_RENAME_FROM=" + versions + "/new win/pak2.pk3"},
         done, 2},
        {"pak5 removed before its copy", "copying  pak4.pk3", {"MARLOWEN_FAULT_REMOVE=" + data + "/pak5.pk3"}, done, 5},
        {"pak4 cut to 10,000 bytes while pak1 is copied", "copying  pak1.pk3",
         {"MARLOWEN_FAULT_RESIZE=" + data + "/pak4.pk3", "MARLOWEN_FAULT_RESIZE_TO=10000"}, changed, 4},
        {"pak0 cut while the pass reads its music", "Copying the paks to",
         {"MARLOWEN_FAULT_RESIZE=" + data + "/pak0.pk3", "MARLOWEN_FAULT_RESIZE_TO=" + std::to_string(size_of(data + "/pak0.pk3") / 2)},
         changed, 0},
        {"pak5 rewritten in place, at its size, as its copy begins", "copying  pak5.pk3",
         {"MARLOWEN_FAULT_OVERWRITE=" + data + "/pak5.pk3", "MARLOWEN_FAULT_OVERWRITE_AT=4096"}, changed, 5},
        {"the drive of pak5 drops out before its copy", "copying  pak4.pk3", {"MARLOWEN_FAULT_EIO=/pak5.pk3"},
         unreadable, 5},
    };
    // Steam verifying the game while the tool copies pak5: the pak is cut
    // short or grows as its copy begins.
    for (long long size : {0LL, pak5 / 2, pak5 - 1, pak5 + 1, pak5 + (1 << 20)}) {
        cases.push_back({"pak5 of " + std::to_string(pak5) + " bytes becomes " + std::to_string(size) + " as it is copied",
                         "copying  pak5.pk3",
                         {"MARLOWEN_FAULT_RESIZE=" + data + "/pak5.pk3", "MARLOWEN_FAULT_RESIZE_TO=" + std::to_string(size)},
                         changed, 5});
    }
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build_game(data, game);
        fresh_output("case " + std::to_string(++number));
        std::vector<std::string> faults = c.faults;
        faults.push_back("MARLOWEN_FAULT_ON_TEXT=" + c.moment);
        ToolRun result = run(faults);
        if (c.outcome == done) {
            EXPECT_TRUE(same_text(whole_run_text(), result.out));
            EXPECT_EQ(0, result.status);
            EXPECT_EQ(std::vector<std::string>({"a.mp3", "b.mp3", "win.mp3"}), list_folder(music));
        } else {
            std::string message = "Cannot read " + pak_shown(c.pak) + (c.outcome == changed ? " (it changed while it was read)" : "");
            // A pak that is kept is not copied: the change shows when the
            // music comes to it.
            std::string before = c.pak == 0 ? copy_lines(shown(), original, game, pak0_kept()) + music_heading
                                             : copy_lines_through(c.pak);
            EXPECT_TRUE(same_text(head() + before + error_text(message, false), result.out));
            EXPECT_EQ(1, result.status);
            if (c.pak > 0) {
                EXPECT_FALSE(file_exists(baseq3 + "/pak" + std::to_string(c.pak) + ".pk3")) << "a copy of the pak stands";
            }
        }
        EXPECT_TRUE(nothing_but_a_clean_runs());
    }
}

// A pak that was rewritten during its copy leaves no copy that a later run
// keeps: once the source is whole again, the next run copies it.
TEST_F(ChangingPaks, RunAfterATornCopyCopiesThePakAgain) {
    fresh_output("torn");
    ToolRun torn = run({"MARLOWEN_FAULT_ON_TEXT=copying  pak5.pk3", "MARLOWEN_FAULT_OVERWRITE=" + data + "/pak5.pk3"});
    ASSERT_EQ(1, torn.status) << torn.out;
    build_game(data, game);
    ToolRun again = run({});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("  copying  pak5.pk3")) << again.out;
    EXPECT_EQ(originals[5], read_file(baseq3 + "/pak5.pk3"));
    EXPECT_TRUE(nothing_but_a_clean_runs());
}

// Windows lets no other program write into a pak, put another file in its
// place or delete it while the run holds it: Steam is told that the file is
// in use. (On Linux nothing stops it, and the run tells by the pak's stamp.)
TEST_F(ChangingPaks, WindowsKeepsOtherProgramsFromChangingAPak) {
    if (!under_wine()) GTEST_SKIP() << "Linux lets a program change a file that another holds open";
    fresh_output("held");
    std::string held = dir / "held at pak3";
    RunOptions options;
    options.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + held});
    ToolRun result;
    std::thread run_thread([&] { result = run_tool({"--batch", "--out", user_path(out), user_path(dir / "Quake3")}, options); });
    bool reached = wait_for_file(held, 120);
    std::string report = dir / "report";
    if (reached) {
        std::string command = std::string("'") + getenv("MARLOWEN_WINE") + "' '" + getenv("MARLOWEN_HOLD_FILE") +
                              "' --try '" + user_path(data + "/pak5.pk3") + "' '" +
                              user_path(versions + "/new win/pak5.pk3") + "' '" + user_path(report) + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
    write_file(held + ".go", "");
    run_thread.join();
    ASSERT_TRUE(reached) << result.out;
    // ERROR_SHARING_VIOLATION, or ERROR_ACCESS_DENIED for the replacement.
    std::string text = read_file(report);
    EXPECT_NE(std::string::npos, text.find("write 32\n")) << text;
    EXPECT_TRUE(text.find("replace 32\n") != std::string::npos || text.find("replace 5\n") != std::string::npos) << text;
    EXPECT_NE(std::string::npos, text.find("delete 32\n")) << text;
    EXPECT_EQ(originals[5], read_file(data + "/pak5.pk3"));
    EXPECT_TRUE(same_text(whole_run_text(), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(nothing_but_a_clean_runs());
}

}  // namespace
