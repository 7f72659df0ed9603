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
#include "app/files.h"
#include "locate/locate.h"
#include "tests/game_fixture.h"

namespace {

// The whole output of a search that finds nothing, the pause's prompt included, since the test
// that compares it turns pause_at_exit on.
const char not_found_text[] =
    "\nERROR: Quake III Arena was not found (Steam or GOG).\n"
    "Drop the Quake III folder (the one holding baseq3) on this program.\n"
    "\nPress Enter to close this window.";

// The order is part of what is tested: UsualFoldersInTheirOrder expects an earlier entry to win
// over the later ones, and EveryPlaceInItsOrder puts all seven between GOG and the rest.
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

// The searches of the places after the usual folders end at the last place of
// all, the Microsoft Store's folder below this %ProgramFiles%.
const char program_files[] = "P:/Program Files";
// This must stay program_files followed by "/ModifiableWindowsApps/Quake 3/EN", because the search
// builds the path from the environment variable while the tests compare with this text.
const char store_folder[] = "P:/Program Files/ModifiableWindowsApps/Quake 3/EN";

// It starts with a slash so that it can be put straight after a Steam root or a library path.
const std::string steam_game = "/steamapps/common/Quake 3 Arena";

// The fake registry compares key names byte by byte, unlike Windows, which ignores case. The
// search has to ask with just these spellings, "Software" for the user's key and "SOFTWARE" for
// the machine's.
const char steam_user_key[] = "Software\\Valve\\Steam";
const char steam_machine_key[] = "SOFTWARE\\Valve\\Steam";
const char gog_games_key[] = "SOFTWARE\\GOG.com\\Games";
const char uninstall_key[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam App 2200";

// One value of the fake registry, found by root, key and name together. With text false the value
// exists but a read of it fails, as a string read of a number would.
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
    // Kept apart from the list of games, since the key has to be there before its subkeys can be
    // walked. While this is false, opening the key fails and gog_games is not looked at.
    bool has_gog_key = false;
    std::vector<std::string> gog_games;   // subkey names, by index
    std::vector<std::string> other_roots; // the system's other Steam folders
    // Noted before the answer is looked up, so a read that fails is in the list too. The key is
    // not noted, only the root and the value's name.
    std::vector<std::string> reads;       // "user:SteamPath", "machine:gameName", "other:0", ...
    // Holds the index that ended the walk as well, because it is noted before the range is
    // checked.
    std::vector<uint32_t> enumerated;     // indexes asked for
    // Opens less closes; SearchPlace::search expects it back at 0 after a search.
    int open_keys = 0;
};

// The registry's functions are plain function pointers without a context argument, so they reach
// the test's data through this global. It must point to a live FakeRegistry before the search
// starts.
FakeRegistry* fake = nullptr;

// The first value that matches root, key and name decides. If it is not text the read fails at
// once, so a second value of the same name further down would not be reached.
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

// Only the key of the GOG games below the machine's root can be opened. The handle is the fake
// itself, which lets the enumeration and the close check that they were given the key opened here.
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
    // The terminating NUL needs room as well: a name of 255 bytes takes a buffer of 256. A name
    // that does not fit gives the same false as the end of the list, so the caller cannot tell the
    // two apart.
    if (game.size() + 1 > name_size) return false;
    memcpy(name, game.c_str(), game.size() + 1);
    return true;
}

void fake_close_key(RegistryKey key) {
    EXPECT_EQ(fake, key.handle);
    fake->open_keys--;
}

// The index is noted even when there is no such folder. With one folder in the list, a search that
// goes through them all therefore leaves "other:0" and "other:1" in reads.
bool fake_other_steam_root(uint32_t index, char* out) {
    fake->reads.push_back("other:" + std::to_string(index));
    if (index >= fake->other_roots.size()) return false;
    copy_path(out, fake->other_roots[index].c_str());
    return true;
}

// The functions are matched to the members of Registry by position, so this order has to follow
// that of the struct.
const Registry fake_registry = {fake_read_string, fake_open_key, fake_enum_subkey, fake_close_key,
                                fake_other_steam_root};

