// Names that alias: two tracks whose MP3 names the file system may take for
// one file. A short name of Windows (8.3, LONGTR~1.MP3) is another file's
// second name on FAT cards and many NTFS volumes, and Wine makes them too;
// FAT, exFAT and a case-folding ext4 take é.mp3 and É.mp3 for one file. No
// track may write over, or remove, another track's MP3, and every MP3 that
// the run reports stands there with the size it reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

namespace {

struct Aliases : MusicStageTest {};

TEST_F(Aliases, NoTrackWritesOverAnothersMp3) {
    enum class Second { refused, shares_the_name };
    struct Row {
        const char* name;
        std::string first, second;  // track names, in catalogue order
        bool second_is_a_wav;
        Second outcome;
    };
    const std::vector<Row> rows = {
        {"Wine's short name of the first", "longtrackname", "long~00d", true, Second::refused},
        {"Wine's short name, not a WAV", "longtrackname", "long~00d", false, Second::refused},
        {"Windows's short name of the first", "longtrackname", "longtr~1", true, Second::refused},
        {"a short name with a letter beyond ASCII", "\xC3\xA9t\xC3\xA9 long name", "\xC3\xA9t\xC3\xA9~1", true, Second::refused},
        {"letters that differ in case beyond ASCII", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\x89", true, Second::shares_the_name},
        {"Cyrillic letters that differ in case", "\xD1\x8F\xD0\xB1", "\xD0\xAF\xD0\x91", true, Second::shares_the_name},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        number++;
        game = full_game();
        out = dir / ("out " + std::to_string(number));
        baseq3 = out + "/baseq3";
        music = baseq3 + "/music";
        game.paks[1].entries.push_back(entry_of("music/" + row.first + ".wav", pcm_wav(2, 22050, 9000, 1)));
        game.paks[2].entries.push_back(entry_of(
            "music/" + row.second + ".wav", row.second_is_a_wav ? pcm_wav(1, 22050, 3000, 2) : std::string("RIFF")));
        build();
        ToolRun result = run();
        std::string first_mp3 = row.first + ".mp3", second_mp3 = row.second + ".mp3";
        std::string lines = encoded_line(music, first_mp3);
        std::vector<std::string> made = {first_mp3};
        int count = 1;
        double bytes = size_of(first_mp3);
        if (row.outcome == Second::refused) {
            lines += "  encoding music/" + second_mp3 + " ... skipped (cannot write the MP3)\n";
        } else if (under_wine()) {
            // NTFS, as Wine gives it: one file, and the second track keeps it.
            lines += "  kept     music/" + second_mp3 + "\n";
            count++;
            bytes += size_of(first_mp3);
        } else {
            // A file system that tells the names apart: the second track,
            // which waited for the first, makes its own.
            lines += encoded_line(music, second_mp3);
            made.push_back(second_mp3);
            count++;
            bytes += size_of(second_mp3);
        }
        EXPECT_TRUE(same_text(expected(lines, count, bytes), result.out));
        EXPECT_EQ(0, result.status);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, list_folder(music));
        // The first track's MP3 holds the first track's music: its two
        // channels differ and it lasts its 9000 frames, where the second's
        // are one mono channel of 3000.
        Mp3Facts facts = inspect_mp3(music + "/" + first_mp3);
        std::string why;
        EXPECT_TRUE(facts.readable) << facts.problem;
        EXPECT_FALSE(facts.channels_equal);
        EXPECT_TRUE(duration_matches(facts, 9000, 22050, &why)) << why;
    }
}

}  // namespace
