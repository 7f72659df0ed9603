// Folders as users have them: spaces and letters beyond ASCII, a trailing
// separator, paths at the length the tool can hold, and an output folder the
// user may not write to.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

// An install under a folder name chosen by the test, with a single music track, so that a run has
// to handle the paths of the data, the paks and the MP3. The constructor already writes the files,
// so later changes to `game` no longer reach the disk. After the run, expected() gives the whole
// output for that install.
struct GameAt {
    TempDir dir;
    GameFixture game = full_game();
    std::string install, data;
    explicit GameAt(const std::string& install_name) {
        install = dir / install_name;
        data = install + "/baseq3";
        // Has to come before build_game, which writes the paks from this description.
        game.paks[0].entries.push_back(entry_of("music/fla22k_01.wav", pcm_wav(2, 22050, 9000)));
        build_game(data, game);
    }
    // data_line and baseq3_line are the folders as the program prints them, while music_dir is the
    // path the test itself opens. With `made` true this may be called only after the run, because
    // the size in the summary is read from the finished MP3.
    std::string expected(const std::string& data_line, const std::string& baseq3_line,
                         const std::string& music_dir, bool made) {
        // With `made` false the track is reported as skipped and the summary counts 0 tracks and
        // "0.0" megabytes, but the run still reaches its end.
        return banner + ("Data: " + data_line + "\n") + copy_lines(baseq3_line, data, game) +
               music_heading +
               (made ? encoded_line(music_dir, "fla22k_01.mp3")
                     : "  encoding music/fla22k_01.mp3 ... skipped (cannot write the MP3)\n") +
               summary(baseq3_line, megabytes(pak_total(data, game)).c_str(), made ? 1 : 0,
                       made ? megabytes(static_cast<double>(read_file(music_dir + "/fla22k_01.mp3").size())).c_str()
                            : "0.0");
    }
};

RunOptions in_utf8() {
    RunOptions options;
    // Wine takes the arguments' letters from the locale.
    options.env = {"LC_ALL=C.UTF-8"};
    return options;
}

