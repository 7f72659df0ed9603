/*
 * Builds an archive in two passes. The first turns each entry into a Prepared record and adds up
 * the exact size of the file, so that a filler entry can take up the difference; the second writes
 * local headers and data, noting each offset, and then the central directory and end records in
 * one block. The header builders read only Prepared, so sizes and CRCs must be settled before the
 * first write, and offsets before the directory is built. claim_entry_count later patches such a
 * file in place and relies on the fixed layout of its end records.
 */
#include "tests/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

// One entry between the two passes. `entry` points into the caller's vector, which must outlive
// the record. For an entry with a hole, `stored` holds only the bytes before the hole, so
// data_size may exceed stored.size(); `offset` is set only as the entry is written.
struct Prepared {
    const ZipEntry* entry;
    std::string stored;  // bytes written after the local header
    uint64_t data_size;  // stored.size(), or the zero bytes of a hole
    uint64_t plain_size;
    uint32_t crc;
    uint16_t method;
    uint64_t offset;
};

// All ones in a 32-bit header field sends the reader to the ZIP64 record for the real value.
const uint32_t in_zip64_field = 0xFFFFFFFF;

// Low byte first; bits above the 16th are dropped. Through put32, 0x04034b50 comes out as 50 4B 03
// 04, "PK" and two type bytes.
void put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// What both headers say about the entry, true or not.
uint16_t method_of(const Prepared& p) {
    return p.entry->method >= 0 ? static_cast<uint16_t>(p.entry->method) : p.method;
}

uint64_t declared_size_of(const Prepared& p) {
    // Only the uncompressed size can be overridden. The compressed size stays true in both
    // headers, so a reader can still step over the data.
    return p.entry->declared_size >= 0 ? static_cast<uint64_t>(p.entry->declared_size) : p.plain_size;
}

// The ZIP64 extra field: the uncompressed and compressed sizes, and in the
// central header the offset of the local header too.
std::string zip64_field(const Prepared& p, bool central) {
    std::string body;
    put64(body, declared_size_of(p));
    put64(body, p.data_size);
    if (central) put64(body, p.offset);
    std::string field;
    put16(field, 0x0001);
    // The length excludes the four bytes of tag and length: 16 in the local header, 24 in the
    // central one. The whole fields are thus 20 and 28 bytes, the numbers that write_zip adds to
    // its total.
    put16(field, static_cast<uint32_t>(body.size()));
    return field + body;
}

// The Unicode Path field: its version, the CRC of the stored name, the name.
std::string unicode_path_field(const Prepared& p) {
    if (p.entry->unicode_name.empty()) return "";
    const std::string& stored = p.entry->name;
    std::string body;
    body += '\1';
    put32(body, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(stored.data()),
                                            static_cast<uInt>(stored.size()))));
    body += p.entry->unicode_name;
    std::string field;
    put16(field, 0x7075);
    put16(field, static_cast<uint32_t>(body.size()));
    return field + body;
}

std::string raw_deflate(const std::string& data) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
    // the form ZIP's method 8 holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets the single deflate call with Z_FINISH complete; the string is
    // cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Fixed date and time, so that two archives from the same entries are equal.
const uint32_t dos_time = (12 << 11);
// Packed as years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in the low five
// bits.
const uint32_t dos_date = ((2005 - 1980) << 9) | (8 << 5) | 19;

std::string local_header(const Prepared& p) {
    bool zip64 = p.entry->zip64;
    std::string extra = (zip64 ? zip64_field(p, false) : "") + unicode_path_field(p);
    std::string h;
    put32(h, 0x04034b50);
    put16(h, zip64 ? 45 : 20);
    // No flags: the CRC and sizes stand in this header, not in a descriptor after the data, so
    // they must be known before it is written.
    put16(h, 0);
    put16(h, method_of(p));
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, p.crc);
    put32(h, zip64 ? in_zip64_field : static_cast<uint32_t>(p.data_size));
    put32(h, zip64 ? in_zip64_field : static_cast<uint32_t>(declared_size_of(p)));
    put16(h, static_cast<uint32_t>(p.entry->name.size()));
    put16(h, static_cast<uint32_t>(extra.size()));
    h += p.entry->name;
    return h + extra;
}

