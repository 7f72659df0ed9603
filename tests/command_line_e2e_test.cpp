// The command line as users give it: positions of the options, the pause and
// where the output goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e.h"

namespace {

// The runs below that name no game folder expect this text, which needs a machine where the
// program's own search finds no installed game.
const char not_found[] =
    "Quake III Arena was not found (Steam or GOG).\n"
    "Drop the Quake III folder (the one holding baseq3) on this program.";

// Each test gets its own temporary folder and its own copy of the game, so output left by one run
// cannot satisfy the checks of another.
struct CommandLineRuns : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string install, data;
    void SetUp() override {
        // The spaces in this name travel through the program's arguments and back in its `Data:`
        // line, so an argument split at a space would fail the runs.
        install = dir / "Quake III Arena";
        data = install + "/baseq3";
        build_game(data, game);
    }
    // The console text of a whole run; `out` as the program prints it.
    std::string whole_run(const std::string& out, bool paused) {
        std::string baseq3 = out + "/baseq3";
        // The pieces stand in the order in which the program prints them, since the whole output
        // is compared. Only the prompt at the end depends on `paused`.
        return banner + ("Data: " + user_path(install) + "/baseq3\n") + copy_lines(baseq3, data, game) +
               no_music_lines() + summary(baseq3, megabytes(pak_total(data, game)).c_str(), 0, "0.0") +
               (paused ? pause_prompt : "");
    }
};

TEST_F(CommandLineRuns, ArgumentsThatEndBeforeTheCopy) {
    write_file(dir / "a file", "text");
    make_folders(dir / "empty folder");
    const std::string x = user_path(dir / "X"), y = user_path(dir / "Y");
    const std::string a_file = user_path(dir / "a file"), missing = user_path(dir / "missing");
    const std::string empty = user_path(dir / "empty folder");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool paused;
    };
    // Options are read in a fixed order: `--batch`, then `--out` with its folder, and whatever
    // comes next is the game folder. So in `--out X --batch` the last word is taken for a folder
    // and the run still pauses, and an `--out` without a value is itself a folder name.
    const Case cases[] = {
        {{}, not_found, true},
        {{"--batch"}, not_found, false},
        {{"--out", x}, not_found, true},
        {{"--out"}, "Not a folder: --out", true},
        {{"--out", x, "--batch"}, "Not a folder: --batch", true},
        {{"--out", x, "--out", y}, "Not a folder: --out", true},
        {{"--BATCH"}, "Not a folder: --BATCH", true},
        {{"--batch", "--BATCH"}, "Not a folder: --BATCH", false},
        {{a_file}, "Not a folder: " + a_file, true},
        {{missing}, "Not a folder: " + missing, true},
        {{empty}, "No baseq3\\pak0.pk3 in " + empty, true},
        {{"--batch", empty}, "No baseq3\\pak0.pk3 in " + empty, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += "[" + arg + "] ";
        RunOptions options;
        options.answer_prompt = c.paused;
        // Words such as `--out` are looked up as relative folders, so the run starts in a folder
        // known to hold none of that name.
        options.cwd = dir.path;
        ToolRun run = run_tool(c.args, options);
        EXPECT_TRUE(same_text(banner + error_text(c.message, c.paused), run.out)) << shown;
        EXPECT_EQ(1, run.status) << shown;
        EXPECT_EQ(c.paused, run.waited_at_prompt) << shown;
        EXPECT_EQ("", run.err) << shown;
        // The output folder must not be made before the game is found, even where `--out` was read
        // correctly.
        EXPECT_FALSE(file_exists(dir / "X")) << shown;
    }
}

