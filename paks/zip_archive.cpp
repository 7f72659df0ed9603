#include "paks/zip_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/files.h"

// The smallest ZIP archive, one without entries, is its 22-byte end record.
enum { SMALLEST_ARCHIVE = 22 };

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

bool pak_open(PakArchive* archive, const char* path) {
    archive->handle = nullptr;
    archive->unreadable = false;
    archive->reason[0] = '\0';
    // libzip takes an empty file for an empty archive; a pak it is not.
    if (file_size(path) < SMALLEST_ARCHIVE) return false;
    // The file is opened here, like every other file of the tool, rather
    // than by name in libzip, which reads names as UTF-8 on Windows while the
    // paths of the tool are in the system's code page.
    FILE* file = fopen(path, "rb");
    if (!file) {
        archive->unreadable = true;
        failure_reason(errno, archive->reason);
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        fclose(file);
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
    return archive->handle != nullptr;
}

uint64_t pak_entry_count(const PakArchive* archive) {
    zip_int64_t count = zip_get_num_entries(archive->handle, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

bool pak_entry_name(const PakArchive* archive, uint64_t index, char name[256]) {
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
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 ||
        !(status.valid & ZIP_STAT_SIZE) || status.size > SIZE_MAX - 1) {
        return false;
    }
    zip_file_t* entry = zip_fopen_index(archive->handle, index, 0);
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
        // The read that finds the end is the one that makes libzip check the CRC.
        zip_int64_t n = zip_fread(entry, buffer + got, want);
        if (n < 0) intact = false;
        else if (n == 0) break;
        else got += static_cast<zip_uint64_t>(n);
    }
    if (got != status.size) intact = false;
    if (zip_fclose(entry) != 0) intact = false;
    if (!intact) {
        free(buffer);
        return false;
    }
    *image = buffer;
    *size = static_cast<size_t>(status.size);
    return true;
}

bool pak_read_entry_head(const PakArchive* archive, uint64_t index, unsigned char* head,
                         size_t capacity, size_t* got, uint64_t* declared_size) {
    *got = 0;
    *declared_size = 0;
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive->handle, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)) {
        return false;
    }
    zip_file_t* entry = zip_fopen_index(archive->handle, index, 0);
    if (!entry) return false;
    zip_int64_t n = zip_fread(entry, head, capacity);
    zip_fclose(entry);
    if (n < 0) return false;
    *got = static_cast<size_t>(n);
    *declared_size = status.size;
    return true;
}

void pak_release_image(unsigned char* image) {
    free(image);
}

void pak_close(PakArchive* archive) {
    if (archive->handle) zip_discard(archive->handle);
    archive->handle = nullptr;
}
