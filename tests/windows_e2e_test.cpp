// What only the Windows program meets: command lines written by PowerShell
// and cmd, and a start from inside a ZIP archive, which runs the program in
// the user's temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/e2e.h"

namespace {

std::string first_line_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[4096] = "";
    char* got = fgets(line, sizeof(line), pipe);
    pclose(pipe);
    std::string answer = got ? line : "";
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

// cmd passes a .bat file's command line to the program as it is written.
ToolRun run_batch_file(const std::string& folder, const std::string& line) {
    write_file(folder + "/run.bat", "@echo off\r\n\"" + user_path(tool_path()) + "\" " + line + "\r\n");
    RunOptions options;
    options.exe = "cmd";
    return run_tool({"/c", user_path(folder + "/run.bat")}, options);
}

// PowerShell 5.1 quotes a folder with a space as "C:\Games\Quake 3\", with the
// backslash that its tab completion adds; the C runtime reads \" as a quote.
TEST(WindowsCommandLine, QuotedFolderWithATrailingBackslash) {
    if (!under_wine()) GTEST_SKIP() << "the command line of Windows";
    TempDir dir;
    std::string install = dir / "Quake 3";
    GameFixture game = full_game();
    build_game(install + "/baseq3", game);
    struct Case {
        std::string line;
        std::string out;  // where the output lands
        std::string shown_out;
    };
    std::string out = dir / "out dir";
    const Case cases[] = {
        // Dropped on a .bat, or completed in a console: the folder alone.
        {"--batch --out " + user_path(dir / "plain") + " \"" + user_path(install) + "\\\"",
         dir / "plain", user_path(dir / "plain") + "/baseq3"},
        // Both folders completed: the quote no longer swallows the next one.
        {"--batch --out \"" + user_path(out) + "\\\" \"" + user_path(install) + "\\\"", out,
         user_path(out) + "\\baseq3"},
    };
    for (const Case& c : cases) {
        seed_kept_paks(c.out + "/baseq3", install + "/baseq3", game);
        ToolRun result = run_batch_file(dir.path, c.line);
        std::string data = install + "/baseq3";
        EXPECT_TRUE(same_text(banner + ("Data: " + user_path(install) + "\\baseq3\n") +
                                  copy_lines(c.shown_out, data, game, std::vector<bool>(9, true)) +
                                  no_music_lines() +
                                  summary(c.shown_out, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                              result.out))
            << c.line;
        EXPECT_EQ(0, result.status) << c.line;
    }
    // A folder that is not there is named as the user wrote it.
    ToolRun missing = run_batch_file(dir.path, "--batch \"" + user_path(dir / "Quake 4") + "\\\"");
    EXPECT_TRUE(same_text(banner + error_text("Not a folder: " + user_path(dir / "Quake 4") + "\\", false),
                          missing.out));
    EXPECT_EQ(1, missing.status);
}

// "Z:" alone names the current folder of that drive, and a "/" after it
// would lead to its root instead: it is not taken for a game folder, though
// Windows' own calls find a folder there.
TEST(WindowsCommandLine, DriveWithoutAFolderIsNotAFolder) {
    if (!under_wine()) GTEST_SKIP() << "the drives of Windows";
    TempDir dir;
    build_game(dir / "baseq3", full_game());
    RunOptions options;
    options.cwd = dir.path;
    ToolRun result = run_tool({"--batch", "Z:"}, options);
    EXPECT_TRUE(same_text(banner + error_text("Not a folder: Z:", false), result.out));
    EXPECT_EQ(1, result.status);
}

// The user's temporary folder as the Windows program sees it (not TMPDIR):
// its Windows path and the Linux folder behind it.
struct TemporaryFolder {
    std::string windows, unix_path;
    TemporaryFolder() {
        std::string wine = "'" + std::string(getenv("MARLOWEN_WINE")) + "'";
        windows = first_line_of(wine + " cmd /c echo %TEMP% 2>/dev/null");
        unix_path = first_line_of(wine + " winepath -u '" + windows + "' 2>/dev/null");
    }
};

TEST(WindowsTemporaryFolder, StartedFromInsideTheZipWritesNothing) {
    if (!under_wine()) GTEST_SKIP() << "the temporary folder of Windows";
    TemporaryFolder temp;
    ASSERT_FALSE(temp.windows.empty());
    ASSERT_TRUE(file_exists(temp.unix_path)) << temp.unix_path;
    TempDir dir;
    std::string install = dir / "Quake3";
    GameFixture game = full_game();
    build_game(install + "/baseq3", game);
    // Explorer opens a program inside a ZIP archive from a copy here.
    const std::string zip_folder = "Temp1_marlowen-data-1.0-win64.zip";
    std::string extracted = temp.unix_path + "/" + zip_folder;
    make_folders(extracted);
    std::string exe = copy_tool_into(extracted);

    struct Case {
        std::string exe;               // the program as it is started
        std::string exe_folder;        // the folder it reports
        std::vector<std::string> args;
    };
    std::string upper = temp.windows + "\\" + zip_folder;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {exe, temp.windows + "\\" + zip_folder, {user_path(install)}},
        // Another spelling of the same folder is the same folder.
        {upper + "\\MARLOWEN-DATA.EXE", upper, {user_path(install)}},
        {exe, temp.windows + "\\" + zip_folder, {}},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.exe = c.exe;
        options.answer_prompt = true;
        options.cwd = dir.path;
        ToolRun result = run_tool(c.args, options);
        EXPECT_TRUE(same_text(banner + error_text("The output would land in a temporary folder, which Windows "
                                                  "empties later: " + c.exe_folder + "/Marlowen_data\n"
                                                  "Extract the ZIP archive, then start the program from the "
                                                  "extracted folder.",
                                                  true),
                              result.out))
            << c.exe;
        EXPECT_EQ(1, result.status) << c.exe;
        EXPECT_TRUE(result.waited_at_prompt) << c.exe;
        EXPECT_EQ(std::vector<std::string>({"marlowen-data.exe"}), list_folder(extracted)) << c.exe;
    }

    // --out still writes where the user says.
    RunOptions options;
    options.exe = exe;
    std::string out = dir / "out";
    ToolRun chosen = run_tool({"--batch", "--out", user_path(out), user_path(install)}, options);
    std::string shown = user_path(out) + "/baseq3";
    EXPECT_TRUE(same_text(banner + ("Data: " + user_path(install) + "/baseq3\n") +
                              copy_lines(shown, install + "/baseq3", game) + no_music_lines() +
                              summary(shown, megabytes(pak_total(install + "/baseq3", game)).c_str(), 0, "0.0"),
                          chosen.out));
    EXPECT_EQ(0, chosen.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", install + "/baseq3", game));

    // A folder whose name only begins like the temporary folder's is not in it.
    std::string sibling = temp.unix_path + "2";
    make_folders(sibling);
    options.exe = copy_tool_into(sibling);
    seed_kept_paks(sibling + "/Marlowen_data/baseq3", install + "/baseq3", game);
    ToolRun beside = run_tool({"--batch", user_path(install)}, options);
    EXPECT_EQ(0, beside.status) << beside.out;
    EXPECT_TRUE(file_exists(sibling + "/Marlowen_data/baseq3/music"));

    system(("rm -rf '" + extracted + "' '" + sibling + "'").c_str());
}

}  // namespace
