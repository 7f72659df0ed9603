#include "app/console.h"
#include "app/files.h"
#include "app/threads.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool pause_at_exit = true;

// The line of a long operation on a console: its line break is held back
// while its end shows a percentage.
static struct {
    bool open;
    bool shown;
    std::chrono::steady_clock::time_point shown_at;
} progress;

// The last text printed did not end its line (an encoding line waiting for
// its outcome).
static bool line_open = false;

// " 42%", always this wide, so that it is erased with as many backspaces:
// a backspace and a blank work on every console, where cursor sequences do
// not (the consoles of Windows 7 and 8 print them).
enum { PROGRESS_WIDTH = 5, PROGRESS_PERIOD_MS = 250 };

// Formats as printf does and writes the text. With `hold_line_break`, a
// final "\n" waits for end_progress.
static void print_formatted(bool hold_line_break, const char* format, va_list arguments) {
    if (progress.open) end_progress();
    // Every message of the tool fits here: a path and a few lines of text.
    char text[4 * PATH_SIZE];
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(text, sizeof(text), format, arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof(text)) {
        size_t shown = static_cast<size_t>(length);
        if (hold_line_break && shown > 0 && text[shown - 1] == '\n') {
            progress.open = true;
            progress.shown = false;
            shown--;
        }
        write_output(text, shown);
        if (shown > 0) line_open = text[shown - 1] != '\n';
    } else if (length >= 0) {
        // A longer one is formatted again into a buffer of its size, never cut.
        char* long_text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (long_text) {
            vsnprintf(long_text, static_cast<size_t>(length) + 1, format, again);
            write_output(long_text, static_cast<size_t>(length));
            line_open = long_text[length - 1] != '\n';
            free(long_text);
        }
    }
    va_end(again);
}

const char* shown_name(const char* text, char* shown, size_t size) {
    static const char hex[] = "0123456789abcdef";
    size_t at = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; p++) {
        bool control = *p < 32 || *p == 127;
        if (at + (control ? 4 : 1) >= size) break;
        if (control) {
            shown[at++] = '\\';
            shown[at++] = 'x';
            shown[at++] = hex[*p >> 4];
            shown[at++] = hex[*p & 15];
        } else {
            shown[at++] = static_cast<char>(*p);
        }
    }
    if (size > 0) shown[at] = '\0';
    return shown;
}

void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_formatted(false, format, arguments);
    va_end(arguments);
}

void begin_progress(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_formatted(output_is_console(), format, arguments);
    va_end(arguments);
    flush_output();
}

void show_progress(int64_t done, int64_t total) {
    if (!progress.open || total <= 0) return;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (progress.shown && now - progress.shown_at < std::chrono::milliseconds(PROGRESS_PERIOD_MS)) {
        return;
    }
    int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    char text[2 * PROGRESS_WIDTH + 1];
    int at = 0;
    if (progress.shown) {
        for (int i = 0; i < PROGRESS_WIDTH; i++) text[at++] = '\b';
    }
    snprintf(text + at, sizeof(text) - at, " %3d%%", percent);
    write_output(text, strlen(text));
    flush_output();
    progress.shown = true;
    progress.shown_at = now;
}

void end_progress() {
    if (!progress.open) return;
    progress.open = false;
    char text[2 * PROGRESS_WIDTH + 1];
    int at = 0;
    if (progress.shown) {
        for (int i = 0; i < PROGRESS_WIDTH; i++) text[at++] = '\b';
        for (int i = 0; i < PROGRESS_WIDTH; i++) text[at++] = ' ';
    }
    text[at++] = '\n';
    write_output(text, static_cast<size_t>(at));
    line_open = false;
}

enum { MAX_FINISH_HOOKS = 8 };
static void (*finish_hooks[MAX_FINISH_HOOKS])();
static int finish_hook_count = 0;

void on_finish(void (*hook)()) {
    if (finish_hook_count < MAX_FINISH_HOOKS) finish_hooks[finish_hook_count++] = hook;
}

// A hook may end in fail itself; each runs once.
static void run_finish_hooks() {
    while (finish_hook_count > 0) finish_hooks[--finish_hook_count]();
}

void finish(int status) {
    end_progress();
    run_finish_hooks();
    // A stop came while the hooks waited, and they left a thread behind.
    if (thread_left_behind()) {
        flush_output();
        end_stopped_process();
    }
    // A stop that came after the run's last line needs no prompt.
    if (pause_at_exit && !stop_requested()) {
        print("\nPress Enter to close this window.");
        flush_output();
        discard_typed_input();
        prompt_waits(status);
        if (!stop_requested()) getchar();
    }
    flush_output();
    exit(status);
}

void stop_run() {
    end_progress();
    run_finish_hooks();
    if (line_open) print("\n");
    print("\nStopped before the end: run this again to finish.\n");
    flush_output();
    end_stopped_process();
}

void fail(const char* format, const char* text) {
    static char shown[SHOWN_NAME_SIZE];
    // An encoding line that waits for its outcome ends before the error.
    end_progress();
    if (line_open) print("\n");
    print("\nERROR: ");
    print(format, shown_name(text, shown, sizeof(shown)));
    print("\n");
    finish(1);
}

void fail_because(const char* format, const char* path, const char* reason) {
    if (reason[0] == '\0') fail(format, path);
    static char named[PATH_SIZE + REASON_SIZE + 4];
    snprintf(named, sizeof(named), "%s (%s)", path, reason);
    fail(format, named);
}
