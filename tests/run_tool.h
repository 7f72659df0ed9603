// Runs the built program as a user would and compares what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunOptions {
    std::string input;            // standard input, then closed
    bool answer_prompt = false;   // hold standard input open, press Enter at the prompt
    std::string exe;              // the program to run; empty: the build's
    std::string cwd;              // working folder; empty: the test's
    uint64_t file_size_limit = 0; // RLIMIT_FSIZE for the run; 0: none
    std::vector<std::string> env; // NAME=value entries put over the environment
    int processors = 0;           // the program may run on this many processors; 0: all
    unsigned run_as_uid = 0;      // run as this user (and its group) instead of root; 0: as is
    unsigned run_as_gid = 0;
    int timeout_seconds = 300;
    double kill_after_seconds = 0; // SIGKILL the program this long after its start; 0: never
    int signal_at_prompt = 0;      // hold standard input open and send this signal at the prompt
    std::string pid_file;          // the program's process id is written here as it starts
};

struct ToolRun {
    std::string out;
    std::string err;
    int status = -1;               // exit status; -1 when it did not exit
    int signal = 0;                // the signal that ended it; 0 when it exited
    bool timed_out = false;
    bool killed = false;           // ended by kill_after_seconds
    bool waited_at_prompt = false; // was still running when the prompt stood there
    bool line_ends_native = true;  // under Wine: every line ended in CR LF (out holds LF)
};

// The program the build made, or the one MARLOWEN_TOOL names (the Windows
// .exe, when MARLOWEN_WINE names the wine loader that runs it).
std::string tool_path();

// True when the program under test is the Windows one, run by Wine.
bool under_wine();

// A path as a user of the program's system gives it: unchanged on Linux, the
// Windows form (Z:\tmp\...) under Wine.
std::string user_path(const std::string& unix_path);

ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

// Whole-text comparison that names the first line that differs.
::testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

// The texts every run prints.
extern const char banner[];
extern const char pause_prompt[];
std::string summary(const std::string& baseq3_dir, const char* pak_mb, int mp3_count,
                    const char* mp3_mb);
