// The catalogue of music tracks, read from real ZIP paks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "music/music.h"
#include "paks/paks.h"
#include "tests/game_fixture.h"

namespace {

// One track as a test wants or finds it. Pak and entry both count from 0, so {"a", 8, 1} is the
// second entry of the ninth pak.
struct Expected {
    std::string name;
    int pak;
    uint32_t entry;
};

// Nine paks whose entries are the given names (empty data), in order.
struct Paks {
    TempDir dir;
    PakPaths paths = {};
    explicit Paks(const std::vector<std::vector<std::string>>& names) {
        // A list shorter than PAK_COUNT leaves the remaining paks as ZIP files without entries, so
        // each path names a file that exists.
        for (int n = 0; n < PAK_COUNT; n++) {
            std::vector<ZipEntry> entries;
            if (n < static_cast<int>(names.size())) {
                for (const std::string& name : names[n]) {
                    ZipEntry entry;
                    entry.name = name;
                    // Four bytes are no complete WAV, yet the tests expect these entries in the
                    // catalogue: a track is told by its entry's name, not by its sound data.
                    entry.data = "RIFF";
                    entries.push_back(entry);
                }
            }
            std::string path = dir / ("pak" + std::to_string(n) + ".pk3");
            write_zip(path, entries);
            snprintf(paths[n], PATH_SIZE, "%s", path.c_str());
        }
    }
};

// Open paks and the static track list outlive a call. The paks of the last call are therefore
// closed first, and the result is copied into strings and numbers of its own, which the next call
// cannot change. The paks must be open before collect_music runs.
std::vector<Expected> catalogue_of(const Paks& paks) {
    static MusicTracks tracks;
    // The paks as a run opens them; one that does not open stays closed.
    close_run_paks();
    for (int n = 0; n < PAK_COUNT; n++) {
        bool unreadable;
        char reason[REASON_SIZE];
        open_run_pak(n, paks.paths[n], &unreadable, reason);
    }
    collect_music(paks.paths, &tracks);
    std::vector<Expected> found;
    for (int i = 0; i < tracks.count; i++) {
        found.push_back({tracks.tracks[i].name, tracks.tracks[i].pak, tracks.tracks[i].entry});
    }
    return found;
}

::testing::AssertionResult same_catalogue(const std::vector<Expected>& want,
                                          const std::vector<Expected>& got) {
    std::string text;
    // The sizes are compared as well because the loop stops at the shorter list: a catalogue that
    // merely begins like the wanted one must fail. Order counts too.
    bool same = want.size() == got.size();
    for (size_t i = 0; i < want.size() && i < got.size(); i++) {
        same = same && want[i].name == got[i].name && want[i].pak == got[i].pak &&
               want[i].entry == got[i].entry;
    }
    if (same) return ::testing::AssertionSuccess();
    for (const Expected& e : got) {
        text += "  " + e.name + " pak" + std::to_string(e.pak) + " entry " + std::to_string(e.entry) + "\n";
    }
    return ::testing::AssertionFailure() << "catalogue is:\n" << text;
}

TEST(MusicCatalogue, EntryNamesThatAreTracks) {
    // The two sides of the length limit: a name of 63 bytes is a track, one of 64 is left out
    // whole rather than cut.
    const std::string name63(63, 'n'), name64(64, 'm');
    struct Case {
        std::string entry;
        std::string track;  // empty: not a track
    };
    // Slashes of either kind and any ASCII case are taken, and the track's name comes out in lower
    // case. Bytes beyond ASCII stay as stored, so the capital Ü is kept. That literal is split
    // because a hex escape would swallow the "be" after it.
    const Case cases[] = {
        {"MUSIC\\Fla22k_02.WAV", "fla22k_02"},
        {"music/a.wav", "a"},
        {"Music/Loop.Wav", "loop"},
        {"music/" + name63 + ".wav", name63},
        {"music/" + name64 + ".wav", ""},
        {"music/" + std::string(300, 'l') + ".wav", ""},
        {"music/.wav", ""},
        {"music/sub/x.wav", ""},
        {"music\\sub\\y.wav", ""},
        {"sound/music/z.wav", ""},
        {"music/x.wav.bak", ""},
        {"music/x.mp3", ""},
        {"musicx.wav", ""},
        {"music/", ""},
        {"music/\xC3\x9C" "ber.WAV", "\xC3\x9C" "ber"},
        {"music/with space.wav", "with space"},
    };
    std::vector<std::string> names;
    std::vector<Expected> want;
    for (const Case& c : cases) {
        // Taken before the push, and counted over entries that are not tracks too: "music/with
        // space.wav" is wanted at entry 15, although few names before it are tracks.
        uint32_t index = static_cast<uint32_t>(names.size());
        names.push_back(c.entry);
        if (!c.track.empty()) want.push_back({c.track, 2, index});
    }
    // Two empty paks in front put the names in pak 2, the number that the wanted tracks carry.
    Paks paks({{}, {}, names});
    EXPECT_TRUE(same_catalogue(want, catalogue_of(paks)));
}

// A name met again takes the newer pak and entry but keeps its place in the list. Here b starts at
// pak 0, entry 2, moves to pak 3, entry 0, and still stands second; c moves within pak 5 from
// entry 0 to entry 1; d, first met in pak 8, comes last.
TEST(MusicCatalogue, LaterPaksAndLaterEntriesMoveATrack) {
    Paks paks({
        {"music/a.wav", "maps/x.bsp", "music/b.wav"},
        {},
        {},
        {"music/B.WAV"},
        {},
        {"music/c.wav", "MUSIC/C.WAV"},
        {},
        {},
        {"music/d.wav", "music/a.wav"},
    });
    EXPECT_TRUE(same_catalogue({{"a", 8, 1}, {"b", 3, 0}, {"c", 5, 1}, {"d", 8, 0}}, catalogue_of(paks)));
}

TEST(MusicCatalogue, HoldsSixtyFourNamesAndLaterPaksStillMoveThem) {
    std::vector<std::string> pak0;
    // t0 to t63 fill the list, so t64 finds no room. In pak 1, t65 and t64 are still turned away,
    // while t0, already listed, moves to entry 1 there.
    for (int i = 0; i < 65; i++) pak0.push_back("music/t" + std::to_string(i) + ".wav");
    Paks paks({pak0, {"music/t65.wav", "music/t0.wav", "music/t64.wav"}});
    std::vector<Expected> want;
    want.push_back({"t0", 1, 1});
    for (int i = 1; i < 64; i++) want.push_back({"t" + std::to_string(i), 0, static_cast<uint32_t>(i)});
    EXPECT_TRUE(same_catalogue(want, catalogue_of(paks)));
}

// The game, and every other ZIP reader, goes by the name that the central
// directory stores; a Unicode Path field beside it names no other track.
TEST(MusicCatalogue, TracksAreNamedByTheStoredNames) {
    TempDir dir;
    PakPaths paths = {};
    for (int n = 0; n < PAK_COUNT; n++) {
        std::vector<ZipEntry> entries;
        if (n == 1) {
            // Each pair is the stored name, then the name for the Unicode Path field.
            const char* const names[2][2] = {{"music/big.wav", "music/other.wav"},
                                             {"music/sonic\xA9.wav", "music/sonic\xC2\xA9.wav"}};  // Windows-1252, UTF-8
            for (const auto& name : names) {
                ZipEntry entry;
                entry.name = name[0];
                entry.unicode_name = name[1];
                entry.data = "RIFF";
                entries.push_back(entry);
            }
        }
        std::string path = dir / ("pak" + std::to_string(n) + ".pk3");
        write_zip(path, entries);
        snprintf(paths[n], PATH_SIZE, "%s", path.c_str());
    }
    static MusicTracks tracks;
    close_run_paks();
    for (int n = 0; n < PAK_COUNT; n++) {
        bool unreadable;
        char reason[REASON_SIZE];
        // Unlike in catalogue_of, each pak has to open here, so a pak that fails to open cannot
        // pass for a missing track.
        ASSERT_TRUE(open_run_pak(n, paths[n], &unreadable, reason));
    }
    collect_music(paths, &tracks);
    // Two entries with two names each give two tracks: the second names add none and replace none.
    ASSERT_EQ(2, tracks.count);
    EXPECT_STREQ("big", tracks.tracks[0].name);
    EXPECT_STREQ("sonic\xA9", tracks.tracks[1].name);
}

TEST(MusicCatalogue, PaksWithoutMusicOrThatDoNotOpenAddNothing) {
    Paks none({{"maps/q3dm1.bsp"}, {"sound/music.wav"}});
    EXPECT_TRUE(same_catalogue({}, catalogue_of(none)));

    Paks broken({{}, {"music/one.wav"}, {"music/two.wav"}});
    // Overwrites pak 1 after the constructor wrote it and before it is opened. Its track "one" is
    // lost, but the pak after it is still read.
    write_file(broken.paths[1], "not a zip archive");
    EXPECT_TRUE(same_catalogue({{"two", 2, 0}}, catalogue_of(broken)));
}

}  // namespace

