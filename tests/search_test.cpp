// The installation search with a registry of the test's own and game folders
// made in a fresh working folder, so that the Windows paths the registry and
// Steam's library list give (c:/..., D:\...) are real folders below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/console.h"
#include "locate/locate.h"
#include "tests/game_fixture.h"

namespace {

const char not_found_text[] =
    "\nERROR: Quake III Arena was not found (Steam or GOG).\n"
    "Drop the Quake III folder (the one holding baseq3) on this program.\n"
    "\nPress Enter to close this window.";

const char* const fallback_folders[7] = {
    "C:/Program Files (x86)/Steam/steamapps/common/Quake 3 Arena",
    "C:/Program Files/Steam/steamapps/common/Quake 3 Arena",
    "C:/GOG Games/Quake III",
    "C:/GOG Games/Quake III Arena",
    "C:/Program Files (x86)/GOG Galaxy/Games/Quake III",
    "D:/SteamLibrary/steamapps/common/Quake 3 Arena",
    "D:/GOG Games/Quake III",
};

// The last usual folder holds a game in every search that should end before
// it, so that a search that goes too far names it instead of ending the tests.
const char* const last_fallback = fallback_folders[6];

const char steam_user_key[] = "Software\\Valve\\Steam";
const char steam_machine_key[] = "SOFTWARE\\Valve\\Steam";
const char gog_games_key[] = "SOFTWARE\\GOG.com\\Games";

struct FakeValue {
    RegistryRoot root;
    std::string key;
    std::string name;
    std::string data;
    bool text;  // false: a value of another type, a number say
};

// Answers as the Windows registry does for the values and GOG games it holds,
// and notes what the search asked.
struct FakeRegistry {
    std::vector<FakeValue> values;
    bool has_gog_key = false;
    std::vector<std::string> gog_games;   // subkey names, by index
    std::vector<std::string> reads;       // "user:SteamPath", "machine:gameName", ...
    std::vector<uint32_t> enumerated;     // indexes asked for
    int open_keys = 0;
};

FakeRegistry* fake = nullptr;

bool fake_read_string(RegistryRoot root, const char* subkey, const char* value_name, char* out) {
    fake->reads.push_back((root == RegistryRoot::current_user ? "user:" : "machine:") +
                          std::string(value_name));
    for (const FakeValue& value : fake->values) {
        if (value.root != root || value.key != subkey || value.name != value_name) continue;
        if (!value.text) return false;
        copy_path(out, value.data.c_str());
        return true;
    }
    return false;
}

bool fake_open_key(RegistryRoot root, const char* subkey, RegistryKey* key) {
    if (!fake->has_gog_key || root != RegistryRoot::local_machine ||
        std::string(subkey) != gog_games_key) {
        return false;
    }
    fake->open_keys++;
    key->handle = fake;
    return true;
}

bool fake_enum_subkey(RegistryKey key, uint32_t index, char* name, uint32_t name_size) {
    EXPECT_EQ(fake, key.handle);
    fake->enumerated.push_back(index);
    if (index >= fake->gog_games.size()) return false;
    const std::string& game = fake->gog_games[index];
    if (game.size() + 1 > name_size) return false;
    memcpy(name, game.c_str(), game.size() + 1);
    return true;
}

void fake_close_key(RegistryKey key) {
    EXPECT_EQ(fake, key.handle);
    fake->open_keys--;
}

const Registry fake_registry = {fake_read_string, fake_open_key, fake_enum_subkey, fake_close_key};

// A fresh working folder for one search, left again at the end.
struct SearchPlace {
    TempDir dir;
    std::string previous_folder;
    FakeRegistry registry;
    SearchPlace() {
        char folder[PATH_SIZE];
        previous_folder = getcwd(folder, sizeof(folder)) ? folder : "/";
        EXPECT_EQ(0, chdir(dir.path.c_str()));
        game_in(last_fallback);
    }
    ~SearchPlace() { EXPECT_EQ(0, chdir(previous_folder.c_str())); }

