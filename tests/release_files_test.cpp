// The check of a pak's content against the files of the 1.32 release: the
// release's own table, and small files whose table sha256sum makes, since no
// test has the real paks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "paks/paks.h"
#include "tests/game_fixture.h"

namespace {

// The files of the 1.32 release as the projects that verify game data
// publish them, written down here apart from the program's own table.
const ReleaseFile published[PAK_COUNT] = {
    {479493658, "7ce8b3910620cd50a09e4f1100f426e8c6180f68895d589f80e6bd95af54bcae"},
    {374405, "d4ffd60b4b414c3419499e321b6f5c2e933cf082df85823ad2d6ae2f803e1682"},
    {7511182, "ccae938a2f13a03b24902d675181d516a431699701ed88023a307f34b5bcd58c"},
    {276305, "d03c0a0e06b99f9ecca2be7389f57faed406e85f7c09b9c56afdfa53ba25e312"},
    {9600350, "af5f6d5c82fe4440ae0bb660f0648d1fa1731a9e8305a9eb652aa243428697f1"},
    {191872, "69f87070ca7719e252a3ba97e6483f6663939c987ede550d1268d4d9a07b45bc"},
    {7346884, "bb4f0ae2bf603b050fb665436d3178ce7c1c20360e67bacf7c14d93daff38daf"},
    {320873, "de6283ce23e3486a2622c5dbf73d3721a59f24debd380e90f43a97d952fea283"},
    {454478, "812c9e97f231e89cefede3848c6110b7bd34245093af6f22c2cacde3e6b15663"},
};

void digest_of_hex(const std::string& hex, unsigned char digest[SHA256_SIZE]) {
    for (int i = 0; i < SHA256_SIZE; i++) {
        digest[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
}

// The digest of `bytes` as the copy makes it: one update per piece of `piece` bytes.
bool digest_in_pieces(const std::string& bytes, size_t piece, unsigned char digest[SHA256_SIZE]) {
    Sha256 hash = {};
    sha256_begin(&hash);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        sha256_update(&hash, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return sha256_end(&hash, digest);
}

std::string sha256sum_of(const std::string& path) {
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    bool read = fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    return read ? std::string(line).substr(0, 2 * SHA256_SIZE) : "";
}

TEST(ReleaseFiles, TableIsTheReleasesAndTellsOtherContentOfItsSizes) {
    for (int n = 0; n < PAK_COUNT; n++) {
        EXPECT_EQ(published[n].size, release_files[n].size) << "pak" << n;
        EXPECT_STREQ(published[n].sha256, release_files[n].sha256) << "pak" << n;

        unsigned char digest[SHA256_SIZE];
        digest_of_hex(published[n].sha256, digest);
        int64_t size = published[n].size;
        EXPECT_FALSE(differs_from_release(n, size, digest)) << "pak" << n << ": the release's own file";
        unsigned char other[SHA256_SIZE];
        for (int bit : {0, 7, 8 * SHA256_SIZE - 1}) {
            std::copy(digest, digest + SHA256_SIZE, other);
            other[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_TRUE(differs_from_release(n, size, other)) << "pak" << n << ", bit " << bit;
            // Another size is the pak check's to report, not this one's.
            EXPECT_FALSE(differs_from_release(n, size - 1, other)) << "pak" << n;
            EXPECT_FALSE(differs_from_release(n, size + 1, other)) << "pak" << n;
        }
        // The digest of one pak is no good for another.
        EXPECT_TRUE(differs_from_release((n + 1) % PAK_COUNT, published[(n + 1) % PAK_COUNT].size, digest));
    }
}

TEST(ReleaseFiles, SmallFilesThatMatchTheirTableHaveNoVerdictAgainstThem) {
    // Sizes at the edges of SHA-256's 64-byte blocks and its padding, and
    // more than one of the copy's blocks.
    const size_t sizes[PAK_COUNT] = {0, 1, 55, 56, 63, 64, 65, 1048576, 1048576 + 1000};
    TempDir dir;
    std::string contents[PAK_COUNT];
    std::string hexes[PAK_COUNT];
    ReleaseFile table[PAK_COUNT];
    for (int n = 0; n < PAK_COUNT; n++) {
        for (size_t i = 0; i < sizes[n]; i++) contents[n] += static_cast<char>((i * 131 + n * 17) % 251);
        std::string path = dir / ("file" + std::to_string(n));
        ASSERT_TRUE(write_file(path, contents[n]));
        hexes[n] = sha256sum_of(path);
        ASSERT_EQ(2u * SHA256_SIZE, hexes[n].size()) << "sha256sum of " << path;
        table[n] = {static_cast<int64_t>(sizes[n]), hexes[n].c_str()};
    }
    for (int n = 0; n < PAK_COUNT; n++) {
        int64_t size = static_cast<int64_t>(sizes[n]);
        for (size_t piece : {size_t(1), size_t(1000), size_t(1048576)}) {
            unsigned char digest[SHA256_SIZE];
            ASSERT_TRUE(digest_in_pieces(contents[n], piece, digest));
            EXPECT_FALSE(differs_from_release(n, size, digest, table))
                << "file " << n << " in pieces of " << piece;
        }
        if (sizes[n] == 0) continue;
        std::string changed = contents[n];
        changed[changed.size() / 2] ^= 0x01;
        unsigned char digest[SHA256_SIZE];
        ASSERT_TRUE(digest_in_pieces(changed, 1000, digest));
        EXPECT_TRUE(differs_from_release(n, size, digest, table)) << "file " << n << " with one bit changed";
    }
}

}  // namespace
