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
    uint64_t file_size_limit = 0; // RLIMIT_FSIZE for the run (SIGXFSZ ignored); 0: none
    std::vector<std::string> env; // NAME=value entries put over the environment
    int timeout_seconds = 300;
};

struct ToolRun {
    std::string out;
    std::string err;
    int status = -1;               // exit status; -1 when it did not exit
    bool timed_out = false;
    bool waited_at_prompt = false; // was still running when the prompt stood there
};

// The program the build made.
std::string tool_path();

ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

// Whole-text comparison that names the first line that differs.
::testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

// The texts every run prints.
extern const char banner[];
extern const char pause_prompt[];
std::string summary(const std::string& baseq3_dir, const char* pak_mb, int mp3_count,
                    const char* mp3_mb);
