// Stops on Windows: Ctrl+C and Ctrl+Break, a closed console window, logging
// off and shutting down all reach the console handler, on a thread of its
// own. It raises the flag: the copy and the music stage clean up where they
// look at it, and the main thread then ends the process. For Ctrl+C and
// Ctrl+Break the handler returns at once, so that a second one reaches it
// too. For a closed window, logging off and shutting down, Windows ends the
// process as soon as the handler returns (and after about five seconds in
// any case), so that handler never returns: the cleanup takes well under a
// second.
#include <windows.h>

#include <atomic>

#include "app/console.h"

// Written by the console handler, read by every thread.
static std::atomic<bool> stopped{false};
// Written by the main thread as the prompt waits (-1 before): the status that
// a stop then ends the process with.
static std::atomic<int> prompt_status{-1};

// TerminateProcess rather than ExitProcess: the main thread may hold the C
// runtime's locks in getchar, and everything was flushed before the prompt.
static BOOL WINAPI on_console_event(DWORD event) {
    int status = prompt_status.load();
    if (status >= 0) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    if (stopped.exchange(true)) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    Sleep(INFINITE);
    return TRUE;
}

void catch_stops() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The console handler runs on a thread of its own, not inside a wait of the
// main thread's: nothing waits to be woken.
int stop_wake_descriptor() {
    return -1;
}

bool stop_requested() {
    return stopped.load();
}

void prompt_waits(int status) {
    prompt_status.store(status);
}

void end_stopped_process() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
