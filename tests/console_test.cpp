// The small services and the command-line reading, case by case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/console.h"
#include "app/files.h"
#include "app/run.h"
#include "locate/locate.h"
#include "tests/game_fixture.h"

// A slash or a backslash at the end of the folder counts as the separator, otherwise a slash is
// added, even to a path written with backslashes. An empty folder adds none, so the name stays
// relative instead of moving to the root.
TEST(JoinPath, PutsOneSeparatorBetweenFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"a", "b", "a/b"},
        {"", "b", "b"},
        {"a/", "b", "a/b"},
        {"C:\\Games\\Quake3\\", "baseq3", "C:\\Games\\Quake3\\baseq3"},
        {"C:\\Games\\Quake3", "baseq3", "C:\\Games\\Quake3/baseq3"},
        {"/", "pak0.pk3", "/pak0.pk3"},
    };
    for (const Case& c : cases) {
        char dest[PATH_SIZE];
        EXPECT_TRUE(join_path(dest, c.folder, c.name));
        EXPECT_STREQ(c.expected, dest) << c.folder << " + " << c.name;
    }
}

// The buffer takes 1023 letters and the closing null. 1020 letters, a slash and the eight of
// `pak0.pk3` make 1029, so only `/pa` fits and the call returns false, with the cut text still
// closed. With `ab` the sum is exactly 1023, which is a success.
TEST(JoinPath, CutsAtTheBufferSize) {
    std::string folder(1020, 'f');
    char dest[PATH_SIZE];
    EXPECT_FALSE(join_path(dest, folder.c_str(), "pak0.pk3"));
    EXPECT_EQ(std::string(folder + "/pa"), std::string(dest));
    EXPECT_TRUE(join_path(dest, folder.c_str(), "ab"));
    EXPECT_EQ(std::string(folder + "/ab"), std::string(dest));
    // copy_path cuts at the same limit, 2000 letters to 1023. The result is judged by the buffer
    // alone.
    std::string long_path(2000, 'p');
    copy_path(dest, long_path.c_str());
    EXPECT_EQ(std::string(1023, 'p'), std::string(dest));
}

// A Windows folder named with trailing separators is looked up without them,
// but for the one that a root needs.
TEST(FolderNameLength, DropsTrailingSeparatorsButARootsOwn) {
    struct Case {
        const char* path;
        const char* folder_name;
    };
    // The separator after a drive's colon or after `\\server\share` belongs to the root and stays;
    // further ones go, so `C:\` with a second backslash is cut from four letters to three. Below a
    // share the separator goes again, as in `\\server\share\sub\`. A server without a share is no
    // root, nor is one with two separators before the share, so both lose their last one.
    const Case cases[] = {
        {"C:\\Games\\Quake3\\", "C:\\Games\\Quake3"},
        {"C:\\Games\\Quake3\\/\\", "C:\\Games\\Quake3"},
        {"C:\\Games\\Quake3", "C:\\Games\\Quake3"},
        {"C:\\", "C:\\"},
        {"C:/", "C:/"},
        {"C:\\\\", "C:\\"},
        {"C:", "C:"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"\\\\server\\share\\\\", "\\\\server\\share\\"},
        {"//server/share/", "//server/share/"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\sub\\", "\\\\server\\share\\sub"},
        {"\\\\server\\share\\sub", "\\\\server\\share\\sub"},
        {"\\\\server\\", "\\\\server"},
        {"\\\\server\\\\share\\", "\\\\server\\\\share"},
        {"/", "/"},
        {"\\\\", "\\"},
        {"Quake3/", "Quake3"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The function gives a length and leaves the path alone, so the folder's name is the first
        // that many letters: 15 of the 16 in `C:\Games\Quake3\`.
        EXPECT_EQ(std::string(c.folder_name),
                  std::string(c.path, folder_name_length(c.path)))
            << c.path;
    }
}

// A size of -1 stands for everything that is not a regular file, so an empty file's 0 stays
// distinct from a missing one. `/dev/null` opens and reads as empty, yet is neither file nor
// folder here, and a file's name with a slash after it is refused.
TEST(FileQueries, AnswerForEachKindOfPath) {
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "five", "12345");
    make_folders(dir / "folder");
    struct Case {
        std::string path;
        int64_t size;
        bool folder;
    };
    const Case cases[] = {
        {dir / "empty", 0, false},
        {dir / "five", 5, false},
        {dir / "folder", -1, true},
        {dir / "missing", -1, false},
        {"/dev/null", -1, false},
        {dir.path + "/five/", -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.size, file_size(c.path.c_str())) << c.path;
        EXPECT_EQ(c.folder, is_directory(c.path.c_str())) << c.path;
    }
}

TEST(FileQueries, MeasureFilesOfTwoGigabytesAndMore) {
    TempDir dir;
    // These lie on both sides of the signed 32-bit limit and just past the unsigned one. A size
    // kept in 32 bits would turn the second negative and the third into 5.
    const uint64_t sizes[] = {2147483647ull, 2147483648ull, 4294967296ull + 5};
    for (uint64_t size : sizes) {
        std::string path = dir / "sparse";
        write_file(path, "");
        // truncate lengthens the file without writing its bytes, so gigabytes need next to no
        // space where the file system supports holes. The file is emptied first in each round.
        ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size)));
        EXPECT_EQ(static_cast<int64_t>(size), file_size(path.c_str()));
    }
}

