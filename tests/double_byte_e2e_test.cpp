// The Windows program on Windows 7, 8 and early 10 in Japanese: they ignore
// the manifest's code page, so the program works in code page 932, where the
// second byte of a letter may be 0x5C, the byte of '\' (表 is 95 5C, ソ is
// 83 5C). A folder name that ends in such a letter does not end in a
// separator. Wine takes the ANSI code page from the locale of its process.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e.h"

namespace {

struct JapaneseWindows : ::testing::Test {
    TempDir dir;
    std::string ansi;
    RunOptions options;
    void SetUp() override {
        ansi = ansi_code_page_tool();
        if (ansi.empty() || !file_exists(ansi)) GTEST_SKIP() << "no program of the ANSI code page";
        options.exe = ansi;
        options.env = japanese_locale();
        ASSERT_FALSE(options.env.empty()) << "localedef made no ja_JP.UTF-8: scripts/setup-windows "
                                             "installs Debian's locales package";
    }
};

// The program is in code page 932 there: a name it cannot find comes back in
// its bytes, and the letter that ends in 0x5C stays one letter.
TEST_F(JapaneseWindows, TheProgramWritesCodePage932) {
    std::string missing = user_path(dir / "無い表");
    ToolRun result = run_tool({"--batch", missing}, options);
    EXPECT_TRUE(same_text(in_code_page_932(banner + error_text("Not a folder: " + missing, false)),
                          result.out));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("", result.err);
}

// Windows 10 1903 and later in Japanese honour the manifest's UTF-8, which has
// no letter with the byte of '\' in it: the same names are found and written
// in UTF-8.
TEST_F(JapaneseWindows, WhereTheManifestIsHonouredTheNamesAreUtf8) {
    const std::string install = dir / "Q表", out = dir / "出力表";
    const std::string data = install + "/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    seed_kept_paks(out + "/baseq3", data, game);
    RunOptions utf8_options = options;
    utf8_options.exe = "";
    ToolRun result =
        run_tool({"--batch", "--out", user_path(out), user_path(install)}, utf8_options);
    std::string shown = user_path(out) + "/baseq3";
    EXPECT_TRUE(same_text(std::string(banner) + "Data: " + user_path(install) + "/baseq3\n" +
                              copy_lines(shown, data, game, std::vector<bool>(9, true)) +
                              no_music_lines() +
                              summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(std::vector<std::string>({"Q表", "出力表"}), list_folder(dir.path));
}

enum class Place { game_folder, out_folder, exe_folder };

struct PlaceCase {
    Place place;
    const char* folder;  // below the test's folder, ending in a letter whose second byte is 0x5C
};

const PlaceCase place_cases[] = {
    {Place::game_folder, "Q表"},       {Place::game_folder, "Qソ"},
    {Place::out_folder, "出力表"},     {Place::out_folder, "出力ソ"},
    {Place::exe_folder, "ツール表"},   {Place::exe_folder, "ツールソ"},
};

const char* const place_names[] = {"game folder", "--out folder", "folder of the .exe"};

// Each place a folder name comes from: the run finds the game, writes into
// the folder meant and says so, and leaves nothing beside it.
TEST_F(JapaneseWindows, FolderNamesThatEndInALetterWithTheByteOfABackslash) {
    GameFixture game = full_game();
    for (const PlaceCase& c : place_cases) {
        TempDir place_dir;
        const std::string named = place_dir / c.folder;
        const std::string install = c.place == Place::game_folder ? named : place_dir / "Quake3";
        const std::string data = install + "/baseq3";
        build_game(data, game);
        std::string exe = ansi;
        std::string out = place_dir / "out";
        if (c.place == Place::out_folder) out = named;
        if (c.place == Place::exe_folder) {
            make_folders(named);
            exe = named + ansi.substr(ansi.rfind('/'));
            ASSERT_TRUE(write_file(exe, read_file(ansi)));
            out = named + "/Marlowen_data";
        }
        seed_kept_paks(out + "/baseq3", data, game);

        std::vector<std::string> args = {"--batch"};
        if (c.place != Place::exe_folder) args.insert(args.end(), {"--out", user_path(out)});
        args.push_back(user_path(install));
        RunOptions run_options = options;
        run_options.exe = exe;
        ToolRun result = run_tool(args, run_options);

        const std::string what =
            std::string(place_names[static_cast<int>(c.place)]) + " " + c.folder;
        // The folder of the .exe is joined to the output's name with '/'.
        std::string shown = (c.place == Place::exe_folder ? user_path(named) + "/Marlowen_data"
                                                           : user_path(out)) +
                            "/baseq3";
        EXPECT_TRUE(same_text(
            in_code_page_932(std::string(banner) + "Data: " + user_path(install) + "/baseq3\n" +
                             copy_lines(shown, data, game, std::vector<bool>(9, true)) +
                             no_music_lines() +
                             summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0")),
            result.out))
            << what;
        EXPECT_EQ(0, result.status) << what;
        EXPECT_EQ("", result.err) << what;
        EXPECT_TRUE(holds_the_paks_alone(out + "/baseq3")) << what;
        // Nothing lands beside the folder, under a name that runs on from it.
        std::vector<std::string> top = {c.folder, c.place == Place::game_folder ? "out" : "Quake3"};
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, list_folder(place_dir.path)) << what;
    }
}

}  // namespace
