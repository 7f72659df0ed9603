// Starting corpus for parse_wav_fuzz: a few images the reader accepts, so
// that the fuzzer begins inside the chunk walk instead of at "RIFF", and one
// whose chunk length wraps a 32-bit position back onto itself.
#include <cstdio>
#include <string>

#include "tests/wav_fixture.h"

// Closes the file even after a short write and counts a failed close as a failure too, since
// buffered bytes may reach the disk only then. The folder must already exist, as fopen does not
// create it.
static bool write_seed(const char* folder, const char* name, const std::string& image) {
    std::string path = std::string(folder) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    return std::fclose(file) == 0 && written;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: parse_wav_seeds <folder>\n");
        return 2;
    }
    const char* folder = argv[1];
    // 16-bit stereo at 22050 Hz, shared by the three seeds that surround it with other chunks.
    std::string fmt = wav_chunk("fmt ", fmt_body(1, 2, 22050, 16));
    std::string frames = pcm_frames(2, 16, 22050, 5);
    // The chain stops at the first seed that fails. list_odd has a 25-byte body, after which RIFF
    // expects a pad byte; two_fmt puts an 8-bit mono format ahead of the 16-bit one; huge_chunk
    // declares 0xFFFFFFF8 bytes, which with the 8-byte chunk header make 2^32, or 0 in 32 bits.
    bool ok = write_seed(folder, "mono.wav", pcm_wav(1, 11025, 32)) &&
              write_seed(folder, "stereo.wav", pcm_wav(2, 22050, 32)) &&
              write_seed(folder, "list_odd.wav",
                         riff_wave(wav_chunk("LIST", std::string(25, 'L')) + fmt +
                                   wav_chunk("data", frames))) &&
              write_seed(folder, "two_fmt.wav",
                         riff_wave(wav_chunk("fmt ", fmt_body(1, 1, 8000, 8)) + fmt +
                                   wav_chunk("data", frames))) &&
              write_seed(folder, "fmt_extended.wav",
                         riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 44100, 16) + le16(0)) +
                                   wav_chunk("data", frames, 0xFFFFFFFF))) &&
              write_seed(folder, "huge_chunk.wav",
                         riff_wave(fmt + wav_chunk("JUNK", "", 0xFFFFFFF8) +
                                   wav_chunk("data", frames)));
    if (!ok) {
        std::printf("cannot write the seeds into %s\n", folder);
        return 1;
    }
    return 0;
}
