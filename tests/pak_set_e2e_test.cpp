// Pak sets that users have: incomplete, the demo, damaged, renamed.
#include <gtest/gtest.h>

#include "tests/e2e.h"

namespace {

// Each test here alters the full_game() fixture, builds it, runs the tool once and compares the
// complete output: a fatal error, warnings before a normal copy, or a plain pass. This text is the
// longest of the fatal errors, and with_path() puts the data folder in place of its single %s.
const char cd_message[] =
    "Only pak0.pk3 in %s: a CD installation without the 1.32 point release.\n"
    "Install the Quake III Arena 1.32 point release (pak1.pk3 to pak8.pk3, free from\n"
    "id Software, also offered by https://ioquake3.org/extras/patch-data/ as \"patch data\"), "
    "then run this again.";

// Replaces the first %s only, and inserts the path as it is, so a percent sign in the path does no
// harm. The format must contain %s: otherwise find gives npos and replace throws
// std::out_of_range.
std::string with_path(const std::string& format, const std::string& path) {
    std::string text = format;
    text.replace(text.find("%s"), 2, path);
    return text;
}

TEST(PakSet, FatalErrorsNameThePakAndThePath) {
    // `change` alters the fixture before it is built, and `message` makes the expected error from
    // the data folder as the program prints it. Both are plain function pointers, so the lambdas
    // in the rows cannot capture anything.
    struct Case {
        const char* what;
        void (*change)(GameFixture&);
        std::string (*message)(const std::string& data);
    };
    const Case cases[] = {
        {"nothing at all",
         [](GameFixture& g) {
             // The loop removes every pak and the next line puts pak0 back, so the order matters.
             // With pak0 alone present the CD message is expected instead of "Missing pak1.pk3".
             for (PakFixture& pak : g.paks) pak.kind = PakKind::missing;
             g.paks[0].kind = PakKind::archive;
         },
         [](const std::string& d) { return with_path(cd_message, d); }},
        {"pak2 missing", [](GameFixture& g) { g.paks[2].kind = PakKind::missing; },
         [](const std::string&) { return std::string("Missing pak2.pk3 (1.32 point release)"); }},
        {"pak5 and pak7 missing",
         [](GameFixture& g) { g.paks[7].kind = g.paks[5].kind = PakKind::missing; },
         [](const std::string&) { return std::string("Missing pak5.pk3 (1.32 point release)"); }},
        {"pak6 is a folder", [](GameFixture& g) { g.paks[6].kind = PakKind::folder; },
         [](const std::string&) { return std::string("Missing pak6.pk3 (1.32 point release)"); }},
        {"pak8 upper case, the rest lower case, pak7 missing",
         [](GameFixture& g) {
             // The upper-case pak8 counts as present, so the error names pak7, the one that is
             // really absent.
             g.paks[8].upper_case_name = true;
             g.paks[7].kind = PakKind::missing;
         },
         [](const std::string&) { return std::string("Missing pak7.pk3 (1.32 point release)"); }},
        {"pak0 one byte short of the limit", [](GameFixture& g) { g.paks[0].size = 99999999; },
         [](const std::string& d) {
             // The limit is 100000000 bytes: this size, one below it, ends the run, while the next
             // test passes with exactly the limit and gets only a warning.
             return "pak0.pk3 is too small: this is the demo, or a damaged file (" + d +
                    "/pak0.pk3).\nMarlowen needs the full game.";
         }},
        {"pak0 empty", [](GameFixture& g) { g.paks[0].kind = PakKind::empty_file; },
         [](const std::string& d) {
             // An empty pak0 is reported as too small and not as an invalid zip, unlike the empty
             // pak4 below: for pak0 the size error comes first.
             return "pak0.pk3 is too small: this is the demo, or a damaged file (" + d +
                    "/pak0.pk3).\nMarlowen needs the full game.";
         }},
        {"pak3 is text", [](GameFixture& g) { g.paks[3].kind = PakKind::text_file; },
         [](const std::string& d) { return d + "/pak3.pk3 is not a valid pk3 (zip) file."; }},
        {"pak4 is empty", [](GameFixture& g) { g.paks[4].kind = PakKind::empty_file; },
         [](const std::string& d) { return d + "/pak4.pk3 is not a valid pk3 (zip) file."; }},
        {"PAK1.PK3 is text",
         [](GameFixture& g) {
             // On Linux the error shows the name as it is on disk, so PAK1.PK3 is expected there
             // and not the usual lower-case form.
             g.paks[1].kind = PakKind::text_file;
             g.paks[1].upper_case_name = true;
         },
         // Windows finds the lower-case name first: its names match in any case.
         [](const std::string& d) {
             return d + (under_wine() ? "/pak1.pk3" : "/PAK1.PK3") + " is not a valid pk3 (zip) file.";
         }},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so no pak of an earlier row remains and the check that "out"
        // does not exist speaks of this run alone.
        TempDir dir;
        GameFixture game = full_game();
        c.change(game);
        std::string data = dir / "Quake3/baseq3";
        build_game(data, game);
        // The baseq3 folder itself is given here, so the Data line repeats the argument with
        // nothing added.
        ToolRun run = run_tool({"--batch", "--out", user_path(dir / "out"), user_path(data)});
        EXPECT_TRUE(same_text(banner + ("Data: " + user_path(data) + "\n") +
                                  error_text(c.message(user_path(data)), false),
                              run.out))
            << c.what;
        EXPECT_EQ(1, run.status) << c.what;
        EXPECT_FALSE(file_exists(dir / "out")) << c.what << ": nothing is written before the check passes";
    }
}

TEST(PakSet, WarningsForOtherSizesAndCountsLetTheRunGoOn) {
    TempDir dir;
    GameFixture game = full_game();
    game.paks[0].size = 100000000;
    // One file too few, one too many and none at all. A pak8 with no entries is still a valid
    // archive and only gets a warning, whereas a file of zero bytes would end the run.
    game.paks[1].entry_count = 25;
    game.paks[6].entry_count = 65;
    game.paks[8].entry_count = 0;
    std::string data = dir / "baseq3";
    build_game(data, game);
    std::string out = dir / "out";
    ToolRun run = run_tool({"--batch", "--out", user_path(out), user_path(data)});
    std::string printed = user_path(out) + "/baseq3";
    // All the warnings stand between the Data line and the copying, in the order of the pak
    // numbers.
    std::string expected = banner + ("Data: " + user_path(data) + "\n") +
                           "Warning: pak0.pk3 is 100000000 bytes, the full game has 479493658.\n"
                           "Warning: pak1.pk3 holds 25 files, the 1.32 release has 26.\n"
                           "Warning: pak6.pk3 holds 65 files, the 1.32 release has 64.\n"
                           "Warning: pak8.pk3 holds 0 files, the 1.32 release has 9.\n" +
                           copy_lines(printed, data, game) + no_music_lines() +
                           summary(printed, megabytes(pak_total(data, game)).c_str(), 0, "0.0");
    EXPECT_TRUE(same_text(expected, run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", data, game));
}

TEST(PakSet, UpperCaseNamesPassAndAreCopiedInLowerCase) {
    TempDir dir;
    GameFixture game = full_game();
    for (PakFixture& pak : game.paks) pak.upper_case_name = true;
    std::string install = dir / "QUAKE3";
    std::string data = install + "/BASEQ3";
    build_game(data, game);
    std::string out = dir / "out";
    // The install folder is given and not the data folder, so the program has to find BASEQ3 in
    // its upper-case spelling by itself.
    ToolRun run = run_tool({"--batch", "--out", user_path(out), user_path(install)});
    std::string printed = user_path(out) + "/baseq3";
    // Windows finds "baseq3" first: its names match in any case.
    std::string expected = banner + ("Data: " + user_path(install) + (under_wine() ? "/baseq3\n" : "/BASEQ3\n")) +
                           copy_lines(printed, data, game) + no_music_lines() +
                           summary(printed, megabytes(pak_total(data, game)).c_str(), 0, "0.0");
    EXPECT_TRUE(same_text(expected, run.out));
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(paks_copied(out + "/baseq3", data, game));
    // The complete content of the folder, in the order list_folder gives it. A pak under its
    // upper-case name or a leftover temporary file would break the match, and the music folder is
    // there even though no track was encoded.
    std::vector<std::string> names = {"music", "pak0.pk3", "pak1.pk3", "pak2.pk3", "pak3.pk3",
                                      "pak4.pk3", "pak5.pk3", "pak6.pk3", "pak7.pk3", "pak8.pk3"};
    EXPECT_EQ(names, list_folder(out + "/baseq3"));
}

}  // namespace
