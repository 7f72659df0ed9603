#include "paks/zip_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/files.h"

// The smallest ZIP archive, one without entries, is its 22-byte end record.
enum { SMALLEST_ARCHIVE = 22, HELD_BLOCK = 65536, SMALL_READ = 4096 };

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
// file source, so that the archive can tell where an entry lies without
// reading it (see pak_entry_place).
struct PakSource {
    InputFile file;
    int64_t size;
    int64_t at;    // where the library reads next
    bool probing;  // a seek is only noted in `probed` and fails
    int64_t probed;
    // The last block read to serve the library's smaller reads (read_pak),
    // from byte `held_at`.
    unsigned char held[HELD_BLOCK];
    int64_t held_at;
    size_t held_length;
    // Set by pak_read_behind: every read waits for `ready`, and no block is
    // read ahead beyond `limit`.
    bool (*ready)(int pak, uint64_t first, uint64_t end);
    int ready_pak;
    uint64_t limit;
    zip_error_t error;
};

// Reads bytes [at, at + length) once the reader ahead has brought them;
// fails, as a read that the disk refused, when it never will.
static int64_t read_when_ready(PakSource* source, uint64_t at, void* data, size_t length) {
    if (source->ready && !source->ready(source->ready_pak, at, at + length)) {
        errno = EIO;
        return -1;
    }
    return read_at(&source->file, at, data, length);
}

// The library reads a central directory an entry at a time, a few dozen
// bytes each: such small reads are served from a block read once, for a
// call of the system costs far more than a copy (under Wine, a hundred times
// more). An entry's data comes in blocks of 8 KiB, straight from the file,
// unless the archive reads behind another reader: no other thread then
// reads through it, and its blocks take the data too. A block that cannot be
// read is no failure of the bytes asked for until they alone cannot be read.
static int64_t read_pak(PakSource* source, void* data, size_t length) {
    const uint64_t at = static_cast<uint64_t>(source->at);
    const size_t direct = source->ready ? sizeof(source->held) : size_t{SMALL_READ};
    if (length >= direct) {
        return read_when_ready(source, at, data, length);
    }
    const int64_t held_end = source->held_at + static_cast<int64_t>(source->held_length);
    if (source->at < source->held_at || source->at + static_cast<int64_t>(length) > held_end) {
        size_t block = sizeof(source->held);
        if (source->ready && source->limit < at + block) {
            block = source->limit > at + length ? static_cast<size_t>(source->limit - at) : length;
        }
        int64_t got = read_when_ready(source, at, source->held, block);
        if (got < 0) {
            source->held_length = 0;
            return read_when_ready(source, at, data, length);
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
        close_input_file(&source->file);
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

// An entry is read from the file as it stands when it is opened, not from
// a block that an earlier read held. With the archive's turn.
static void read_afresh(const PakArchive* archive) {
    archive->source->held_length = 0;
}

// Holds a shared archive's lock for the calls of one scope.
struct Turn {
    std::mutex* lock;
    explicit Turn(const PakArchive* archive) : lock(archive->shared) {
        if (lock) lock->lock();
    }
    ~Turn() {
        if (lock) lock->unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
};

bool pak_open(PakArchive* archive, const char* path) {
    archive->handle = nullptr;
    archive->source = nullptr;
    archive->shared = nullptr;
    archive->unreadable = false;
    archive->reason[0] = '\0';
    // libzip takes an empty file for an empty archive; a pak it is not.
    int64_t size = file_size(path);
    if (size < SMALLEST_ARCHIVE) return false;
    // The file is opened here, like every other file of the tool, rather
    // than by name in libzip, which reads names as UTF-8 on Windows while the
    // paths of the tool are in the system's code page.
    InputFile file;
    if (!open_input_file(&file, path, false)) {
        archive->unreadable = true;
        failure_reason(errno, archive->reason);
        return false;
    }
    PakSource* state = new PakSource{file, size, 0, false, 0, {}, 0, 0, nullptr, 0, 0, {}};
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(serve_pak, state, &error);
    if (!source) {
        close_input_file(&file);
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&error);
        return false;
    }
    archive->handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive->handle) {
        // Before the file is closed, which may set the system's last error.
        if (system_refused(&error)) {
            archive->unreadable = true;
            failure_reason(zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0,
                           archive->reason);
        }
        zip_source_free(source);  // closes the file too
    }
    zip_error_fini(&error);
    if (archive->handle) archive->source = state;
    return archive->handle != nullptr;
}

void pak_read_behind(PakArchive* archive, bool (*ready)(int pak, uint64_t first, uint64_t end), int pak,
                     uint64_t limit) {
    archive->source->ready = ready;
    archive->source->ready_pak = pak;
    archive->source->limit = limit;
}

bool pak_entry_place(const PakArchive* archive, uint64_t index, uint64_t* header_offset,
                     uint64_t* stored_size, uint64_t* declared_size) {
    Turn turn(archive);
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_COMP_SIZE) ||
        !(status.valid & ZIP_STAT_SIZE)) {
        return false;
    }
    // Opening an entry starts with a seek to its local header: the seek is
    // noted and refused, and nothing is read.
    PakSource* source = archive->source;
    source->probing = true;
    source->probed = -1;
    zip_file_t* entry = zip_fopen_index(archive->handle, index, 0);
    source->probing = false;
    if (entry) zip_fclose(entry);
    if (source->probed < 0) return false;
    *header_offset = static_cast<uint64_t>(source->probed);
    *stored_size = status.comp_size;
    *declared_size = status.size;
    return true;
}

