// Damaged paks as users have them: downloads cut short, bad sectors, archives
// from other tools. Each one ends the run with a clear error or costs one
// track its skip line; never a crash, and never a run that does not end.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

// What the end record of a plain archive says about where its directory lies.
struct PakLayout {
    uint64_t size;
    uint64_t directory_offset;
    uint64_t directory_size;
};

uint32_t le32_at(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint32_t le16_at(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Bytes of a file without reading the rest of it: pak0.pk3 is 479 MB.
std::string read_range(const std::string& path, uint64_t offset, uint64_t length) {
    std::string bytes(length, '\0');
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return "";
    bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
              fread(&bytes[0], 1, bytes.size(), file) == bytes.size();
    fclose(file);
    return ok ? bytes : "";
}

bool write_range(const std::string& path, uint64_t offset, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file) return false;
    bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
              fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

uint64_t size_of_file(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return 0;
    fseeko(file, 0, SEEK_END);
    off_t size = ftello(file);
    fclose(file);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

PakLayout layout_of(const std::string& path) {
    PakLayout layout = {size_of_file(path), 0, 0};
    std::string end = read_range(path, layout.size - 22, 22);
    EXPECT_EQ(0, end.compare(0, 4, "PK\x05\x06")) << path << ": no end record where the writer puts it";
    if (end.size() == 22) {
        layout.directory_size = le32_at(end, 12);
        layout.directory_offset = le32_at(end, 16);
    }
    return layout;
}

// Where the data of the entry `name` lies in a small pak read whole: after
// its local header, for the length that header gives.
struct Span {
    size_t offset;
    size_t length;
};

Span entry_data(const std::string& pak, const std::string& name) {
    size_t header = pak.find("PK\x03\x04");
    while (header != std::string::npos) {
        size_t name_length = le16_at(pak, header + 26);
        if (pak.compare(header + 30, name_length, name) == 0 && name_length == name.size()) {
            size_t data = header + 30 + name_length + le16_at(pak, header + 28);
            return {data, le32_at(pak, header + 18)};
        }
        header = pak.find("PK\x03\x04", header + 4);
    }
    ADD_FAILURE() << "no entry " << name;
    return {0, 0};
}

std::string bzip2_of(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned int length = static_cast<unsigned int>(out.size());
    int done = BZ2_bzBuffToBuffCompress(&out[0], &length, const_cast<char*>(data.data()),
                                        static_cast<unsigned int>(data.size()), 9, 0, 0);
    EXPECT_EQ(BZ_OK, done);
    out.resize(length);
    return out;
}

// Tracks in several paks, stored and deflated, short so that LAME is quick.
struct Track {
    int pak;
    const char* name;
    bool deflate;
};
const Track game_tracks[] = {
    {0, "fla22k_01", true}, {2, "fla22k_02", true}, {2, "fla22k_03", false},
    {5, "fla22k_04", true}, {8, "win", false},
};

struct DamagedPaks : MusicStageTest {
    ZipEntry& add(int pak, const std::string& name, const std::string& bytes, bool deflate = true) {
        game.paks[pak].entries.push_back(entry_of("music/" + name + ".wav", bytes));
        game.paks[pak].entries.back().deflate = deflate;
        return game.paks[pak].entries.back();
    }
    void add_game_tracks() {
        uint32_t seed = 1;
        for (const Track& track : game_tracks) {
            add(track.pak, track.name, pcm_wav(2, 22050, 1500, seed++), track.deflate);
        }
    }
    std::string pak_path(int n) const { return data + "/pak" + std::to_string(n) + ".pk3"; }
    // A run that does not end within the minute is a hang.
    ToolRun run() {
        RunOptions options;
        options.timeout_seconds = 60;
        return MusicStageTest::run(options);
    }
    std::string start() const { return banner + ("Data: " + user_path(data) + "\n"); }
    std::string not_a_zip(int n) const {
        return error_text(user_path(data) + "/pak" + std::to_string(n) + ".pk3 is not a valid pk3 (zip) file.",
                          false);
    }
};

::testing::AssertionResult ended_cleanly(const ToolRun& run) {
    if (run.timed_out) return ::testing::AssertionFailure() << "still running after a minute";
    if (run.status != 0 && run.status != 1) {
        return ::testing::AssertionFailure() << "ended with status " << run.status << "\n" << run.err;
    }
    if (!run.err.empty()) return ::testing::AssertionFailure() << "wrote to standard error:\n" << run.err;
    return ::testing::AssertionSuccess();
}

TEST_F(DamagedPaks, PakCutShortAnywhereIsNotAValidArchive) {
    struct Cut {
        const char* where;
        uint64_t (*at)(const PakLayout&);
    };
    const Cut cuts[] = {
        // Within the last 64 KiB of data: pak0.pk3 is a hole before that.
        {"in the entry data",
         [](const PakLayout& l) { return l.directory_offset - std::min<uint64_t>(l.directory_offset / 2, 65536); }},
        {"in the central directory",
         [](const PakLayout& l) { return l.directory_offset + l.directory_size / 2; }},
        {"in the end record", [](const PakLayout& l) { return l.size - 11; }},
    };
    add_game_tracks();
    build(false);
    for (int n = 0; n < 9; n++) {
        for (const Cut& cut : cuts) {
            std::string what = "pak" + std::to_string(n) + " cut " + cut.where;
            uint64_t whole = size_of_file(pak_path(n));
            uint64_t size = cut.at(layout_of(pak_path(n)));
            std::string tail = read_range(pak_path(n), size, whole - size);
            ASSERT_EQ(0, truncate(pak_path(n).c_str(), static_cast<off_t>(size))) << what;
            ToolRun result = run();
            // pak0.pk3 keeps more than the size of the demo's: only its size is odd.
            std::string warning = n == 0 ? "Warning: pak0.pk3 is " + std::to_string(size) +
                                               " bytes, the full game has 479493658.\n"
                                         : "";
            EXPECT_TRUE(same_text(start() + warning + not_a_zip(n), result.out)) << what;
            EXPECT_EQ(1, result.status) << what;
            EXPECT_TRUE(ended_cleanly(result)) << what;
            EXPECT_FALSE(file_exists(out)) << what;
            ASSERT_TRUE(write_range(pak_path(n), size, tail)) << what;
        }
    }
}

TEST_F(DamagedPaks, DirectoryThatClaimsMoreEntriesThanItHoldsIsNotAValidArchive) {
    add_game_tracks();
    add(7, "zip64", pcm_wav(2, 22050, 1000)).zip64 = true;  // pak7.pk3 ends in the ZIP64 records
    build(false);
    struct Claim {
        int pak;
        uint64_t count;
    };
    const Claim claims[] = {
        {0, 3539 + 1},
        {4, 272 + 1},
        {6, 0xFFFF},
        {7, 1ull << 40},  // ZIP64: a count no directory of this size can hold
    };
    for (const Claim& claim : claims) {
        std::string pristine_end = read_range(pak_path(claim.pak), size_of_file(pak_path(claim.pak)) - 98, 98);
        ASSERT_TRUE(claim_entry_count(pak_path(claim.pak), claim.count));
        ToolRun result = run();
        EXPECT_TRUE(same_text(start() + not_a_zip(claim.pak), result.out)) << "pak" << claim.pak;
        EXPECT_EQ(1, result.status) << "pak" << claim.pak;
        EXPECT_TRUE(ended_cleanly(result)) << "pak" << claim.pak;
        ASSERT_TRUE(write_range(pak_path(claim.pak), size_of_file(pak_path(claim.pak)) - 98, pristine_end));
    }
}

TEST_F(DamagedPaks, Zip64PakIsReadLikeAnyOther) {
    const std::string image = pcm_wav(2, 22050, 4000, 7);
    add(1, "plain", image);
    // All four entries of pak3.pk3, so that none of them is a plain one.
    add(3, "deflated64", image).zip64 = true;
    add(3, "stored64", image, false).zip64 = true;
    game.paks[3].entries.push_back(entry_of("maps/zip64.bsp", std::string(3000, 'm')));
    game.paks[3].entries.push_back(entry_of("scripts/zip64.shader", "textures/zip64 { }\n"));
    game.paks[3].entries.back().deflate = false;
    for (ZipEntry& entry : game.paks[3].entries) entry.zip64 = true;
    build();
    ToolRun result = run();
    std::string lines = encoded_line(music, "plain.mp3") + encoded_line(music, "deflated64.mp3") +
                        encoded_line(music, "stored64.mp3");
    EXPECT_TRUE(same_text(expected(lines, 3, 3 * size_of("plain.mp3")), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_TRUE(same_file_contents(music + "/plain.mp3", music + "/deflated64.mp3"));
    EXPECT_TRUE(same_file_contents(music + "/plain.mp3", music + "/stored64.mp3"));
}

// The tool reads stored and deflated entries, as the game's paks have them,
// and the same on every system, whatever the ZIP library of a build knows.
TEST_F(DamagedPaks, EntryWithAMethodThatIsNotItsDataIsSkipped) {
    struct Method {
        const char* track;
        int method;
        bool deflate;
        bool compressed;  // the data really is in that method
    };
    const Method methods[] = {
        {"shrunk", 1, true, false},         // PKZIP 1's, which no reader of today knows
        {"imploded", 6, false, false},
        {"bzip2_label", 12, true, false},   // deflated data that says it is bzip2
        {"bzip2", 12, false, true},         // real bzip2, which some ZIP tools write
        {"unassigned", 77, false, false},
        {"highest", 0xFFFF, true, false},
        {"stored_label", 0, true, false},   // deflated data that says it is stored
        {"deflate_label", 8, false, false}, // stored data that says it is deflated
    };
    uint32_t seed = 20;
    std::string lines;
    for (const Method& m : methods) {
        const std::string image = pcm_wav(2, 22050, 1200, seed++);
        ZipEntry& entry = add(4, m.track, image, m.deflate);
        entry.method = m.method;
        if (m.compressed) entry.compressed = bzip2_of(image);
        lines += std::string("  skipped  ") + m.track + ": cannot read it from pak4.pk3\n";
    }
    add(4, "good", pcm_wav(2, 22050, 1200, seed));
    build();
    ToolRun result = run();
    EXPECT_TRUE(same_text(expected(lines + encoded_line(music, "good.mp3"), 1, size_of("good.mp3")), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(std::vector<std::string>({"good.mp3"}), list_folder(music));
}

// A size that the directory claims is not memory to set aside: the data that
// arrives is. A claim the data does not bear out is a skip line.
TEST_F(DamagedPaks, EntryWhoseDeclaredSizeIsFalseIsSkipped) {
    struct Declared {
        const char* track;
        int64_t size;
        bool zip64;
        bool deflate;
    };
    const Declared declarations[] = {
        {"almost_4_gib", 0xFFFFFFFEll, false, true},
        {"almost_4_gib_stored", 0xFFFFFFFEll, false, false},
        {"six_gib", 6ll << 30, true, true},
        {"six_gib_stored", 6ll << 30, true, false},
        {"four_eib", 1ll << 62, true, true},
        {"largest", INT64_MAX, true, false},
        {"one_byte_short", -2, false, true},  // fewer than it holds
    };
    uint32_t seed = 40;
    std::string lines;
    for (const Declared& d : declarations) {
        std::string image = pcm_wav(2, 22050, 1200, seed++);
        ZipEntry& entry = add(6, d.track, image, d.deflate);
        entry.declared_size = d.size >= 0 ? d.size : static_cast<int64_t>(image.size()) - 1;
        entry.zip64 = d.zip64;
        lines += std::string("  skipped  ") + d.track + ": cannot read it from pak6.pk3\n";
    }
    // A size that is true and larger than the first buffer: read whole, and
    // then judged for what it is (zeros: no RIFF header).
    ZipEntry zeros;
    zeros.name = "music/hundred_mb.wav";
    zeros.zero_bytes = 100000000;
    game.paks[6].entries.push_back(zeros);
    lines += "  encoding music/hundred_mb.mp3 ... skipped (not a WAV file)\n";
    add(6, "good", pcm_wav(2, 22050, 1200, seed));
    build();
    ToolRun result = run();
    EXPECT_TRUE(same_text(expected(lines + encoded_line(music, "good.mp3"), 1, size_of("good.mp3")), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(std::vector<std::string>({"good.mp3"}), list_folder(music));
}

TEST_F(DamagedPaks, EntryDataWithBytesOverwrittenIsSkipped) {
    // Whatever bytes of its data change, the CRC or the inflater sees it.
    struct Damage {
        const char* track;
        bool deflate;
        int bytes;  // how many, at random places of the data
    };
    const Damage damages[] = {
        {"one_deflated", true, 1},  {"one_stored", false, 1},  {"few_deflated", true, 5},
        {"few_stored", false, 5},   {"many_deflated", true, 64}, {"many_stored", false, 64},
    };
    uint32_t seed = 60;
    for (const Damage& d : damages) add(1, d.track, pcm_wav(1, 11025, 1500, seed++), d.deflate);
    add(1, "intact", pcm_wav(1, 11025, 1500, seed));
    build();
    std::string pak = read_file(pak_path(1));
    std::mt19937 pick(20240607);
    std::string lines;
    for (const Damage& d : damages) {
        Span span = entry_data(pak, std::string("music/") + d.track + ".wav");
        for (int i = 0; i < d.bytes; i++) {
            size_t at = span.offset + pick() % span.length;
            pak[at] = static_cast<char>(pak[at] ^ (1 + pick() % 255));
        }
        lines += std::string("  skipped  ") + d.track + ": cannot read it from pak1.pk3\n";
    }
    ASSERT_TRUE(write_file(pak_path(1), pak));
    ToolRun result = run();
    EXPECT_TRUE(same_text(expected(lines + encoded_line(music, "intact.mp3"), 1, size_of("intact.mp3")),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(std::vector<std::string>({"intact.mp3"}), list_folder(music));
}

// Small matchers for the console lines whose names or numbers are not known
// beforehand; each moves `at` past what it took.
bool take(const std::string& text, size_t& at, const std::string& literal) {
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    return true;
}

bool take_number(const std::string& text, size_t& at) {
    size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
    return at > from;
}

const char* const skip_reasons[] = {
    "not a WAV file", "not PCM", "not 16-bit mono or stereo PCM", "LAME", "LAME parameters",
    "cannot write the MP3", "encoding", "cannot write the MP3 (disk full?)",
};

bool take_encoding_outcome(const std::string& text, size_t& at, bool* made) {
    size_t from = at;
    if (take_number(text, at) && take(text, at, " bytes\n")) {
        *made = true;
        return true;
    }
    for (const char* reason : skip_reasons) {
        at = from;
        if (take(text, at, std::string("skipped (") + reason + ")\n")) return true;
    }
    at = from;
    return false;
}

bool take_pak_number(const std::string& text, size_t& at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '8') return false;
    at++;
    return true;
}

// One line of the music stage. Damaged names may hold any byte, a line break
// too, but no more of them than an MP3 name (60) or a track name (63) has.
bool take_music_line(const std::string& text, size_t& at, bool* made) {
    *made = false;
    size_t from = at;
    for (int length = 1; length <= 63; length++) {
        at = from;
        if (length <= 60 && take(text, at, "  encoding music/")) {
            at += static_cast<size_t>(length);
            if (take(text, at, ".mp3 ... ") && take_encoding_outcome(text, at, made)) return true;
        }
        at = from;
        if (take(text, at, "  skipped  ")) {
            at += static_cast<size_t>(length);
            if (take(text, at, ": cannot read it from pak") && take_pak_number(text, at) &&
                take(text, at, ".pk3\n")) {
                return true;
            }
        }
        at = from;
        if (length <= 60 && take(text, at, "  kept     music/")) {
            at += static_cast<size_t>(length);
            if (take(text, at, ".mp3\n")) {
                *made = true;
                return true;
            }
        }
    }
    at = from;
    return false;
}

// The text of a run on a pak whose directory was damaged at random, when the
// pak still opens: a warning if its count changed, the copy stage, then a line
// for each track that the damaged directory still lists, in one of the forms
// the music stage prints, and the summary counting the MP3 files made.
::testing::AssertionResult reads_as_a_run(const std::string& text, const std::string& start,
                                          const std::string& copies, const std::string& shown,
                                          const std::string& pak_mb) {
    auto failure = [&text](const char* what) {
        return ::testing::AssertionFailure() << what << " in\n--- whole text ---\n" << text << "--- end ---";
    };
    size_t at = 0;
    if (!take(text, at, start)) return failure("another start");
    size_t warning = at;
    if (!(take(text, at, "Warning: pak") && take_pak_number(text, at) && take(text, at, ".pk3 holds ") &&
          take_number(text, at) && take(text, at, " files, the 1.32 release has ") &&
          take_number(text, at) && take(text, at, ".\n"))) {
        at = warning;
    }
    if (!take(text, at, copies + music_heading)) return failure("no copy stage and music heading");
    int made = 0;
    const std::string done = "\nDone: " + shown + "\n";
    if (!take(text, at, "Warning: no music/*.wav in the paks.\n")) {
        while (text.compare(at, done.size(), done) != 0) {
            bool counted = false;
            if (!take_music_line(text, at, &counted)) return failure("a music line of no known form");
            if (counted) made++;
        }
    }
    size_t total = at + done.size() + std::string("  pak0.pk3 to pak8.pk3: ").size() + pak_mb.size() +
                   std::string(" MB\n  music: ").size() + std::to_string(made).size() +
                   std::string(" MP3 files, ").size();
    size_t mb_end = total;
    if (!(take_number(text, mb_end) && take(text, mb_end, ".") && take_number(text, mb_end))) {
        return failure("no MP3 total");
    }
    std::string mp3_mb = text.substr(total, mb_end - total);
    if (text.substr(at) != summary(shown, pak_mb.c_str(), made, mp3_mb.c_str())) {
        return failure("a summary that counts otherwise");
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DamagedPaks, DirectoryWithBytesOverwrittenEndsInAnErrorOrInLinesForItsTracks) {
    add_game_tracks();
    build();
    const int targets[] = {0, 2, 5, 8};
    std::mt19937 pick(19991202);
    for (int round = 0; round < 24; round++) {
        int n = targets[pick() % 4];
        PakLayout layout = layout_of(pak_path(n));
        uint64_t length = layout.directory_size + 22;
        std::string pristine = read_range(pak_path(n), layout.directory_offset, length);
        std::string damaged = pristine;
        // The tracks are the first records of their paks' directories, the
        // padding entries follow: aim at the tracks' records and the end record.
        size_t head = std::min<size_t>(256, static_cast<size_t>(layout.directory_size));
        int count = 1 + static_cast<int>(pick() % 6);
        for (int i = 0; i < count; i++) {
            size_t at = pick() % (head + 22);
            if (at >= head) at = static_cast<size_t>(length) - 22 + (at - head);
            damaged[at] = static_cast<char>(damaged[at] ^ (1 + pick() % 255));
        }
        ASSERT_TRUE(write_range(pak_path(n), layout.directory_offset, damaged));
        for (const std::string& name : list_folder(music)) remove((music + "/" + name).c_str());

        ToolRun result = run();
        std::string what = "round " + std::to_string(round) + ", pak" + std::to_string(n);
        EXPECT_TRUE(ended_cleanly(result)) << what;
        if (result.status == 1) {
            EXPECT_TRUE(same_text(start() + not_a_zip(n), result.out)) << what;
        } else {
            std::string shown = user_path(out) + "/baseq3";
            EXPECT_TRUE(reads_as_a_run(result.out, start(), copy_lines(shown, data, game, std::vector<bool>(9, true)),
                                       shown, megabytes(pak_total(data, game))))
                << what;
        }
        ASSERT_TRUE(write_range(pak_path(n), layout.directory_offset, pristine));
    }
}

}  // namespace
