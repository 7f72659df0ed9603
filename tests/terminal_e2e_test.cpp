// The program in a terminal, as a user who starts it from a console window
// sees it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "tests/e2e.h"
#include "tests/terminal.h"

namespace {

TEST(Terminal, ShowsWhatARedirectedRunPrints) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    build_game(data, game);
    std::vector<std::string> args = {"--out", user_path(dir / "out"), user_path(data)};

    TerminalRun seen = run_on_terminal(args);
    EXPECT_EQ(0, seen.status);
    EXPECT_TRUE(seen.waited_at_prompt);
    std::string shown = user_path(dir / "out") + "/baseq3";
    std::string expected = banner + ("Data: " + user_path(data) + "\n") + copy_lines(shown, data, game) +
                           no_music_lines() +
                           summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0") +
                           pause_prompt;
    EXPECT_TRUE(same_text(screen_of(expected), seen.screen));
    // The copies showed how far they had come, and erased it again: no text
    // of the run has a "%". (Wine's console draws the screen its own way, so
    // what reached the terminal is not the program's bytes there.)
    EXPECT_NE(std::string::npos, seen.written.find('%')) << seen.written;
    if (!under_wine()) {
        EXPECT_NE(std::string::npos, seen.written.find("copying  pak0.pk3 (479493658 bytes)   0%\b\b\b\b\b"));
    }
}

TEST(Terminal, ErrorInTheMiddleOfAProgressShowsAsRedirected) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    build_game(data, game);
    std::string baseq3 = dir / "out/baseq3";
    seed_kept_paks(baseq3, data, game);
    // pak1 is copied, and its copy cannot take the name of a folder.
    remove((baseq3 + "/pak1.pk3").c_str());
    make_folders(baseq3 + "/pak1.pk3");
    std::vector<std::string> args = {"--out", user_path(dir / "out"), user_path(data)};

    TerminalRun seen = run_on_terminal(args);
    EXPECT_EQ(1, seen.status);
    std::string shown = user_path(dir / "out") + "/baseq3";
    std::vector<bool> kept(9, true);
    kept[1] = false;
    std::string lines = copy_lines(shown, data, game, kept);
    std::string expected = banner + ("Data: " + user_path(data) + "\n") +
                           lines.substr(0, lines.find("  kept     pak2.pk3")) +
                           error_text("Cannot write " + shown + "/pak1.pk3" + folder_in_the_way(), true);
    EXPECT_TRUE(same_text(screen_of(expected), seen.screen));
    EXPECT_NE(std::string::npos, seen.written.find('%')) << seen.written;
}

TEST(Terminal, KeysTypedWhileItRunsDoNotAnswerThePause) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    TempDir dir;
    TerminalOptions options;
    options.typed_before_start = {"x", "Enter"};
    std::string missing = user_path(dir / "no such folder");
    TerminalRun seen = run_on_terminal({missing}, options);
    EXPECT_TRUE(seen.waited_at_prompt);
    EXPECT_EQ(1, seen.status);
    // The terminal echoed the keys where they were typed. Wine's console
    // leaves them in the terminal, where the Enter became a line feed, and
    // echoes them once the program reads: a line feed does not end its line.
    std::string echoed_at_the_prompt = under_wine() ? "x^J" : "";
    EXPECT_TRUE(same_text(screen_of(std::string("x\n") + banner + error_text("Not a folder: " + missing, true)) +
                              echoed_at_the_prompt,
                          seen.screen));
}

}  // namespace

namespace {

// Names beyond the console's code page, in a console window: under Wine the
// program writes to Wine's own console on the terminal, whose code page is
// the OEM one, as in a Windows console window.
TEST(Terminal, ShowsNamesAsTheyAre) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    TempDir dir;
    GameFixture game = full_game();
    std::string install = dir / "Jeux vidéo Игры ゲーム/Quake3";
    std::string data = install + "/baseq3";
    build_game(data, game);
    std::string out = dir / "Sortie été";
    seed_kept_paks(out + "/baseq3", data, game);

    TerminalRun seen = run_on_terminal({"--out", user_path(out), user_path(install)});
    EXPECT_EQ(0, seen.status);
    std::string shown = user_path(out) + "/baseq3";
    std::string expected = banner + ("Data: " + user_path(install) + "/baseq3\n") +
                           copy_lines(shown, data, game, std::vector<bool>(9, true)) + no_music_lines() +
                           summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0") +
                           pause_prompt;
    EXPECT_TRUE(same_text(screen_of(expected), seen.screen));

    // On Windows 7 and 8 the program's code page is the ANSI one, which the
    // console window's OEM code page reads otherwise: é came out as Ú.
    std::string ansi = ansi_code_page_tool();
    if (ansi.empty() || !file_exists(ansi)) return;
    std::string western = dir / "Jeux vidéo/Quake3";
    build_game(western + "/baseq3", game);
    TerminalOptions options;
    options.exe = ansi;
    TerminalRun old_windows = run_on_terminal({"--out", user_path(out), user_path(western)}, options);
    EXPECT_EQ(0, old_windows.status);
    expected = banner + ("Data: " + user_path(western) + "/baseq3\n") +
               copy_lines(shown, western + "/baseq3", game, std::vector<bool>(9, true)) + no_music_lines() +
               summary(shown, megabytes(pak_total(western + "/baseq3", game)).c_str(), 0, "0.0") + pause_prompt;
    EXPECT_TRUE(same_text(screen_of(expected), old_windows.screen));
}

}  // namespace

TEST(Terminal, CtrlCDuringTheCopyStopsWithoutThePause) {
    if (!terminal_available()) GTEST_SKIP() << "no tmux";
    // Under Wine the fault library would hold Wine's console as well, which
    // writes the program's text to the terminal.
    if (under_wine()) GTEST_SKIP() << "the run cannot be held on Wine's console";
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    build_game(data, game);
    std::string out = dir / "out", baseq3 = out + "/baseq3";
    std::vector<bool> kept(9, false);
    kept[0] = true;
    make_folders(baseq3);
    ASSERT_EQ(0, system(("cp --sparse=always '" + data + "/pak0.pk3' '" + baseq3 + "/pak0.pk3'").c_str()));
    // The run waits as it starts to copy pak3, the user presses Ctrl+C, and
    // the run goes on to where it looks for a stop.
    TerminalOptions options;
    options.held = dir / "held";
    options.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + options.held});
    options.shown_when_held = "copying  pak3.pk3";
    options.typed_when_held = {"C-c"};
    options.shown_when_typed = "^C";
    options.answer_prompt = false;
    TerminalRun seen = run_on_terminal({"--out", out, data}, options);
    EXPECT_EQ(128 + SIGINT, seen.status);
    // The terminal echoes the key as ^C where the cursor stands: at the end
    // of pak3's line, which the run has written, its line break held back for
    // the percentage.
    std::string lines = copy_lines(baseq3, data, game, kept);
    size_t pak3_end = lines.find('\n', lines.find("  copying  pak3.pk3"));
    std::string expected = banner + ("Data: " + data + "\n") + lines.substr(0, pak3_end) + "^C\n" +
                           "\nStopped before the end: run this again to finish.\n";
    EXPECT_TRUE(same_text(screen_of(expected), seen.screen));
    EXPECT_FALSE(file_exists(baseq3 + "/pak3.pk3.part"));
    EXPECT_FALSE(file_exists(out + "/baseq3.lock"));
}
