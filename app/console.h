// Services every stage uses: console output, the two ways the process ends,
// path composition and the few file queries and file operations the stages
// need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every path of the run lives in a buffer of this size; compositions are cut
// at PATH_SIZE - 1 bytes.
enum { PATH_SIZE = 1024 };

// True when the process starts; cleared by "--batch". Only finish reads it.
extern bool pause_at_exit;

// Formatted text to standard output, as printf formats it: the one way the
// stages print. It first ends a line that begin_progress left open.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Puts everything printed so far on the console: a line that announces a long
// operation is shown before the operation starts.
void flush_output();

// Writes `length` bytes of text, as print has formatted it, to standard
// output. Each system's console file does it the way its consoles need.
void write_output(const char* text, size_t length);

// True when standard output is a console window or a terminal, not a file or
// a pipe. From each system's console file.
bool output_is_console();

// Drops what was typed into a console or terminal and not yet read, so that
// keys pressed while the tool worked do not answer the Enter prompt. Input
// from a file or a pipe is left alone: it is meant for the program.
void discard_typed_input();

// Prints the line of a long operation, which ends in "\n", and flushes it.
// Redirected, that is all. On a console the line break waits, so that
// show_progress can show at the end of the line how far the operation has
// come; end_progress, or whatever is printed next, erases that and ends the
// line, and the screen shows exactly the text of a redirected run.
void begin_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `done` of `total` is done. On a console the line shows the percentage, at
// the first call and then a few times a second; redirected, nothing.
void show_progress(int64_t done, int64_t total);

// Erases the percentage and ends the line begun by begin_progress.
void end_progress();

// Unless in batch mode, prints the Enter prompt and waits for one character;
// then ends the process with `status` (0: complete run, 1: fatal error).
// Before the prompt it runs the hooks given to on_finish, the last one first.
[[noreturn]] void finish(int status);

// Registers `hook` for finish: what a stage has started that must be ended
// before the process is (work on other threads, a lock). At most 8 hooks.
void on_finish(void (*hook)());

// Prints a line break, "ERROR: ", `format` with `text` in its one %s and a
// line break, then finish(1). Nothing is cleaned up.
[[noreturn]] void fail(const char* format, const char* text);

// dest = folder + "/" + name, without the "/" when folder is empty or already
// ends in "/" or "\". dest holds PATH_SIZE bytes; the result is cut to fit.
// False when it was cut: such a path names some other file.
bool join_path(char* dest, const char* folder, const char* name);

// Copies src into a PATH_SIZE buffer, cut at PATH_SIZE - 1 bytes.
void copy_path(char* dest, const char* src);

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

// The system's own words for why a file operation failed.
enum { REASON_SIZE = 160 };

// Renames `from` to `to`, replacing a file that stands at `to`. True on
// success; else `reason` (REASON_SIZE bytes) says why. A rename that another
// program blocks for a moment is tried again for about two seconds.
bool replace_file(const char* from, const char* to, char* reason);

// Removes the file at `path`, if there is one; folders stay. Waits for a
// blocked removal as replace_file does.
void remove_file(const char* path);

// Pushes what was written to `file` through to the disk. True on success,
// and when the file system has nothing more to flush (it cannot flush at all).
bool flush_to_disk(FILE* file);

// Starts putting what was written to `file` on the disk, without waiting for
// it: the disk works while a long copy goes on, and flush_to_disk has less
// left to do.
void start_flush_to_disk(FILE* file);

// What lock_folder found.
enum FolderLock {
    FOLDER_LOCKED,       // this run holds the lock
    FOLDER_BUSY,         // another run holds it
    FOLDER_LOCK_FAILED,  // the lock file cannot be made
};

// Takes the lock file at `path` for this process, so that two runs never
// write into one folder at once. The system lets go of it when the process
// ends, however it ends; unlock_folder also removes the file.
FolderLock lock_folder(const char* path);
void unlock_folder();

// The processors this process may run on: those of the machine, or fewer when
// it was started on some of them only. At least 1.
unsigned usable_processors();

// Full path of the running executable in `buffer` of `size` bytes; returns its
// length, 0 when it cannot be read. A result of `size` or more means the path
// did not fit.
size_t read_exe_path(char* buffer, size_t size);

// The separator of the paths that read_exe_path gives.
extern const char exe_path_separator;
