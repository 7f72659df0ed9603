// The installation search of the Windows program against a real registry:
// the one of the Wine prefix, with the values that the Steam and GOG clients
// write, set by reg.exe as they would stand on a user's machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e.h"

namespace {

// What a Wine command printed and how it ended.
struct WineCommand {
    // The exit code, or -1 if the process did not end by exiting, for example when a signal killed
    // it.
    int status;
    // Standard output and standard error together, in the order they were written.
    std::string said;
};

// Starts the Wine loader directly, without a shell, so the backslashes and spaces of registry keys
// arrive unchanged. It returns after the started process has ended. MARLOWEN_WINE must hold a
// path, since execv does not search PATH.
WineCommand run_wine(const std::vector<std::string>& args) {
    // A writable array, because mkstemp puts the chosen name in place of the X's.
    char said_path[] = "/tmp/marlowen-wine-said.XXXXXX";
    int said = mkstemp(said_path);
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp
    // whatever happens later. A file also lets the parent wait first and read afterwards; a full
    // pipe would block the child, and a process that outlives it could hold the pipe open.
    unlink(said_path);
    pid_t pid = fork();
    if (pid == 0) {
        // Holds pointers into `args`, which stays alive until execv replaces the process. The list
        // must end with a null pointer.
        std::vector<char*> argv;
        argv.push_back(getenv("MARLOWEN_WINE"));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        dup2(said, 1);
        dup2(said, 2);
        // Wine's own errors too, so that a failure says why.
        setenv("WINEDEBUG", "-all,err+all", 1);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit leaves out the exit handlers and buffered output copied
        // from the test process, which would otherwise run or be printed twice; 127 is what a
        // shell reports for a command it cannot find.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    WineCommand command = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
    char block[4096];
    ssize_t got;
    // Parent and child share one file position, which stands at the end after the child has
    // written. Without going back to the start, read would return nothing.
    lseek(said, 0, SEEK_SET);
    while ((got = read(said, block, sizeof(block))) > 0) command.said.append(block, static_cast<size_t>(got));
    close(said);
    return command;
}

// Creates or overwrites one text value; /f keeps reg.exe from asking before it overwrites. The
// ASSERT returns from this helper alone: the test is marked as failed, but its caller carries on.
void set_value(const std::string& key, const std::string& name, const std::string& value, bool view32) {
    std::vector<std::string> args = {"reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"};
    // Chooses the 32-bit view of HKLM\SOFTWARE, which 64-bit Windows keeps apart from the 64-bit
    // one. A value written to the wrong view would be seen just by programs that read that view.
    if (view32) args.push_back("/reg:32");
    WineCommand command = run_wine(args);
    ASSERT_EQ(0, command.status) << key << " " << name << ": " << command.said;
}

// Shared by the test that writes the key and by clear(), so that the key written is also the one
// deleted.
const char uninstall_key[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam App 2200";

// Gives the Linux path of something inside the prefix, not a Windows path. An unset variable
// counts as empty text, since a std::string cannot be made from a null pointer.
std::string prefix_path(const std::string& below) {
    const char* prefix = getenv("WINEPREFIX");
    return std::string(prefix ? prefix : "") + "/" + below;
}

// Each test starts from a registry without the stores' keys and leaves it so.
struct WineRegistry : ::testing::Test {
    // GoogleTest makes a new fixture object for each test, so each one gets a folder of its own.
    TempDir dir;
    // Path of the symlink made by map_drive, empty as long as there is none; TearDown uses it to
    // take the drive out of the prefix again.
    std::string drive_link;
    std::string folder_link;
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // asks under_wine() again.
        if (!under_wine()) GTEST_SKIP() << "the registry is the Windows program's";
        // Clears before the test as well as after it, because a run that was killed midway leaves
        // its keys in the prefix.
        clear();
    }
    void TearDown() override {
        if (!under_wine()) return;
        clear();
        if (!drive_link.empty()) unlink(drive_link.c_str());
        if (!folder_link.empty()) unlink(folder_link.c_str());
    }
    // The results are ignored on purpose: deleting a key that does not exist fails, and that is
    // the usual case. The views must match those the tests write to, HKCU without /reg:32 and HKLM
    // with it. A test that uses a new store key needs a line here, or its values stay for the next
    // test.
    void clear() {
        run_wine({"reg", "delete", "HKCU\\Software\\Valve", "/f"});
        run_wine({"reg", "delete", "HKLM\\SOFTWARE\\Valve", "/f", "/reg:32"});
        run_wine({"reg", "delete", "HKLM\\SOFTWARE\\GOG.com", "/f", "/reg:32"});
        run_wine({"reg", "delete", uninstall_key, "/f", "/reg:32"});
    }
    // Makes `below` of the prefix (a folder of its drive C:) lead to `folder`.
    void link_in_prefix(const std::string& below, const std::string& folder) {
        folder_link = prefix_path(below);
        ASSERT_FALSE(file_exists(folder_link)) << "the prefix has its own " << below;
        ASSERT_EQ(0, symlink(folder.c_str(), folder_link.c_str()));
    }
    // Gives the Wine prefix a drive letter for `folder`.
    void map_drive(char letter, const std::string& folder) {
        const char* prefix = getenv("WINEPREFIX");
        ASSERT_TRUE(prefix != nullptr);
        // Wine finds its drives as symlinks in dosdevices, named by a small letter and a colon:
        // 'E' becomes "dosdevices/e:".
        drive_link = std::string(prefix) + "/dosdevices/" + static_cast<char>(tolower(letter)) + ":";
        // symlink fails if the name exists, so a link left by an earlier run has to go first.
        unlink(drive_link.c_str());
        ASSERT_EQ(0, symlink(folder.c_str(), drive_link.c_str()));
    }
    // The complete output expected of a run that finds the game by itself. `found_in` is the
    // Windows spelling that the program prints, and `data` the Linux path of the baseq3 folder
    // within it, used to look at the paks. `kept` must be true if the copies were put into the
    // output beforehand, as game_with_copies does, and false if the run has to make them.
    std::string whole_run(const std::string& found_in, const std::string& data, const GameFixture& game,
                          bool kept = false) {
        std::string shown = user_path(dir / "out") + "/baseq3";
        return banner + ("Found Quake III Arena in " + found_in + "\n") +
               ("Data: " + found_in + "/baseq3\n") +
               copy_lines(shown, data, game, std::vector<bool>(9, kept)) + no_music_lines() +
               summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0");
    }
    // The game's paks in `data`, and their copies already in the output, so
    // that a run is over once the search is.
    GameFixture game_with_copies(const std::string& data) {
        GameFixture game = full_game();
        build_game(data, game);
        // This has to be the folder that run() names with --out, or the run would copy the paks
        // after all.
        seed_kept_paks(dir / "out/baseq3", data, game);
        return game;
    }
    // Names an output folder but no game folder, so the program has to search for the game. Its
    // current folder is the test's own one.
    ToolRun run() {
        RunOptions options;
        options.cwd = dir.path;
        return run_tool({"--batch", "--out", user_path(dir / "out")}, options);
    }
};

// Together with the two tests after it and the GOG one, this covers a run that really copies the
// paks: the output starts empty and whole_run is called without `kept`.
TEST_F(WineRegistry, SteamOfTheCurrentUser) {
    // The client writes its folder with forward slashes.
    std::string steam = dir / "Steam";
    std::string data = steam + "/steamapps/common/Quake 3 Arena/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    // Wine maps Z: to the root of the Linux file system by default, so a Linux path with "Z:"
    // before it is a valid Windows path with forward slashes. The expected output repeats that
    // spelling.
    std::string steam_path = "Z:" + steam;
    set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", steam_path, false);
    ToolRun result = run();
    EXPECT_TRUE(same_text(whole_run(steam_path + "/steamapps/common/Quake 3 Arena", data, game), result.out));
    EXPECT_EQ(0, result.status);
}

// The value is in HKLM and in the 32-bit view, under the name InstallPath rather than SteamPath.
// It is written with backslashes, while the part the search adds has forward ones, so the expected
// path mixes both.
TEST_F(WineRegistry, SteamOfTheMachineInThe32BitView) {
    std::string steam = dir / "Program Files (x86)/Steam";
    std::string data = steam + "/steamapps/common/Quake 3 Arena/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    set_value("HKLM\\SOFTWARE\\Valve\\Steam", "InstallPath", user_path(steam), true);
    ToolRun result = run();
    EXPECT_TRUE(same_text(whole_run(user_path(steam) + "/steamapps/common/Quake 3 Arena", data, game),
                          result.out));
    EXPECT_EQ(0, result.status);
}

TEST_F(WineRegistry, SteamLibraryOnAnotherDrive) {
    std::string steam = dir / "Steam";
    // Steam's own folder exists but holds no game, so the search has to go on to the library on
    // drive E:.
    make_folders(steam + "/steamapps/common");
    std::string drive = dir / "drive e";
    std::string data = drive + "/Games/SteamLibrary/steamapps/common/Quake 3 Arena/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    map_drive('E', drive);
    // The list doubles its backslashes and the C++ literal doubles them once more: four in the
    // source are two in the file and one in the path, E:\Games\SteamLibrary.
    write_file(steam + "/steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + user_path(steam) +
                   "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"E:\\\\Games\\\\SteamLibrary\"\n"
                   "\t\t\"label\"\t\t\"\"\n\t}\n}\n");
    set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + steam, false);
    ToolRun result = run();
    EXPECT_TRUE(same_text(whole_run("E:\\Games\\SteamLibrary/steamapps/common/Quake 3 Arena", data, game),
                          result.out));
    EXPECT_EQ(0, result.status);
}

TEST_F(WineRegistry, GameOfTheGogClient) {
    std::string install = dir / "GOG Games/Quake III";
    std::string data = install + "/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    const std::string games = "HKLM\\SOFTWARE\\GOG.com\\Games\\";
    // Another game of the same store. Its path is a folder that exists but has no baseq3 directly
    // inside, so the search must not settle for the first entry it meets.
    set_value(games + "1207658802", "gameName", "DOOM II", true);
    set_value(games + "1207658802", "path", user_path(dir.path), true);
    set_value(games + "1441704920", "gameName", "Quake III Arena", true);
    set_value(games + "1441704920", "path", user_path(install), true);
    ToolRun result = run();
    EXPECT_TRUE(same_text(whole_run(user_path(install), data, game), result.out));
    EXPECT_EQ(0, result.status);
}

// In this form the library's path is the value of the key "1" itself, with no block and no "path"
// key. Entries that are no libraries stand beside it, and the lines end in CR LF.
TEST_F(WineRegistry, SteamLibraryOfTheOldListForm) {
    std::string steam = dir / "Steam";
    make_folders(steam + "/steamapps/common");
    std::string drive = dir / "drive e";
    std::string data = drive + "/Games/SteamLibrary/steamapps/common/Quake 3 Arena/baseq3";
    GameFixture game = game_with_copies(data);
    map_drive('E', drive);
    write_file(steam + "/steamapps/libraryfolders.vdf",
               "\"LibraryFolders\"\r\n{\r\n\t\"TimeNextStatsReport\"\t\t\"1716403254\"\r\n"
               "\t\"ContentStatsID\"\t\t\"-4621773093184416150\"\r\n"
               "\t\"1\"\t\t\"E:\\\\Games\\\\SteamLibrary\"\r\n}\r\n");
    set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + steam, false);
    ToolRun result = run();
    EXPECT_TRUE(same_text(whole_run("E:\\Games\\SteamLibrary/steamapps/common/Quake 3 Arena", data, game, true),
                          result.out));
    EXPECT_EQ(0, result.status);
}