std::string central_header(const Prepared& p) {
    bool zip64 = p.entry->zip64;
    std::string extra = (zip64 ? zip64_field(p, true) : "") + unicode_path_field(p);
    std::string h;
    put32(h, 0x02014b50);
    put16(h, zip64 ? 45 : 20);
    put16(h, zip64 ? 45 : 20);
    put16(h, 0);
    put16(h, method_of(p));
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, p.crc);
    put32(h, zip64 ? in_zip64_field : static_cast<uint32_t>(p.data_size));
    put32(h, zip64 ? in_zip64_field : static_cast<uint32_t>(declared_size_of(p)));
    put16(h, static_cast<uint32_t>(p.entry->name.size()));
    put16(h, static_cast<uint32_t>(extra.size()));
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    // The offset is where write_zip placed the local header, so this header can be built only
    // after that entry was written.
    put32(h, zip64 ? in_zip64_field : static_cast<uint32_t>(p.offset));
    h += p.entry->name;
    return h + extra;
}

// The ZIP64 end record and its locator, which go between the directory and
// the plain end record; the plain record then leaves its fields to them.
std::string zip64_end_records(uint64_t count, uint64_t directory_size, uint64_t directory_offset) {
    std::string r;
    put32(r, 0x06064b50);
    put64(r, 44);  // the size of the rest of this record
    put16(r, 45);
    put16(r, 45);
    put32(r, 0);
    put32(r, 0);
    put64(r, count);
    put64(r, count);
    put64(r, directory_size);
    put64(r, directory_offset);
    put32(r, 0x07064b50);
    put32(r, 0);
    // Where the ZIP64 end record starts: it follows the directory directly.
    put64(r, directory_offset + directory_size);
    put32(r, 1);
    return r;
}

}  // namespace

// Builds the CRC by doubling, in as many steps as `count` has bits. For 5, binary 101, it appends
// the CRC of 1 zero, skips 2, then appends that of 4. A count of 0 gives the CRC of no data, 0.
uint32_t crc_of_zeros(uint64_t count) {
    const unsigned char zero = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    uLong power = crc32(0L, &zero, 1);  // the CRC of 2^k zero bytes
    uint64_t power_length = 1;
    while (count > 0) {
        if (count & 1) crc = crc32_combine(crc, power, static_cast<z_off_t>(power_length));
        power = crc32_combine(power, power, static_cast<z_off_t>(power_length));
        power_length *= 2;
        count >>= 1;
    }
    return static_cast<uint32_t>(crc);
}

bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries,
               uint64_t archive_size) {
    std::vector<Prepared> prepared;
    uint64_t total = 22;  // end record
    bool zip64 = false;
    Prepared* filler = nullptr;
    for (const ZipEntry& entry : entries) {
        Prepared p;
        p.entry = &entry;
        if (entry.zero_bytes > 0 || entry.fills_archive) {
            // Zeros are stored, not deflated, so both sizes are equal. The CRC waits until the
            // filler's final length is known.
            p.method = 0;
            p.stored = entry.data;
            p.data_size = entry.data.size() + entry.zero_bytes;
            p.plain_size = p.data_size;
        } else {
            p.method = !entry.compressed.empty() ? static_cast<uint16_t>(entry.method) : entry.deflate ? 8 : 0;
            p.stored = !entry.compressed.empty() ? entry.compressed
                       : entry.deflate           ? raw_deflate(entry.data)
                                                 : entry.data;
            p.data_size = p.stored.size();
            p.plain_size = entry.data.size();
            p.crc = static_cast<uint32_t>(
                crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()),
                      static_cast<uInt>(entry.data.size())));
        }
        if (entry.wrong_crc) p.crc ^= 0x5A5A5A5Au;
        // Local header (30) and central header (46), each with the name and the Unicode field.
        // This sum must match what the header builders emit, or a filled archive misses its
        // requested size.
        total += 30 + entry.name.size() + p.data_size + 46 + entry.name.size() + 2 * unicode_path_field(p).size();
        if (entry.zip64) {
            total += 20 + 28;  // the extra fields
            zip64 = true;
        }
        prepared.push_back(p);
    }
    if (zip64) total += 56 + 20;
    // Looked up only now, because push_back may move the records and leave an earlier pointer
    // dangling. If several entries are marked, the last one fills.
    for (Prepared& p : prepared) {
        if (p.entry->fills_archive) filler = &p;
    }
    if (archive_size > 0) {
        // Fails before the file is opened, so an existing file at `path` stays untouched.
        if (!filler || total > archive_size) return false;
        // With one filler of 10 data bytes and a 5-byte name, total is 22 + 30 + 5 + 10 + 46 + 5 =
        // 118; for an archive of 1000 bytes the entry grows by 882 to 892.
        filler->data_size += archive_size - total;
        filler->plain_size = filler->data_size;
    }
    // Without ZIP64 the size has to fit a 32-bit field.
    if (filler && !filler->entry->zip64 && filler->data_size > 0xFFFFFFFFull) return false;
    for (Prepared& p : prepared) {
        if (p.entry->zero_bytes > 0 || p.entry->fills_archive) {
            const uint64_t zeros = p.data_size - p.stored.size();
            uLong before = crc32(0L, reinterpret_cast<const Bytef*>(p.stored.data()),
                                 static_cast<uInt>(p.stored.size()));
            // Joins the CRC of the real bytes with that of the zeros, so gigabytes of hole need no
            // buffer.
            p.crc = static_cast<uint32_t>(crc32_combine(before, crc_of_zeros(zeros), static_cast<z_off_t>(zeros)));
        }
    }

    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    uint64_t offset = 0;
    for (Prepared& p : prepared) {
        p.offset = offset;
        std::string header = local_header(p);
        ok = ok && fwrite(header.data(), 1, header.size(), file) == header.size();
        ok = ok && fwrite(p.stored.data(), 1, p.stored.size(), file) == p.stored.size();
        if (p.data_size > p.stored.size()) {
            // Zero bytes that are never written: the file system keeps a hole.
            ok = ok && fseeko(file, static_cast<off_t>(p.data_size - p.stored.size()), SEEK_CUR) == 0;
        }
        offset += header.size() + p.data_size;
    }
    // Written after the last entry, the directory also gives a hole at the end of the data its
    // length, since seeking alone does not extend a file.
    std::string directory;
    for (const Prepared& p : prepared) directory += central_header(p);
    std::string end;
    if (zip64) end = zip64_end_records(prepared.size(), directory.size(), offset);
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, zip64 ? 0xFFFF : static_cast<uint32_t>(prepared.size()));
    put16(end, zip64 ? 0xFFFF : static_cast<uint32_t>(prepared.size()));
    put32(end, zip64 ? in_zip64_field : static_cast<uint32_t>(directory.size()));
    put32(end, zip64 ? in_zip64_field : static_cast<uint32_t>(offset));
    put16(end, 0);
    directory += end;
    ok = ok && fwrite(directory.data(), 1, directory.size(), file) == directory.size();
    // fclose comes first so that it runs even after a failure; buffered bytes may fail to reach
    // the disk only here.
    ok = fclose(file) == 0 && ok;
    return ok;
}

bool claim_entry_count(const std::string& path, uint64_t count) {
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file) return false;
    // write_zip ends every archive in the plain end record without a comment,
    // after the ZIP64 end record (56 bytes) and its locator (20) when it has them.
    unsigned char tail[56 + 20 + 22];
    bool ok = fseeko(file, 0, SEEK_END) == 0;
    off_t size = ok ? ftello(file) : -1;
    bool zip64 = false;
    // A file shorter than the three records together, such as an empty archive of 22 bytes, counts
    // as plain.
    if (size >= static_cast<off_t>(sizeof(tail)) &&
        fseeko(file, size - static_cast<off_t>(sizeof(tail)), SEEK_SET) == 0 &&
        fread(tail, 1, sizeof(tail), file) == sizeof(tail)) {
        zip64 = memcmp(tail, "PK\x06\x06", 4) == 0 && memcmp(tail + 56, "PK\x06\x07", 4) == 0;
    }
    std::string counts;
    off_t at;
    if (zip64) {
        put64(counts, count);
        put64(counts, count);
        // The two counts follow 24 bytes of signature, record size, versions and disk numbers. In
        // the plain record they follow 8 bytes.
        at = size - static_cast<off_t>(sizeof(tail)) + 24;
    } else {
        put16(counts, static_cast<uint32_t>(count));
        put16(counts, static_cast<uint32_t>(count));
        at = size - 22 + 8;
        // A larger count would be cut to 16 bits, so nothing is written and the call returns
        // false.
        ok = ok && count <= 0xFFFF;
    }
    ok = ok && size >= 22 && fseeko(file, at, SEEK_SET) == 0 &&
         fwrite(counts.data(), 1, counts.size(), file) == counts.size();
    ok = fclose(file) == 0 && ok;
    return ok;
}
