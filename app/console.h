// Services every stage uses: console output, the ways the process ends, and
// the user's stop. Paths and files have their own header, app/files.h, and
// threads app/threads.h; what differs per system lives in console_*.cpp and
// stop_*.cpp.
//
// Only the main thread prints and ends the run: the workers and the copy's
// threads tell the main thread what they did, and it prints in the order of
// the stages. The console's state (the open progress line, the line that
// waits for its outcome, the finish hooks) is the main thread's alone.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the process starts; cleared by "--batch". Only finish reads it.
extern bool pause_at_exit;

// Formatted text to standard output, as printf formats it: the one way the
// stages print. It first ends a line that begin_progress left open.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` as a line may show it: each control byte (below 32, and 127) as
// \xNN, so that a name from a pak or from the registry cannot move the
// cursor, set the window's title, hide what follows or print a line of its
// own. Written into `shown`, of `size` bytes, cut to fit; returns `shown`.
// Every name that a line shows goes through it.
enum { SHOWN_NAME_SIZE = 4 * 1024 + 1 };
const char* shown_name(const char* text, char* shown, size_t size);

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
// Main thread.
[[noreturn]] void finish(int status);

// Registers `hook` for finish and stop_run: what a stage has started that
// must be ended before the process is (work on other threads, a file under
// way, a lock). At most 8 hooks. Main thread.
void on_finish(void (*hook)());

// Prints a line break, "ERROR: ", `format` with `text` (a name or a path,
// shown as shown_name shows it) in its one %s and a line break, then
// finish(1): the hooks end what is under way, and what was through stays.
// Main thread.
[[noreturn]] void fail(const char* format, const char* text);

// fail with "<path> (<reason>)" in the format's %s: the system's words for
// what went wrong with the file; the path alone when `reason` is empty.
[[noreturn]] void fail_because(const char* format, const char* path, const char* reason);

// A user who stops the run: Ctrl+C or Ctrl+Break, a closed console window,
// logging off or shutting down; on POSIX systems SIGINT, SIGTERM or SIGHUP.
// From catch_stops on, a stop only raises the flag that stop_requested
// reads: the copy and the music stage look at it between blocks and call
// stop_run. The user's second stop ends the process at once, and so does
// one at the Enter prompt, with the run's status; on POSIX systems, of two
// stops that come within a second (one event, such as a closed terminal,
// sends two), only a second Ctrl+C is the user's. A closed standard output
// and a file-size limit end nothing: the run goes on without its text, and a
// write beyond the limit fails as on a full disk. From each system's stop
// file.
void catch_stops();
bool stop_requested();

// On POSIX systems: a descriptor that can be read from the first stop on, so
// that a wait for the console ends at a stop. -1 when there is none.
int stop_wake_descriptor();

// Tells the stop handler that the run is over and the prompt waits: a stop
// now ends the process with `status`.
void prompt_waits(int status);

// Ends the process as a stopped program of the system ends: on POSIX systems
// by the stop's own signal (a shell then shows 130 for Ctrl+C), on Windows
// with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_stopped_process();

// Where the work has seen the flag: ends the progress line, runs the finish
// hooks (the copy and the workers leave what they were making, the lock is
// let go of), prints that the run stopped, and ends the process without the
// prompt: the user asked to stop. Main thread.
[[noreturn]] void stop_run();