// Each option counts once, in its own place and in small letters. A second `--batch` or `--out`
// becomes the game folder, and words after the game folder are dropped, like `extra`.
TEST(CommandLine, ReadsOptionsOnlyAtTheirPositions) {
    struct Case {
        std::vector<const char*> args;
        bool batch;
        const char* out;
        const char* game;
    };
    const Case cases[] = {
        {{}, false, nullptr, nullptr},
        {{"--batch"}, true, nullptr, nullptr},
        {{"--out", "X"}, false, "X", nullptr},
        {{"--out"}, false, nullptr, "--out"},
        {{"G"}, false, nullptr, "G"},
        {{"G", "--out", "X"}, false, nullptr, "G"},
        {{"--batch", "--out", "X", "G"}, true, "X", "G"},
        {{"--out", "X", "--batch"}, false, "X", "--batch"},
        {{"--out", "X", "--out", "Y"}, false, "X", "--out"},
        {{"--BATCH"}, false, nullptr, "--BATCH"},
        {{"--batch", "--batch"}, true, nullptr, "--batch"},
        {{"--batch", "--out"}, true, nullptr, "--out"},
        {{"--out", "X", "G", "extra"}, false, "X", "G"},
        {{"--Out", "X"}, false, nullptr, "--Out"},
    };
    for (const Case& c : cases) {
        // The first element stands for the program's name, which is not an option. No null pointer
        // closes this list, so the reading has to stop by the count.
        std::vector<const char*> argv = {"marlowen-data"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
        std::string shown;
        for (const char* arg : c.args) shown += std::string(arg) + " ";
        EXPECT_EQ(c.batch, line.batch) << shown;
        // EXPECT_STREQ takes two null pointers as equal and a null as different from any text, so
        // an option that was not given is told apart from an empty one.
        EXPECT_STREQ(c.out, line.out_folder) << shown;
        EXPECT_STREQ(c.game, line.game_folder) << shown;
    }
}

// The name after the last separator is replaced by `Marlowen_data`, joined with a slash even on
// Windows. A program directly in the root gives `/Marlowen_data`, and an empty path falls back to
// the current folder.
TEST(CommandLine, DefaultOutputFolderIsNextToTheExecutable) {
    struct Case {
        std::string exe_path;
        size_t length;
        char separator;
        std::string expected;
    };
    // The length decides, not the text: from PATH_SIZE upwards it means that the path did not fit
    // its buffer. That is why the short `/a/b/c` with a length of PATH_SIZE + 10 also falls back
    // to the current folder.
    const std::string too_long(PATH_SIZE - 1, 'x');
    const Case cases[] = {
        {"C:\\Tools\\marlowen-data.exe", 26, '\\', "C:\\Tools/Marlowen_data"},
        {"/opt/marlowen/marlowen-data", 27, '/', "/opt/marlowen/Marlowen_data"},
        {"/marlowen-data", 14, '/', "/Marlowen_data"},
        {"marlowen-data.exe", 17, '\\', "marlowen-data.exe/Marlowen_data"},
        {"", 0, '/', "./Marlowen_data"},
        {too_long, PATH_SIZE, '/', "./Marlowen_data"},
        {"/a/b/c", PATH_SIZE + 10, '/', "./Marlowen_data"},
    };
    for (const Case& c : cases) {
        char out[PATH_SIZE];
        default_out_folder(out, c.exe_path.c_str(), c.length, c.separator);
        EXPECT_EQ(c.expected, std::string(out)) << c.exe_path.substr(0, 40);
    }
}

// The probed folder itself comes first, so `b`, with paks in both places, gives `b`. The answer
// keeps the spelling found on disk, such as `BASEQ3`. Only a file named pak0.pk3 counts: a folder
// of that name or a lone pak1.pk3 finds nothing.
TEST(FindDataFolder, TriesTheFolderThenItsBaseq3Names) {
    TempDir dir;
    // Each layout: files and folders to make, then the folder to probe.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string probed;
        bool found;
        std::string data_folder;
    };
    const std::string d = dir.path;
    const Case cases[] = {
        {{"a/baseq3/pak0.pk3"}, {}, d + "/a", true, d + "/a/baseq3"},
        {{"b/pak0.pk3", "b/baseq3/pak0.pk3"}, {}, d + "/b", true, d + "/b"},
        {{"c/BASEQ3/PAK0.PK3"}, {}, d + "/c", true, d + "/c/BASEQ3"},
        {{"e/Baseq3/pak0.pk3"}, {}, d + "/e", true, d + "/e/Baseq3"},
        {{"f/PAK0.PK3"}, {}, d + "/f", true, d + "/f"},
        {{}, {"g/baseq3/pak0.pk3"}, d + "/g", false, ""},
        {{"h/baseq3/pak0.pk3"}, {}, d + "/h/", true, d + "/h/baseq3"},
        {{"i/baseq3/pak1.pk3"}, {}, d + "/i", false, ""},
        {{"j/baseq3/pak0.pk3"}, {}, d + "/missing", false, ""},
    };
    for (const Case& c : cases) {
        for (const std::string& file : c.files) {
            std::string path = d + "/" + file;
            make_folders(path.substr(0, path.rfind('/')));
            write_file(path, "");
        }
        for (const std::string& folder : c.folders) make_folders(d + "/" + folder);
        // The mark shows whether the buffer was written: after a failed search it must still hold
        // what the caller had there.
        char out[PATH_SIZE] = "untouched";
        EXPECT_EQ(c.found, find_data_folder(c.probed.c_str(), out)) << c.probed;
        EXPECT_EQ(c.found ? c.data_folder : "untouched", std::string(out)) << c.probed;
    }
}