    // What the probe looks for: pak0.pk3 in the install folder's baseq3.
    void game_in(const std::string& install) {
        make_folders(dir / (install + "/baseq3"));
        write_file(dir / (install + "/baseq3/pak0.pk3"), "");
    }
    void value(RegistryRoot root, const std::string& key, const std::string& name,
               const std::string& data, bool text = true) {
        registry.values.push_back({root, key, name, data, text});
    }
    void library_list(const std::string& steam_root, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        make_folders(dir / (steam_root + "/steamapps"));
        write_file(dir / (steam_root + "/steamapps/libraryfolders.vdf"), text);
    }
    void gog_entry(const std::string& subkey) {
        registry.has_gog_key = true;
        registry.gog_games.push_back(subkey);
    }
    void gog_value(const std::string& subkey, const std::string& name, const std::string& data,
                   bool text = true) {
        value(RegistryRoot::local_machine, std::string(gog_games_key) + "\\" + subkey, name, data,
              text);
    }
    void gog_game(const std::string& subkey, const std::string& game_name,
                  const std::string& path) {
        gog_entry(subkey);
        gog_value(subkey, "gameName", game_name);
        gog_value(subkey, "path", path);
    }
    // Runs the search; gives what it printed and the data folder it settled.
    std::string search(std::string* data_dir = nullptr) {
        fake = &registry;
        char data[PATH_SIZE] = "";
        testing::internal::CaptureStdout();
        search_installation_with(&fake_registry, data);
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        if (data_dir) *data_dir = data;
        EXPECT_EQ(0, registry.open_keys) << "every key opened is closed";
        return printed;
    }
};

std::string found_line(const std::string& folder) {
    return "Found Quake III Arena in " + folder + "\n";
}

std::string line_with_path(const std::string& path) {
    return "\t\t\"path\"\t\t\"" + path + "\"";
}

}  // namespace

