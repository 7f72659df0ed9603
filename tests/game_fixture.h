// Game folders for the tests, built in temporary folders: nine real ZIP paks
// with chosen entries and entry counts, a full-size pak0.pk3 that costs no
// disk, and the broken sets that users have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/zip_writer.h"

// A fresh folder below TMPDIR (or /tmp), removed with all it holds.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

extern const int release_entry_counts[9];
extern const uint64_t release_pak_sizes[9];  // the files of the 1.32 release, in bytes
extern const uint64_t full_pak0_size;

enum class PakKind { archive, missing, text_file, empty_file, folder };

struct PakFixture {
    PakKind kind = PakKind::archive;
    std::vector<ZipEntry> entries;  // the entries that matter to the test
    int entry_count = -1;           // filled up with small files; -1: the 1.32 count
    uint64_t size = 0;              // archive size (pak0.pk3); 0: as it comes
    bool upper_case_name = false;   // PAK<n>.PK3
};

struct GameFixture {
    PakFixture paks[9];
};

// The full game with the 1.32 point release: every count as released and a
// pak0.pk3 of 479,493,658 bytes, almost all of it a hole.
GameFixture full_game();

// Writes the paks of `game` into `data_folder` (created with its parents).
void build_game(const std::string& data_folder, const GameFixture& game);

// The name of pak n as the fixture writes it.
std::string pak_file_name(const PakFixture& pak, int n);

// Helpers on files that the tests share.
void make_folders(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
bool same_file_contents(const std::string& a, const std::string& b);
std::vector<std::string> list_folder(const std::string& path);  // sorted names
