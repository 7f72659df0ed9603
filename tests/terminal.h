// Runs the program in a real terminal, the way a user who starts it from a
// console window sees it: tmux gives it a pseudo-terminal and keeps the screen,
// which the test reads back as text. Under Wine the program gets Wine's own
// console on that terminal.
#pragma once

#include <string>
#include <vector>

#include "tests/run_tool.h"

struct TerminalOptions {
    // Keys (tmux send-keys names: "x", "Enter") that wait in the terminal's
    // input before the program starts: what a user types while it runs.
    std::vector<std::string> typed_before_start;
    bool answer_prompt = true;     // press Enter once the pause prompt shows
    // Keys typed once the file `held` exists (the program waits at a moment
    // of tests/fault_shim.c), after which the file `held`.go is made.
    std::string held;
    std::vector<std::string> typed_when_held;
    // What the screen shows once the program is held; the keys wait for it.
    // A Ctrl+C throws away what the program wrote and the terminal has not
    // shown yet.
    std::string shown_when_held;
    // What the screen shows once the terminal has taken those keys in (the
    // ^C that it echoes for Ctrl+C); `held`.go waits for it. The terminal
    // takes keys in on its own time, and a Ctrl+C that it takes in after
    // the program goes on throws away what the program wrote meanwhile.
    std::string shown_when_typed;
    std::vector<std::string> env;  // NAME=value entries put over the environment
    std::string cwd;               // working folder; empty: the test's
    std::string exe;               // the program to run; empty: the build's
    int columns = 250;
    int rows = 60;
    int timeout_seconds = 300;
};

struct TerminalRun {
    std::string screen;             // what the terminal shows at the end (see screen_of)
    std::string written;            // every byte that reached the terminal, as it came
                                    // (under Wine: what Wine's console made of the output)
    int status = -1;                // exit status; -1 when it did not end
    bool timed_out = false;
    bool waited_at_prompt = false;  // still running 0.3 s after the prompt showed
};

// True when tmux is there to run the terminal tests.
bool terminal_available();

TerminalRun run_on_terminal(const std::vector<std::string>& args,
                            const TerminalOptions& options = {});

// The screen that `text` leaves on a terminal wide enough for its lines: each
// line without trailing blanks, no empty lines at the end, lines joined by
// "\n". What a redirected run printed, turned into what the user would see.
std::string screen_of(const std::string& text);
