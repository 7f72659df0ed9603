// A run without a game folder on Linux, where the user's Steam folders below
// HOME stand in for the registry: the game found in a Steam library or in
// another place of a Linux Steam, and the ending when it is nowhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e.h"

namespace {

const char not_found[] =
    "Quake III Arena was not found (Steam or GOG).\n"
    "Drop the Quake III folder (the one holding baseq3) on this program.";

// A home as the Steam client leaves it: its folder, the link to it and the
// library list, which names the client's own folder and the libraries.
struct SteamHome {
    TempDir dir;
    std::string home = dir / "home";
    std::string steam = home + "/.local/share/Steam";
    explicit SteamHome(const std::vector<std::string>& libraries) {
        make_folders(steam + "/steamapps/common");
        make_folders(home + "/.steam");
        EXPECT_EQ(0, symlink(steam.c_str(), (home + "/.steam/steam").c_str()));
        std::string list = "\"libraryfolders\"\n{\n";
        std::vector<std::string> folders = {steam};
        folders.insert(folders.end(), libraries.begin(), libraries.end());
        for (size_t n = 0; n < folders.size(); n++) {
            list += "\t\"" + std::to_string(n) + "\"\n\t{\n\t\t\"path\"\t\t\"" + folders[n] +
                    "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4621773093184416150\"\n"
                    "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n";
            if (n > 0) list += "\t\t\t\"2200\"\t\t\"479493658\"\n";
            list += "\t\t}\n\t}\n";
        }
        list += "}\n";
        write_file(steam + "/steamapps/libraryfolders.vdf", list);
    }
    RunOptions options(bool paused) const {
        RunOptions run;
        run.env = {"HOME=" + home, "XDG_DATA_HOME=", "ProgramFiles="};
        run.cwd = dir.path;
        run.answer_prompt = paused;
        return run;
    }
};

}  // namespace

TEST(SearchRuns, FindsTheGameInASteamLibraryOfTheUsersSteam) {
    if (under_wine()) GTEST_SKIP() << "Windows has the registry in place of the Steam folder below HOME";
    TempDir games;
    std::string library = games / "SteamLibrary";
    SteamHome steam_home({games / "Empty library", library});
    make_folders(games / "Empty library/steamapps/common");
    std::string install = library + "/steamapps/common/Quake 3 Arena";
    std::string data = install + "/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    std::string out = steam_home.dir / "X";

    ToolRun run = run_tool({"--batch", "--out", out}, steam_home.options(false));
    std::string baseq3 = out + "/baseq3";
    EXPECT_TRUE(same_text(banner + ("Found Quake III Arena in " + install + "\n") +
                              ("Data: " + data + "\n") + copy_lines(baseq3, data, game) +
                              no_music_lines() +
                              summary(baseq3, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                          run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(paks_copied(baseq3, data, game));
}

TEST(SearchRuns, NothingFoundAsksForTheFolderAndWaitsForEnter) {
    if (under_wine()) GTEST_SKIP() << "Windows has the registry in place of the Steam folder below HOME";
    TempDir games;
    SteamHome steam_home({games / "SteamLibrary"});
    make_folders(games / "SteamLibrary/steamapps/common/Quake 3 Arena");
    ToolRun run = run_tool({}, steam_home.options(true));
    EXPECT_TRUE(same_text(banner + error_text(not_found, true), run.out));
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(run.waited_at_prompt);
    EXPECT_EQ("", run.err);
}

namespace {

// Text of a library list: the old form, or the new one with Steam's own
// folder first.
std::string old_list_of(const std::string& library) {
    return "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1716403254\"\n"
           "\t\"ContentStatsID\"\t\t\"-4621773093184416150\"\n\t\"1\"\t\t\"" + library + "\"\n}\n";
}

std::string new_list_of(const std::vector<std::string>& folders) {
    std::string list = "\"libraryfolders\"\n{\n";
    for (size_t n = 0; n < folders.size(); n++) {
        list += "\t\"" + std::to_string(n) + "\"\n\t{\n\t\t\"path\"\t\t\"" + folders[n] +
                "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2200\"\t\t\"479493658\"\n\t\t}\n\t}\n";
    }
    return list + "}\n";
}

}  // namespace

// Each place that a Linux Steam may keep the game in, alone in a home of its
// own: the program finds the game there.
TEST(SearchRuns, FindsTheGameInEachPlaceOfALinuxSteam) {
    if (under_wine()) GTEST_SKIP() << "Windows has the registry in place of the Steam folders below HOME";
    struct Case {
        const char* what;
        std::string steam;        // the Steam folder, below the test's folder
        bool client_link;         // home/.steam/steam leads to it
        bool old_list;            // its steamapps list in the old form, naming the library
        bool config_list;         // its config copy of the list names the library
        bool in_library;          // the game is in the library; else in Steam's own folder
        const char* data_home;    // XDG_DATA_HOME below the test's folder; nullptr: empty
    };
    const Case cases[] = {
        {"the list's old form", "home/.local/share/Steam", true, true, false, true, nullptr},
        {"Steam's config copy of the list", "home/.local/share/Steam", true, false, true, true,
         nullptr},
        {"the Steam of XDG_DATA_HOME", "data/Steam", false, false, false, false, "data"},
        {"~/.steam/root", "home/.steam/root", false, false, false, false, nullptr},
        {"Debian's package", "home/.steam/debian-installation", false, false, false, false,
         nullptr},
        {"a library of the snap's Steam", "home/snap/steam/common/.local/share/Steam", false, true,
         false, true, nullptr},
    };
    // One game for all the cases, which each install folder leads to.
    TempDir games;
    std::string game_folder = games / "Quake 3 Arena";
    GameFixture game = full_game();
    build_game(game_folder + "/baseq3", game);
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = dir / "home";
        std::string steam = dir / c.steam;
        std::string library = dir / "Games/SteamLibrary";
        make_folders(home);
        make_folders(steam + "/steamapps/common");
        make_folders(library + "/steamapps/common");
        if (c.client_link) {
            make_folders(home + "/.steam");
            EXPECT_EQ(0, symlink(steam.c_str(), (home + "/.steam/steam").c_str()));
        }
        write_file(steam + "/steamapps/libraryfolders.vdf",
                   c.old_list ? old_list_of(library) : new_list_of({steam}));
        if (c.config_list) {
            make_folders(steam + "/config");
            write_file(steam + "/config/libraryfolders.vdf", new_list_of({steam, library}));
        }
        std::string install = (c.in_library ? library : steam) + "/steamapps/common/Quake 3 Arena";
        std::string data = install + "/baseq3";
        EXPECT_EQ(0, symlink(game_folder.c_str(), install.c_str())) << c.what;
        std::string baseq3 = dir / "out/baseq3";
        seed_kept_paks(baseq3, data, game);

        RunOptions options;
        options.env = {"HOME=" + home,
                       "XDG_DATA_HOME=" + (c.data_home ? dir / c.data_home : std::string()),
                       "ProgramFiles="};
        options.cwd = dir.path;
        ToolRun run = run_tool({"--batch", "--out", dir / "out"}, options);
        EXPECT_TRUE(same_text(banner + ("Found Quake III Arena in " + install + "\n") +
                                  ("Data: " + data + "\n") +
                                  copy_lines(baseq3, data, game, std::vector<bool>(9, true)) +
                                  no_music_lines() +
                                  summary(baseq3, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                              run.out))
            << c.what;
        EXPECT_EQ(0, run.status) << c.what;
        EXPECT_EQ("", run.err) << c.what;
    }
}