static void first_hook() { print("first hook\n"); }
static void second_hook() { print("second hook\n"); }
// Calling fail from a hook enters the ending a second time while the first is still under way.
static void hook_that_fails() { fail("%s", "a hook failed"); }

// A hook has to be off the list before it runs, or the failing one would be called again without
// end. The second hook prints, the failing one turns the status from 0 into 1, and the first hook
// still gets its turn.
TEST(Finish, RunsEachHookOnceTheLastFirstThenEnds) {
    // The child's output goes to a file, where the order shows.
    TempDir dir;
    std::string printed = dir / "printed";
    // The block runs in a child process, so ending it and registering hooks there leave the test
    // program untouched. Status 3 tells that the output could not be redirected, apart from the
    // expected 1.
    EXPECT_EXIT(
        {
            if (!freopen(printed.c_str(), "w", stdout)) _exit(3);
            pause_at_exit = false;
            on_finish(first_hook);
            on_finish(hook_that_fails);
            on_finish(second_hook);
            finish(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ("second hook\n\nERROR: a hook failed\nfirst hook\n", read_file(printed));
}

// The stop handler of POSIX systems, signal by signal, in a child of the
// test each: a first stop only raises the flag, a second Ctrl+C ends the
// process by its own signal, the second of two stops that one event sends
// (a closed terminal, the end of a session) is the first one's, and one at
// the prompt ends it with the run's status. A closed output and a file-size
// limit end nothing.
TEST(Stops, FirstRaisesTheFlagSecondEndsAtOncePromptEndsWithTheStatus) {
    // The exit codes tell the failures apart: 3 when the first Ctrl+C did not raise the flag, 4
    // when the second did not end the process.
    EXPECT_EXIT(
        {
            catch_stops();
            raise(SIGINT);
            if (!stop_requested()) _exit(3);
            raise(SIGINT);
            _exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
    struct Pair {
        int first, second;
    };
    // Only Ctrl+C after Ctrl+C ends at once. In these pairs the process must live through the
    // second signal and later end by the first, so SIGHUP followed by SIGINT counts as SIGHUP.
    for (Pair pair : {Pair{SIGHUP, SIGHUP}, Pair{SIGTERM, SIGHUP}, Pair{SIGHUP, SIGINT}, Pair{SIGTERM, SIGTERM}}) {
        SCOPED_TRACE(std::string(strsignal(pair.first)) + ", then " + strsignal(pair.second));
        // SIGPIPE and SIGXFSZ would end a process by default. Raised before end_stopped_process,
        // they would change the signal that the parent sees if they were not held off.
        EXPECT_EXIT(
            {
                catch_stops();
                raise(pair.first);
                raise(pair.second);
                if (!stop_requested()) _exit(3);
                raise(SIGPIPE);
                raise(SIGXFSZ);
                end_stopped_process();
            },
            ::testing::KilledBySignal(pair.first), "");
    }
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(stop));
        // One stop followed by an orderly end must still look like a death by that signal, so that
        // a calling shell learns of the interruption.
        EXPECT_EXIT(
            {
                catch_stops();
                raise(stop);
                end_stopped_process();
            },
            ::testing::KilledBySignal(stop), "");
        // prompt_waits hands over the run's status, here 1, and from then on a first stop ends the
        // process with it. Reaching the last line, with status 4, would mean that the stop had
        // only raised the flag.
        EXPECT_EXIT(
            {
                catch_stops();
                prompt_waits(1);
                raise(stop);
                _exit(4);
            },
            ::testing::ExitedWithCode(1), "");
    }
}