// The output must be the same text as a paused run's without the prompt, and the folder for music
// must end up holding nothing.
TEST_F(CommandLineRuns, BatchOutAndGameFolder) {
    std::string out = dir / "X";
    ToolRun run = run_tool({"--batch", "--out", user_path(out), user_path(install)});
    EXPECT_TRUE(same_text(whole_run(user_path(out), false), run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", data, game));
    EXPECT_TRUE(list_folder(out + "/baseq3/music").empty());
}

TEST_F(CommandLineRuns, BatchNeverReadsStandardInput) {
    // Standard input stays open and empty: a program that read it would hang.
    RunOptions options;
    options.answer_prompt = true;
    // The limit turns a hang into a failed check of `timed_out` below.
    options.timeout_seconds = 120;
    ToolRun run = run_tool({"--batch", "--out", user_path(dir / "X"), user_path(install)}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(run.waited_at_prompt);
    EXPECT_EQ(0, run.status);
}

// A folder dropped on the program arrives as its only argument, so there is neither `--batch` nor
// `--out`: the output goes to the default place and the window waits.
TEST_F(CommandLineRuns, DroppedFolderGoesNextToTheProgramAndWaitsForEnter) {
    make_folders(dir / "tool");
    std::string exe = copy_tool_into(dir / "tool");
    RunOptions options;
    options.exe = exe;
    options.answer_prompt = true;
    // The current folder differs from the program's own, so output placed by the current folder
    // would land in the wrong place and be noticed.
    options.cwd = dir.path;
    ToolRun run = run_tool({user_path(install)}, options);
    std::string out = dir / "tool/Marlowen_data";
    EXPECT_TRUE(same_text(whole_run(user_path(dir / "tool") + "/Marlowen_data", true), run.out));
    EXPECT_TRUE(run.waited_at_prompt);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", data, game));
}

// Reading stops at the first word that is not an option in its place. The `--out` after the game
// folder therefore changes nothing: the paks go next to the program and X is never made.
TEST_F(CommandLineRuns, OptionsAfterTheGameFolderAreIgnored) {
    make_folders(dir / "tool");
    RunOptions options;
    options.exe = copy_tool_into(dir / "tool");
    ToolRun run = run_tool({user_path(install), "--out", user_path(dir / "X")}, options);
    EXPECT_TRUE(same_text(whole_run(user_path(dir / "tool") + "/Marlowen_data", true), run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_FALSE(file_exists(dir / "X"));
}

TEST_F(CommandLineRuns, ProgramPathTooLongForItsBufferWritesBelowTheCurrentFolder) {
    // Each step adds 201 characters until the folder alone passes 1100, more than a path buffer of
    // 1024 holds. From 20 characters, five steps give 1025, which is still short, and the sixth
    // gives 1226. The length comes from many parts because a single file name of that size would
    // be refused by the file system.
    std::string folder = dir.path;
    while (folder.size() < 1100) folder += "/" + std::string(200, 'd');
    make_folders(folder);
    make_folders(dir / "work");
    RunOptions options;
    options.exe = copy_tool_into(folder);
    // With its own path unusable the program falls back to `./Marlowen_data`, which is relative,
    // so the current folder decides where the paks are found afterwards.
    options.cwd = dir / "work";
    ToolRun run = run_tool({"--batch", user_path(install)}, options);
    EXPECT_TRUE(same_text(whole_run("./Marlowen_data", false), run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(paks_copied(dir / "work/Marlowen_data/baseq3", data, game));
}

}  // namespace

namespace {

const char usage_lines[] =
    "Usage: marlowen-data [--batch] [--out <folder>] [<game folder>]\n"
    "  --batch         do not wait for Enter before the window closes\n"
    "  --out <folder>  the output folder; default: Marlowen_data next to the program\n"
    "  <game folder>   the Quake III folder; without it the program searches for it\n";

// Help is a successful end: status 0, no prompt although `--batch` is absent, and no output
// folder. The folder listing proves the last point, as the copied program must be the only thing
// in it.
TEST(Usage, OnRequestPrintsTheOptionsAndWritesNothing) {
    TempDir dir;
    make_folders(dir / "tool");
    RunOptions options;
    options.exe = copy_tool_into(dir / "tool");
    options.cwd = dir.path;
    options.answer_prompt = true;
    std::vector<std::string> switches = {"--help", "-h"};
    // `/?` is a switch only in the Windows program, which these tests run under Wine, so the list
    // of switches and the last line of the help both depend on it.
    if (under_wine()) switches.push_back("/?");
    std::string help_line = under_wine() ? "  --help, -h, /?  show this text\n" : "  --help, -h      show this text\n";
    for (const std::string& given : switches) {
        ToolRun run = run_tool({given}, options);
        EXPECT_TRUE(same_text(banner + (usage_lines + help_line), run.out)) << given;
        EXPECT_EQ(0, run.status) << given;
        EXPECT_FALSE(run.waited_at_prompt) << given;
        EXPECT_EQ(std::vector<std::string>({"marlowen-data" + std::string(under_wine() ? ".exe" : "")}),
                  list_folder(dir / "tool"))
            << given;
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Only as the only argument, and only where no folder has that name.
    make_folders(dir / "-h");
    // The folder `-h` is made after the loop above, in the current folder of these runs. Until
    // then `-h` prints the help; from here on the same word names a folder that holds no paks.
    std::vector<Case> folders = {
        {{"--batch", "--help"}, "Not a folder: --help"},
        {{"--help", "--batch"}, "Not a folder: --help"},
        {{"-h"}, "No baseq3\\pak0.pk3 in -h"},
    };
    // Elsewhere /? is a name like any other.
    if (!under_wine()) folders.push_back({{"/?"}, "Not a folder: /?"});
    for (const Case& c : folders) {
        ToolRun run = run_tool(c.args, options);
        // Only a `--batch` in first place keeps the run from pausing. In `--help --batch` it comes
        // too late, and the prompt is expected.
        bool paused = c.args[0] != "--batch";
        EXPECT_TRUE(same_text(banner + error_text(c.message, paused), run.out)) << c.args[0];
        EXPECT_EQ(1, run.status) << c.args[0];
    }
}

}  // namespace
