/*
 * Runs the program under test as a child process with its standard streams on pipes, and gathers
 * what it prints and how it ends into a ToolRun. run_tool forks, applies the RunOptions in the
 * child before execv, then polls both output pipes in the parent until they close, the child is
 * gone or the deadline passes. Other helpers build and compare the expected console text. The Wine
 * helpers adapt paths and line ends, so that one expected text serves both systems.
 */
#include "tests/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/game_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

const char banner[] =
    "Marlowen data tool 1.0 - Quake III Arena data for Marlowen (Amiga + VK6300)\n\n";
const char pause_prompt[] = "\nPress Enter to close this window.";

// The sizes come in as finished text, so their rounding is the caller's; only the file count is
// formatted here.
std::string summary(const std::string& baseq3_dir, const char* pak_mb, int mp3_count,
                    const char* mp3_mb) {
    return "\nDone: " + baseq3_dir + "\n  pak0.pk3 to pak8.pk3: " + pak_mb +
           " MB\n  music: " + std::to_string(mp3_count) + " MP3 files, " + mp3_mb +
           " MB\nCopy this baseq3 folder to the Amiga, into the Marlowen drawer,\n"
           "next to Marlowen and mlw7.bin.\n";
}

std::string tool_path() {
    const char* path = getenv("MARLOWEN_TOOL");
    // A variable that is set but empty counts as unset.
    return path && *path ? path : MARLOWEN_TOOL_PATH;
}

bool under_wine() {
    const char* wine = getenv("MARLOWEN_WINE");
    return wine && *wine;
}

std::string user_path(const std::string& unix_path) {
    if (!under_wine()) return unix_path;
    // Wine's drive Z: is the root of the Linux file system.
    std::string path = "Z:" + unix_path;
    // The path must be absolute: "a/b" would become Z:a\b, which Windows resolves against the
    // current folder of the drive.
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// The Windows console writes CR LF; the tests compare texts with LF.
static bool strip_carriage_returns(std::string& text) {
    bool native = true;
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        // Only a CR directly before an LF is dropped; a lone CR stays in the text. "a\r\nb\n"
        // becomes "a\nb\n" and the result is false, because the second LF had no CR before it.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) native = false;
        plain += text[i];
    }
    text = plain;
    return native;
}

// The monotonic clock keeps deadlines right when the system time is changed during a run.
static double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

static bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    ToolRun run;
    std::string exe = options.exe.empty() ? tool_path() : options.exe;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Without pipes the defaults go back, with status -1, so a test that expects an exit status
    // fails.
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child's own copy of the write end of in_pipe would keep its standard input from ever
        // reaching end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        // _exit skips the exit handlers and the buffered output that fork copied from the test
        // runner. The codes 125, 126 and 127 tell a failed change of user, folder or program
        // apart.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.processors > 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu = 0; cpu < options.processors; cpu++) CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof(set), &set);
        }
        if (options.run_as_uid != 0) {
            // The groups go first, while the process still has the right to change them; after
            // setuid it would not. Supplementary groups left in place would keep their file
            // access.
            if (setgroups(0, nullptr) != 0 || setgid(options.run_as_gid) != 0 ||
                setuid(options.run_as_uid) != 0) {
                _exit(125);
            }
        }
        // The program itself must take a write beyond the limit for a full
        // disk, not die of SIGXFSZ, however it was started. Wine's own unix
        // side dies of it, which no Windows sends: under Wine it is ignored
        // for the .exe, which cannot choose.
        signal(SIGXFSZ, under_wine() ? SIG_IGN : SIG_DFL);
        if (options.file_size_limit > 0) {
            struct rlimit limit;
            limit.rlim_cur = options.file_size_limit;
            // With the hard limit lowered too, an unprivileged program cannot raise the soft one
            // again.
            limit.rlim_max = options.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Stopped as from a terminal, where these have their default action,
        // whatever the test runner was started with.
        for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
        // No Steam of the machine's own user may answer the tests' searches.
        setenv("HOME", "/nonexistent/marlowen-test-home", 1);
        // These come after the HOME above, so a test's own HOME entry wins. putenv keeps the
        // pointer it is given, hence the copy, which lives until execv replaces the process.
        for (const std::string& entry : options.env) putenv(strdup(entry.c_str()));
        std::vector<char*> argv;
        std::string loader = under_wine() ? getenv("MARLOWEN_WINE") : "";
        if (!loader.empty()) argv.push_back(const_cast<char*>(loader.c_str()));
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A read reports end of file only when no write end is left open, so the parent gives up its
    // copies.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // execv keeps the process id, so under Wine this is the id of the loader.
    if (!options.pid_file.empty()) write_file(options.pid_file, std::to_string(pid) + "\n");
    // A program that ends without reading its input then makes write fail, where SIGPIPE would end
    // the test runner.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
        (void)written;
    }
    bool stdin_open = options.answer_prompt || options.signal_at_prompt != 0;
    bool prompt_answered = false;
    if (!stdin_open) close(in_pipe[1]);

    double started = now_seconds();
    double deadline = started + options.timeout_seconds;
    double kill_at = options.kill_after_seconds > 0 ? started + options.kill_after_seconds : 0;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    int wait_status = 0;
    bool exited = false;
    while (open_streams > 0) {
        // Processes that the program started may hold its pipes open after it
        // ended (Wine's services do): once it is gone, what it wrote is all
        // in the pipes.
        if (!exited && waitpid(pid, &wait_status, WNOHANG) == pid) exited = true;
        double now = now_seconds();
        if (kill_at > 0 && now >= kill_at) {
            // Like a closed console window or a power cut: no chance to tidy up.
            run.killed = true;
            kill(pid, SIGKILL);
            kill_at = 0;
        }
        double left = deadline - now;
        if (left <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            // exited is still false here, so the wait after the loop reaps the killed child.
            break;
        }
        if (kill_at > 0 && kill_at - now < left) left = kill_at - now;
        if (left > 0.05) left = 0.05;
        // The 50 ms cap lets the loop notice an exit while the pipes stay open and silent. The
        // added millisecond rounds up: 0.0004 s left gives 1, not a poll that returns at once.
        // After the exit the timeout is 0, and the loop drains what is ready until a round finds
        // nothing.
        int ready = poll(fds, 2, exited ? 0 : static_cast<int>(left * 1000) + 1);
        if (ready < 0) break;
        if (ready == 0 && exited) break;
        for (int i = 0; i < 2; i++) {
            // poll skips a negative descriptor. A closed pipe may report POLLHUP without POLLIN,
            // and the read that follows returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char block[65536];
            ssize_t got = read(fds[i].fd, block, sizeof(block));
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_streams--;
            } else {
                (i == 0 ? run.out : run.err).append(block, static_cast<size_t>(got));
            }
        }
        // The prompt may arrive in pieces, so the end of the collected output is tested after each
        // round of reads.
        if (stdin_open && !prompt_answered && (ends_with(run.out, pause_prompt) ||
                           ends_with(run.out, "\r\nPress Enter to close this window."))) {
            // The prompt is out: the program must be waiting for Enter now.
            usleep(100000);
            if (waitpid(pid, &wait_status, WNOHANG) == pid) exited = true;
            run.waited_at_prompt = !exited;
            prompt_answered = true;
            // With a signal, standard input stays open until the loop is over, so end of input
            // cannot be what ends the program.
            if (options.signal_at_prompt != 0) {
                if (!exited) kill(pid, options.signal_at_prompt);
            } else {
                ssize_t written = write(in_pipe[1], "\n", 1);
                (void)written;
                close(in_pipe[1]);
                stdin_open = false;
            }
        }
    }
    if (stdin_open) close(in_pipe[1]);
    for (int i = 0; i < 2; i++) {
        if (fds[i].fd >= 0) close(fds[i].fd);
    }
    if (!exited) waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
    // A pid file lets the test send signals itself, so such a run gets no note.
    if (run.signal != 0 && !run.killed && !run.timed_out && options.signal_at_prompt == 0 && options.pid_file.empty()) {
        std::fprintf(stderr, "note: the run ended by signal %d, which the test did not send\n", run.signal);
    }
    // This waits for the whole output, since a CR and its LF may come in separate reads.
    if (under_wine()) {
        run.line_ends_native = strip_carriage_returns(run.out);
        EXPECT_TRUE(run.line_ends_native) << "a line of the Windows program ends in LF alone";
    }
    return run;
}

static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

::testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::vector<std::string> want = split_lines(expected), got = split_lines(actual);
    size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) line++;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "console text differs at line " << (line + 1) << "\n  expected: "
           << (line < want.size() ? "\"" + want[line] + "\"" : "(end of text)")
           << "\n  actual:   " << (line < got.size() ? "\"" + got[line] + "\"" : "(end of text)")
           << "\n--- whole actual text ---\n" << actual << "\n--- end ---";
    return result;
}
