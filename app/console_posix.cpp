// Console output on POSIX systems: a terminal takes the bytes as they are.
// They go straight to the descriptor, without stdio's buffer, so that a stop
// finds no text held back and no write that waits for a reader.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "app/console.h"

// Standard output that can take no more: its reader has gone (| head -1), or
// it is closed. The run goes on without its text.
static bool output_lost = false;

// Small enough that a pipe or a terminal that says it takes text takes a
// piece whole, without waiting.
static const size_t OUTPUT_PIECE = 512;

// A terminal held with Ctrl+S or a pipe that nobody reads never takes the
// text: the write waits until it does or the user stops the run. After a
// stop, only what the output takes at once goes out, and the rest is dropped.
void write_output(const char* text, size_t length) {
    while (length > 0 && !output_lost) {
        struct pollfd waits[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stop_wake_descriptor(), POLLIN, 0}};
        int ready = poll(waits, stop_requested() || waits[1].fd < 0 ? 1 : 2, stop_requested() ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(waits[0].revents & POLLOUT)) {
            if (ready > 0 && (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL))) output_lost = true;
            if (stop_requested() || output_lost) return;
            continue;
        }
        ssize_t written = write(STDOUT_FILENO, text, length > OUTPUT_PIECE ? OUTPUT_PIECE : length);
        if (written > 0) {
            text += written;
            length -= static_cast<size_t>(written);
        } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
            output_lost = true;
        }
    }
}

void flush_output() {}

bool output_is_console() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void discard_typed_input() {
    if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}