// Sets an environment variable for one test, or unsets it (nullptr), and puts
// it back as it was at the end.
struct EnvironmentKept {
    std::string name;
    // Tells a variable that was unset from one that was set to the empty string; value is "" in
    // both cases.
    bool had;
    std::string value;
    EnvironmentKept(const char* variable, const char* set_to) : name(variable) {
        // The text is copied into value before the variable is changed, because setenv and
        // unsetenv may make the pointer from getenv invalid.
        const char* before = getenv(variable);
        had = before != nullptr;
        value = before ? before : "";
        if (set_to) {
            setenv(variable, set_to, 1);
        } else {
            unsetenv(variable);
        }
    }
    ~EnvironmentKept() {
        if (had) {
            setenv(name.c_str(), value.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

// Where a search that should end before it finds the game instead.
enum class Guard { last_fallback, store_folder };

// A fresh working folder for one search, left again at the end.
struct SearchPlace {
    // Members are destroyed in reverse order after the destructor's body has run. The body can
    // therefore leave the working folder while dir still exists, and ProgramFiles is put back
    // before dir goes.
    TempDir dir;
    std::string previous_folder;
    FakeRegistry registry;
    EnvironmentKept program_files_kept;
    // With the usual guard ProgramFiles is unset for the test; with the store guard it holds
    // program_files, so that the Store folder's path can be built. In both cases the guard's place
    // gets a game, because a search that finds nothing ends the whole process.
    explicit SearchPlace(Guard guard = Guard::last_fallback)
        : program_files_kept("ProgramFiles", guard == Guard::store_folder ? program_files : nullptr) {
        char folder[PATH_SIZE];
        previous_folder = getcwd(folder, sizeof(folder)) ? folder : "/";
        // From here on a path such as "C:/GOG Games/Quake III" is a relative one: on Linux "C:" is
        // an ordinary folder name below the working folder.
        EXPECT_EQ(0, chdir(dir.path.c_str()));
        game_in(guard == Guard::store_folder ? store_folder : last_fallback);
    }
    ~SearchPlace() { EXPECT_EQ(0, chdir(previous_folder.c_str())); }

    // What the probe looks for: pak0.pk3 in the install folder's baseq3.
    void game_in(const std::string& install) {
        // A backslash is an ordinary character in a Linux file name. "D:\SteamLibrary" with
        // steam_game after it therefore makes one folder named "D:\SteamLibrary" with steamapps
        // inside it.
        make_folders(dir / (install + "/baseq3"));
        // The file is empty: the search has to be content with its being there, without reading
        // it.
        write_file(dir / (install + "/baseq3/pak0.pk3"), "");
    }
    void value(RegistryRoot root, const std::string& key, const std::string& name,
               const std::string& data, bool text = true) {
        registry.values.push_back({root, key, name, data, text});
    }
    // Writes a library list below a Steam root, one line of the list per entry. The last argument
    // picks the file, the one in steamapps or the copy in config, and its folder is made first.
    void library_list(const std::string& steam_root, const std::vector<std::string>& lines,
                      const std::string& list = "steamapps/libraryfolders.vdf") {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        std::string path = dir / (steam_root + "/" + list);
        make_folders(path.substr(0, path.rfind('/')));
        write_file(path, text);
    }
    // The order of these calls gives the subkeys their indexes. Values are added apart from this,
    // so that a test can make a subkey whose name or path is missing or is not text.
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
        // The callbacks work on this place's registry from here on. The pointer is set anew for
        // each search, since the place of an earlier case is gone by now.
        fake = &registry;
        char data[PATH_SIZE] = "";
        testing::internal::CaptureStdout();
        search_installation_with(&fake_registry, data);
        // Text still in stdio's buffer has to be written out before the capture is read.
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        if (data_dir) *data_dir = data;
        // Checked after each search, so a walk that stops early at a game must close the GOG key
        // as well.
        EXPECT_EQ(0, registry.open_keys) << "every key opened is closed";
        return printed;
    }
};

std::string found_line(const std::string& folder) {
    return "Found Quake III Arena in " + folder + "\n";
}

// The path goes in as it is. A caller that wants a backslash escaped as in a real list doubles it
// in the argument; the line break is added by whoever writes the list.
std::string line_with_path(const std::string& path) {
    return "\t\t\"path\"\t\t\"" + path + "\"";
}

// A library of the list's old form.
std::string legacy_line(int number, const std::string& path) {
    return "\t\"" + std::to_string(number) + "\"\t\t\"" + path + "\"";
}

// The two keys ahead of the libraries have numbers as values but not as names, so a reader that
// looked at values would take them for libraries. The libraries count from 1: two of them get the
// keys "1" and "2".
std::vector<std::string> legacy_list(const std::vector<std::string>& libraries) {
    std::vector<std::string> lines = {"\"LibraryFolders\"", "{",
                                      "\t\"TimeNextStatsReport\"\t\t\"1716403254\"",
                                      "\t\"ContentStatsID\"\t\t\"-4621773093184416150\""};
    for (size_t n = 0; n < libraries.size(); n++) {
        lines.push_back(legacy_line(static_cast<int>(n + 1), libraries[n]));
    }
    lines.push_back("}");
    return lines;
}

// A relative path of exactly `length` bytes, in parts that a file system takes.
std::string path_of_length(size_t length) {
    // For 1000 bytes: "L" is 1 byte, four parts of 201 with their slashes make 805, and the last
    // part is a slash and 194 letters. No part is longer than 200, well below the 255 bytes that
    // Linux file systems usually allow for a name.
    std::string path = "L";
    while (path.size() + 201 < length) path += "/" + std::string(200, 'l');
    return path + "/" + std::string(length - path.size() - 1, 'm');
}

}  // namespace

// The reader gets a single line and has to find the key "path", in lower case and whole, with a
// quoted value closed on the same line. An empty value is still a find; a missing, unquoted or
// unclosed one is not.
TEST(LibraryPath, ReadsThePathValueOfOneLine) {
    struct Case {
        std::string line;
        bool found;
        std::string library;
    };
    // Longer than any path buffer here; the rows cut it to size. A value of 1023 bytes is taken
    // and one of 1024 is refused, as the NUL needs the last byte.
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
        // Cut to fit, a library would name another folder.
        {"\"path\" \"" + long_value.substr(0, 1024) + "\"", false, ""},
        {"\"path\" \"" + long_value + "\"", false, ""},
        {"\"path\" \"" + std::string(1200, '\\') + "\"", true, std::string(600, '\\')},
        {"\"path\" \"" + std::string(2046, '\\') + "\"", true, std::string(1023, '\\')},
        {"\"path\" \"" + std::string(2048, '\\') + "\"", false, ""},
    };
    for (const Case& c : cases) {
        // The text put in beforehand shows that a find really writes the buffer, also for the row
        // whose path is empty. After a failed read the content is not checked, so callers must not
        // rely on it.
        char library[PATH_SIZE] = "untouched";
        EXPECT_EQ(c.found, read_library_path(c.line.c_str(), library)) << c.line.substr(0, 60);
        if (c.found) {
            EXPECT_EQ(c.library, std::string(library)) << c.line.substr(0, 60);
        }
    }
}

// The old list form, read whole and in pieces cut anywhere (between two
// doubled backslashes too), as a file comes in pieces of a line buffer.
TEST(LegacyLibraryList, NumberedKeysRightInsideTheOuterBlock) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> libraries;
    };
    const std::string long_value(1500, 'v');
    // Each row lists the libraries in the order the reader has to give them. Only a key all of
    // digits, directly inside the outer block and followed by a quoted text, counts. Keys in
    // nested blocks do not, and a value too long for the buffer is left out without ending the
    // list.
    const Case cases[] = {
        {"a numbered key with a path",
         "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"/mnt/games/Steam\"\n}\n", {"/mnt/games/Steam"}},
        {"escaped backslashes",
         "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"E:\\\\Games\\\\Steam\"\n"
         "\t\"2\"\t\t\"\\\\\\\\nas\\\\Steam\"\n}\n",
         {"E:\\Games\\Steam", "\\\\nas\\Steam"}},
        {"a lone backslash stays, and a quote after it ends the value",
         "\"LibraryFolders\" { \"1\" \"a\\\\\\b\" \"2\" \"D:\\\" }", {"a\\\\b", "D:\\"}},
        {"the two meta keys are no libraries",
         "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1716403254\"\n"
         "\t\"ContentStatsID\"\t\t\"-4621773093184416150\"\n\t\"1\"\t\t\"F:\\\\Steam\"\n}\n",
         {"F:\\Steam"}},
        {"all on one line", "\"LibraryFolders\" { \"1\" \"E:\\\\Games\\\\Steam\" }",
         {"E:\\Games\\Steam"}},
        {"CR LF line ends", "\"LibraryFolders\"\r\n{\r\n\t\"1\"\t\t\"G:\\\\Steam\"\r\n}\r\n",
         {"G:\\Steam"}},
        {"the new form: numbered keys open a block on the next line or on theirs",
         "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-4621773093184416150\"\n\t\"0\"\n\t{\n"
         "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t\t\"apps\"\n\t\t{\n"
         "\t\t\t\"228980\"\t\t\"1171464232\"\n\t\t\t\"2200\"\t\t\"479493658\"\n\t\t}\n\t}\n"
         "\t\"1\" {\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n",
         {}},
        {"after a block, the next numbered key with a path",
         "\"LibraryFolders\"\n{\n\t\"1\"\n\t{\n\t\t\"2\"\t\"nested\"\n\t}\n\t\"3\"\t\"after\"\n}\n",
         {"after"}},
        {"no outer block, or a key that is not all digits",
         "\"1\" \"outside\"\n\"LibraryFolders\" { \"1a\" \"x\" \"\" \"y\" \"-1\" \"z\" }", {}},
        {"braces in a value are part of it",
         "\"LibraryFolders\" { \"1\" \"E:\\\\{Games}\" \"2\" \"F:\\\\}\" }",
         {"E:\\{Games}", "F:\\}"}},
        {"an empty value", "\"LibraryFolders\" { \"1\" \"\" }", {""}},
        {"a value that does not fit is passed over",
         "\"LibraryFolders\" { \"1\" \"" + long_value.substr(0, 1024) + "\" \"2\" \"" +
             long_value.substr(0, 1023) + "\" \"3\" \"" + std::string(2046, '\\') + "\" }",
         {long_value.substr(0, 1023), std::string(1023, '\\')}},
        {"a text where a value should be ends the key", "\"LibraryFolders\" { \"1\" x \"y\" }",
         {}},
    };
    for (const Case& c : cases) {
        // The first size is larger than the text and gives it in one piece. With 1, each character
        // comes in a call of its own, so quotes, keys and pairs of backslashes are all cut apart;
        // 7 cuts at places that shift from line to line.
        for (size_t piece_size : {c.text.size() + 1, size_t{7}, size_t{1}}) {
            // The reader carries its state from one piece to the next, so it is made once per
            // pass, all zero, and not once per piece.
            LegacyLibraryReader reader = {};
            std::vector<std::string> libraries;
            for (size_t start = 0; start < c.text.size(); start += piece_size) {
                std::string piece = c.text.substr(start, piece_size);
                const char* cursor = piece.c_str();
                char library[PATH_SIZE];
                while (read_legacy_library(&reader, &cursor, library)) libraries.push_back(library);
                // When the reader has no more libraries to give, it must have used up the piece.
                // Anything left before the cursor's end would be lost, as the next piece starts
                // with a cursor of its own.
                EXPECT_EQ(piece.c_str() + piece.size(), cursor) << c.what;
            }
            EXPECT_EQ(c.libraries, libraries) << c.what << ", pieces of " << piece_size;
        }
    }
}

