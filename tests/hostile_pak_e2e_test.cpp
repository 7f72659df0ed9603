// Paks made to hurt: entry names that would drive the terminal, and WAV
// images that are valid but far from the game's own. Each row is a track of
// pak0.pk3; what must hold afterwards is the whole console text, with no
// control byte from a name in it, and every MP3 that the run reports there
// with the size it reports, byte for byte what Debian's lame makes of it
// where the track is a WAV that lame encodes.
#include <gtest/gtest.h>

#include "tests/e2e.h"
#include "tests/lame_command.h"
#include "tests/wav_fixture.h"

namespace {

struct HostilePaks : MusicStageTest {};

// True when `text` holds no control byte but the line breaks of its lines.
::testing::AssertionResult no_control_bytes(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if ((byte < 32 && byte != '\n') || byte == 127) {
            return ::testing::AssertionFailure() << "control byte " << int(byte) << " at " << i << " in\n" << text;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(HostilePaks, EachRowEndsAsItShould) {
    enum class Outcome { encoded, refused_name, unreadable };
    struct Row {
        std::string entry_name;  // below music/, without .wav
        std::string shown;       // as the console shows it; empty: as it is
        Outcome outcome;
        int channels;
        uint32_t rate;
    };
    const std::vector<Row> rows = {
        // Sets the terminal's title, then hides all that follows.
        {"\x1b]0;pwned\x07\x1b[8mhidden", "\\x1b]0;pwned\\x07\\x1b[8mhidden", Outcome::refused_name, 2, 22050},
        {"fake\ndone: fake", "fake\\x0adone: fake", Outcome::refused_name, 2, 22050},
        {"over\rwritten", "over\\x0dwritten", Outcome::refused_name, 2, 22050},
        {"erased\x7f\x08\x08", "erased\\x7f\\x08\\x08", Outcome::refused_name, 1, 22050},
        {"cut\x1b[2k", "cut\\x1b[2k", Outcome::unreadable, 2, 22050},
        // Below about 750 Hz, a block upsampled to 22050 Hz is more MP3
        // than a buffer sized for 4096 samples holds.
        {"rate700", "", Outcome::encoded, 2, 700},
        {"rate500_mono", "", Outcome::encoded, 1, 500},
        {"rate100", "", Outcome::encoded, 2, 100},
        {"rate20_mono", "", Outcome::encoded, 1, 20},
    };
    uint32_t seed = 70;
    for (const Row& row : rows) {
        // Three seconds and a part block, as the identity tracks have.
        uint32_t frames = 3 * row.rate + 77;
        ZipEntry entry = entry_of("music/" + row.entry_name + ".wav", pcm_wav(row.channels, row.rate, frames, seed++));
        entry.wrong_crc = row.outcome == Outcome::unreadable;
        game.paks[0].entries.push_back(entry);
    }
    build();
    ToolRun result = run();

    std::string lines;
    int count = 0;
    double bytes = 0;
    for (const Row& row : rows) {
        std::string shown = row.shown.empty() ? row.entry_name : row.shown;
        switch (row.outcome) {
            case Outcome::encoded:
                lines += encoded_line(music, shown + ".mp3");
                bytes += size_of(shown + ".mp3");
                count++;
                break;
            case Outcome::refused_name:
                lines += "  encoding music/" + shown + ".mp3 ... skipped (cannot write the MP3)\n";
                break;
            case Outcome::unreadable:
                lines += "  skipped  " + shown + ": cannot read it from pak0.pk3\n";
                break;
        }
    }
    EXPECT_TRUE(same_text(expected(lines, count, bytes), result.out));
    EXPECT_TRUE(no_control_bytes(result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);

    seed = 70;
    std::vector<std::string> made;
    for (const Row& row : rows) {
        uint32_t frames = 3 * row.rate + 77;
        uint32_t track_seed = seed++;
        if (row.outcome != Outcome::encoded) continue;
        SCOPED_TRACE(row.entry_name);
        made.push_back(row.entry_name + ".mp3");
        std::string wav = dir / (row.entry_name + ".wav"), mp3 = dir / (row.entry_name + ".lame.mp3");
        ASSERT_TRUE(write_file(wav, row.channels == 2 ? pcm_wav(2, row.rate, frames, track_seed)
                                                      : twin_channel_wav(row.rate, frames, track_seed)));
        ASSERT_TRUE(run_lame(dir, tool_settings, wav, mp3));
        EXPECT_TRUE(same_file_contents(mp3, music + "/" + row.entry_name + ".mp3"));
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, list_folder(music));
}

TEST(HostileNames, SteamLibraryNamedWithControlBytes) {
    if (under_wine()) GTEST_SKIP() << "no Windows folder name holds a control byte";
    // A library that Steam's list names, whose folder name would hide all
    // that follows it: the lines that show it show its bytes.
    TempDir dir;
    std::string library = dir / "games\x1b[8m";
    std::string install = library + "/steamapps/common/Quake 3 Arena";
    GameFixture game = full_game();
    build_game(install + "/baseq3", game);
    std::string steam = dir / "home/.local/share/Steam";
    make_folders(steam + "/steamapps");
    write_file(steam + "/steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n");
    RunOptions options;
    options.env = {"HOME=" + dir / "home", "XDG_DATA_HOME=", "ProgramFiles="};
    std::string out = dir / "out";
    ToolRun result = run_tool({"--batch", "--out", out}, options);
    std::string shown = dir / "games\\x1b[8m/steamapps/common/Quake 3 Arena";
    EXPECT_EQ(0u, result.out.find(banner + ("Found Quake III Arena in " + shown + "\n") + "Data: " + shown +
                                  "/baseq3\n"))
        << result.out;
    EXPECT_TRUE(no_control_bytes(result.out));
    EXPECT_EQ(0, result.status);
}

}  // namespace
