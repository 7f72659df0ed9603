// Starting corpus for pak_music_fuzz: small real paks with music entries, so
// that the fuzzer begins inside the directory and the entries instead of at
// the end record, and the paks that once cost the tool its memory or a crash.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/wav_fixture.h"
#include "tests/zip_writer.h"

static ZipEntry entry(const std::string& name, const std::string& data, bool deflate = true) {
    ZipEntry e;
    e.name = name;
    e.data = data;
    e.deflate = deflate;
    return e;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: pak_music_seeds <folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    const std::string stereo = pcm_wav(2, 22050, 64, 1);
    const std::string mono = pcm_wav(1, 11025, 48, 2);

    std::vector<ZipEntry> plain = {entry("music/fla22k_01.wav", stereo),
                                   entry("music/fla22k_02.wav", mono, false),
                                   entry("scripts/arenas.txt", "{ map q3dm1 }\n")};
    std::vector<ZipEntry> zip64 = plain;
    for (ZipEntry& e : zip64) e.zip64 = true;
    // Names the catalogue must sort out: case and slashes, a sub-folder, the
    // shortest track name, and one name twice.
    std::vector<ZipEntry> names = {entry("MUSIC\\Fla22k_03.WAV", stereo), entry("music/sub/x.wav", mono),
                                   entry("music/a.wav", mono, false), entry("music/.wav", mono),
                                   entry("music/fla22k_03.wav", mono)};
    std::vector<ZipEntry> lies = {entry("music/huge.wav", stereo), entry("music/strange.wav", mono, false),
                                  entry("music/damaged.wav", stereo)};
    lies[0].declared_size = 6ll << 30;
    lies[0].zip64 = true;
    lies[1].method = 77;
    lies[2].wrong_crc = true;

    bool ok = write_zip(folder + "/plain.pk3", plain) && write_zip(folder + "/zip64.pk3", zip64) &&
              write_zip(folder + "/names.pk3", names) && write_zip(folder + "/lies.pk3", lies) &&
              write_zip(folder + "/empty.pk3", {});
    if (!ok) {
        std::printf("cannot write the seeds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