TEST(InstallationSearch, SteamRootsAndTheirLibraries) {
    const std::string game = "/steamapps/common/Quake 3 Arena";
    const std::string user_root = "c:/program files (x86)/steam";
    const std::string machine_root = "C:\\Program Files\\Steam";
    // A line longer than the line buffer, its path value cut by the buffer.
    const std::string cut_line = line_with_path("E:/" + std::string(1100, 'x'));
    // In each row reads is the full list of registry values asked for, in order. It shows not only
    // what was found but also that nothing further was asked.
    struct Case {
        const char* what;
        const char* user;     // SteamPath of the current user; nullptr: none
        const char* machine;  // InstallPath of the machine; nullptr: none
        std::vector<std::string> libraries;  // lines of the user's (else the machine's) list
        std::vector<std::string> games;
        std::string found;
        std::vector<std::string> reads;
    };
    // A user's SteamPath settles the root even when it leads to no game: the machine's InstallPath
    // is then not read, and the search goes on to the usual folders. An empty path is a value too
    // and makes the install path relative, without a leading slash.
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
        // A null pointer leaves the value out, while "" stores an empty one; the row with the
        // empty root depends on that difference.
        if (c.user) place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", c.user);
        if (c.machine) {
            place.value(RegistryRoot::local_machine, steam_machine_key, "InstallPath", c.machine);
        }
        // The list goes below the root that the search will use, the user's where there is one. A
        // row without any root must have no libraries, since there would be no folder to put the
        // list in.
        if (!c.libraries.empty()) place.library_list(c.user ? c.user : c.machine, c.libraries);
        for (const std::string& install : c.games) place.game_in(install);
        std::string data_dir;
        EXPECT_EQ(found_line(c.found), place.search(&data_dir)) << c.what;
        EXPECT_EQ(c.found + "/baseq3", data_dir) << c.what;
        // None of the rows has an "other:" read, because each search ends at the last usual folder
        // at the latest, before the other Steam folders are asked for.
        EXPECT_EQ(c.reads, place.registry.reads) << c.what;
    }
}