TEST(LibraryPath, ReadsThePathValueOfOneLine) {
    struct Case {
        std::string line;
        bool found;
        std::string library;
    };
    const std::string long_value(1500, 'v');
    const Case cases[] = {
        {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n", true, "D:\\SteamLibrary"},
        {"\"path\" \"D:\\SteamLibrary\"", true, "D:\\SteamLibrary"},
        {"\"path\"\t\"\\\\\\\\nas\\\\games\\\\Steam\"", true, "\\\\nas\\games\\Steam"},
        {"\"path\" \"a\\\\\\b\"", true, "a\\\\b"},
        {"\"path\" \"D:\\\"", true, "D:\\"},
        {"\t\t\"path\"\t\t\"/home/amiga/.local/share/Steam\"\n", true,
         "/home/amiga/.local/share/Steam"},
        {"\"path\"=\"E:/Games\" \"label\" \"x\"", true, "E:/Games"},
        {"\t\t\"path\"\t\t\"\"\n", true, ""},
        {"\t\t\"path\"\n", false, ""},
        {"\t\t\"path\"\t\tD:\\\\SteamLibrary\n", false, ""},
        {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\n", false, ""},
        {"\t\t\"label\"\t\t\"Games\"\n", false, ""},
        {"\t\t\"contentid\"\t\t\"8129446381230\"\n", false, ""},
        {"\t\t\"Path\"\t\t\"D:\\\\SteamLibrary\"\n", false, ""},
        {"\t\t\"paths\"\t\t\"D:\\\\SteamLibrary\"\n", false, ""},
        {"\"libraryfolders\"\n", false, ""},
        {"{\n", false, ""},
        {"", false, ""},
        {std::string(1100, ' ') + "\"path\" \"E:\\\\Lib\"", true, "E:\\Lib"},
        {"\"path\" \"" + long_value.substr(0, 1023) + "\"", true, long_value.substr(0, 1023)},
        {"\"path\" \"" + long_value + "\"", true, long_value.substr(0, 1023)},
        {"\"path\" \"" + std::string(1200, '\\') + "\"", true, std::string(600, '\\')},
    };
    for (const Case& c : cases) {
        char library[PATH_SIZE] = "untouched";
        EXPECT_EQ(c.found, read_library_path(c.line.c_str(), library)) << c.line.substr(0, 60);
        if (c.found) {
            EXPECT_EQ(c.library, std::string(library)) << c.line.substr(0, 60);
        }
    }
}

TEST(InstallationSearch, SteamRootsAndTheirLibraries) {
    const std::string game = "/steamapps/common/Quake 3 Arena";
    const std::string user_root = "c:/program files (x86)/steam";
    const std::string machine_root = "C:\\Program Files\\Steam";
    // A line longer than the line buffer, its path value cut by the buffer.
    const std::string cut_line = line_with_path("E:/" + std::string(1100, 'x'));
    struct Case {
        const char* what;
        const char* user;     // SteamPath of the current user; nullptr: none
        const char* machine;  // InstallPath of the machine; nullptr: none
        std::vector<std::string> libraries;  // lines of the user's (else the machine's) list
        std::vector<std::string> games;
        std::string found;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"user root holds the game", user_root.c_str(), machine_root.c_str(), {},
         {user_root + game, machine_root + game}, user_root + game, {"user:SteamPath"}},
        {"no user root: the machine's", nullptr, machine_root.c_str(), {}, {machine_root + game},
         machine_root + game, {"user:SteamPath", "machine:InstallPath"}},
        {"a user root without the game hides the machine's", user_root.c_str(),
         machine_root.c_str(), {}, {machine_root + game}, last_fallback, {"user:SteamPath"}},
        {"no Steam at all", nullptr, nullptr, {}, {}, last_fallback,
         {"user:SteamPath", "machine:InstallPath"}},
        {"library with a doubled backslash", user_root.c_str(), nullptr,
         {"\"libraryfolders\"", "{", "\t\"0\"", "\t{", line_with_path(user_root),
          "\t\t\"label\"\t\t\"\"", "\t}", "\t\"1\"", "\t{", line_with_path("D:\\\\SteamLibrary"),
          "\t}", "}"},
         {"D:\\SteamLibrary" + game}, "D:\\SteamLibrary" + game, {"user:SteamPath"}},
        {"libraries in their order", user_root.c_str(), nullptr,
         {line_with_path("F:/Empty"), line_with_path("F:/First"), line_with_path("F:/Second")},
         {"F:/First" + game, "F:/Second" + game}, "F:/First" + game, {"user:SteamPath"}},
        {"the machine root's libraries", nullptr, machine_root.c_str(),
         {line_with_path("F:/Library")}, {"F:/Library" + game}, "F:/Library" + game,
         {"user:SteamPath", "machine:InstallPath"}},
        {"a long line does not stop the list", user_root.c_str(), nullptr,
         {cut_line, line_with_path("F:/Library")}, {"F:/Library" + game}, "F:/Library" + game,
         {"user:SteamPath"}},
        {"a path in the second piece of a long line", user_root.c_str(), nullptr,
         {std::string(1100, ' ') + line_with_path("F:/Library")}, {"F:/Library" + game},
         "F:/Library" + game, {"user:SteamPath"}},
        {"empty root: below the current folder", "", nullptr, {},
         {"steamapps/common/Quake 3 Arena"}, "steamapps/common/Quake 3 Arena", {"user:SteamPath"}},
        {"empty library path: below the current folder", user_root.c_str(), nullptr,
         {line_with_path("")}, {"steamapps/common/Quake 3 Arena"},
         "steamapps/common/Quake 3 Arena", {"user:SteamPath"}},
    };
    for (const Case& c : cases) {
        SearchPlace place;
        if (c.user) place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", c.user);
        if (c.machine) {
            place.value(RegistryRoot::local_machine, steam_machine_key, "InstallPath", c.machine);
        }
        if (!c.libraries.empty()) place.library_list(c.user ? c.user : c.machine, c.libraries);
        for (const std::string& install : c.games) place.game_in(install);
        std::string data_dir;
        EXPECT_EQ(found_line(c.found), place.search(&data_dir)) << c.what;
        EXPECT_EQ(c.found + "/baseq3", data_dir) << c.what;
        EXPECT_EQ(c.reads, place.registry.reads) << c.what;
    }
}

TEST(InstallationSearch, GogGamesNamedQuakeIII) {
    SearchPlace place;
    place.gog_game("1207658922", "quake iii arena", "G:/lower case");
    place.gog_entry("1207658923");
    place.gog_value("1207658923", "gameName", "Quake III Arena", false);
    place.gog_value("1207658923", "path", "G:/number name");
    place.gog_entry("1207658924");
    place.gog_value("1207658924", "gameName", "Quake III Arena");
    place.gog_value("1207658924", "path", "G:/number path", false);
    place.gog_entry("1207658925");
    place.gog_value("1207658925", "gameName", "Quake III Arena");
    place.gog_game("1207658926", "DOOM", "G:/doom");
    place.gog_game("1207658927", "Quake III Arena", "G:/no game");
    place.gog_game("1207658928", "Arena: Quake IIIrd edition", "G:/anywhere");
    place.gog_game("1207658929", "Quake III Arena", "G:/after");
    for (const char* install : {"G:/lower case", "G:/number name", "G:/number path", "G:/doom",
                                "G:/anywhere", "G:/after"}) {
        place.game_in(install);
    }
    make_folders(place.dir / "G:/no game");
    std::string data_dir;
    EXPECT_EQ(found_line("G:/anywhere"), place.search(&data_dir));
    EXPECT_EQ("G:/anywhere/baseq3", data_dir);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}), place.registry.enumerated);
}