uint64_t pak_entry_count(const PakArchive* archive) {
    Turn turn(archive);
    zip_int64_t count = zip_get_num_entries(archive->handle, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

bool pak_entry_name(const PakArchive* archive, uint64_t index, char name[256]) {
    Turn turn(archive);
    const char* raw = zip_get_name(archive->handle, index, ZIP_FL_ENC_RAW);
    if (!raw) {
        name[0] = '\0';
        return false;
    }
    size_t length = strnlen(raw, 255);
    memcpy(name, raw, length);
    name[length] = '\0';
    return true;
}

// libzip 1.7 miscounts what one read of more than 4 GiB inflated, and adds
// bytes it never wrote: the entry is read in blocks well below that.
static const zip_uint64_t read_block = 1 << 20;

// The size an entry declares is only a claim until its data arrives: a
// damaged directory may claim gigabytes for a track of a few. The buffer
// takes the declared size up to this, which holds every track of the game at
// once, and beyond it grows with the data that is really there.
static const zip_uint64_t trusted_declaration = 64 << 20;

bool pak_extract_entry(const PakArchive* archive, uint64_t index, unsigned char** image,
                       size_t* size) {
    *image = nullptr;
    *size = 0;
    zip_stat_t status;
    zip_stat_init(&status);
    zip_file_t* entry;
    {
        Turn turn(archive);
        if (zip_stat_index(archive->handle, index, 0, &status) != 0 ||
            !(status.valid & ZIP_STAT_SIZE) || status.size > SIZE_MAX - 1) {
            return false;
        }
        read_afresh(archive);
        entry = zip_fopen_index(archive->handle, index, 0);
    }
    if (!entry) return false;
    // One byte more than declared, so that a stream longer than its entry
    // shows; malloc(0) may give no buffer at all.
    const zip_uint64_t room = status.size + 1;
    zip_uint64_t capacity = room < trusted_declaration ? room : trusted_declaration;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(capacity));
    bool intact = buffer != nullptr;
    zip_uint64_t got = 0;
    while (intact) {
        if (got == capacity) {
            if (capacity == room) {
                intact = false;  // more data than the entry declares
                break;
            }
            zip_uint64_t grown = capacity < room / 2 ? capacity * 2 : room;
            unsigned char* larger = static_cast<unsigned char*>(realloc(buffer, grown));
            if (!larger) {
                intact = false;
                break;
            }
            buffer = larger;
            capacity = grown;
        }
        zip_uint64_t want = capacity - got < read_block ? capacity - got : read_block;
        // The read that finds the end is the one that makes libzip check the
        // CRC. Threads that share the archive take turns block by block.
        zip_int64_t n;
        {
            Turn turn(archive);
            n = zip_fread(entry, buffer + got, want);
        }
        if (n < 0) intact = false;
        else if (n == 0) break;
        else got += static_cast<zip_uint64_t>(n);
    }
    if (got != status.size) intact = false;
    {
        Turn turn(archive);
        if (zip_fclose(entry) != 0) intact = false;
    }
    if (!intact) {
        free(buffer);
        return false;
    }
    *image = buffer;
    *size = static_cast<size_t>(status.size);
    return true;
}

bool pak_open_stream(const PakArchive* archive, uint64_t index, PakEntryStream* stream) {
    *stream = {archive, nullptr, 0, 0};
    Turn turn(archive);
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)) {
        return false;
    }
    read_afresh(archive);
    stream->file = zip_fopen_index(archive->handle, index, 0);
    stream->declared_size = status.size;
    return stream->file != nullptr;
}