// Each subkey but the last two fails for a reason of its own: a name in lower case, a name that is
// not text, a path that is not text, no path, another game, a folder without the game. The seventh
// is taken because "Quake III" need only occur in the name, even inside "Quake IIIrd".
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
    // The folders of the refused entries hold a game as well, so taking one of those entries by
    // mistake would show in the result.
    for (const char* install : {"G:/lower case", "G:/number name", "G:/number path", "G:/doom",
                                "G:/anywhere", "G:/after"}) {
        place.game_in(install);
    }
    // This folder exists but has no baseq3 with a pak0.pk3, so an existing folder alone must not
    // count as the game.
    make_folders(place.dir / "G:/no game");
    std::string data_dir;
    EXPECT_EQ(found_line("G:/anywhere"), place.search(&data_dir));
    EXPECT_EQ("G:/anywhere/baseq3", data_dir);
    // The walk goes by index from 0 and stops at the match, index 6; the eighth entry, which would
    // do as well, is not asked for.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}), place.registry.enumerated);
}

TEST(InstallationSearch, GogSubkeyNameThatDoesNotFitEndsTheWalk) {
    struct Case {
        size_t name_length;
        std::string found;
        std::vector<uint32_t> enumerated;
    };
    // A name of 255 bytes and its NUL just fit the search's buffer. One of 256 makes the
    // enumeration fail, which the search takes for the end of the list, so the entry "3" after it
    // is not reached. The indexes asked are 0 and 1 both times: once the walk ends by a find, once
    // by the failure.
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
    // The game in the Steam library ends the search before the GOG key is walked at all.
    EXPECT_TRUE(place.registry.enumerated.empty());
}

TEST(InstallationSearch, UsualFoldersInTheirOrder) {
    for (int first = 0; first < 7; first++) {
        SearchPlace place;
        // The chosen folder and all later ones hold a game, so only the right order gives the
        // expected name. For first = 2, folders 2 to 6 qualify and folder 2 must win.
        for (int n = first; n < 7; n++) place.game_in(fallback_folders[n]);
        std::string data_dir;
        EXPECT_EQ(found_line(fallback_folders[first]), place.search(&data_dir)) << first;
        EXPECT_EQ(std::string(fallback_folders[first]) + "/baseq3", data_dir) << first;
    }
}

