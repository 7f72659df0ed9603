#include "paks/zip_archive.h"

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/console.h"
#include "app/files.h"

// The smallest ZIP archive, one without entries, is its 22-byte end record.
enum { SMALLEST_ARCHIVE = 22, HELD_BLOCK = 65536 };

// ZIP's records, by their fixed sizes and signatures.
enum {
    LOCAL_HEADER_SIZE = 30,
    DIRECTORY_RECORD_SIZE = 46,
    END_RECORD_SIZE = 22,
    ZIP64_LOCATOR_SIZE = 20,
    ZIP64_END_RECORD_SIZE = 56,
    LARGEST_FIELD = 65535,
};

static uint32_t le16(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

static uint32_t le32(const unsigned char* at) {
    return le16(at) | le16(at + 2) << 16;
}

static uint64_t le64(const unsigned char* at) {
    return static_cast<uint64_t>(le32(at)) | static_cast<uint64_t>(le32(at + 4)) << 32;
}

static bool has_signature(const unsigned char* at, unsigned char third, unsigned char fourth) {
    return at[0] == 'P' && at[1] == 'K' && at[2] == third && at[3] == fourth;
}

// A read that the system refused, or a seek to a place the file has: the
// disk or the drive failed, not the archive. libzip reports offsets that an
// archive's own bytes put beyond what a file can hold as failed seeks too,
// with these errno values.
static bool system_refused(const zip_error_t* error) {
    int code = zip_error_code_zip(error);
    if (code == ZIP_ER_READ) return true;
    if (code != ZIP_ER_SEEK || zip_error_system_type(error) != ZIP_ET_SYS) return false;
    int why = zip_error_code_system(error);
    return why != EFBIG && why != EOVERFLOW && why != EOPNOTSUPP && why != EINVAL;
}

// The pak's file under the library: a source of our own rather than libzip's
// file source, so that the library reads the run's one open file of the pak,
// and so that the archive can tell where an entry lies without reading it
// (see pak_entry).
struct PakSource {
    const InputFile* file;  // the run's, not closed here
    int64_t size;
    int64_t at;    // where the library reads next
    bool probing;  // a seek is only noted in `probed` and fails
    int64_t probed;
    // The last block read to serve the library's smaller reads, from byte
    // `held_at`.
    unsigned char held[HELD_BLOCK];
    int64_t held_at;
    size_t held_length;
    zip_error_t error;
};

// The library reads a central directory an entry at a time, a few dozen
// bytes each: such reads are served from a block read once, for a call of
// the system costs far more than a copy (under Wine, a hundred times more).
// A block that cannot be read is no failure of the bytes asked for until
// they alone cannot be read.
static int64_t read_pak(PakSource* source, void* data, size_t length) {
    const uint64_t at = static_cast<uint64_t>(source->at);
    if (length >= sizeof(source->held)) return read_at(source->file, at, data, length);
    const int64_t held_end = source->held_at + static_cast<int64_t>(source->held_length);
    if (source->at < source->held_at || source->at + static_cast<int64_t>(length) > held_end) {
        int64_t got = read_at(source->file, at, source->held, sizeof(source->held));
        if (got < 0) {
            source->held_length = 0;
            return read_at(source->file, at, data, length);
        }
        source->held_at = source->at;
        source->held_length = static_cast<size_t>(got);
    }
    size_t from = static_cast<size_t>(source->at - source->held_at);
    size_t count = source->held_length - from < length ? source->held_length - from : length;
    memcpy(data, source->held + from, count);
    return static_cast<int64_t>(count);
}

static zip_int64_t serve_pak(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    PakSource* source = static_cast<PakSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        int64_t got = read_pak(source, data, static_cast<size_t>(length));
        if (got < 0) {
            // The system's reason, for a pak that the disk cannot read.
            zip_error_set(&source->error, ZIP_ER_READ, errno);
            return -1;
        }
        source->at += got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!status) return -1;
        zip_stat_init(status);
        status->size = static_cast<zip_uint64_t>(source->size);
        status->valid |= ZIP_STAT_SIZE;
        return sizeof(*status);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(source->at),
                                                        static_cast<zip_uint64_t>(source->size), data,
                                                        length, &source->error);
        if (to < 0) return -1;
        if (source->probing) {
            source->probed = to;
            zip_error_set(&source->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        source->at = to;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return source->at;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The central directory as it stands: the entries' names and the places of
// their local headers. libzip puts the name of an entry's Unicode Path field
// (0x7075) in the place of the stored one whenever the field's check of the
// stored name holds, and tells no entry's place; so the directory is walked
// again here, from the system's cache. The walk is used only where it agrees
// with libzip's reading of every entry; a directory that the two read
// otherwise keeps libzip's names, and its places are asked of libzip.
struct PakNames {
    char* text;                // every name, each cut at 255 bytes and ended by a zero
    uint64_t* starts;          // where each entry's name begins in `text`
    uint64_t* header_offsets;  // where each entry's local header lies in the pak
    uint64_t count;
};

static void free_names(PakNames* names) {
    if (!names) return;
    free(names->text);
    free(names->starts);
    free(names->header_offsets);
    free(names);
}

// What the end records say of the central directory.
struct DirectoryPlace {
    uint64_t offset;
    uint64_t size;
    uint64_t count;
};

// The directory's place from the end record that ends the file (a comment
// may stand after it) and, where that record's fields are full, from its
// ZIP64 record. False when there is none that holds together.
static bool find_directory(const InputFile* file, uint64_t size, DirectoryPlace* place) {
    const uint64_t tail_size = size < END_RECORD_SIZE + LARGEST_FIELD + ZIP64_LOCATOR_SIZE
                                   ? size
                                   : END_RECORD_SIZE + LARGEST_FIELD + ZIP64_LOCATOR_SIZE;
    unsigned char* tail = static_cast<unsigned char*>(malloc(tail_size));
    if (!tail || read_at(file, size - tail_size, tail, tail_size) != static_cast<int64_t>(tail_size)) {
        free(tail);
        return false;
    }
    bool found = false;
    for (uint64_t at = tail_size - END_RECORD_SIZE + 1; at-- > 0 && !found;) {
        const unsigned char* end = tail + at;
        if (!has_signature(end, 5, 6) || at + END_RECORD_SIZE + le16(end + 20) != tail_size) continue;
        found = true;
        place->count = le16(end + 10);
        place->size = le32(end + 12);
        place->offset = le32(end + 16);
        bool full = place->count == 0xFFFF || place->size == 0xFFFFFFFF || place->offset == 0xFFFFFFFF;
        if (!full) break;
        const unsigned char* locator = at >= ZIP64_LOCATOR_SIZE ? end - ZIP64_LOCATOR_SIZE : nullptr;
        unsigned char record[ZIP64_END_RECORD_SIZE];
        found = locator && has_signature(locator, 6, 7) &&
                read_at(file, le64(locator + 8), record, sizeof(record)) == static_cast<int64_t>(sizeof(record)) &&
                has_signature(record, 6, 6);
        if (found) {
            place->count = le64(record + 32);
            place->size = le64(record + 40);
            place->offset = le64(record + 48);
        }
    }
    free(tail);
    return found && place->offset <= size && place->size <= size - place->offset;
}

// The sizes and the local header's offset of a directory record, from its
// ZIP64 field (0x0001) where the record's own fields are full: the field
// holds those, in this order, and only those.
struct RecordFields {
    uint64_t declared;
    uint64_t stored;
    uint64_t header_offset;
};

static RecordFields record_fields(const unsigned char* record, const unsigned char* extra, uint32_t extra_length) {
    RecordFields fields = {le32(record + 24), le32(record + 20), le32(record + 42)};
    for (uint32_t at = 0; at + 4 <= extra_length;) {
        uint32_t id = le16(extra + at), length = le16(extra + at + 2);
        if (at + 4 + length > extra_length) break;
        if (id == 1) {
            const unsigned char* field = extra + at + 4;
            uint32_t used = 0;
            for (uint64_t* value : {&fields.declared, &fields.stored, &fields.header_offset}) {
                if (*value != 0xFFFFFFFF || used + 8 > length) continue;
                *value = le64(field + used);
                used += 8;
            }
            break;
        }
        at += 4 + length;
    }
    return fields;
}

// A directory is not read whole past this: a damaged end record may claim
// gigabytes.
static const uint64_t largest_directory = 512u << 20;

static PakNames* read_names(const PakArchive* archive, const InputFile* file, uint64_t size) {
    DirectoryPlace place;
    uint64_t count = pak_entry_count(archive);
    if (!find_directory(file, size, &place) || place.count != count || place.size > largest_directory) {
        return nullptr;
    }
    unsigned char* directory = static_cast<unsigned char*>(malloc(place.size > 0 ? place.size : 1));
    PakNames* names = static_cast<PakNames*>(calloc(1, sizeof(PakNames)));
    bool read = directory && names &&
                read_at(file, place.offset, directory, place.size) == static_cast<int64_t>(place.size);
    if (read) {
        names->text = static_cast<char*>(malloc(place.size + count + 1));
        names->starts = static_cast<uint64_t*>(malloc((count + 1) * sizeof(uint64_t)));
        names->header_offsets = static_cast<uint64_t*>(malloc((count + 1) * sizeof(uint64_t)));
        names->count = count;
    }
    bool agrees = read && names->text && names->starts && names->header_offsets;
    uint64_t at = 0, text_at = 0;
    for (uint64_t i = 0; agrees && i < count; i++) {
        const unsigned char* record = directory + at;
        agrees = at + DIRECTORY_RECORD_SIZE <= place.size && has_signature(record, 1, 2);
        if (!agrees) break;
        uint32_t name_length = le16(record + 28), extra_length = le16(record + 30), comment_length = le16(record + 32);
        uint64_t next = at + DIRECTORY_RECORD_SIZE + name_length + extra_length + comment_length;
        agrees = next <= place.size;
        if (!agrees) break;
        RecordFields fields = record_fields(record, record + DIRECTORY_RECORD_SIZE + name_length, extra_length);
        zip_stat_t status;
        zip_stat_init(&status);
        agrees = zip_stat_index(archive->handle, i, 0, &status) == 0 && (status.valid & ZIP_STAT_SIZE) &&
                 (status.valid & ZIP_STAT_COMP_SIZE) && (status.valid & ZIP_STAT_CRC) &&
                 status.size == fields.declared && status.comp_size == fields.stored && status.crc == le32(record + 16);
        uint32_t kept = name_length < 255 ? name_length : 255;
        names->header_offsets[i] = fields.header_offset;
        names->starts[i] = text_at;
        memcpy(names->text + text_at, record + DIRECTORY_RECORD_SIZE, kept);
        text_at += kept;
        names->text[text_at++] = '\0';
        at = next;
    }
    free(directory);
    if (!agrees) {
        free_names(names);
        return nullptr;
    }
    return names;
}

bool pak_open(PakArchive* archive, const InputFile* file, int64_t size) {
    archive->handle = nullptr;
    archive->source = nullptr;
    archive->names = nullptr;
    archive->unreadable = false;
    archive->reason[0] = '\0';
    // libzip takes an empty file for an empty archive; a pak it is not.
    if (size < SMALLEST_ARCHIVE) return false;
    PakSource* state = new PakSource{file, size, 0, false, 0, {}, 0, 0, {}};
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(serve_pak, state, &error);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&error);
        return false;
    }
    archive->handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive->handle) {
        if (system_refused(&error)) {
            archive->unreadable = true;
            failure_reason(zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0,
                           archive->reason);
        }
        zip_source_free(source);
    }
    zip_error_fini(&error);
    if (!archive->handle) return false;
    archive->source = state;
    archive->names = read_names(archive, file, static_cast<uint64_t>(size));
    return true;
}