// A device name counts up to the first dot, in any case and with spaces after it, so "con .mp3"
// and "con.tar.mp3" are refused. COM and LPT need exactly one digit from 1 to 9, or its
// superscript: com0 and com10 are ordinary names. A tilde is refused only where the whole name
// could be an 8.3 one, which "long~1.x.mp3", with two dots, cannot.
TEST(PlainFileName, RefusesWhatWindowsReadsAsADeviceOrAStream) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"fla22k_01.mp3", true},
        {"con", false},
        {"CoN.mp3", false},
        {"con .mp3", false},
        {"con.tar.mp3", false},
        {"conin$.mp3", false},
        {"CONOUT$", false},
        {"prn.mp3", false},
        {"aux.mp3", false},
        {"nul.mp3", false},
        {"com1.mp3", false},
        {"LPT9.mp3", false},
        {"com\xC2\xB9.mp3", false},  // COM¹ in UTF-8
        {"lpt\xB3.mp3", false},      // LPT³ in Windows-1252
        {"com0.mp3", true},
        {"com10.mp3", true},
        {"com.mp3", true},
        {"console.mp3", true},
        {"nul_.mp3", true},
        {" con.mp3", false},
        {"a:b.mp3", false},
        {"a\x1f.mp3", false},
        {"a\x7f.mp3", true},
        {"a.", false},
        {"a ", false},
        {"", false},
        {"\xC3\xA9t\xC3\xA9.mp3", true},
        // Short names, which may be another file's second name.
        {"longtr~1.mp3", false},
        {"long~00d.mp3", false},
        {"a~b.mp3", false},
        {"\xC3\xA9t\xC3\xA9~1.mp3", false},
        {"longtrac~1.mp3", true},  // nine letters before the dot
        {"long~1.x.mp3", true},
        {"long-1.mp3", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.plain, is_plain_file_name(c.name)) << c.name;
}