// Every place the search knows holds the game, from one place on: the search
// names that one. The places that other finders of Steam games know come only
// after all of Steam's registry root, GOG and the usual folders.
TEST(InstallationSearch, EveryPlaceInItsOrder) {
    // One place of the search, with the folder the game has there. The position in the list below
    // is the place's rank.
    struct Place {
        const char* what;
        std::string install;
    };
    std::vector<Place> places = {
        {"Steam's own game folder", "S:/Steam" + steam_game},
        {"a path row of the list", "S:/Path" + steam_game},
        {"GOG", "G:/Quake III"},
    };
    for (const char* folder : fallback_folders) places.push_back({"a usual folder", folder});
    // Three places and the seven usual folders come before it, which makes this 10.
    const size_t first_new_place = places.size();
    const std::vector<Place> new_places = {
        {"a row of the list's old form", "S:/Legacy" + steam_game},
        {"a path row of the config copy", "S:/Config path" + steam_game},
        {"a row of the config copy's old form", "S:/Config legacy" + steam_game},
        {"another Steam's own game folder", "O:/Steam" + steam_game},
        {"a library of another Steam", "O:/Library" + steam_game},
        {"a library of another Steam's config copy", "O:/Config" + steam_game},
        {"the uninstall entry", "U:/Quake 3 Arena"},
        {"the Store folder", store_folder},
    };
    places.insert(places.end(), new_places.begin(), new_places.end());
    // The last but one of the 18 places, index 16; the Store folder is 17.
    const size_t uninstall_place = places.size() - 2;
    for (size_t first = 0; first < places.size(); first++) {
        // The guard's place is the last entry of the list, so it holds a game in each round, as
        // the loop below would give it anyway.
        SearchPlace place(Guard::store_folder);
        place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", "S:/Steam");
        // One file holds both forms. Its path row belongs to the early places and its numbered row
        // to the late ones, so the same list counts at two points of the search.
        place.library_list("S:/Steam", {"\"libraryfolders\"", "{", "\t\"0\"", "\t{",
                                        line_with_path("S:/Path"), "\t}",
                                        legacy_line(1, "S:/Legacy"), "}"});
        place.library_list("S:/Steam", {"\"libraryfolders\"", "{", "\t\"0\"", "\t{",
                                        line_with_path("S:/Config path"), "\t}",
                                        legacy_line(1, "S:/Config legacy"), "}"},
                           "config/libraryfolders.vdf");
        place.gog_game("1441704920", "Quake III Arena", "G:/Quake III");
        place.registry.other_roots = {"O:/Steam"};
        place.library_list("O:/Steam", {line_with_path("O:/Library")});
        place.library_list("O:/Steam", legacy_list({"O:/Config"}), "config/libraryfolders.vdf");
        place.value(RegistryRoot::local_machine, uninstall_key, "InstallLocation",
                    "U:/Quake 3 Arena");
        // The registry and the lists are the same in each round; only the places from first on
        // have the game, so the search passes all the earlier ones in vain.
        for (size_t n = first; n < places.size(); n++) place.game_in(places[n].install);
        std::string data_dir;
        EXPECT_EQ(found_line(places[first].install), place.search(&data_dir))
            << places[first].what;
        EXPECT_EQ(places[first].install + "/baseq3", data_dir) << places[first].what;
        std::vector<std::string> reads = {"user:SteamPath"};
        // GOG is place 2, so its two values are read from there on. The other Steam folder starts
        // at 10 + 3 = 13. From 16 on the search has also asked for a second other folder, got
        // none, and read the uninstall entry. SteamPath appears once, so the later places of that
        // Steam must use the root already read.
        if (first >= 2) reads.insert(reads.end(), {"machine:gameName", "machine:path"});
        if (first >= first_new_place + 3) reads.push_back("other:0");
        if (first >= uninstall_place) reads.insert(reads.end(), {"other:1", "machine:InstallLocation"});
        EXPECT_EQ(reads, place.registry.reads) << places[first].what;
    }
}

TEST(InstallationSearch, ConfigCopyOfTheLibraryList) {
    const std::string user_root = "S:/Steam";
    const std::string machine_root = "M:/Steam";
    const std::string config = "config/libraryfolders.vdf";
    struct Case {
        const char* what;
        const char* user;     // SteamPath; nullptr: none
        const char* machine;  // InstallPath; nullptr: none
        std::vector<std::string> list;    // steamapps/libraryfolders.vdf; empty: no file
        std::vector<std::string> copy;    // config/libraryfolders.vdf of the same root
        std::vector<std::string> games;
        std::string found;
        std::vector<std::string> reads;
    };
    // The copy in config is a late place: it is used where the list beside the games is missing or
    // leads to no game, but a game in a usual folder comes before it, as the last row shows. A
    // library that both files name does no harm.
    const Case cases[] = {
        {"no list, the copy names the library", user_root.c_str(), nullptr, {},
         {line_with_path("F:/Library")}, {"F:/Library" + steam_game}, "F:/Library" + steam_game,
         {"user:SteamPath"}},
        {"the list leads to no game, the copy does", user_root.c_str(), nullptr,
         {line_with_path("F:/Empty")}, {line_with_path("F:/Empty"), line_with_path("F:/Added")},
         {"F:/Added" + steam_game}, "F:/Added" + steam_game, {"user:SteamPath"}},
        {"the copy in the old form", user_root.c_str(), nullptr, {},
         legacy_list({"F:\\\\Old"}), {"F:\\Old" + steam_game}, "F:\\Old" + steam_game,
         {"user:SteamPath"}},
        {"the copy of the machine's Steam", nullptr, machine_root.c_str(), {},
         {line_with_path("F:/Library")}, {"F:/Library" + steam_game}, "F:/Library" + steam_game,
         {"user:SteamPath", "machine:InstallPath"}},
        {"the list's game comes before the usual folders, the copy's after them",
         user_root.c_str(), nullptr, {}, {line_with_path("F:/Library")},
         {"F:/Library" + steam_game, last_fallback}, last_fallback, {"user:SteamPath"}},
    };
    for (const Case& c : cases) {
        // The store guard leaves the usual folders empty unless a row fills one, which these rows
        // need because the copy counts only after those folders.
        SearchPlace place(Guard::store_folder);
        if (c.user) place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", c.user);
        if (c.machine) {
            place.value(RegistryRoot::local_machine, steam_machine_key, "InstallPath", c.machine);
        }
        const char* root = c.user ? c.user : c.machine;
        // An empty list writes no file at all, which differs from a file without libraries; the
        // copy is written for each row.
        if (!c.list.empty()) place.library_list(root, c.list);
        place.library_list(root, c.copy, config);
        if (c.user) {
            // The machine's Steam is not searched where the user has one.
            place.value(RegistryRoot::local_machine, steam_machine_key, "InstallPath",
                        machine_root);
            place.library_list(machine_root, {line_with_path("F:/Machine")}, config);
            place.game_in("F:/Machine" + steam_game);
        }
        for (const std::string& install : c.games) place.game_in(install);
        std::string data_dir;
        EXPECT_EQ(found_line(c.found), place.search(&data_dir)) << c.what;
        EXPECT_EQ(c.found + "/baseq3", data_dir) << c.what;
        EXPECT_EQ(c.reads, place.registry.reads) << c.what;
    }
}

