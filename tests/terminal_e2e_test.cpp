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
