#include "tests/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

struct Prepared {
    const ZipEntry* entry;
    std::string stored;  // bytes written after the local header
    uint64_t data_size;  // stored.size(), or the zero bytes of a hole
    uint64_t plain_size;
    uint32_t crc;
    uint16_t method;
    uint64_t offset;
};

void put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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
const uint32_t dos_date = ((2005 - 1980) << 9) | (8 << 5) | 19;

std::string local_header(const Prepared& p) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, p.method);
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, p.crc);
    put32(h, static_cast<uint32_t>(p.data_size));
    put32(h, static_cast<uint32_t>(p.plain_size));
    put16(h, static_cast<uint32_t>(p.entry->name.size()));
    put16(h, 0);
    h += p.entry->name;
    return h;
}

std::string central_header(const Prepared& p) {
    std::string h;
    put32(h, 0x02014b50);
    put16(h, 20);
    put16(h, 20);
    put16(h, 0);
    put16(h, p.method);
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, p.crc);
    put32(h, static_cast<uint32_t>(p.data_size));
    put32(h, static_cast<uint32_t>(p.plain_size));
    put16(h, static_cast<uint32_t>(p.entry->name.size()));
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    put32(h, static_cast<uint32_t>(p.offset));
    h += p.entry->name;
    return h;
}

}  // namespace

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
    Prepared* filler = nullptr;
    for (const ZipEntry& entry : entries) {
        Prepared p;
        p.entry = &entry;
        if (entry.zero_bytes > 0 || entry.fills_archive) {
            p.method = 0;
            p.data_size = entry.zero_bytes;
            p.plain_size = entry.zero_bytes;
        } else {
            p.method = entry.deflate ? 8 : 0;
            p.stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
            p.data_size = p.stored.size();
            p.plain_size = entry.data.size();
            p.crc = static_cast<uint32_t>(
                crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()),
                      static_cast<uInt>(entry.data.size())));
        }
        if (entry.wrong_crc) p.crc ^= 0x5A5A5A5Au;
        total += 30 + entry.name.size() + p.data_size + 46 + entry.name.size();
        prepared.push_back(p);
    }
    for (Prepared& p : prepared) {
        if (p.entry->fills_archive) filler = &p;
    }
    if (archive_size > 0) {
        if (!filler || total > archive_size) return false;
        filler->data_size += archive_size - total;
        filler->plain_size = filler->data_size;
    }
    if (filler && filler->data_size > 0xFFFFFFFFull) return false;
    for (Prepared& p : prepared) {
        if (p.entry->zero_bytes > 0 || p.entry->fills_archive) p.crc = crc_of_zeros(p.data_size);
    }

    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    uint64_t offset = 0;
    for (Prepared& p : prepared) {
        p.offset = offset;
        std::string header = local_header(p);
        ok = ok && fwrite(header.data(), 1, header.size(), file) == header.size();
        if (p.stored.empty() && p.data_size > 0) {
            // Zero bytes that are never written: the file system keeps a hole.
            ok = ok && fseeko(file, static_cast<off_t>(p.data_size), SEEK_CUR) == 0;
        } else {
            ok = ok && fwrite(p.stored.data(), 1, p.stored.size(), file) == p.stored.size();
        }
        offset += header.size() + p.data_size;
    }
    std::string directory;
    for (const Prepared& p : prepared) directory += central_header(p);
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint32_t>(prepared.size()));
    put16(end, static_cast<uint32_t>(prepared.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    put32(end, static_cast<uint32_t>(offset));
    put16(end, 0);
    directory += end;
    ok = ok && fwrite(directory.data(), 1, directory.size(), file) == directory.size();
    ok = fclose(file) == 0 && ok;
    return ok;
}