TEST(InstallationSearch, UninstallEntryOfTheGame) {
    struct Case {
        const char* what;
        std::string location;
        bool text;
        std::vector<std::string> games;
        std::string found;
    };
    // InstallLocation has to be the game's own folder: it is used as it stands, without
    // steamapps/common added, so a value that names a library finds nothing. In the three failing
    // rows the search goes on to the Store folder.
    const Case cases[] = {
        {"the game's folder", "U:/Steam Library/steamapps/common/Quake 3 Arena", true,
         {"U:/Steam Library/steamapps/common/Quake 3 Arena"},
         "U:/Steam Library/steamapps/common/Quake 3 Arena"},
        {"a folder without the game", "U:/Empty", true, {}, store_folder},
        {"a value that is not text", "U:/Quake 3 Arena", false, {"U:/Quake 3 Arena"},
         store_folder},
        {"the library, not the game's folder", "U:/Library", true,
         {"U:/Library" + steam_game}, store_folder},
    };
    for (const Case& c : cases) {
        SearchPlace place(Guard::store_folder);
        place.value(RegistryRoot::local_machine, uninstall_key, "InstallLocation", c.location,
                    c.text);
        make_folders(place.dir / "U:/Empty");
        for (const std::string& install : c.games) place.game_in(install);
        std::string data_dir;
        EXPECT_EQ(found_line(c.found), place.search(&data_dir)) << c.what;
        // The same reads are expected in each row, as a value that is not text or leads nowhere
        // changes only what follows. No GOG value is among them, because the GOG key cannot be
        // opened here.
        EXPECT_EQ((std::vector<std::string>{"user:SteamPath", "machine:InstallPath", "other:0",
                                            "machine:InstallLocation"}),
                  place.registry.reads)
            << c.what;
    }
}

// A list path that had to be cut to fit would name another file; it is not
// read, though a file by the cut name names a library with the game.
TEST(InstallationSearch, ListPathThatWouldBeCutIsNotRead) {
    // The list's path adds 29 bytes to the root, 1029 in all, where 1023 fit. Cut to fit, it would
    // lose its last six and name a file "libraryfolde".
    const std::string long_root = path_of_length(1000);
    const std::string cut_list =
        (long_root + "/steamapps/libraryfolders.vdf").substr(0, PATH_SIZE - 1);
    struct Case {
        const char* what;
        std::string steam_root;  // SteamPath
        std::vector<std::string> other_roots;
    };
    const Case cases[] = {
        {"the registry's Steam root", long_root, {}},
        {"another Steam root", "S:/Steam", {long_root}},
    };
    for (const Case& c : cases) {
        SearchPlace place(Guard::store_folder);
        place.value(RegistryRoot::current_user, steam_user_key, "SteamPath", c.steam_root);
        // In the second row the short root has no list and no game, so the long root is reached as
        // one of the other Steam folders.
        place.registry.other_roots = c.other_roots;
        make_folders(place.dir / cut_list.substr(0, cut_list.rfind('/')));
        // The bait: if the path were cut and opened, this list would lead to a game that comes
        // before the Store folder. Finding the Store folder shows that the file was not read.
        write_file(place.dir / cut_list, line_with_path("F:/By the cut name") + "\n");
        place.game_in("F:/By the cut name" + steam_game);
        EXPECT_EQ(found_line(store_folder), place.search()) << c.what;
    }
}