// Case is folded letter by letter: final and ordinary sigma both match the capital, but accents
// count and ß does not become "ss". Bytes that are not valid UTF-8 equal only themselves, and a
// sequence cut short, even by the end of the string, does not match the whole letter.
TEST(SameFileName, LetterCaseOfAnyLetterMakesNoOtherFile) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"fla22k_01.mp3", "fla22k_01.mp3", true},
        {"fla22k_01.mp3", "FLA22K_01.MP3", true},
        {"\xC3\xA9t\xC3\xA9.mp3", "\xC3\x89t\xC3\x89.mp3", true},           // été, ÉtÉ
        {"\xD1\x8F\xD0\xB1.mp3", "\xD0\xAF\xD0\x91.mp3", true},           // яб, ЯБ
        {"\xCE\xB1\xCF\x82.mp3", "\xCE\x91\xCE\xA3.mp3", true},           // ας, ΑΣ
        {"\xE1\xBA\xA1.mp3", "\xE1\xBA\xA0.mp3", true},                   // ạ, Ạ
        {"\xC3\xA9.mp3", "e.mp3", false},
        {"\xC3\x9F.mp3", "ss.mp3", false},                                 // ß
        {"a.mp3", "b.mp3", false},
        {"a.mp3", "a.mp3.mp3", false},
        {"\xFF.mp3", "\xFF.mp3", true},
        {"\xC3.mp3", "\xC3\xA9.mp3", false},
        {"\xE1\xBA", "\xE1\xBA\xA0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.same, same_file_name(c.a, c.b)) << c.a << " " << c.b;
}
