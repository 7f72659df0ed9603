// Writes real ZIP archives for the tests' game folders, with the control that
// the tests need: stored, deflated or otherwise compressed entries, any entry
// names and Unicode names beside them, entries of zero bytes that cost no
// disk (a hole in a sparse file), ZIP64 records, and headers that lie about
// their entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    // A stored entry of `data` (a header, say) and then this many zero
    // bytes, which are left as a hole in the file.
    uint64_t zero_bytes = 0;
    // The one entry whose zero bytes are chosen so that the whole archive
    // has the size passed to write_zip.
    bool fills_archive = false;
    // Stored in place of the true CRC: data that no longer matches its entry.
    bool wrong_crc = false;
    // Written in both headers in place of the method the data has (0 stored,
    // 8 deflated); the data stays as it is. -1: the data's own.
    int method = -1;
    // The uncompressed size both headers declare in place of the true one;
    // -1: the true one. From 0xFFFFFFFF on it needs zip64.
    int64_t declared_size = -1;
    // Sizes and offset in ZIP64 extra fields, which lets an entry pass 4 GiB;
    // the archive then ends in the ZIP64 end records too.
    bool zip64 = false;
    // A Unicode Path field (0x7075) in both headers that names the entry so,
    // with the check of the stored name that makes readers take it: what
    // ZIP tools write beside a name in a legacy code page.
    std::string unicode_name;
    // Stored as these bytes, which the test compressed itself with the
    // method that `method` names (bzip2, say), for the `data` they hold.
    std::string compressed;
};

// Writes the archive; `archive_size` (0: any) sets the size of the file
// through the entry marked fills_archive. False when the file cannot be
// written or the size cannot be reached.
bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries,
               uint64_t archive_size = 0);

// A stored entry of `count` zero bytes: its CRC, without reading any zeros.
uint32_t crc_of_zeros(uint64_t count);

// Rewrites the entry count that the end records of the archive at `path`
// (as write_zip made it) claim, leaving its directory as it is; the ZIP64
// end record when there is one, else the plain one (up to 0xFFFF). False
// when the file cannot be changed so.
bool claim_entry_count(const std::string& path, uint64_t count);