TEST_F(WineRegistry, UninstallEntryOfTheGame) {
    // Steam writes the game's own folder there, in the 32-bit view.
    std::string install = dir / "Steam Library/steamapps/common/Quake 3 Arena";
    // Puts the copies in place as well, so the expected output below is built with `kept` set to
    // true.
    GameFixture game = game_with_copies(install + "/baseq3");
    set_value(uninstall_key, "InstallLocation", user_path(install), true);
    set_value(uninstall_key, "DisplayName", "Quake III Arena", true);
    ToolRun result = run();
    // Nothing is added to the registry's path here. With the Steam folder values,
    // /steamapps/common/Quake 3 Arena follows it.
    EXPECT_TRUE(same_text(whole_run(user_path(install), install + "/baseq3", game, true), result.out));
    EXPECT_EQ(0, result.status);
}

TEST_F(WineRegistry, MicrosoftStoreFolder) {
    // The prefix's C:\Program Files, as %ProgramFiles% names it to the program.
    std::string store = dir / "ModifiableWindowsApps";
    std::string data = store + "/Quake 3/EN/baseq3";
    GameFixture game = game_with_copies(data);
    // The link makes the store folder in the test's own directory appear under drive C: of the
    // prefix, so no game data has to be written into the prefix itself.
    link_in_prefix("drive_c/Program Files/ModifiableWindowsApps", store);
    ToolRun result = run();
    // The part up to "Program Files" has the backslash of the Windows variable; what the search
    // adds is joined with '/'.
    EXPECT_TRUE(same_text(whole_run("C:\\Program Files/ModifiableWindowsApps/Quake 3/EN", data, game, true),
                          result.out));
    EXPECT_EQ(0, result.status);
}