TEST(InstallationSearch, GogSubkeyNameThatDoesNotFitEndsTheWalk) {
    struct Case {
        size_t name_length;
        std::string found;
        std::vector<uint32_t> enumerated;
    };
    const Case cases[] = {
        {255, "G:/long name", {0, 1}},
        {256, last_fallback, {0, 1}},
    };
    for (const Case& c : cases) {
        SearchPlace place;
        place.gog_game("1", "Other", "G:/other");
        place.gog_game(std::string(c.name_length, 'k'), "Quake III Arena", "G:/long name");
        place.gog_game("3", "Quake III Arena", "G:/after");
        for (const char* install : {"G:/long name", "G:/after"}) place.game_in(install);
        EXPECT_EQ(found_line(c.found), place.search()) << c.name_length;
        EXPECT_EQ(c.enumerated, place.registry.enumerated) << c.name_length;
    }
}

TEST(InstallationSearch, SteamBeforeGogBeforeTheUsualFolders) {
    SearchPlace place;
    place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", "S:/Steam");
    place.library_list("S:/Steam", {line_with_path("S:/Library")});
    place.gog_game("1", "Quake III Arena", "G:/Quake III");
    for (const char* install : {"S:/Library/steamapps/common/Quake 3 Arena", "G:/Quake III"}) {
        place.game_in(install);
    }
    EXPECT_EQ(found_line("S:/Library/steamapps/common/Quake 3 Arena"), place.search());
    EXPECT_TRUE(place.registry.enumerated.empty());
}

TEST(InstallationSearch, UsualFoldersInTheirOrder) {
    for (int first = 0; first < 7; first++) {
        SearchPlace place;
        for (int n = first; n < 7; n++) place.game_in(fallback_folders[n]);
        std::string data_dir;
        EXPECT_EQ(found_line(fallback_folders[first]), place.search(&data_dir)) << first;
        EXPECT_EQ(std::string(fallback_folders[first]) + "/baseq3", data_dir) << first;
    }
}