int64_t pak_read_stream(PakEntryStream* stream, unsigned char* into, size_t capacity) {
    if (!stream->file) return -1;
    // One byte more than is left of the entry, so that a stream longer than
    // its entry shows.
    const uint64_t left = stream->declared_size - stream->got;
    const uint64_t want = capacity < left + 1 ? capacity : left + 1;
    zip_int64_t n;
    {
        Turn turn(stream->archive);
        n = zip_fread(stream->file, into, want);
    }
    if (n < 0 || static_cast<uint64_t>(n) > left) return -1;
    if (n == 0 && stream->got != stream->declared_size) return -1;
    stream->got += static_cast<uint64_t>(n);
    return n;
}

bool pak_close_stream(PakEntryStream* stream) {
    bool closed = true;
    if (stream->file) {
        Turn turn(stream->archive);
        closed = zip_fclose(stream->file) == 0;
    }
    stream->file = nullptr;
    return closed;
}

bool pak_read_entry_head(const PakArchive* archive, uint64_t index, unsigned char* head,
                         size_t capacity, size_t* got, uint64_t* declared_size) {
    Turn turn(archive);
    *got = 0;
    *declared_size = 0;
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)) {
        return false;
    }
    read_afresh(archive);
    zip_file_t* entry = zip_fopen_index(archive->handle, index, 0);
    if (!entry) return false;
    zip_int64_t n = zip_fread(entry, head, capacity);
    zip_fclose(entry);
    if (n < 0) return false;
    *got = static_cast<size_t>(n);
    *declared_size = status.size;
    return true;
}

bool pak_extract_entry_head(const PakArchive* archive, uint64_t index, size_t keep,
                            unsigned char** image, size_t* size) {
    *image = nullptr;
    *size = 0;
    PakEntryStream stream = {};
    unsigned char* block = static_cast<unsigned char*>(malloc(read_block));
    unsigned char* head = static_cast<unsigned char*>(malloc(keep > 0 ? keep : 1));
    bool intact = block && head && pak_open_stream(archive, index, &stream);
    size_t kept = 0;
    for (int64_t n = 1; intact && n > 0;) {
        n = pak_read_stream(&stream, block, read_block);
        if (n < 0) intact = false;
        size_t take = n > 0 && kept < keep ? keep - kept : 0;
        if (take > static_cast<size_t>(n > 0 ? n : 0)) take = static_cast<size_t>(n);
        memcpy(head + kept, block, take);
        kept += take;
    }
    if (!pak_close_stream(&stream)) intact = false;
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

void pak_close(PakArchive* archive) {
    if (archive->handle) zip_discard(archive->handle);
    archive->handle = nullptr;
    archive->source = nullptr;
}
