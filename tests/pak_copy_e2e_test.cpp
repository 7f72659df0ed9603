// The output tree and the pak copy: first and second runs, destinations in
// the way, and a disk that fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e.h"

namespace {

// Each test works in its own TempDir, with the install under Quake3/baseq3 and the output path
// under out. A test first changes `game`, then calls build() and then run(); the expected text is
// made from the same `game`, so the description and the files on disk have to agree. head(), the
// copy lines and tail() are joined in the order the program prints them, and the whole output is
// compared at once.
struct PakCopy : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    // SetUp derives baseq3 from out only once, so a test that points out elsewhere has to set
    // baseq3 again as well.
    std::string data, out, baseq3;
    void SetUp() override {
        data = dir / "Quake3/baseq3";
        out = dir / "out";
        baseq3 = out + "/baseq3";
    }
    // Kept out of SetUp so that a test can change sizes or kinds in `game` before the files are
    // written.
    void build() { build_game(data, game); }
    // The output's baseq3 folder as the program names it.
    std::string shown() { return user_path(out) + "/baseq3"; }
    // The program is given the Quake3 folder but reports the baseq3 folder it found below it,
    // hence the part added to the argument's own spelling.
    std::string head() { return banner + ("Data: " + user_path(dir / "Quake3") + "/baseq3\n"); }
    // The 0 and "0.0" are the number of encoded tracks and their megabytes. They hold only while
    // no pak has music, so a test that adds a track needs a summary of its own.
    std::string tail() {
        return no_music_lines() + summary(shown(), megabytes(pak_total(data, game)).c_str(), 0, "0.0");
    }
    std::vector<std::string> args() { return {"--batch", "--out", user_path(out), user_path(dir / "Quake3")}; }
    ToolRun run() { return run_tool(args()); }
};

TEST_F(PakCopy, FirstRunCopiesSecondRunKeeps) {
    build();
    ToolRun first = run();
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game) + tail(), first.out));
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(paks_copied(baseq3, data, game));

    ToolRun second = run();
    // One flag for each pak, pak0 to pak8: true expects the "kept" line in place of the "copying"
    // line.
    std::vector<bool> all_kept(9, true);
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, all_kept) + tail(), second.out));
    EXPECT_EQ(0, second.status);
    EXPECT_TRUE(paks_copied(baseq3, data, game));
}

TEST_F(PakCopy, PaksOfTheReleaseSizesWithOtherContentAreNamedOnceCopied) {
    // The size matches the release while the content is the fixture's own, and it takes both to
    // get the warning about other content.
    for (int n = 0; n < 9; n++) game.paks[n].size = release_pak_sizes[n];
    // One byte more than the release's file: the verdict is not this check's.
    game.paks[4].size += 1;
    build();
    const char* other_content =
        " has the size of the 1.32 release's file but other content: it is damaged or modified.\n";
    std::string copying = "\nCopying the paks to " + shown() + "\n";
    // A warning directly follows the copying line of its own pak, so the loop interleaves the two.
    // For pak4 only the copying line is expected, with a size one above the release's.
    for (int n = 0; n < 9; n++) {
        std::string name = "pak" + std::to_string(n) + ".pk3";
        copying += "  copying  " + name + " (" + std::to_string(game.paks[n].size) + " bytes)\n";
        if (n != 4) copying += "Warning: " + name + other_content;
    }
    ToolRun first = run();
    EXPECT_TRUE(same_text(head() + copying + tail(), first.out));
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(paks_copied(baseq3, data, game));

    // Kept paks are not read again, so nothing is said of their content.
    ToolRun second = run();
    // A kept line gives no size, and its five spaces put the pak names in the same column as in
    // the copying lines.
    std::string keeping = "\nCopying the paks to " + shown() + "\n";
    for (int n = 0; n < 9; n++) keeping += "  kept     pak" + std::to_string(n) + ".pk3\n";
    EXPECT_TRUE(same_text(head() + keeping + tail(), second.out));
    EXPECT_EQ(0, second.status);
}

TEST_F(PakCopy, HashThatCannotBeComputedGivesNoVerdict) {
    if (under_wine()) GTEST_SKIP() << "the .exe's libcrypto reads no configuration";
    // OpenSSL with no provider but the one that has no algorithms.
    std::string config = dir / "no-hash.cnf";
    write_file(config,
               "openssl_conf = init\n[init]\nproviders = providers\n"
               "[providers]\nnull = null\n[null]\nactivate = 1\n");
    // The smallest pak0 that is accepted; 99999999 bytes is refused as the demo. It is not the
    // full game's size, so the size warning comes before the copying starts.
    game.paks[0].size = 100000000;
    // With the release's size pak5 calls for a check of its content. Where the hash works, such a
    // pak gets the warning about other content; here no line may follow it.
    game.paks[5].size = release_pak_sizes[5];
    build();
    std::string copying = "\nCopying the paks to " + shown() + "\n";
    for (int n = 0; n < 9; n++) {
        struct stat pak;
        // The sizes are taken from the files on disk, so the lines are also right for paks whose
        // size this test does not set.
        ASSERT_EQ(0, stat((data + "/" + pak_file_name(game.paks[n], n)).c_str(), &pak));
        copying += "  copying  pak" + std::to_string(n) + ".pk3 (" + std::to_string(pak.st_size) + " bytes)\n";
    }
    RunOptions no_hash;
    no_hash.env = {"OPENSSL_CONF=" + config};
    ToolRun result = run_tool(args(), no_hash);
    EXPECT_TRUE(same_text(head() + "Warning: pak0.pk3 is 100000000 bytes, the full game has 479493658.\n" +
                              copying + tail(),
                          result.out));
    // A hash that fails neither stops the copying nor changes the exit status, and nothing reaches
    // the error output.
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(paks_copied(baseq3, data, game));
}

