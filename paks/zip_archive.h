// Reading a pak as a ZIP archive. The only door to the ZIP library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/files.h"

struct zip;
struct PakSource;

// An open archive; zero it (or leave it from pak_close) before pak_open.
struct PakArchive {
    struct zip* handle;
    PakSource* source;  // the pak's file, which the library reads through
    // Set when threads share the archive: each call into the library holds
    // it, so that they take turns on the one file.
    std::mutex* shared;
    // After a pak_open that failed: true when the system refused to open or
    // read the file (a failing disk, a drive that dropped out), rather than
    // its bytes being no ZIP archive; `reason` then holds the system's words
    // for why, empty when it gave none.
    bool unreadable;
    char reason[REASON_SIZE];
};

// Opens `path` read-only. False when it is not a readable ZIP archive (an
// empty file is not one), or when it cannot be read at all, which
// `unreadable` tells apart.
bool pak_open(PakArchive* archive, const char* path);

// Makes every read of the archive's file wait until `ready(pak, first, end)`
// lets bytes [first, end) be read (false: the read fails), and keeps the
// reads that it makes ahead of the library below byte `limit`: an archive
// that reads one entry behind another reader of the pak, which brings its
// bytes into the system's cache. Only while no other thread reads through it.
void pak_read_behind(PakArchive* archive, bool (*ready)(int pak, uint64_t first, uint64_t end), int pak,
                     uint64_t limit);

// Where entry `index` lies in the pak, from the central directory alone,
// without reading the pak: the offset of its local header, the bytes its data
// takes in the pak, and the size it declares for the whole. False when there
// is no such entry.
bool pak_entry_place(const PakArchive* archive, uint64_t index, uint64_t* header_offset,
                     uint64_t* stored_size, uint64_t* declared_size);

// Number of entries in the archive's central directory.
uint64_t pak_entry_count(const PakArchive* archive);

// The raw bytes of the name of entry `index` into `name` (256 bytes), cut at
// 255 bytes. False when there is no such entry.
bool pak_entry_name(const PakArchive* archive, uint64_t index, char name[256]);

// Extracts entry `index` whole into a fresh buffer that the caller releases
// with pak_release_image. False, with nothing to release, when the entry
// cannot be read completely and intact.
bool pak_extract_entry(const PakArchive* archive, uint64_t index, unsigned char** image,
                       size_t* size);

// Reads entry `index` whole, block by block, checking it as
// pak_extract_entry does, and keeps only its first `keep` bytes (all of it
// when it is shorter) in a fresh buffer that the caller releases with
// pak_release_image: an entry that is of no use beyond its head costs one
// block of memory, whatever it declares or inflates to.
bool pak_extract_entry_head(const PakArchive* archive, uint64_t index, size_t keep,
                            unsigned char** image, size_t* size);

void pak_release_image(unsigned char* image);

// An entry read block by block: an image too large to hold whole costs one
// block. Zero it before pak_open_stream.
struct PakEntryStream {
    const PakArchive* archive;
    struct zip_file* file;
    uint64_t declared_size;
    uint64_t got;
};

// Opens entry `index` to be read from its start. False when it cannot be
// opened; the stream is then closed already.
bool pak_open_stream(const PakArchive* archive, uint64_t index, PakEntryStream* stream);

// Reads the next bytes of the entry, up to `capacity`, into `into`: their
// count, 0 once the whole entry has been read and found intact (its CRC, and
// exactly the size it declares), -1 when it cannot be read intact.
int64_t pak_read_stream(PakEntryStream* stream, unsigned char* into, size_t capacity);

// False when the library found the entry damaged as it closed it.
bool pak_close_stream(PakEntryStream* stream);

// Reads the first bytes of entry `index`, up to `capacity`, into `head`, and
// gives how many arrived and the size the entry declares for the whole: a
// cheap look at a header before the entry is extracted. Nothing is checked
// beyond those bytes. False when the entry cannot be opened or read.
bool pak_read_entry_head(const PakArchive* archive, uint64_t index, unsigned char* head,
                         size_t capacity, size_t* got, uint64_t* declared_size);

void pak_close(PakArchive* archive);