TEST(InstallationSearchDeathTest, NothingFoundEndsTheRunAfterThePause) {
    TempDir dir;
    std::string printed = dir / "printed";
    FakeRegistry registry;
    std::string steam = dir / "Steam";
    registry.values = {
        {RegistryRoot::current_user, steam_user_key, "SteamPath", steam, true},
        {RegistryRoot::local_machine, std::string(gog_games_key) + "\\1", "gameName",
         "Quake III Arena", true},
        {RegistryRoot::local_machine, std::string(gog_games_key) + "\\1", "path", dir / "GOG",
         true},
    };
    registry.has_gog_key = true;
    registry.gog_games = {"1"};
    make_folders(steam + "/steamapps/common/Quake 3 Arena");
    make_folders(dir / "Library/steamapps/common/Quake 3 Arena");
    make_folders(dir / "GOG");
    write_file(steam + "/steamapps/libraryfolders.vdf", line_with_path(dir / "Library") + "\n");
    EXPECT_EXIT(
        {
            if (chdir(dir.path.c_str()) != 0 || !freopen(printed.c_str(), "w", stdout) ||
                !freopen("/dev/null", "r", stdin)) {
                _exit(2);
            }
            fake = &registry;
            pause_at_exit = true;
            char data_dir[PATH_SIZE];
            search_installation_with(&fake_registry, data_dir);
            _exit(3);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(not_found_text, read_file(printed));
}

namespace {

// Puts HOME and the working folder back as they were, however the test ends.
struct HomeAndFolderKept {
    bool had_home;
    std::string home;
    std::string folder;
    HomeAndFolderKept() {
        const char* value = getenv("HOME");
        had_home = value != nullptr;
        home = value ? value : "";
        char buffer[PATH_SIZE];
        folder = getcwd(buffer, sizeof(buffer)) ? buffer : "/";
    }
    ~HomeAndFolderKept() {
        if (had_home) {
            setenv("HOME", home.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(0, chdir(folder.c_str()));
    }
};

}  // namespace

// Where there is no registry, the current user's Steam folder below HOME.
TEST(InstallationSearch, SystemRegistryAnswersTheUsersSteamFolderOnly) {
    HomeAndFolderKept kept;
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // below the home
        std::vector<std::string> files;
        bool linked;                        // .steam/steam links to .local/share/Steam
        std::string home;                   // HOME: "" the home above, "unset", "empty", "long"
        bool found;
        std::string steam;                  // below the home
    };
    const std::string flatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const Case cases[] = {
        {"no Steam", {".steam", ".local/share"}, {}, false, "", false, ""},
        {"the client's link", {".local/share/Steam"}, {}, true, "", true, ".steam/steam"},
        {"its own folder", {".local/share/Steam"}, {}, false, "", true, ".local/share/Steam"},
        {"the Flatpak's", {flatpak}, {}, false, "", true, flatpak},
        {"the first of all three", {".steam/steam", ".local/share/Steam", flatpak}, {}, false, "",
         true, ".steam/steam"},
        {"a file is no folder", {".steam", ".local/share/Steam"}, {".steam/steam"}, false, "",
         true, ".local/share/Steam"},
        {"HOME unset", {".steam/steam"}, {}, false, "unset", false, ""},
        {"HOME empty, Steam below the current folder", {".steam/steam"}, {}, false, "empty", false,
         ""},
        {"HOME too long for the path", {}, {}, false, "long", false, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = dir / "home";
        make_folders(home);
        for (const std::string& folder : c.folders) make_folders(home + "/" + folder);
        for (const std::string& file : c.files) write_file(home + "/" + file, "");
        if (c.linked) {
            make_folders(home + "/.steam");
            std::string link = home + "/.steam/steam";
            ASSERT_EQ(0, symlink((home + "/.local/share/Steam").c_str(), link.c_str()));
        }
        ASSERT_EQ(0, chdir(home.c_str()));
        if (c.home == "unset") {
            unsetenv("HOME");
        } else if (c.home == "empty") {
            setenv("HOME", "", 1);
        } else if (c.home == "long") {
            // HOME/.steam/steam is one byte too long, and cut to fit it would
            // name HOME/.steam, a folder.
            std::string long_home = home;
            const size_t length = PATH_SIZE - 1 - strlen("/.steam");
            while (long_home.size() + 101 < length) long_home += "/" + std::string(100, 'h');
            long_home += "/" + std::string(length - long_home.size() - 1, 'h');
            make_folders(long_home + "/.steam/steam");
            setenv("HOME", long_home.c_str(), 1);
        } else {
            setenv("HOME", home.c_str(), 1);
        }
        char steam[PATH_SIZE] = "untouched";
        EXPECT_EQ(c.found, system_registry.read_string(RegistryRoot::current_user, steam_user_key,
                                                       "SteamPath", steam))
            << c.what;
        if (c.found) {
            EXPECT_EQ(home + "/" + c.steam, std::string(steam)) << c.what;
        }
        // Steam's other value and the GOG client's key are not there, Steam or not.
        EXPECT_FALSE(system_registry.read_string(RegistryRoot::local_machine, steam_machine_key,
                                                 "InstallPath", steam))
            << c.what;
        EXPECT_FALSE(system_registry.read_string(RegistryRoot::current_user, steam_user_key,
                                                 "InstallPath", steam))
            << c.what;
        RegistryKey key = {nullptr};
        EXPECT_FALSE(system_registry.open_key(RegistryRoot::local_machine, gog_games_key, &key))
            << c.what;
    }
}
