// Paths and files: composing paths, the few file queries and file operations
// the stages need, the paks' reads, flushing to the disk, the output folder's
// lock and the path of the program itself. What differs per system lives in
// files_posix.cpp and files_win32.cpp (lock_*, exe_path_* beside them);
// read_at's turn to a thread of its own in reads.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every path of the run lives in a buffer of this size; compositions are cut
// at PATH_SIZE - 1 bytes.
enum { PATH_SIZE = 1024 };

// dest = folder + "/" + name, without the "/" when folder is empty or already
// ends in "/" or "\". dest holds PATH_SIZE bytes; the result is cut to fit.
// False when it was cut: such a path names some other file.
bool join_path(char* dest, const char* folder, const char* name);

// Copies src into a PATH_SIZE buffer, cut at PATH_SIZE - 1 bytes.
void copy_path(char* dest, const char* src);

// The number of bytes of the character that begins at `at` (not the
// terminating zero) in the code page of the program's paths: 2 for a letter
// of a double-byte code page (Windows in Japanese, Chinese or Korean without
// UTF-8), whose second byte may be that of "\", else 1. Every scan of a path
// for its separators steps by it.
size_t path_char_length(const char* at);

// The length of the folder name `path` without the trailing separators that
// Windows's C runtime does not find a folder by: all of them, but the one that
// the root of a drive (C:\) or of a network share (\\server\share\) needs.
size_t folder_name_length(const char* path);

// True when `path` exists and is a folder.
bool is_directory(const char* path);

// Size in bytes of the regular file `path`; -1 for anything else (missing,
// folder, device). 64-bit, so that files of 2 GiB and more are measured.
int64_t file_size(const char* path);

// Creates one folder level; the caller checks the result with is_directory.
void make_folder(const char* path);

// Opens `path` for reading when it is a regular file, or a link to one; null
// for anything else (a FIFO, a device, a folder), without waiting on it.
FILE* open_regular_file(const char* path);

// The system's own words for why a file operation failed.
enum { REASON_SIZE = 160 };

// The system's words, in `reason` (REASON_SIZE bytes), for the file
// operation that just failed with the errno value `error`; empty when
// `error` is 0. On Windows they are those of the system's own last error
// where it has one: the C runtime turns what a failing disk says ("Data
// error (cyclic redundancy check)") into EINVAL, "Invalid argument".
void failure_reason(int error, char* reason);

// Renames `from` to `to`, replacing a file that stands at `to`. True on
// success; else `reason` (REASON_SIZE bytes) says why. A rename that another
// program blocks for a moment is tried again for about two seconds.
bool replace_file(const char* from, const char* to, char* reason);

// Removes the file at `path`, if there is one; folders stay. Waits for a
// blocked removal as replace_file does.
void remove_file(const char* path);

// Creates the file `path` for writing, new: whatever file or link stands
// there is removed first, and the file is made where the path is, never where
// a link that appears there meanwhile points, and never opened when someone
// else made it meanwhile. Null when it cannot be made; `reason`
// (REASON_SIZE bytes) then says why (a folder in its place, no room, no
// right to write there).
FILE* create_new_file(const char* path, char* reason);

// Pushes what was written to `file` through to the disk. True on success,
// and when the file system has nothing more to flush (it cannot flush at all).
bool flush_to_disk(FILE* file);

// A pak of the run: opened once and read at the places that its readers
// name, by any number of threads at once, straight through the system's own
// calls with no buffer of the C runtime between. The C runtime of Windows
// asks for the type of every file that it opens, and Wine answers by reading
// the file's first bytes, on a hard disk a seek that nothing else asked for;
// the system's own open reads nothing.
struct InputFile {
    intptr_t handle;  // -1: not open
};

// Opens the file `path` for reading, as read front to back (a hard disk then
// reads far ahead in large requests). On Windows no other program may write,
// replace or delete the file while it is open, so that what the run reads is
// what it checked. False when it cannot be opened; the system's last error
// and errno then say why (failure_reason).
bool open_input_file(InputFile* file, const char* path);

// Reads up to `length` bytes at byte `offset` into `buffer`, which may lie
// beyond 2 GiB: the number read, fewer only at the end of the file (0 at or
// past it), or -1 when the system refused, with the reason as above. The
// bytes of `buffer` past those read may have changed. A read of the main
// thread is made on a thread of its own while the main thread waits for it
// and looks for a stop: a stop ends the run there (stop_run), and the read
// is left to come back or not. A failing disk can hold a read for as long as
// it retries, and no stop reaches into the system to cut it short.
int64_t read_at(const InputFile* file, uint64_t offset, void* buffer, size_t length);

// Closes the file, if it is open.
void close_input_file(InputFile* file);

// What an open file was when it was stamped. Where another program may write
// into a file that the run holds open (POSIX systems), its size or the time
// of its last change tells that it did.
struct FileStamp {
    int64_t size;
    int64_t changed;  // the system's time of the last write, in its own units
};

// False when the system cannot say.
bool stamp_input_file(const InputFile* file, FileStamp* stamp);

// For read_at, from each system's file: the system's read itself, and the
// system's words for its failure, kept on one thread and given back on
// another.
int64_t read_now(const InputFile* file, uint64_t offset, void* buffer, size_t length);
struct SystemError {
    int error;            // errno
    unsigned long last;   // the system's own last error, where it has one
};
SystemError keep_system_error();
void give_system_error(SystemError error);

// Starts putting what was written to `file` on the disk, without waiting for
// it: the disk works while a long copy goes on, and flush_to_disk has less
// left to do.
void start_flush_to_disk(FILE* file);

// What lock_folder found.
enum FolderLock {
    FOLDER_LOCKED,       // this run holds the lock
    FOLDER_BUSY,         // another run holds it
    FOLDER_READ_ONLY,    // the folder cannot be written: no run can write there
    FOLDER_LOCK_FAILED,  // the lock file cannot be made for another reason
};

// Takes the lock file at `path` for this process, so that two runs never
// write into one folder at once. The system lets go of it when the process
// ends, however it ends; unlock_folder also removes the file.
FolderLock lock_folder(const char* path);
void unlock_folder();

// True when this process may make files in the folder `path`. Where the lock
// cannot be made but the output can be written, two runs could write at once.
bool folder_is_writable(const char* path);

// Full path of the running executable in `buffer` of `size` bytes; returns its
// length, 0 when it cannot be read. A result of `size` or more means the path
// did not fit.
size_t read_exe_path(char* buffer, size_t size);

// The separator of the paths that read_exe_path gives.
extern const char exe_path_separator;