// A folder on a network share, named with a trailing separator: it loses it,
// as any folder does. Wine serves \\server\share from the prefix's
// dosdevices/unc; a share's own root needs its separator on Windows, where
// Wine's C runtime refuses it, so that root is left to the unit tests.
TEST(WinePaths, FolderOnAShareNamedWithATrailingSeparator) {
    // A plain TEST without the WineRegistry fixture, as no registry value is involved, so it has
    // to ask for Wine itself.
    if (!under_wine()) GTEST_SKIP() << "the shares are the Windows program's";
    TempDir dir;
    std::string data = dir / "Quake3/baseq3";
    GameFixture game = full_game();
    build_game(data, game);
    std::string baseq3 = dir / "out/baseq3";
    seed_kept_paks(baseq3, data, game);
    std::string server = prefix_path("dosdevices/unc/marlowen-server");
    make_folders(server);
    std::string share = server + "/games";
    // Removes a link that an interrupted run may have left, which would make symlink fail.
    unlink(share.c_str());
    // The share leads to the test's folder, so \\marlowen-server\games\Quake3 is the Quake3 folder
    // built above.
    ASSERT_EQ(0, symlink(dir.path.c_str(), share.c_str()));
    ToolRun result = run_tool({"--batch", "--out", user_path(dir / "out"), "\\\\marlowen-server\\games\\Quake3\\"});
    unlink(share.c_str());
    // rmdir removes empty folders alone, so the order runs from the link outwards, and a unc
    // folder with other servers in it stays.
    rmdir(server.c_str());
    rmdir(prefix_path("dosdevices/unc").c_str());
    std::string shown = user_path(dir / "out") + "/baseq3";
    // One backslash stands before baseq3, in the place of the one the argument ended with. A
    // folder named without a trailing separator gets a '/' there, as in whole_run.
    EXPECT_TRUE(same_text(std::string(banner) + "Data: \\\\marlowen-server\\games\\Quake3\\baseq3\n" +
                              copy_lines(shown, data, game, std::vector<bool>(9, true)) + no_music_lines() +
                              summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                          result.out));
    EXPECT_EQ(0, result.status);
}

