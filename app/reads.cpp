// read_at: a read of the main thread is made on a thread of its own. A
// failing disk, or a network drive that has gone, can hold a read in the
// system for as long as it retries, and no signal reaches into the system to
// cut it short: the main thread waits for the answer instead, looks for a
// stop meanwhile, and at a stop ends the run without it. The reader thread
// is then left in its read; the process ends around it.
#include <condition_variable>
#include <mutex>

#include "app/console.h"
#include "app/files.h"
#include "app/threads.h"

namespace {

// Only the main thread hands reads over, one at a time.
struct Reader {
    // Guards every field below; `changed` tells the reader thread of a
    // request, and the main thread of its answer.
    std::mutex lock;
    std::condition_variable changed;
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

// Never destroyed: the reader thread waits on it for the life of the
// process, and at a stop it may be held in a read.
Reader& reader = *new Reader();

void* serve_reads(void*) {
    std::unique_lock<std::mutex> guard(reader.lock);
    for (;;) {
        reader.changed.wait(guard, [] { return reader.asked; });
        reader.asked = false;
        const InputFile* file = reader.file;
        const uint64_t offset = reader.offset;
        void* buffer = reader.buffer;
        const size_t length = reader.length;
        guard.unlock();
        int64_t result = read_now(file, offset, buffer, length);
        SystemError error = keep_system_error();
        guard.lock();
        reader.result = result;
        reader.error = error;
        reader.answered = true;
        reader.changed.notify_all();
    }
    return nullptr;
}

}  // namespace

int64_t read_at(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (!on_main_thread()) return read_now(file, offset, buffer, length);
    std::unique_lock<std::mutex> guard(reader.lock);
    if (reader.state == Reader::unstarted) {
        reader.state = start_thread(serve_reads, nullptr) ? Reader::running : Reader::unavailable;
    }
    if (reader.state == Reader::unavailable) {
        guard.unlock();
        return read_now(file, offset, buffer, length);
    }
    reader.file = file;
    reader.offset = offset;
    reader.buffer = buffer;
    reader.length = length;
    reader.answered = false;
    reader.asked = true;
    reader.changed.notify_all();
    // The buffer stays the reader's until the answer: a stop ends the run
    // from inside the wait, and the caller never sees it again.
    while (!reader.changed.wait_for(guard, std::chrono::milliseconds(STOP_LOOK_MS),
                                    [] { return reader.answered; })) {
        if (stop_requested()) {
            guard.unlock();
            stop_run();
        }
    }
    give_system_error(reader.error);
    return reader.result;
}
