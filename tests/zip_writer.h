// Writes real ZIP archives for the tests' game folders, with the control that
// the tests need: stored or deflated entries, any entry names, and entries of
// zero bytes that cost no disk (a hole in a sparse file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    // A stored entry of this many zero bytes, left as a hole in the file.
    uint64_t zero_bytes = 0;
    // The one entry whose zero bytes are chosen so that the whole archive
    // has the size passed to write_zip.
    bool fills_archive = false;
    // Stored in place of the true CRC: data that no longer matches its entry.
    bool wrong_crc = false;
};

// Writes the archive; `archive_size` (0: any) sets the size of the file
// through the entry marked fills_archive. False when the file cannot be
// written or the size cannot be reached.
bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries,
               uint64_t archive_size = 0);

// A stored entry of `count` zero bytes: its CRC, without reading any zeros.
uint32_t crc_of_zeros(uint64_t count);