// A folder name inside the Western code page and two far beyond it, from
// every place a path comes from: each is found, printed as it is (UTF-8 when
// redirected) and written to, and no folder of question marks appears.
TEST_F(WineRegistry, NamesBeyondTheCodePageFromEveryPlaceAPathComesFrom) {
    // The order must match source_names, which is indexed by the value of the enumerator.
    enum class Source { argument, out, exe_folder, steam_path, steam_library, gog_path };
    const char* const source_names[] = {"argument", "--out", "folder of the .exe",
                                        "SteamPath", "libraryfolders.vdf", "GOG path"};
    const std::string names[] = {"Jeux vidéo", "Игры", "ゲーム"};
    const std::string steam_game = "/steamapps/common/Quake 3 Arena";
    // Three names from six sources make 18 runs of the program.
    for (const std::string& name : names) {
        for (Source source : {Source::argument, Source::out, Source::exe_folder, Source::steam_path,
                              Source::steam_library, Source::gog_path}) {
            // A new folder for each run, so that neither the game nor the output of the run before
            // can make this one pass.
            TempDir place;
            const std::string named = place / name;
            // Plain names to begin with. Each source then moves just the game, the output or the
            // program below the folder with the special name, so a failure points to one way in.
            std::string install = place / "Quake3", out = place / "out", found_in;
            RunOptions options;
            options.cwd = place.path;
            // True when the program has to find the game through the registry. The first three
            // sources set it to false and name the game folder on the command line.
            bool searched = true;
            switch (source) {
            case Source::argument:
                install = named + "/Quake3";
                searched = false;
                break;
            case Source::out:
                out = named + "/out";
                searched = false;
                break;
            case Source::exe_folder:
                make_folders(named);
                // A set `options.exe` is also the sign, further down, that --out is left out and
                // the output lands beside the program.
                options.exe = copy_tool_into(named);
                out = named + "/Marlowen_data";
                searched = false;
                break;
            case Source::steam_path:
                // The client writes its folder with forward slashes.
                install = named + "/Steam" + steam_game;
                found_in = "Z:" + named + "/Steam" + steam_game;
                set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + named + "/Steam", false);
                break;
            case Source::steam_library: {
                std::string library = user_path(named + "/SteamLibrary");
                std::string doubled;
                // Doubles the backslashes as the list needs them: Z:\tmp becomes Z:\\tmp. Going
                // byte by byte works because in UTF-8 the bytes of a letter beyond ASCII are all
                // 0x80 or higher and cannot equal '\'.
                for (char c : library) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
                make_folders(place / "Steam/steamapps/common");
                // Steam writes the list in UTF-8, whatever the code page.
                write_file(place / "Steam/steamapps/libraryfolders.vdf",
                           "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + doubled +
                               "\"\n\t}\n}\n");
                set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + place.path + "/Steam", false);
                install = named + "/SteamLibrary" + steam_game;
                found_in = library + steam_game;
                break;
            }
            case Source::gog_path:
                install = named + "/Quake III";
                found_in = user_path(install);
                set_value("HKLM\\SOFTWARE\\GOG.com\\Games\\1441704920", "gameName", "Quake III Arena", true);
                set_value("HKLM\\SOFTWARE\\GOG.com\\Games\\1441704920", "path", found_in, true);
                break;
            }
            const std::string data = install + "/baseq3";
            GameFixture game = full_game();
            build_game(data, game);
            // Comes after the switch, since the sources change both the game folder and the output
            // folder.
            seed_kept_paks(out + "/baseq3", data, game);
            std::vector<std::string> args = {"--batch"};
            // The game folder is given here although the output is not: this run is about where
            // the program stands, not about the search.
            if (!options.exe.empty()) {
                args.push_back(user_path(install));
            } else {
                args.insert(args.end(), {"--out", user_path(out)});
                if (!searched) args.push_back(user_path(install));
            }

            ToolRun result = run_tool(args, options);
            const std::string what = name + " from the " + source_names[static_cast<int>(source)];
            // The folder of the .exe is joined to the output's name with '/'.
            std::string shown = (source == Source::exe_folder ? user_path(named) + "/Marlowen_data"
                                                              : user_path(out)) +
                                "/baseq3";
            // A found folder is expected in the spelling of its source, with forward slashes from
            // SteamPath; a named one as user_path wrote it on the command line.
            std::string data_line = (searched ? found_in : user_path(install)) + "/baseq3";
            EXPECT_TRUE(same_text(banner + (searched ? "Found Quake III Arena in " + found_in + "\n" : "") +
                                      "Data: " + data_line + "\n" +
                                      copy_lines(shown, data, game, std::vector<bool>(9, true)) +
                                      no_music_lines() +
                                      summary(shown, megabytes(pak_total(data, game)).c_str(), 0, "0.0"),
                                  result.out))
                << what;
            EXPECT_EQ(0, result.status) << what;
            EXPECT_EQ("", result.err) << what;
            EXPECT_TRUE(holds_the_paks_alone(out + "/baseq3")) << what;
            // A letter lost in a conversion typically turns into '?'. The folder with the special
            // name lies directly in `place`, so a misspelt twin of it would show up in this list.
            for (const std::string& entry : list_folder(place.path)) {
                EXPECT_EQ(std::string::npos, entry.find('?')) << what << ": " << entry;
            }
            // The next source must not find the game through the keys of this one. Sources that
            // did not search wrote no keys.
            if (searched) clear();
        }
    }
}