void pak_close(PakArchive* archive) {
    if (archive->handle) zip_discard(archive->handle);
    free_names(archive->names);
    archive->handle = nullptr;
    archive->source = nullptr;
    archive->names = nullptr;
}

uint64_t pak_entry_count(const PakArchive* archive) {
    zip_int64_t count = zip_get_num_entries(archive->handle, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

bool pak_entry_name(const PakArchive* archive, uint64_t index, char name[256]) {
    const char* raw = nullptr;
    if (archive->names) {
        raw = index < archive->names->count ? archive->names->text + archive->names->starts[index] : nullptr;
    } else {
        raw = zip_get_name(archive->handle, index, ZIP_FL_ENC_RAW);
    }
    if (!raw) {
        name[0] = '\0';
        return false;
    }
    size_t length = strnlen(raw, 255);
    memcpy(name, raw, length);
    name[length] = '\0';
    return true;
}

// Where entry `index`'s local header lies: as the directory's walk read it,
// or else as libzip reads it. Opening an entry starts with a seek to its
// local header; that seek is noted and refused, and nothing is read.
static bool header_offset_of(const PakArchive* archive, uint64_t index, uint64_t* offset) {
    if (archive->names) {
        *offset = archive->names->header_offsets[index];
        return true;
    }
    PakSource* source = archive->source;
    source->probing = true;
    source->probed = -1;
    zip_file_t* opened = zip_fopen_index(archive->handle, index, 0);
    source->probing = false;
    if (opened) zip_fclose(opened);
    *offset = static_cast<uint64_t>(source->probed);
    return source->probed >= 0;
}

bool pak_entry(const PakArchive* archive, uint64_t index, PakEntry* entry) {
    zip_stat_t status;
    zip_stat_init(&status);
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 || (status.valid & needed) != needed) {
        return false;
    }
    entry->stored_size = status.comp_size;
    entry->declared_size = status.size;
    entry->crc = status.crc;
    entry->method = status.comp_method;
    entry->encrypted = (status.valid & ZIP_STAT_ENCRYPTION_METHOD) && status.encryption_method != ZIP_EM_NONE;
    // An entry without data is read without its local header.
    entry->header_offset = 0;
    return status.comp_size == 0 || header_offset_of(archive, index, &entry->header_offset);
}

void pak_entry_span(const PakEntry* entry, uint64_t pak_size, uint64_t* first, uint64_t* end) {
    const uint64_t largest_header = LOCAL_HEADER_SIZE + 2 * LARGEST_FIELD;
    *first = entry->header_offset < pak_size ? entry->header_offset : pak_size;
    const uint64_t room = pak_size - *first;
    *end = room < largest_header || room - largest_header < entry->stored_size
               ? pak_size
               : *first + largest_header + entry->stored_size;
}

// A read of an entry hands out at most this at once: crc32 and inflate
// count in 32 bits.
static const size_t largest_read = 1 << 30;

// What an entry's reader reads the pak through: a block of its data, so that
// reads of the pak are large whatever the caller takes at a time (a block of
// samples is 16 KiB, and under Wine each call of the system costs), and the
// inflater of a deflated entry.
enum { ENTRY_BLOCK = 256 * 1024 };
struct PakBlock {
    unsigned char bytes[ENTRY_BLOCK];
    size_t length;  // bytes of `bytes` read from the pak
    size_t used;    // of those, handed on
    z_stream inflater;
    bool inflating;
};

// Reads bytes [at, at + length) of the pak once the reader ahead has brought
// them; fails, as a read that the disk refused, when it never will.
static int64_t read_when_ready(PakEntryReader* reader, uint64_t at, void* into, size_t length) {
    if (reader->ready && !reader->ready(reader->pak, at, at + length)) {
        errno = EIO;
        return -1;
    }
    return read_at(reader->file, at, into, length);
}

bool pak_open_entry(PakEntryReader* reader, const InputFile* file, uint64_t pak_size, const PakEntry* entry,
                    bool (*ready)(int pak, uint64_t first, uint64_t end), int pak) {
    *reader = {};
    reader->file = file;
    reader->pak_size = pak_size;
    reader->entry = *entry;
    reader->ready = ready;
    reader->pak = pak;
    reader->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    if (entry->encrypted) return false;
    // An entry without data is empty, whatever its method, as libzip reads
    // it; a method that the tool does not read ends any other.
    if (entry->stored_size == 0) {
        reader->crc = entry->crc;
        reader->block = static_cast<PakBlock*>(malloc(sizeof(PakBlock)));
        if (!reader->block) return false;
        reader->block->length = reader->block->used = 0;
        reader->block->inflating = false;
        reader->data_at = entry->header_offset;
        reader->entry.method = 0;
        return true;
    }
    if (entry->method != 0 && entry->method != Z_DEFLATED) return false;
    // The local header gives the lengths of its own two fields; the data
    // follows them, and must lie in the pak.
    unsigned char header[LOCAL_HEADER_SIZE];
    if (entry->header_offset > pak_size || pak_size - entry->header_offset < sizeof(header) ||
        read_when_ready(reader, entry->header_offset, header, sizeof(header)) != static_cast<int64_t>(sizeof(header))) {
        return false;
    }
    reader->data_at = entry->header_offset + sizeof(header) + le16(header + 26) + le16(header + 28);
    if (reader->data_at > pak_size || pak_size - reader->data_at < entry->stored_size) return false;
    reader->block = static_cast<PakBlock*>(malloc(sizeof(PakBlock)));
    if (!reader->block) return false;
    reader->block->length = reader->block->used = 0;
    reader->block->inflating = false;
    if (entry->method == Z_DEFLATED) {
        reader->block->inflater = {};
        if (inflateInit2(&reader->block->inflater, -MAX_WBITS) != Z_OK) {
            pak_close_entry(reader);
            return false;
        }
        reader->block->inflating = true;
    }
    return true;
}

// The next block of the entry's data from the pak. False when there is none
// left, or it cannot be read.
static bool next_block(PakEntryReader* reader) {
    PakBlock* block = reader->block;
    const uint64_t left = reader->entry.stored_size - reader->taken;
    if (left == 0) return false;
    const size_t want = left < sizeof(block->bytes) ? static_cast<size_t>(left) : sizeof(block->bytes);
    int64_t got = read_when_ready(reader, reader->data_at + reader->taken, block->bytes, want);
    if (got != static_cast<int64_t>(want)) return false;
    block->length = want;
    block->used = 0;
    reader->taken += want;
    return true;
}

// A stored entry's data as it stands, up to `capacity` bytes; straight into
// `into` when that takes a block or more.
static int64_t read_stored(PakEntryReader* reader, unsigned char* into, size_t capacity) {
    PakBlock* block = reader->block;
    if (block->used == block->length) {
        const uint64_t left = reader->entry.stored_size - reader->taken;
        if (left == 0) return 0;
        if (capacity >= sizeof(block->bytes)) {
            const size_t want = left < capacity ? static_cast<size_t>(left) : capacity;
            int64_t got = read_when_ready(reader, reader->data_at + reader->taken, into, want);
            if (got != static_cast<int64_t>(want)) return -1;
            reader->taken += want;
            return got;
        }
        if (!next_block(reader)) return -1;
    }
    const size_t count = block->length - block->used < capacity ? block->length - block->used : capacity;
    memcpy(into, block->bytes + block->used, count);
    block->used += count;
    return static_cast<int64_t>(count);
}

// A deflated entry's next bytes, up to `capacity`: 0 at the end of the
// stream, -1 when the stream is damaged or ends before its end.
// A deflated entry's next bytes, up to `capacity`: 0 at the end of the
// stream, -1 when the stream is damaged or the data ends before it does.
static int64_t read_deflated(PakEntryReader* reader, unsigned char* into, size_t capacity) {
    PakBlock* block = reader->block;
    z_stream& stream = block->inflater;
    stream.next_out = into;
    stream.avail_out = capacity < largest_read ? static_cast<uInt>(capacity) : static_cast<uInt>(largest_read);
    for (;;) {
        stream.next_in = block->bytes + block->used;
        stream.avail_in = static_cast<uInt>(block->length - block->used);
        int result = inflate(&stream, Z_SYNC_FLUSH);
        block->used = block->length - stream.avail_in;
        const size_t produced = static_cast<size_t>(stream.next_out - into);
        if (result == Z_STREAM_END || produced > 0) return static_cast<int64_t>(produced);
        if (result == Z_OK) continue;
        // No progress: the inflater needs the next block, if there is one.
        if (result != Z_BUF_ERROR || block->used < block->length || !next_block(reader)) return -1;
    }
}

int64_t pak_read_entry(PakEntryReader* reader, unsigned char* into, size_t capacity) {
    if (reader->failed || !reader->block) return -1;
    if (reader->ended) return 0;
    // One byte more than is left of the entry, so that data longer than the
    // entry declares shows.
    const uint64_t left = reader->entry.declared_size - reader->given;
    const size_t want = capacity < left + 1 ? capacity : static_cast<size_t>(left + 1);
    int64_t n = want == 0 ? 0 : reader->entry.method == 0 ? read_stored(reader, into, want) : read_deflated(reader, into, want);
    if (n < 0 || static_cast<uint64_t>(n) > left) {
        reader->failed = true;
        return -1;
    }
    if (n == 0) {
        reader->ended = reader->given == reader->entry.declared_size && reader->crc == reader->entry.crc;
        reader->failed = !reader->ended;
        return reader->ended ? 0 : -1;
    }
    reader->crc = static_cast<uint32_t>(crc32(reader->crc, into, static_cast<uInt>(n)));
    reader->given += static_cast<uint64_t>(n);
    return n;
}

void pak_close_entry(PakEntryReader* reader) {
    if (reader->block) {
        if (reader->block->inflating) inflateEnd(&reader->block->inflater);
        free(reader->block);
    }
    reader->block = nullptr;
}

// The size an entry declares is only a claim until its data arrives: a
// damaged directory may claim gigabytes for an entry of a few. The buffer
// takes the declared size up to this, which holds any entry of the game's
// paks at once, and beyond it grows with the data that is really there.
static const uint64_t trusted_declaration = 64 << 20;

bool pak_extract_entry(const InputFile* file, uint64_t pak_size, const PakEntry* entry, unsigned char** image,
                       size_t* size) {
    *image = nullptr;
    *size = 0;
    if (entry->declared_size > SIZE_MAX - 1) return false;
    PakEntryReader reader;
    if (!pak_open_entry(&reader, file, pak_size, entry)) return false;
    // One byte more than declared, so that data longer than its entry shows;
    // malloc(0) may give no buffer at all.
    const uint64_t room = entry->declared_size + 1;
    uint64_t capacity = room < trusted_declaration ? room : trusted_declaration;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(capacity));
    bool intact = buffer != nullptr;
    uint64_t got = 0;
    while (intact) {
        if (got == capacity) {
            if (capacity == room) {
                intact = false;
                break;
            }
            uint64_t grown = capacity < room / 2 ? capacity * 2 : room;
            unsigned char* larger = static_cast<unsigned char*>(realloc(buffer, grown));
            if (!larger) {
                intact = false;
                break;
            }
            buffer = larger;
            capacity = grown;
        }
        uint64_t want = capacity - got < largest_read ? capacity - got : largest_read;
        int64_t n = pak_read_entry(&reader, buffer + got, static_cast<size_t>(want));
        if (n < 0) intact = false;
        else if (n == 0) break;
        else got += static_cast<uint64_t>(n);
    }
    pak_close_entry(&reader);
    if (!intact) {
        free(buffer);
        return false;
    }
    *image = buffer;
    *size = static_cast<size_t>(got);
    return true;
}

bool pak_extract_entry_head(const InputFile* file, uint64_t pak_size, const PakEntry* entry, size_t keep,
                            unsigned char** image, size_t* size) {
    *image = nullptr;
    *size = 0;
    PakEntryReader reader;
    const size_t block_size = 1 << 20;
    unsigned char* block = static_cast<unsigned char*>(malloc(block_size));
    unsigned char* head = static_cast<unsigned char*>(malloc(keep > 0 ? keep : 1));
    bool intact = block && head && pak_open_entry(&reader, file, pak_size, entry);
    size_t kept = 0;
    for (int64_t n = 1; intact && n > 0;) {
        n = pak_read_entry(&reader, block, block_size);
        if (n < 0) intact = false;
        size_t take = n > 0 && kept < keep ? keep - kept : 0;
        if (take > static_cast<size_t>(n > 0 ? n : 0)) take = static_cast<size_t>(n);
        memcpy(head + kept, block, take);
        kept += take;
    }
    if (block && head) pak_close_entry(&reader);
    free(block);
    if (!intact) {
        free(head);
        return false;
    }
    *image = head;
    *size = kept;
    return true;
}

void pak_release_image(unsigned char* image) {
    free(image);
}
