// The program in a terminal, as a user who starts it from a console window
// sees it.
#include <gtest/gtest.h>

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