// Windows 7, 8 and early 10 ignore the manifest's code page: the program
// works in the ANSI one. Steam's UTF-8 list is read into it, and a library
// that it cannot name is passed over, never probed with '?' for its letters.
TEST_F(WineRegistry, SteamLibrariesOnAWindowsOfTheAnsiCodePage) {
    std::string ansi = ansi_code_page_tool();
    if (ansi.empty() || !file_exists(ansi)) GTEST_SKIP() << "no program of the ANSI code page";
    std::string steam = dir / "Steam";
    make_folders(steam + "/steamapps/common");
    const std::string game_folder = "/steamapps/common/Quake 3 Arena";
    GameFixture game = full_game();
    // Both libraries hold the whole game, and the Cyrillic one is listed first. The program
    // therefore has to pass over an entry it cannot name and still go on to the next.
    std::string cyrillic = dir / "Игры/SteamLibrary", western = dir / "Jeux vidéo/SteamLibrary";
    build_game(cyrillic + game_folder + "/baseq3", game);
    build_game(western + game_folder + "/baseq3", game);
    std::string list = "\"libraryfolders\"\n{\n";
    for (const std::string& library : {cyrillic, western}) {
        std::string doubled;
        for (char c : user_path(library)) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        list += "\t\"path\"\t\t\"" + doubled + "\"\n";
    }
    write_file(steam + "/steamapps/libraryfolders.vdf", list + "}\n");
    set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + steam, false);
    std::string out = dir / "out";
    // The copies match the western library, the one the run is expected to use.
    seed_kept_paks(out + "/baseq3", western + game_folder + "/baseq3", game);
    RunOptions options;
    options.exe = ansi;
    ToolRun result = run_tool({"--batch", "--out", user_path(out)}, options);
    std::string found = user_path(western) + game_folder;
    std::string shown = user_path(out) + "/baseq3";
    // Redirected, the program writes its code page: é is one byte.
    EXPECT_TRUE(same_text(in_code_page_1252(banner + ("Found Quake III Arena in " + found + "\n") +
                                            "Data: " + found + "/baseq3\n") +
                              copy_lines(shown, western + game_folder + "/baseq3", game,
                                         std::vector<bool>(9, true)) +
                              no_music_lines() +
                              summary(shown, megabytes(pak_total(western + game_folder + "/baseq3", game)).c_str(),
                                      0, "0.0"),
                          result.out));
    EXPECT_EQ(0, result.status);
}