TEST_F(PakCopy, DestinationOfTheSameSizeIsKeptWhateverItHolds) {
    build();
    make_folders(baseq3);
    std::string source = read_file(data + "/pak2.pk3");
    // As long as the source but all 'x', so the size is the only thing the two files share.
    std::string other(source.size(), 'x');
    write_file(baseq3 + "/pak2.pk3", other);
    // The size differs here, so this file must be replaced although a pak5.pk3 is already in
    // place.
    write_file(baseq3 + "/pak5.pk3", "shorter than its source");
    ToolRun run_result = run();
    std::vector<bool> kept(9, false);
    kept[2] = true;
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game, kept) + tail(), run_result.out));
    EXPECT_EQ(0, run_result.status);
    // The printed "kept" alone would not prove that the file was left untouched; the surviving 'x'
    // bytes do.
    EXPECT_EQ(other, read_file(baseq3 + "/pak2.pk3"));
    EXPECT_TRUE(same_file_contents(data + "/pak5.pk3", baseq3 + "/pak5.pk3"));
}

TEST_F(PakCopy, FolderInThePlaceOfADestinationPak) {
    build();
    make_folders(baseq3 + "/pak3.pk3");
    ToolRun result = run();
    std::string lines = copy_lines(shown(), data, game);
    // The copying line of pak3 is printed before its write fails, so the text is cut just before
    // pak4's line. Were that wording to change, find would give npos and substr would keep all the
    // lines.
    std::string up_to_pak3 = lines.substr(0, lines.find("  copying  pak4.pk3"));
    std::string error = error_text("Cannot write " + shown() + "/pak3.pk3" + folder_in_the_way(), false);
    EXPECT_TRUE(same_text(head() + up_to_pak3 + error, result.out));
    EXPECT_EQ(1, result.status);
    // Paks copied before the failure stay in the output.
    EXPECT_TRUE(same_file_contents(data + "/pak2.pk3", baseq3 + "/pak2.pk3"));
}

TEST_F(PakCopy, OutputFolderWhoseParentIsMissing) {
    build();
    out = dir / "no such folder/out";
    baseq3 = out + "/baseq3";
    ToolRun result = run();
    // The music folder is made before the first pak is copied, so its error comes right after the
    // Data line with no copying line between.
    EXPECT_TRUE(same_text(head() + error_text("Cannot create " + shown() + "/music", false), result.out));
    EXPECT_EQ(1, result.status);
    // The program makes the output folder itself when the parent exists, but not the parent.
    EXPECT_FALSE(file_exists(dir / "no such folder"));
}

TEST_F(PakCopy, OutputFolderThatIsAFile) {
    build();
    write_file(out, "a file where the output folder should be");
    ToolRun result = run();
    EXPECT_TRUE(same_text(head() + error_text("Cannot create " + shown() + "/music", false), result.out));
    EXPECT_EQ(1, result.status);
}

TEST_F(PakCopy, DiskThatFillsUpWhileCopying) {
    build();
    RunOptions full_disk;
    // The limit on file size stands in for a full disk. It has to be below the size of pak0, the
    // first pak copied, so that the failure comes in the middle of that file.
    full_disk.file_size_limit = 200000000;
    ToolRun result = run_tool(args(), full_disk);
    std::string lines = copy_lines(shown(), data, game);
    // Only a pak that was copied whole gets a verdict on its content.
    std::string up_to_pak0 = lines.substr(0, lines.find('\n', lines.find("  copying  pak0.pk3")) + 1);
    EXPECT_TRUE(same_text(
        head() + up_to_pak0 + error_text("Cannot write " + shown() + "/pak0.pk3 (disk full?)", false),
        result.out));
    EXPECT_EQ(1, result.status);

    // With room again, the next run sees the short pak0.pk3 and copies it anew.
    ToolRun again = run();
    // The short pak0 differs in size from its source, so no pak counts as kept and the full set of
    // copying lines is expected.
    EXPECT_TRUE(same_text(head() + copy_lines(shown(), data, game) + tail(), again.out));
    EXPECT_EQ(0, again.status);
    EXPECT_TRUE(paks_copied(baseq3, data, game));
}

TEST_F(PakCopy, Pak0OfMoreThanTwoGigabytes) {
    // This is 2147487744, just above 2147483647, the largest signed 32-bit value. A size held in
    // such a type would print wrongly in the warning or fail to match in the second run.
    const uint64_t size = 2147483648ull + 4096;
    game.paks[0].size = size;
    build();
    std::string warning = "Warning: pak0.pk3 is " + std::to_string(size) +
                          " bytes, the full game has 479493658.\n";
    ToolRun first = run();
    EXPECT_TRUE(same_text(head() + warning + copy_lines(shown(), data, game) + tail(), first.out));
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(paks_copied(baseq3, data, game));
    ToolRun second = run();
    EXPECT_TRUE(same_text(head() + warning + copy_lines(shown(), data, game, std::vector<bool>(9, true)) +
                              tail(),
                          second.out));
}

}  // namespace