TEST(Paths, SpacesAndLettersBeyondAsciiInBothFolders) {
    GameAt game("Spiele für Quake/Quake III Arena");
    std::string out = game.dir / "Ausgabe für den Amiga";
    ToolRun result = run_tool({"--batch", "--out", user_path(out), user_path(game.install)}, in_utf8());
    // Redirected, the Windows program writes its code page too: UTF-8.
    EXPECT_TRUE(same_text(game.expected(user_path(game.install) + "/baseq3",
                                        user_path(out) + "/baseq3", out + "/baseq3/music", true),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", game.data, game.game));
    // Exactly one name, so no temporary file may be left beside the MP3.
    EXPECT_EQ(std::vector<std::string>({"fla22k_01.mp3"}), list_folder(out + "/baseq3/music"));
}

TEST(Paths, TrailingSeparatorAddsNoSecondOne) {
    // On Windows both separators end a folder name; on Linux only the slash.
    std::vector<std::string> separators = {"/"};
    if (under_wine()) separators.push_back("\\");
    for (const std::string& separator : separators) {
        // A new install and output for each separator; otherwise the second round would find its
        // paks in place and print "kept".
        GameAt game("Quake3");
        std::string out = game.dir / "out";
        // The separator is printed as it was typed: "Quake3/" is expected to become
        // "Quake3/baseq3", and under Wine "Quake3\" becomes "Quake3\baseq3".
        std::string given_install = user_path(game.install) + separator;
        std::string given_out = user_path(out) + separator;
        ToolRun result = run_tool({"--batch", "--out", given_out, given_install});
        EXPECT_TRUE(same_text(game.expected(given_install + "baseq3", given_out + "baseq3",
                                            out + "/baseq3/music", true),
                              result.out))
            << separator;
        EXPECT_EQ(0, result.status) << separator;
        EXPECT_TRUE(paks_copied(out + "/baseq3", game.data, game.game)) << separator;
    }
}

// A folder below `base` whose path has exactly `length` bytes.
std::string folder_of_length(const std::string& base, size_t length) {
    // `base` must be shorter than `length`, since the subtraction below is unsigned and would
    // wrap. The path is built from names of at most 200 bytes because Linux file systems commonly
    // limit a single name to 255.
    std::string path = base;
    while (path.size() + 201 < length) path += "/" + std::string(200, 'd');
    // Fills up what is left. From a base of 20 bytes to 1000, the loop adds 201 bytes four times
    // and stops at 824; a slash and 175 letters then make 1000.
    path += "/" + std::string(length - path.size() - 1, 'e');
    make_folders(path);
    return path;
}

TEST(Paths, GameFolderNearTheLongestPath) {
    if (under_wine()) GTEST_SKIP() << "Windows programs of the code page hold shorter paths";
    TempDir dir;
    // The longest pak path is 1000 + 7 for "/baseq3" + 9 for "/pak0.pk3" = 1016 bytes, still
    // within the 1023 the program can hold.
    std::string install = folder_of_length(dir.path, 1000);
    GameFixture game = full_game();
    build_game(install + "/baseq3", game);
    // The output path stays short, so only the reading side is near the limit.
    std::string out = dir / "out";
    ToolRun result = run_tool({"--batch", "--out", out, install});
    EXPECT_TRUE(same_text(banner + ("Data: " + install + "/baseq3\n") +
                              copy_lines(out + "/baseq3", install + "/baseq3", game) + no_music_lines() +
                              summary(out + "/baseq3", megabytes(pak_total(install + "/baseq3", game)).c_str(),
                                      0, "0.0"),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", install + "/baseq3", game));
}

TEST(Paths, OutputFolderTooLongForTheMp3NamesOrTheMusicFolder) {
    if (under_wine()) GTEST_SKIP() << "Windows programs of the code page hold shorter paths";
    // 1000 bytes: the paks fit (their temporary names too), "music/fla22k_01.mp3" does not.
    GameAt game("Quake3");
    // "/baseq3/music" brings the path to 1013 bytes, so that folder can be made. "/fla22k_01.mp3"
    // adds 14 more for 1027, which is over 1023, and only the track is skipped.
    std::string out = folder_of_length(game.dir.path, 1000);
    ToolRun result = run_tool({"--batch", "--out", out, game.install});
    std::string music = out + "/baseq3/music";
    EXPECT_TRUE(same_text(game.expected(game.data, out + "/baseq3", music, false), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", game.data, game.game));
    EXPECT_TRUE(list_folder(music).empty()) << "nothing under a cut name";

    // 1015 bytes: the music folder's own path would have to be cut.
    std::string longer = folder_of_length(game.dir / "b", 1015);
    ToolRun refused = run_tool({"--batch", "--out", longer, game.install});
    // The full path has 1015 + 13 = 1028 bytes. The message shows the first 1023, which drops the
    // five letters of "music" and ends in "/baseq3/".
    std::string cut = (longer + "/baseq3/music").substr(0, 1023);
    EXPECT_TRUE(same_text(banner + ("Data: " + game.data + "\n") + error_text("Cannot create " + cut, false),
                          refused.out));
    EXPECT_EQ(1, refused.status);
    // The run is refused before anything is made in the output, so not even the shorter baseq3
    // path appears.
    EXPECT_FALSE(file_exists(longer + "/baseq3"));
}

TEST(Paths, MusicFolderTheUserMayNotWriteTo) {
    if (under_wine()) GTEST_SKIP() << "the Wine prefix belongs to root";
    struct passwd* nobody = getpwnam("nobody");
    // Root is needed to give the folders away and to start the program as another user.
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    GameAt game("Quake3");
    std::string out = game.dir / "out";
    std::string music = out + "/baseq3/music";
    // Made in advance, so that the program meets an existing folder instead of making one that it
    // could write to.
    make_folders(music);
    // The user owns the output, but the music folder is read-only for them.
    chmod(game.dir.path.c_str(), 0755);
    // With out and baseq3 owned by nobody the paks can be copied. The music folder is left with
    // root, so the program cannot change its mode either.
    chown(out.c_str(), nobody->pw_uid, nobody->pw_gid);
    chown((out + "/baseq3").c_str(), nobody->pw_uid, nobody->pw_gid);
    chmod(music.c_str(), 0555);
    RunOptions as_user;
    // The run must not be root's, since root may write to a folder whatever its mode bits say.
    as_user.run_as_uid = nobody->pw_uid;
    as_user.run_as_gid = nobody->pw_gid;
    ToolRun result = run_tool({"--batch", "--out", out, game.install}, as_user);
    // The same outcome as for an MP3 path that is too long: the track is skipped, the paks are
    // copied and the exit status is 0.
    EXPECT_TRUE(same_text(game.expected(game.data, out + "/baseq3", music, false), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", game.data, game.game));
    EXPECT_TRUE(list_folder(music).empty());
}

}  // namespace
