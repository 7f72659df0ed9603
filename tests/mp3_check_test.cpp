// The MP3 checker against files that Debian's lame command writes at run
// time, so that a wrong check is caught before it judges the tool's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/game_fixture.h"
#include "tests/lame_command.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

namespace {

// The channel layout of the input WAV. A twin file has two channels that hold the same samples, so
// its MP3 can show whether channels_equal comes out true; a stereo file must leave it false.
enum class Source { stereo, mono, twin };

// Stereo breaks out of the switch and is made by the last return. With no default label a compiler
// can warn when a new enumerator has no case.
std::string wav_of(Source source, uint32_t rate, uint32_t frames) {
    switch (source) {
    case Source::mono: return pcm_wav(1, rate, frames, 3);
    case Source::twin: return twin_channel_wav(rate, frames, 3);
    case Source::stereo: break;
    }
    return pcm_wav(2, rate, frames, 3);
}

// Writes the WAV and encodes it; the MP3's path, or "" after a failure that
// has been reported.
std::string encode(const TempDir& dir, Source source, uint32_t rate, uint32_t frames,
                   const std::string& options) {
    // The names are fixed, so a second call with the same dir overwrites the first MP3. Loops that
    // encode once per case therefore create a TempDir in each round.
    std::string wav = dir / "in.wav", mp3 = dir / "out.mp3";
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a string. After a failed write lame is still run.
    EXPECT_TRUE(write_file(wav, wav_of(source, rate, frames)));
    ::testing::AssertionResult made = run_lame(dir, options, wav, mp3);
    EXPECT_TRUE(made);
    return made ? mp3 : "";
}

// One second of stereo, encoded as the tool does it. The tests below need this as a bare run of
// frames, without tags or an Info frame, so that they can put their own bytes before, between or
// after the frames.
std::string tool_mp3(const TempDir& dir) {
    return encode(dir, Source::stereo, 22050, 22050, tool_settings);
}

// The facts that hold, in a fixed order, and the decoded format.
std::string facts_of(const Mp3Facts& f) {
    // The order and the names here are what the expected strings in the tests are written in, so a
    // change to either means changing those strings too.
    const struct {
        bool holds;
        const char* name;
    } flags[] = {
        {f.id3v2, "id3v2"}, {f.id3v1, "id3v1"}, {f.ape, "ape"}, {f.xing_or_info, "xing/info"},
        {f.all_mpeg2_layer3, "mpeg2-layer3"}, {f.all_22050, "22050Hz"},
        {f.all_joint_stereo, "joint"}, {f.all_96kbps, "96k"},
    };
    std::string text;
    for (const auto& flag : flags) {
        // The space goes in front of each name but the first, so two flags give "joint 96k". The
        // name is made a std::string because two C strings cannot be added.
        if (flag.holds) text += (text.empty() ? "" : " ") + std::string(flag.name);
    }
    // The semicolon is written even when no flag holds. Twin input reads "2 equal ch at 22050 Hz",
    // a mono MP3 "1 ch at 22050 Hz".
    return text + "; " + std::to_string(f.decoded_channels) + (f.channels_equal ? " equal" : "") +
           " ch at " + std::to_string(f.decoded_rate) + " Hz";
}

// All of it, for a message.
std::string describe(const Mp3Facts& f) {
    return std::string(f.readable ? "readable" : "not readable (" + f.problem + ")") + ", " +
           std::to_string(f.frames) + " frames, " + facts_of(f) + ", " +
           std::to_string(f.decoded_frames) + " samples";
}

// An APEv2 tag with one item; `header` puts the 32-byte header before it as
// most writers do.
std::string ape_tag(bool header) {
    // The length of the value, the item's flags, the key with its closing zero, then the value: 4
    // + 4 + 5 + 1 + 5 = 19 bytes. The first number must stay the length of "Sonic".
    std::string item = le32(5) + le32(0) + "Title" + '\0' + "Sonic";
    // An APE tag's size field counts the items and the footer but not the header, so it is 19 + 32
    // = 51 with or without a header.
    uint32_t size = static_cast<uint32_t>(item.size() + 32);
    // Header and footer share this layout of 8 + 4 * 4 + 8 = 32 bytes and differ only in their
    // flags.
    auto block = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(size) + le32(1) + le32(flags) + std::string(8, '\0');
    };
    // Bit 31 says that the tag has a header and is set in both blocks; bit 29 marks the block that
    // is the header itself, so the footer must not carry it.
    const uint32_t has_header = 0x80000000u, is_header = 0x20000000u;
    return (header ? block(has_header | is_header) : "") + item + block(header ? has_header : 0);
}

