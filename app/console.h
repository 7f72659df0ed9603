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
// stages print.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Puts everything printed so far on the console: a line that announces a long
// operation is shown before the operation starts.
void flush_output();

// Writes `length` bytes of text, as print has formatted it, to standard
// output. Each system's console file does it the way its consoles need.
void write_output(const char* text, size_t length);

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

// True when `path` exists and is a folder.
bool is_directory(const char* path);

// Size in bytes of the regular file `path`; -1 for anything else (missing,
// folder, device). 64-bit, so that files of 2 GiB and more are measured.
int64_t file_size(const char* path);

// Creates one folder level; the caller checks the result with is_directory.
void make_folder(const char* path);

// Renames `from` to `to`, replacing a file that stands at `to`. True on success.
bool replace_file(const char* from, const char* to);

// Removes the file at `path`, if there is one; folders stay.
void remove_file(const char* path);

// Pushes what was written to `file` through to the disk. True on success.
bool flush_to_disk(FILE* file);

// Starts putting what was written to `file` on the disk, without waiting for
// it: the disk works while a long copy goes on, and flush_to_disk has less
// left to do.
void start_flush_to_disk(FILE* file);

// The processors this process may run on: those of the machine, or fewer when
// it was started on some of them only. At least 1.
unsigned usable_processors();

// Full path of the running executable in `buffer` of `size` bytes; returns its
// length, 0 when it cannot be read. A result of `size` or more means the path
// did not fit.
size_t read_exe_path(char* buffer, size_t size);

// The separator of the paths that read_exe_path gives.
extern const char exe_path_separator;