// Every place is there, without the game; and the Store folder, whose path
// would have to be cut to name the folder that holds one.
TEST(InstallationSearchDeathTest, NothingFoundEndsTheRunAfterThePause) {
    // In the first round ProgramFiles is short and its Store folder exists without a game. In the
    // second it is so long that the Store path does not fit, and the game lies just where the cut
    // path would point.
    for (bool cut_store_folder : {false, true}) {
        TempDir dir;
        std::string printed = dir / "printed";
        // SearchPlace is not used here, because it puts a game into its guard's place and this
        // search must find none.
        FakeRegistry registry;
        std::string steam = dir / "Steam";
        std::string other = dir / "Other Steam";
        std::string store = dir / "Program Files/ModifiableWindowsApps/Quake 3/EN";
        std::string long_program_files = dir / path_of_length(1000);
        registry.values = {
            {RegistryRoot::current_user, steam_user_key, "SteamPath", steam, true},
            {RegistryRoot::local_machine, std::string(gog_games_key) + "\\1", "gameName",
             "Quake III Arena", true},
            {RegistryRoot::local_machine, std::string(gog_games_key) + "\\1", "path", dir / "GOG",
             true},
            {RegistryRoot::local_machine, uninstall_key, "InstallLocation", dir / "Uninstall",
             true},
        };
        registry.has_gog_key = true;
        registry.gog_games = {"1"};
        registry.other_roots = {other};
        // The places that the registry and the lists name exist as folders but hold no baseq3, so
        // each is looked at and refused for the missing file.
        for (const std::string& folder :
             {steam + steam_game, dir / "Library" + steam_game, dir / "GOG",
              dir / "Legacy" + steam_game, dir / "Config" + steam_game, other + steam_game,
              dir / "Other library" + steam_game, dir / "Uninstall", store}) {
            make_folders(folder);
        }
        write_file(steam + "/steamapps/libraryfolders.vdf",
                   line_with_path(dir / "Library") + "\n" + legacy_line(1, dir / "Legacy") + "\n");
        make_folders(steam + "/config");
        write_file(steam + "/config/libraryfolders.vdf", line_with_path(dir / "Config") + "\n");
        write_file(other + "/steamapps/libraryfolders.vdf",
                   line_with_path(dir / "Other library") + "\n");
        // Made in both rounds, though only the long ProgramFiles of the second could lead to it.
        std::string cut_store =
            (long_program_files + "/ModifiableWindowsApps/Quake 3/EN").substr(0, PATH_SIZE - 1);
        make_folders(cut_store + "/baseq3");
        write_file(cut_store + "/baseq3/pak0.pk3", "");
        // Set in the parent, since the child of the death test inherits the environment; the old
        // value comes back at the end of each round.
        EnvironmentKept program_files(
            "ProgramFiles",
            cut_store_folder ? long_program_files.c_str() : (dir / "Program Files").c_str());
        // The statement runs in a child process, so its working folder, its streams and the two
        // globals do not touch the other tests. Standard input is /dev/null, which gives an end of
        // file at once and lets the pause return; standard output goes to a file that the parent
        // reads afterwards.
        EXPECT_EXIT(
            {
                if (chdir(dir.path.c_str()) != 0 || !freopen(printed.c_str(), "w", stdout) ||
                    !freopen("/dev/null", "r", stdin)) {
                    // The statuses keep the outcomes apart: 2 when the setup failed, 3 when the
                    // search returned instead of ending the run. Only 1, the search's own ending,
                    // passes.
                    _exit(2);
                }
                fake = &registry;
                pause_at_exit = true;
                char data_dir[PATH_SIZE];
                search_installation_with(&fake_registry, data_dir);
                _exit(3);
            },
            testing::ExitedWithCode(1), "")
            << cut_store_folder;
        EXPECT_EQ(not_found_text, read_file(printed)) << cut_store_folder;
    }
}