// 3 + 12 + 113 = 128 bytes. The length has to be exact, since an ID3v1 tag is found by looking 128
// bytes back from the end of the file.
std::string id3v1_tag() {
    return "TAG" + std::string("Sonic Mayhem") + std::string(113, '\0');
}

}  // namespace

// Each row compares the whole string of facts, so a flag that is set wrongly fails just as a
// missing one does. Between them the rows show each flag both set and clear, except ape, which the
// next test covers.
TEST(Mp3Check, ReadsWhatEachLameCommandLineWrote) {
    struct Case {
        const char* options;
        Source source;
        uint32_t rate;
        const char* facts;  // as facts_of writes them
    };
    const Case cases[] = {
        {tool_settings, Source::stereo, 22050, "mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 22.05", Source::stereo, 22050,
         "xing/info mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 22.05 -t --tt Title --add-id3v2", Source::stereo, 22050,
         "id3v2 id3v1 mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 22.05 -t --id3v2-only --tt Title", Source::stereo, 22050,
         "id3v2 mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 22.05 -t --id3v1-only --tt x", Source::stereo, 22050,
         "id3v1 mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 44.1 -t", Source::stereo, 22050,
         "joint 96k; 2 ch at 44100 Hz"},
        {"--cbr -b 128 -m j -q 2 --resample 22.05 -t", Source::stereo, 22050,
         "mpeg2-layer3 22050Hz joint; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m s -q 2 --resample 22.05 -t", Source::stereo, 22050,
         "mpeg2-layer3 22050Hz 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m m -q 2 --resample 22.05 -t", Source::stereo, 22050,
         "mpeg2-layer3 22050Hz 96k; 1 ch at 22050 Hz"},
        {"--vbr-new -V 5 -m j -q 2 --resample 22.05", Source::stereo, 22050,
         "xing/info mpeg2-layer3 22050Hz joint; 2 ch at 22050 Hz"},
        // The Info tag sits after side info of 17 bytes (MPEG-2 stereo), 9
        // (MPEG-2 mono), 32 (MPEG-1 stereo) or 17 (MPEG-1 mono).
        {"--cbr -b 96 -m m -q 2 --resample 22.05", Source::stereo, 22050,
         "xing/info mpeg2-layer3 22050Hz 96k; 1 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 44.1", Source::stereo, 22050,
         "xing/info joint 96k; 2 ch at 44100 Hz"},
        {"--cbr -b 96 -m m -q 2 --resample 44.1", Source::stereo, 22050,
         "xing/info 96k; 1 ch at 44100 Hz"},
        // With -p LAME protects the Info frame too, yet writes the tag where it
        // would stand without the CRC.
        {"--cbr -b 96 -m j -q 2 --resample 22.05 -p", Source::stereo, 22050,
         "xing/info mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        {"--cbr -b 96 -m j -q 2 --resample 22.05 -p -t", Source::stereo, 22050,
         "mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
        // lame makes a mono MP3 of a mono WAV whatever -m says; the tool
        // feeds mono as two equal channels, which stay equal.
        {tool_settings, Source::mono, 11025, "mpeg2-layer3 22050Hz 96k; 1 ch at 22050 Hz"},
        {tool_settings, Source::twin, 11025,
         "mpeg2-layer3 22050Hz joint 96k; 2 equal ch at 22050 Hz"},
        {tool_settings, Source::twin, 22050,
         "mpeg2-layer3 22050Hz joint 96k; 2 equal ch at 22050 Hz"},
        {tool_settings, Source::stereo, 11025, "mpeg2-layer3 22050Hz joint 96k; 2 ch at 22050 Hz"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Twice the rate in frames is two seconds of input at either rate.
        std::string mp3 = encode(dir, c.source, c.rate, 2 * c.rate, c.options);
        // The failure is already reported by encode, and the remaining rows would most likely fail
        // for the same reason, so the test ends here.
        if (mp3.empty()) return;
        Mp3Facts f = inspect_mp3(mp3);
        SCOPED_TRACE(std::string("lame ") + c.options + " on " + std::to_string(c.rate) + " Hz");
        EXPECT_TRUE(f.readable) << f.problem;
        EXPECT_EQ("", f.problem);
        EXPECT_EQ(c.facts, facts_of(f));
        // Two seconds of music, in frames of 576 samples (MPEG-2 Layer III) or
        // of 1152 (MPEG-1). Without a tag frame libmpg123 gives every sample
        // of every frame: what the walk counted.
        uint64_t frame_samples = f.all_mpeg2_layer3 ? 576 : 1152;
        // 44100 samples are two seconds at 22050 Hz, which takes at least 77 frames of 576. For
        // the rows that come out at 44100 Hz this is only a loose lower bound, as two seconds are
        // 88200 samples there.
        EXPECT_GE(static_cast<uint64_t>(f.frames) * frame_samples, 44100u);
        if (!f.xing_or_info) {
            EXPECT_EQ(static_cast<uint64_t>(f.frames) * frame_samples, f.decoded_frames);
        }
    }
}

TEST(Mp3Check, TellsTagsAfterTheFramesFromJunk) {
    TempDir dir;
    std::string mp3 = tool_mp3(dir);
    if (mp3.empty()) return;
    const std::string audio = read_file(mp3);
    // The untagged file is the baseline: a recognised tag may change neither the number of frames
    // nor the number of decoded samples.
    const Mp3Facts plain = inspect_mp3(mp3);
    struct Case {
        const char* what;
        std::string tail;
        bool readable, ape, id3v1;
    };
    // In the footer case the first 8 bytes of the item are gone: 11 + 32 = 43 bytes follow the
    // frames, while the footer still claims 51. The start worked out from it would lie 8 bytes
    // inside the last frame, so the tag must not be accepted.
    const Case cases[] = {
        {"APE tag with a header", ape_tag(true), true, true, false},
        {"APE tag without a header", ape_tag(false), true, true, false},
        {"APE tag, then ID3v1", ape_tag(true) + id3v1_tag(), true, true, true},
        {"ID3v1 tag", id3v1_tag(), true, false, true},
        {"APE footer with a size past the frames", ape_tag(false).substr(8), false, false, false},
        {"text", "not a tag, not a frame", false, false, false},
    };
    for (const Case& c : cases) {
        std::string path = dir / "tagged.mp3";
        ASSERT_TRUE(write_file(path, audio + c.tail));
        Mp3Facts f = inspect_mp3(path);
        SCOPED_TRACE(std::string(c.what) + ": " + describe(f));
        EXPECT_EQ(c.readable, f.readable);
        EXPECT_EQ(c.ape, f.ape);
        EXPECT_EQ(c.id3v1, f.id3v1);
        if (c.readable) {
            EXPECT_EQ(plain.frames, f.frames);
            EXPECT_EQ(plain.decoded_frames, f.decoded_frames);
        } else {
            // The walk has to get through all the music and stop at the first byte of the tail,
            // which is the offset audio.size().
            EXPECT_EQ("no MPEG audio frame at byte " + std::to_string(audio.size()) + " of " +
                          std::to_string(audio.size() + c.tail.size()),
                      f.problem);
        }
    }
}

// A frame of silence in front of the music, with a tag name written where
// some encoder would put it; only the right place makes it a tag frame.
TEST(Mp3Check, FindsTagFramesByTheirPlace) {
    TempDir dir;
    std::string mp3 = tool_mp3(dir);
    if (mp3.empty()) return;
    const std::string audio = read_file(mp3);
    const Mp3Facts plain = inspect_mp3(mp3);
    ASSERT_TRUE(plain.readable) << plain.problem;
    // The music's own header without padding: 72 * 96000 / 22050 = 313 bytes.
    std::string header = audio.substr(0, 4);
    // Bit 1 of the third header byte is the padding bit. Left set, it would announce 314 bytes for
    // a frame built with 313, and the walk would look for the next header one byte too far.
    header[2] = static_cast<char>(header[2] & ~0x02);
    // Stereo MPEG-2 side info ends 21 bytes into the frame, 23 after a CRC.
    struct Case {
        const char* name;
        // Counted from the start of the frame, so the 4 header bytes are included.
        size_t offset;
        // The first says whether the frame is marked as protected, the second whether the name at
        // that offset must be taken for a tag frame.
        bool crc, tag;
    };
    // Xing and Info belong at 4 + 17 = 21, VBRI at 4 + 32 = 36 whatever the side info. With a CRC
    // both 21 and 23 count for Info, as LAME itself writes at 21. Byte 13 is the place in a mono
    // frame, 4 + 9, and must not count in this stereo one.
    const Case cases[] = {
        {"Xing", 21, false, true}, {"Info", 21, false, true}, {"VBRI", 36, false, true},
        {"Xing", 36, false, false}, {"Info", 13, false, false}, {"VBRI", 21, false, false},
        {"Info", 23, false, false}, {"Info", 23, true, true}, {"Info", 21, true, true},
        {"VBRI", 36, true, true}, {"Xing", 25, true, false},
    };
    for (const Case& c : cases) {
        std::string frame = header + std::string(313 - 4, '\0');
        // Bit 0 of the second header byte is clear when a CRC follows the header. The two CRC
        // bytes stay zero here, and the file is still expected to be readable.
        if (c.crc) frame[1] = static_cast<char>(frame[1] & ~0x01);
        // Four bytes replace four, so the frame keeps its 313 bytes and the music's first header
        // stays where the walk expects it.
        frame.replace(c.offset, 4, c.name);
        std::string path = dir / "tag_frame.mp3";
        ASSERT_TRUE(write_file(path, frame + audio));
        Mp3Facts f = inspect_mp3(path);
        SCOPED_TRACE(std::string(c.name) + " at byte " + std::to_string(c.offset) +
                     (c.crc ? " after a CRC: " : ": ") + describe(f));
        EXPECT_TRUE(f.readable);
        EXPECT_EQ(c.tag, f.xing_or_info);
        // A name in the wrong place leaves an ordinary frame of silence, which counts as one more
        // audio frame; a tag frame leaves the count as it was.
        EXPECT_EQ(plain.frames + (c.tag ? 0 : 1), f.frames);
        EXPECT_TRUE(f.all_mpeg2_layer3 && f.all_22050 && f.all_joint_stereo && f.all_96kbps);
    }
}

TEST(Mp3Check, RefusesFilesThatAreNotWholeFrames) {
    TempDir dir;
    std::string mp3 = tool_mp3(dir);
    if (mp3.empty()) return;
    const std::string audio = read_file(mp3);
    // 313 bytes, or 314 with the padding bit.
    const size_t first = 313 + ((static_cast<unsigned char>(audio[2]) >> 1) & 1);
    struct Case {
        const char* what;
        std::string bytes;
        // Only a part of the message, searched for with find, since the rest can depend on the
        // sizes lame happened to write.
        std::string problem;
    };
    // An ID3v2 size has 7 bits in each of 4 bytes: 00 7f 7f 7f is 2097151, far past the end of the
    // file. A size byte of 80 has its top bit set, so that "ID3" is no tag and the walk fails at
    // byte 0. Both strings are given their length of 7, as they contain zero bytes.
    const Case cases[] = {
        {"the end cut off", audio.substr(0, audio.size() - 100), "is cut short"},
        {"only a part of the first frame", audio.substr(0, 100),
         "frame 1 at byte 0 is cut short: 100 of its"},
        {"text", std::string(40, '.') + "This is not an MP3 file at all.\n",
         "no MPEG audio frame at byte 0 of 72"},
        {"zeros between frames",
         audio.substr(0, first) + std::string(7, '\0') + audio.substr(first),
         "no MPEG audio frame at byte " + std::to_string(first) + " of"},
        {"an ID3v2 tag longer than the file",
         "ID3" + std::string("\x04\x00\x00\x00\x7f\x7f\x7f", 7) + audio,
         "the ID3v2 tag runs past the end of the file"},
        {"ID3 without a synchsafe size",
         "ID3" + std::string("\x04\x00\x00\x00\x00\x80\x00", 7) + audio,
         "no MPEG audio frame at byte 0 of"},
        {"nothing", "", "the file is empty"},
    };
    for (const Case& c : cases) {
        std::string path = dir / "broken.mp3";
        ASSERT_TRUE(write_file(path, c.bytes));
        Mp3Facts f = inspect_mp3(path);
        SCOPED_TRACE(std::string(c.what) + ": " + describe(f));
        EXPECT_FALSE(f.readable);
        EXPECT_NE(std::string::npos, f.problem.find(c.problem)) << f.problem;
    }
    Mp3Facts missing = inspect_mp3(dir / "missing.mp3");
    EXPECT_FALSE(missing.readable);
    // The slash binds tighter than the plus, so the path is built first and then joined to the
    // text.
    EXPECT_EQ("cannot open " + dir / "missing.mp3", missing.problem);
}

// Lengths around LAME's block of 4096 frames and its granule of 576
// samples; 4608 and 4609 frames at 22050 Hz give the least and the most
// padding LAME adds.
TEST(Mp3Check, DurationHoldsForEveryLength) {
    // At 11025 Hz the audio doubles in length when it is resampled, so the bounds are also tried
    // on a converted length.
    const uint32_t rates[] = {22050, 11025};
    const uint32_t lengths[] = {0, 1, 575, 576, 4095, 4096, 4097, 4608, 4609, 3 * 22050 + 17};
    for (uint32_t rate : rates) {
        for (uint32_t frames : lengths) {
            TempDir dir;
            std::string mp3 = encode(dir, Source::stereo, rate, frames, tool_settings);
            if (mp3.empty()) return;
            Mp3Facts f = inspect_mp3(mp3);
            std::string why;
            // 4608 frames decode to 5760 samples, exactly the lower bound of 4608 + 1152. 4609
            // frames decode to 6336, one below the upper bound of 4609 + 1728 = 6337.
            EXPECT_TRUE(duration_matches(f, frames, rate, &why))
                << frames << " frames at " << rate << " Hz: " << why;
        }
    }
}

// lame encodes one length and duration_matches is told another, or the output is of a kind it must
// refuse. The message is compared in full, which pins both bounds as well as the refusal.
TEST(Mp3Check, DurationCatchesLostAndExtraAudio) {
    struct Case {
        const char* what;
        uint32_t rate, frames;            // what lame encodes
        const char* options;
        uint32_t claimed_rate, claimed_frames;
        const char* why;
    };
    // The two rows about one sample sit directly at the edges: 5760 misses 5761 by one and 6336
    // passes 6335 by one, so a bound that is off by one in the lenient direction fails. In the
    // last row the number of samples would not fit either; the expected text shows that the rate
    // is judged first.
    const Case cases[] = {
        {"the last block of 4096 frames lost", 22050, 4096, tool_settings, 22050, 8192,
         "5760 samples decoded from 8192 frames at 22050 Hz, expected 9344 to 9920"},
        {"a block of 4096 frames fed twice", 22050, 8192, tool_settings, 22050, 4096,
         "9792 samples decoded from 4096 frames at 22050 Hz, expected 5248 to 5824"},
        {"one sample short of the least padding", 22050, 4608, tool_settings, 22050, 4609,
         "5760 samples decoded from 4609 frames at 22050 Hz, expected 5761 to 6337"},
        {"one sample past three frames", 22050, 4609, tool_settings, 22050, 4607,
         "6336 samples decoded from 4607 frames at 22050 Hz, expected 5759 to 6335"},
        {"11025 Hz taken for 22050 Hz", 22050, 22050, tool_settings, 11025, 22050,
         "23616 samples decoded from 22050 frames at 11025 Hz, expected 45252 to 45828"},
        {"an Info tag makes the decoder drop the padding", 22050, 4096,
         "--cbr -b 96 -m j -q 2 --resample 22.05", 22050, 4096,
         "4096 samples decoded from 4096 frames at 22050 Hz, expected 5248 to 5824"},
        {"44100 Hz out", 22050, 4096, "--cbr -b 96 -m j -q 2 --resample 44.1 -t", 22050, 4096,
         "decoded at 44100 Hz, not 22050 Hz"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string mp3 = encode(dir, Source::stereo, c.rate, c.frames, c.options);
        if (mp3.empty()) return;
        Mp3Facts f = inspect_mp3(mp3);
        std::string why;
        // The function takes frames before rate, while the struct holds rate before frames. Both
        // are integers, so a swap would compile without complaint.
        EXPECT_FALSE(duration_matches(f, c.claimed_frames, c.claimed_rate, &why)) << c.what;
        EXPECT_EQ(c.why, why) << c.what;
    }
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "text.mp3", "not an MP3"));
    std::string why;
    // A file that was not readable is refused before its numbers are compared, and the checker's
    // own problem is passed on in the message. The text is 10 bytes long, hence "of 10".
    EXPECT_FALSE(duration_matches(inspect_mp3(dir / "text.mp3"), 0, 22050, &why));
    EXPECT_EQ("the MP3 is not readable: no MPEG audio frame at byte 0 of 10", why);
}