// The same Windows in Japanese works in code page 932, where the second byte
// of 表 and ソ is that of '\': a Steam folder, a Steam library and a GOG game
// whose folder names end in one of them are those folders, not ones that end
// in a separator.
TEST_F(WineRegistry, StoreFoldersThatEndInALetterWithTheByteOfABackslash) {
    std::string ansi = ansi_code_page_tool();
    if (ansi.empty() || !file_exists(ansi)) GTEST_SKIP() << "no program of the ANSI code page";
    RunOptions options;
    options.exe = ansi;
    options.cwd = dir.path;
    options.env = japanese_locale();
    // The missing locale is a failure and not a skip, unlike the missing program above.
    ASSERT_FALSE(options.env.empty()) << "localedef made no ja_JP.UTF-8: scripts/setup-windows "
                                         "installs Debian's locales package";
    enum class Store { steam_folder, steam_library, gog_game };
    struct Case {
        Store store;
        const char* folder;
    };
    // In code page 932 表 is 0x95 0x5C and ソ is 0x83 0x5C, and 0x5C is also '\'. Code that looks at
    // the last byte alone would take it for a separator and cut the letter in half.
    const Case cases[] = {
        {Store::steam_folder, "Steam表"},
        {Store::steam_library, "ライブラリソ"},
        {Store::gog_game, "Quake III 表"},
    };
    const std::string game_folder = "/steamapps/common/Quake 3 Arena";
    for (const Case& c : cases) {
        // All cases share one registry, so the store of the case before has to go, or its game
        // could be found instead.
        clear();
        std::string named = dir / c.folder;
        // As they stand, these values fit the GOG game, whose registry path is the game folder
        // itself. The two Steam cases add the path below the library.
        std::string install = named, found = user_path(named);
        if (c.store == Store::steam_folder) {
            install += game_folder;
            found = "Z:" + named + game_folder;
            // The client writes its folder with forward slashes.
            set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + named, false);
        } else if (c.store == Store::steam_library) {
            install += game_folder;
            found += game_folder;
            std::string steam = dir / "Steam";
            make_folders(steam + "/steamapps/common");
            std::string doubled;
            // The text is still UTF-8 here, where 0x5C is a real backslash and not half of a
            // letter, so the doubling leaves 表 and ソ whole.
            for (char byte : user_path(named)) {
                doubled += byte == '\\' ? std::string("\\\\") : std::string(1, byte);
            }
            write_file(steam + "/steamapps/libraryfolders.vdf",
                       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + doubled +
                           "\"\n\t}\n}\n");
            set_value("HKCU\\Software\\Valve\\Steam", "SteamPath", "Z:" + steam, false);
        } else {
            const std::string game_key = "HKLM\\SOFTWARE\\GOG.com\\Games\\1441704920";
            set_value(game_key, "gameName", "Quake III Arena", true);
            set_value(game_key, "path", user_path(named), true);
        }
        std::string data = install + "/baseq3";
        GameFixture game = game_with_copies(data);
        ToolRun result = run_tool({"--batch", "--out", user_path(dir / "out")}, options);
        // The expected text is put together in UTF-8 and converted as a whole, because the
        // redirected program writes its own code page.
        EXPECT_TRUE(same_text(in_code_page_932(whole_run(found, data, game, true)), result.out))
            << c.folder;
        EXPECT_EQ(0, result.status) << c.folder;
        EXPECT_EQ("", result.err) << c.folder;
    }
}

// The tests give the program Windows paths of their own making; they are the
// ones Wine's own tool names.
TEST(WinePaths, UserPathsAreWhatWinepathGives) {
    if (!under_wine()) GTEST_SKIP() << "the paths are the Windows program's";
    TempDir dir;
    // Spaces and a letter beyond ASCII, so that the comparison covers more than plain names.
    make_folders(dir / "Spiele für Quake/Quake III Arena");
    std::string wine = getenv("MARLOWEN_WINE");
    for (const std::string& path : {dir.path, dir / "Spiele für Quake/Quake III Arena"}) {
        // The UTF-8 locale lets winepath read and print the ü; the single quotes keep the spaces
        // of the path together in the shell.
        std::string command = "LC_ALL=C.UTF-8 '" + wine + "' winepath -w '" + path + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe != nullptr);
        char line[4096] = "";
        char* got = fgets(line, sizeof(line), pipe);
        pclose(pipe);
        // Checked after pclose, so the pipe is closed even when winepath printed nothing and the
        // test ends here.
        ASSERT_TRUE(got != nullptr) << command;
        std::string answer = line;
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        EXPECT_EQ(answer, user_path(path));
    }
}

}  // namespace
