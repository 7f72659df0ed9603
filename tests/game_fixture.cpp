#include "tests/game_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const int release_entry_counts[9] = {3539, 26, 148, 4, 272, 7, 64, 4, 9};
const uint64_t release_pak_sizes[9] = {479493658, 374405, 7511182, 276305, 9600350,
                                       191872, 7346884, 320873, 454478};
const uint64_t full_pak0_size = release_pak_sizes[0];

// Uses lstat so that a symbolic link is itself unlinked and its target left alone. The chmod lets
// folders that a test made read-only be listed and emptied, and rmdir comes last because it only
// removes empty folders.
static void remove_tree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& name : list_folder(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// mkdtemp overwrites the X's in place, hence the writable, null-terminated copy. If it fails, path
// stays empty and the destructor removes nothing.
TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/marlowen-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path = buffer.data();
}

TempDir::~TempDir() {
    if (!path.empty()) remove_tree(path);
}

GameFixture full_game() {
    GameFixture game;
    game.paks[0].size = full_pak0_size;
    return game;
}

std::string pak_file_name(const PakFixture& pak, int n) {
    char name[32];
    snprintf(name, sizeof(name), pak.upper_case_name ? "PAK%d.PK3" : "pak%d.pk3", n);
    return name;
}

// The wanted count includes the filler and the test's own entries. Pak 0 with a size, no entries
// and a count of -1 gets the filler plus 3538 small files, 3539 in all. A list already longer than
// the count is kept whole.
static bool write_pak(const std::string& path, const PakFixture& pak, int n) {
    std::vector<ZipEntry> entries = pak.entries;
    if (pak.size > 0) {
        ZipEntry filler;
        filler.name = "maps/filler.bsp";
        filler.fills_archive = true;
        entries.insert(entries.begin(), filler);
    }
    int wanted = pak.entry_count >= 0 ? pak.entry_count : release_entry_counts[n];
    for (int i = 0; static_cast<int>(entries.size()) < wanted; i++) {
        ZipEntry entry;
        char name[64];
        snprintf(name, sizeof(name), "scripts/pak%d_%04d.txt", n, i);
        entry.name = name;
        entry.data = std::string("entry ") + name + " of the test game\n";
        entries.push_back(entry);
    }
    return write_zip(path, entries, pak.size);
}

// A pak that cannot be written is only reported on stderr, and the remaining ones are still built.
void build_game(const std::string& data_folder, const GameFixture& game) {
    make_folders(data_folder);
    for (int n = 0; n < 9; n++) {
        const PakFixture& pak = game.paks[n];
        std::string path = data_folder + "/" + pak_file_name(pak, n);
        switch (pak.kind) {
        case PakKind::archive:
            if (!write_pak(path, pak, n)) fprintf(stderr, "cannot write %s\n", path.c_str());
            break;
        case PakKind::missing:
            break;
        case PakKind::text_file:
            write_file(path, "This is not a ZIP archive, only some text in a file named like one.\n");
            break;
        case PakKind::empty_file:
            write_file(path, "");
            break;
        case PakKind::folder:
            make_folders(path);
            break;
        }
    }
}

// Makes each parent in turn: "/tmp/a/b" gives /tmp, /tmp/a, then the whole path once no slash is
// left. Searching from 1 skips the leading slash. Results of mkdir are ignored, so existing
// folders do no harm.
void make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos) break;
    }
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), file)) > 0) bytes.append(block, got);
    fclose(file);
    return bytes;
}

// With lstat, a dangling symbolic link counts as existing.
bool file_exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool same_file_contents(const std::string& a, const std::string& b) {
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    // Static because two 1 MiB blocks are a lot for a stack; calls must therefore not overlap
    // across threads.
    static char block_a[1 << 20], block_b[1 << 20];
    while (same) {
        size_t got_a = fread(block_a, 1, sizeof(block_a), fa);
        size_t got_b = fread(block_b, 1, sizeof(block_b), fb);
        // Comparing the lengths first catches a file that ends early, even when the shared part is
        // equal.
        if (got_a != got_b || memcmp(block_a, block_b, got_a) != 0) same = false;
        if (got_a == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// A folder that cannot be opened looks like an empty one. Sorting is needed because readdir
// promises no order.
std::vector<std::string> list_folder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
