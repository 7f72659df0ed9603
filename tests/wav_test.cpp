/*
 * Checks parse_wav and parse_wav_head against images built in memory by the fixture. One table
 * pairs whole images with either a refusal text or the expected format, a loop then cuts one image
 * at each possible length, and a last table passes just the head of an image together with its
 * declared size. The expected offsets and frame counts are worked out by hand from the chunk
 * sizes, so a change to the fixture's layout changes them too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "music/music.h"
#include "tests/wav_fixture.h"

namespace {

const char not_wav[] = "not a WAV file";
const char not_pcm[] = "not PCM";
const char not_playable[] = "not 16-bit mono or stereo PCM";

std::string pcm_fmt(uint16_t channels, uint32_t sample_rate, uint16_t bits = 16) {
    return wav_chunk("fmt ", fmt_body(1, channels, sample_rate, bits));
}

// A stereo frame is 4 bytes, so 10 frames make a chunk of 8 + 40 = 48 bytes. The rate passed here
// just shapes the tones and is not stored in the chunk, so the data can follow a "fmt " of another
// rate.
std::string stereo_data(uint32_t frames) {
    return wav_chunk("data", pcm_frames(2, frames, 22050, 7));
}

// Overwrites as many bytes as it is given, so the image keeps its size and the later chunks their
// offsets. `at` must lie inside the image, as replace throws beyond its end.
std::string with_bytes_at(std::string image, size_t at, const std::string& bytes) {
    image.replace(at, bytes.size(), bytes);
    return image;
}

// The image in a buffer of exactly its size, so that the sanitizer sees any
// read past the end; a std::string would hide one behind its terminator.
const char* parse(const std::string& image, WavFormat* format) {
    std::vector<unsigned char> bytes(image.begin(), image.end());
    return parse_wav(bytes.data(), bytes.size(), format);
}

// One row of the table. The fields of `format` are channels, sample rate, bits, offset of the
// first sample and frame count; a refused row leaves them at {} because they are not compared.
struct WavCase {
    const char* what;
    std::string image;
    const char* reason;  // null: accepted as `format`
    WavFormat format;
};

}  // namespace

// Offsets are sums of whole chunks: two plain "fmt " chunks put the samples at 12 + 24 + 24 + 8 =
// 68, and a 14-byte "fmt " before a plain one at 12 + 22 + 24 + 8 = 66. Frame counts round down:
// 1001 stereo bytes hold 250 frames, 7 mono bytes hold 3, and 37 bytes left of 40 hold 9 stereo
// frames.
TEST(WavReader, JudgesImagesAndLocatesTheirSamples) {
    // The chunk header plus its body: 24 bytes for a plain "fmt ", so the
    // samples of the usual file start at 12 + 24 + 8 = 44.
    const WavCase cases[] = {
        {"empty image", "", not_wav, {}},
        {"11 bytes", pcm_wav(2, 22050, 4).substr(0, 11), not_wav, {}},
        {"big-endian RIFX", with_bytes_at(pcm_wav(2, 22050, 4), 0, "RIFX"), not_wav, {}},
        {"RIFF but not WAVE", with_bytes_at(pcm_wav(2, 22050, 4), 8, "AVI "), not_wav, {}},
        {"bare 12-byte header", riff_wave(""), not_playable, {}},
        {"16 bytes with a valid header", riff_wave("LIST"), not_playable, {}},
        {"19 bytes, chunk header cut", riff_wave(std::string("data\0\0\0", 7)), not_playable, {}},

        {"floating point", riff_wave(wav_chunk("fmt ", fmt_body(3, 2, 44100, 32)) + stereo_data(4)),
         not_pcm, {}},
        {"extensible", riff_wave(wav_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 16)) + stereo_data(4)),
         not_pcm, {}},
        {"a later non-PCM fmt refuses at once",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("fmt ", fmt_body(3, 2, 22050, 32)) + stereo_data(4)),
         not_pcm, {}},
        {"8-bit", riff_wave(pcm_fmt(1, 11025, 8) + wav_chunk("data", std::string(100, '\x80'))),
         not_playable, {}},
        {"24-bit", riff_wave(pcm_fmt(2, 44100, 24) + wav_chunk("data", std::string(60, '\0'))),
         not_playable, {}},
        {"three channels", riff_wave(pcm_fmt(3, 22050) + wav_chunk("data", std::string(60, '\0'))),
         not_playable, {}},
        {"no channels", riff_wave(pcm_fmt(0, 22050) + stereo_data(4)), not_playable, {}},
        {"rate 0", riff_wave(pcm_fmt(2, 0) + stereo_data(4)), not_playable, {}},

        {"mono", pcm_wav(1, 11025, 300), nullptr, {1, 11025, 16, 44, 300}},
        {"stereo", pcm_wav(2, 22050, 300), nullptr, {2, 22050, 16, 44, 300}},
        {"RIFF length field ignored", with_bytes_at(pcm_wav(2, 44100, 10), 4, le32(0)), nullptr,
         {2, 44100, 16, 44, 10}},
        {"fmt with an extension size field",
         riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 22050, 16) + le16(0)) + stereo_data(10)), nullptr,
         {2, 22050, 16, 46, 10}},
        // 12 + (8 + 25 + pad) + 24 + 8.
        {"odd LIST chunk and its pad byte",
         riff_wave(wav_chunk("LIST", std::string(25, 'L')) + pcm_fmt(2, 22050) + stereo_data(20)),
         nullptr, {2, 22050, 16, 78, 20}},
        {"the last of several fmt chunks counts",
         riff_wave(pcm_fmt(1, 11025) + pcm_fmt(2, 22050) + stereo_data(10)), nullptr,
         {2, 22050, 16, 68, 10}},
        {"a later unplayable fmt replaces a good one",
         riff_wave(pcm_fmt(2, 22050) + pcm_fmt(2, 22050, 8) + stereo_data(10)), not_playable, {}},
        {"data before fmt", riff_wave(stereo_data(10) + pcm_fmt(2, 22050)), not_playable, {}},
        {"the walk ends at the first data chunk",
         riff_wave(pcm_fmt(2, 22050) + stereo_data(10) + wav_chunk("fmt ", fmt_body(3, 2, 22050, 32))),
         nullptr, {2, 22050, 16, 44, 10}},
        {"short fmt passed over, even a non-PCM one",
         riff_wave(wav_chunk("fmt ", fmt_body(3, 1, 8000, 8).substr(0, 14)) + pcm_fmt(2, 22050) +
                   stereo_data(10)),
         nullptr, {2, 22050, 16, 66, 10}},
        {"only a short fmt", riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 22050, 16).substr(0, 14)) +
                                       stereo_data(10)),
         not_playable, {}},
        {"fmt cut by the end of the image", riff_wave(pcm_fmt(2, 22050)).substr(0, 30), not_playable,
         {}},

        {"empty data", riff_wave(pcm_fmt(2, 22050) + wav_chunk("data", "")), nullptr,
         {2, 22050, 16, 44, 0}},
        {"data header at the very end", riff_wave(pcm_fmt(2, 22050) + "data" + le32(4000)), nullptr,
         {2, 22050, 16, 44, 0}},
        {"1001 data bytes in stereo",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("data", std::string(1001, '\x11'))), nullptr,
         {2, 22050, 16, 44, 250}},
        {"pad byte after odd mono data is no sample",
         riff_wave(pcm_fmt(1, 22050) + wav_chunk("data", std::string(7, '\x11'))), nullptr,
         {1, 22050, 16, 44, 3}},
        {"declared data past the end",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("data", pcm_frames(2, 100, 22050, 3), 4000)), nullptr,
         {2, 22050, 16, 44, 100}},
        {"data declared 0xFFFFFFFF",
         riff_wave(pcm_fmt(1, 11025) + wav_chunk("data", pcm_frames(1, 5, 11025, 3), 0xFFFFFFFF)),
         nullptr, {1, 11025, 16, 44, 5}},
        {"trailing partial frame dropped", pcm_wav(2, 22050, 10).substr(0, 44 + 40 - 3), nullptr,
         {2, 22050, 16, 44, 9}},
        {"chunks after a shorter data length are no samples",
         riff_wave(pcm_fmt(2, 22050) + stereo_data(10) + wav_chunk("LIST", std::string(400, 'L'))),
         nullptr, {2, 22050, 16, 44, 10}},

        // Lengths that wrap a 32-bit position onto the data chunk (0xFFFFFFFF),
        // into the middle of a chunk, back onto the same chunk (0xFFFFFFF8) or
        // back before it (0xFFFFFFF0).
        {"chunk length 0xFFFFFFFF before data",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("JUNK", "", 0xFFFFFFFF) + stereo_data(10)),
         not_playable, {}},
        {"chunk length 0xFFFFFFFE before data",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("JUNK", "", 0xFFFFFFFE) + stereo_data(10)),
         not_playable, {}},
        {"chunk length 0xFFFFFFF8 before data",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("JUNK", "", 0xFFFFFFF8) + stereo_data(10)),
         not_playable, {}},
        {"chunk length 0xFFFFFFF0 before data",
         riff_wave(pcm_fmt(2, 22050) + wav_chunk("JUNK", "", 0xFFFFFFF0) + stereo_data(10)),
         not_playable, {}},
        {"fmt length 0xFFFFFFFF",
         riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 22050, 16), 0xFFFFFFFF) + stereo_data(10)),
         not_playable, {}},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Start values that no accepted row expects, so a field the parser leaves unset shows up
        // as a mismatch. Zeros would hide an unset frame count in the rows that expect 0 frames.
        WavFormat format = {-1, 1, -1, 1, 1};
        const char* reason = parse(c.image, &format);
        // Compares the text, not the pointer, and takes two nulls as equal; a null against a text
        // fails.
        EXPECT_STREQ(c.reason, reason);
        // The fields mean something just when both sides accept the image. If one side alone
        // refused, the line above has already reported it.
        if (c.reason != nullptr || reason != nullptr) continue;
        EXPECT_EQ(c.format.channels, format.channels);
        EXPECT_EQ(c.format.sample_rate, format.sample_rate);
        EXPECT_EQ(c.format.bits, format.bits);
        EXPECT_EQ(c.format.data_offset, format.data_offset);
        EXPECT_EQ(c.format.frame_count, format.frame_count);
    }
}

// A music entry cut at any byte: never a read past the cut, and once the data
// chunk's header is in, exactly the whole frames before the cut.
TEST(WavReader, CutOffImageAtEveryLength) {
    // The image is 12 + 34 + 24 + 88 = 158 bytes long: header, padded LIST chunk, "fmt " and 20
    // stereo frames with their chunk header. The samples therefore start at 158 - 80 = 78.
    const std::string image =
        riff_wave(wav_chunk("LIST", std::string(25, 'L')) + pcm_fmt(2, 22050) + stereo_data(20));
    const size_t data_offset = 78;
    // Runs from the empty image to the whole one, both included.
    for (size_t size = 0; size <= image.size(); size++) {
        SCOPED_TRACE(size);
        WavFormat format = {};
        const char* reason = parse(image.substr(0, size), &format);
        // Below 12 bytes the RIFF header itself is incomplete. From 12 to 77 it is whole, but the
        // header of the data chunk is not, so the answer changes to the one for an unplayable
        // file.
        if (size < 12) {
            EXPECT_STREQ(not_wav, reason);
        } else if (size < data_offset) {
            EXPECT_STREQ(not_playable, reason);
        } else {
            // Ends the test on a refusal, since the fields checked next would then still be zero
            // and say nothing about the cut.
            ASSERT_EQ(nullptr, reason);
            EXPECT_EQ(data_offset, format.data_offset);
            // Whole frames before the cut: 78 to 81 bytes give 0, 82 bytes give 1, and the full
            // 158 give 20.
            EXPECT_EQ((size - data_offset) / 4, format.frame_count);
        }
    }
}

namespace {

// An image of which only the head is held, as a worker holds one too large
// to hold whole: the frames count as far as the size that the entry
// declares holds them.
TEST(WavReader, FramesFromTheHeadOfAnImage) {
    // 44100 frames at 22050 Hz last 2 s and take 44 + 176400 bytes, far more than the 64 that some
    // rows hand over.
    const std::string stereo = pcm_wav(2, 22050, 44100);  // 2 s
    const std::string mono = pcm_wav(1, 11025, 22050);    // 2 s, a quarter of the bytes
    // The samples start at 78, so a head of 100 bytes still includes the data chunk's header. The
    // 44100 Hz of the "fmt " chunk sets the length: 22050 / 44100 = 0.5 s.
    const std::string listed = riff_wave(wav_chunk("LIST", std::string(25, 'l')) + pcm_fmt(2, 44100) +
                                         stereo_data(22050));  // 0.5 s
    // `head` and `size` differ where the count must come from the declared size: 44 + 22050 * 4
    // bytes leave room for 22050 frames, or 1 s, though the data chunk declares 2 s. A head of 40
    // bytes stops inside the data chunk's header, which spans bytes 36 to 43.
    const struct {
        const char* what;
        std::string image;
        size_t head;     // bytes of the image read
        uint64_t size;   // the size the entry declares
        double seconds;  // 0: refused
    } cases[] = {
        {"stereo, whole", stereo, stereo.size(), stereo.size(), 2.0},
        {"stereo, 64 bytes of it", stereo, 64, stereo.size(), 2.0},
        {"mono at half the rate, 64 bytes", mono, 64, mono.size(), 2.0},
        {"chunks before the format", listed, 100, listed.size(), 0.5},
        {"an entry shorter than its data chunk says", stereo, 64, 44 + 22050 * 4, 1.0},
        {"a head that ends before the data chunk", stereo, 40, stereo.size(), 0.0},
        {"not a WAV file", std::string(64, 't'), 64, 64, 0.0},
    };
    for (const auto& c : cases) {
        // Copies exactly `head` bytes into a buffer of their own, for the same reason as in
        // parse(). `head` must not exceed the image's size.
        std::vector<unsigned char> head(c.image.begin(), c.image.begin() + static_cast<long>(c.head));
        WavFormat format = {};
        const char* reason = parse_wav_head(head.data(), head.size(), c.size, &format);
        // A refusal counts as 0 s without dividing, because the sample rate may still be the zero
        // it started with.
        double seconds = reason ? 0.0 : static_cast<double>(format.frame_count) / format.sample_rate;
        EXPECT_DOUBLE_EQ(c.seconds, seconds) << c.what;
    }
}

}  // namespace
