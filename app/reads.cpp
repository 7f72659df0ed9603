// read_at: a read of the main thread is made on a thread of its own. A
// failing disk, or a network drive that has gone, can hold a read in the
// system for as long as it retries, and no signal reaches into the system to
// cut it short: the main thread waits for the answer instead, looks for a
// stop meanwhile, and at a stop ends the run without it. The reader thread
// is then left in its read; the process ends around it.
#include "app/console.h"
#include "app/files.h"
#include "app/threads.h"

namespace {

// Only the main thread hands reads over, one at a time. Every field is
// guarded by the hand-off lock (app/threads.h), whose condition tells the
// reader thread of a request and the main thread of its answer.
struct Reader {
    // Written by the main thread: whether the reader thread runs, or could
    // not be started (then the main thread reads by itself).
    enum { unstarted, running, unavailable } state;
    // The request: written by the main thread, which sets `asked`; taken by
    // the reader thread, which clears it.
    const InputFile* file;
    uint64_t offset;
    void* buffer;
    size_t length;
    bool asked;
    // The answer: written by the reader thread, which sets `answered`.
    bool answered;
    int64_t result;
    SystemError error;
};

Reader reader;

void* serve_reads(void*) {
    lock_hand_off();
    for (;;) {
        while (!reader.asked) wait_for_hand_off(-1);
        reader.asked = false;
        const InputFile* file = reader.file;
        const uint64_t offset = reader.offset;
        void* buffer = reader.buffer;
        const size_t length = reader.length;
        unlock_hand_off();
        int64_t result = read_now(file, offset, buffer, length);
        SystemError error = keep_system_error();
        lock_hand_off();
        reader.result = result;
        reader.error = error;
        reader.answered = true;
        wake_hand_off();
    }
    return nullptr;
}

}  // namespace

int64_t read_at(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (!on_main_thread()) return read_now(file, offset, buffer, length);
    lock_hand_off();
    if (reader.state == Reader::unstarted) {
        reader.state = start_thread(serve_reads, nullptr) ? Reader::running : Reader::unavailable;
    }
    if (reader.state == Reader::unavailable) {
        unlock_hand_off();
        return read_now(file, offset, buffer, length);
    }
    reader.file = file;
    reader.offset = offset;
    reader.buffer = buffer;
    reader.length = length;
    reader.answered = false;
    reader.asked = true;
    wake_hand_off();
    // The buffer stays the reader's until the answer: a stop ends the run
    // from inside the wait, and the caller never sees it again.
    while (!reader.answered) {
        wait_for_hand_off(STOP_LOOK_MS);
        if (!reader.answered && stop_requested()) {
            unlock_hand_off();
            stop_run();
        }
    }
    give_system_error(reader.error);
    const int64_t result = reader.result;
    unlock_hand_off();
    return result;
}