namespace {

// Puts HOME and the working folder back as they were, however the test ends.
struct HomeAndFolderKept {
    // Tells an unset HOME from an empty one, which the destructor must restore differently.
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

// Where there is no registry, the current user's Steam folder below HOME, and
// the other Steam folders there, each folder once.
TEST(InstallationSearch, SystemRegistryAnswersTheUsersSteamFolders) {
    // Stands outside the loop, as each case changes HOME and the working folder again and only the
    // end of the test has to bring the first ones back.
    HomeAndFolderKept kept;
    struct Link {
        std::string link;    // below the home
        std::string target;  // below the home
    };
    // Describes a home folder, the two variables that lead to it, and the answers expected: found
    // and steam for the user's SteamPath, others for the list of further Steam folders in its
    // order.
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // below the home
        std::vector<std::string> files;
        std::vector<Link> links;
        std::string home;                   // HOME: "" the home above, "unset", "empty", "long"
        const char* data_home;              // XDG_DATA_HOME below the home, "./..." as it
                                            // stands, "" empty; nullptr: unset
        bool found;
        std::string steam;                  // below the home
        std::vector<std::string> others;    // below the home, or below XDG_DATA_HOME ("$/...")
    };
    const std::string flatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const std::string snap = "snap/steam/common/.local/share/Steam";
    // The link as the Steam client makes it. Followed, it gives the same folder as
    // .local/share/Steam, so only one of the two paths may be reported.
    const Link client_link = {".steam/steam", ".local/share/Steam"};
    // SteamPath is answered from three places, in this order: .steam/steam, .local/share/Steam,
    // the Flatpak's folder. The rest, such as Debian's package, .steam/root and the snap's, appear
    // only among the others. A folder reached by two paths is given once, under the path that
    // comes first, so the client's two links leave the others empty.
    const Case cases[] = {
        {"no Steam", {".steam", ".local/share"}, {}, {}, "", nullptr, false, "", {}},
        {"the client's link", {".local/share/Steam"}, {}, {client_link}, "", nullptr, true,
         ".steam/steam", {}},
        {"its own folder", {".local/share/Steam"}, {}, {}, "", nullptr, true,
         ".local/share/Steam", {}},
        {"the Flatpak's", {flatpak}, {}, {}, "", nullptr, true, flatpak, {}},
        {"the first of all three, and the others", {".steam/steam", ".local/share/Steam", flatpak},
         {}, {}, "", nullptr, true, ".steam/steam", {".local/share/Steam", flatpak}},
        {"a file is no folder", {".steam", ".local/share/Steam"}, {".steam/steam"}, {}, "",
         nullptr, true, ".local/share/Steam", {}},
        {"the client's two links to its folder", {".local/share/Steam"}, {},
         {client_link, {".steam/root", ".local/share/Steam"}}, "", nullptr, true, ".steam/steam",
         {}},
        {"Debian's package, with the links", {".steam/debian-installation"}, {},
         {{".steam/steam", ".steam/debian-installation"},
          {".steam/root", ".steam/debian-installation"}},
         "", nullptr, true, ".steam/steam", {}},
        {"Debian's package alone", {".steam/debian-installation"}, {}, {}, "", nullptr, false, "",
         {".steam/debian-installation"}},
        {"the root link alone", {".steam/root"}, {}, {}, "", nullptr, false, "", {".steam/root"}},
        {"the snap's", {snap}, {}, {}, "", nullptr, false, "", {snap}},
        {"the data folder of XDG_DATA_HOME", {"data/Steam"}, {}, {}, "", "data", false, "",
         {"$/Steam"}},
        {"XDG_DATA_HOME naming the usual folder", {".local/share/Steam"}, {}, {}, "",
         ".local/share", true, ".local/share/Steam", {}},
        {"XDG_DATA_HOME empty", {"Steam"}, {}, {}, "", "", false, "", {}},
        {"XDG_DATA_HOME relative", {"Steam"}, {}, {}, "", "./", false, "", {}},
        {"each kind, in order", {".local/share/Steam", "data/Steam", snap, ".steam/debian-installation"},
         {}, {}, "", "data", true, ".local/share/Steam",
         {"$/Steam", ".steam/debian-installation", snap}},
        {"HOME unset", {".steam/steam", snap}, {}, {}, "unset", nullptr, false, "", {}},
        {"HOME empty, Steam below the current folder", {".steam/steam", snap}, {}, {}, "empty",
         nullptr, false, "", {}},
        {"HOME too long for the path", {}, {}, {}, "long", nullptr, false, "", {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = dir / "home";
        make_folders(home);
        for (const std::string& folder : c.folders) make_folders(home + "/" + folder);
        for (const std::string& file : c.files) write_file(home + "/" + file, "");
        for (const Link& link : c.links) {
            std::string path = home + "/" + link.link;
            make_folders(path.substr(0, path.rfind('/')));
            ASSERT_EQ(0, symlink((home + "/" + link.target).c_str(), path.c_str())) << c.what;
        }
        // The working folder is the home itself, so the folders of the rows with a relative
        // XDG_DATA_HOME or an empty HOME do exist below it. Nothing found there means that such a
        // value was refused, not that the folder was missing.
        ASSERT_EQ(0, chdir(home.c_str()));
        std::string data_home_value;
        if (c.data_home) {
            // "data" becomes the absolute path of that folder below the home, while "" and "./"
            // are passed on unchanged, as they are the values under test.
            data_home_value = c.data_home[0] == '\0' || c.data_home[0] == '.'
                                  ? c.data_home
                                  : home + "/" + c.data_home;
        }
        EnvironmentKept data_home("XDG_DATA_HOME", c.data_home ? data_home_value.c_str() : nullptr);
        if (c.home == "unset") {
            unsetenv("HOME");
        } else if (c.home == "empty") {
            setenv("HOME", "", 1);
        } else if (c.home == "long") {
            // HOME/.steam/steam is one byte too long, and cut to fit it would
            // name HOME/.steam, a folder.
            std::string long_home = home;
            // With the limit of 1023 bytes HOME gets 1016, so that "/.steam" after it just fits
            // and "/.steam/steam" does not.
            const size_t length = PATH_SIZE - 1 - strlen("/.steam");
            while (long_home.size() + 101 < length) long_home += "/" + std::string(100, 'h');
            // Fills up to exactly that length, in parts of 100 letters at most that a file system
            // takes.
            long_home += "/" + std::string(length - long_home.size() - 1, 'h');
            // The full folder is made, so that only the length of its path can be the reason for
            // not finding it.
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
            // The path is expected as it was put together, not with its links resolved: the
            // client's link comes back as .steam/steam.
            EXPECT_EQ(home + "/" + c.steam, std::string(steam)) << c.what;
        }
        std::vector<std::string> others;
        char other[PATH_SIZE];
        // The indexes run from 0 without gaps, and the first false ends the list; a folder left
        // out as a duplicate must not leave a hole.
        for (uint32_t index = 0; system_registry.other_steam_root(index, other); index++) {
            others.push_back(other);
        }
        std::vector<std::string> expected_others;
        for (const std::string& below : c.others) {
            // The "$" stands for XDG_DATA_HOME: with "data", "$/Steam" is expected as data/Steam
            // below the home.
            expected_others.push_back(below[0] == '$' ? home + "/" + c.data_home + below.substr(1)
                                                      : home + "/" + below);
        }
        EXPECT_EQ(expected_others, others) << c.what;
        // Steam's other values and the GOG client's key are not there, Steam or not.
        for (const char* value : {"InstallPath", "InstallLocation"}) {
            EXPECT_FALSE(system_registry.read_string(RegistryRoot::local_machine,
                                                     steam_machine_key, value, steam))
                << c.what;
        }
        EXPECT_FALSE(system_registry.read_string(RegistryRoot::local_machine, uninstall_key,
                                                 "InstallLocation", steam))
            << c.what;
        // The right root and key with another value's name: the answer must depend on the name
        // too, and not hand out the Steam folder for any value of that key.
        EXPECT_FALSE(system_registry.read_string(RegistryRoot::current_user, steam_user_key,
                                                 "InstallPath", steam))
            << c.what;
        RegistryKey key = {nullptr};
        // The open must fail, so that a search on such a system skips the GOG games and no key is
        // left to close.
        EXPECT_FALSE(system_registry.open_key(RegistryRoot::local_machine, gog_games_key, &key))
            << c.what;
    }
}
