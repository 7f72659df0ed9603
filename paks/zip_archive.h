// Reading a pak as a ZIP archive: its central directory through the ZIP
// library, which is used only here, and its entries by position through the
// pak's one open file, which any number of threads may do at once, each
// inflating its own entry. The tool's ZIP arithmetic lives here too: where
// an entry lies in the pak, and what reading it takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/files.h"

struct zip;
struct PakSource;
struct PakNames;

// A pak's central directory, read once; zero it before pak_open. One thread
// at a time uses it: the check reads the directory, and the stages after it
// take what they need from it on the main thread before their threads start.
struct PakArchive {
    struct zip* handle;
    PakSource* source;  // the pak's file under the library
    PakNames* names;    // the entries' names as the directory stores them; null: the library's
    // After a pak_open that failed: true when the system refused to read the
    // file (a failing disk, a drive that dropped out), rather than its bytes
    // being no ZIP archive; `reason` then holds the system's words for why,
    // empty when it gave none.
    bool unreadable;
    char reason[REASON_SIZE];
};

// Reads the central directory of the pak open as `file`, of `size` bytes.
// False when it is no readable ZIP archive (an empty file is not one), or
// when it cannot be read at all, which `unreadable` tells apart.
bool pak_open(PakArchive* archive, const InputFile* file, int64_t size);

void pak_close(PakArchive* archive);

// Number of entries in the archive's central directory.
uint64_t pak_entry_count(const PakArchive* archive);

// The name of entry `index` as the central directory stores it, byte for
// byte, into `name` (256 bytes), cut at 255 bytes: the name that the game and
// other ZIP readers go by, whatever Unicode name an extra field offers
// beside it. False when there is no such entry.
bool pak_entry_name(const PakArchive* archive, uint64_t index, char name[256]);

// An entry as the central directory records it: all that reading it takes.
struct PakEntry {
    uint64_t header_offset;  // its local header
    uint64_t stored_size;    // the bytes of its data in the pak
    uint64_t declared_size;  // the size it declares for the whole: a claim until it is read
    uint32_t crc;            // CRC-32 of the whole
    uint16_t method;         // 0 stored, 8 deflated: the two that the tool reads
    bool encrypted;
};

// Entry `index`, from the central directory alone: nothing of the pak is
// read. False when there is no such entry.
bool pak_entry(const PakArchive* archive, uint64_t index, PakEntry* entry);

// The bytes [*first, *end) of a pak of `pak_size` bytes that reading `entry`
// takes: its local header, of 30 bytes and two fields of up to 64 KiB each
// that only the header itself tells, and its data. Cut at the end of the pak.
void pak_entry_span(const PakEntry* entry, uint64_t pak_size, uint64_t* first, uint64_t* end);

// An entry read from its start, block by block, through the pak's file: an
// image too large to hold whole costs one block. Zero it before
// pak_open_entry.
struct PakBlock;
struct PakEntryReader {
    const InputFile* file;
    uint64_t pak_size;
    PakEntry entry;
    // Set: every read of the pak waits until ready(pak, first, end) lets
    // bytes [first, end) be read, which it does once another reader has
    // brought them into the system's cache; false: the read fails.
    bool (*ready)(int pak, uint64_t first, uint64_t end);
    int pak;
    uint64_t data_at;  // where its data begins in the pak
    uint64_t taken;    // bytes of its data read from the pak so far
    uint64_t given;    // bytes of the whole handed out so far
    uint32_t crc;      // CRC-32 of those
    PakBlock* block;   // the last bytes read from the pak, and a deflated entry's inflater
    bool ended;        // the whole was handed out and found intact
    bool failed;
};

// Opens `entry` of the pak open as `file`, of `pak_size` bytes, to be read
// from its start. False when it cannot be read (a method the tool does not
// read, encryption, a local header out of place); the reader is then
// closed already.
bool pak_open_entry(PakEntryReader* reader, const InputFile* file, uint64_t pak_size, const PakEntry* entry,
                    bool (*ready)(int pak, uint64_t first, uint64_t end) = nullptr, int pak = 0);

// Reads the next bytes of the entry, up to `capacity`, into `into`: their
// count, 0 once the whole entry has been read and found intact (its CRC, and
// exactly the size it declares), -1 when it cannot be read intact.
int64_t pak_read_entry(PakEntryReader* reader, unsigned char* into, size_t capacity);

void pak_close_entry(PakEntryReader* reader);

// Reads `entry` whole into a fresh buffer that the caller releases with
// pak_release_image. False, with nothing to release, when the entry cannot
// be read completely and intact.
bool pak_extract_entry(const InputFile* file, uint64_t pak_size, const PakEntry* entry, unsigned char** image,
                       size_t* size);

// Reads `entry` whole, block by block, checking it as pak_extract_entry
// does, and keeps only its first `keep` bytes (all of it when it is
// shorter): an entry that is of no use beyond its head costs one block of
// memory, whatever it declares or inflates to.
bool pak_extract_entry_head(const InputFile* file, uint64_t pak_size, const PakEntry* entry, size_t keep,
                            unsigned char** image, size_t* size);

void pak_release_image(unsigned char* image);
