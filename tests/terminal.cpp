/*
 * Runs a program under a private tmux server and reads back what its terminal showed. The run is
 * steered through files in a temporary folder: a generated shell script waits for `go`, runs the
 * program, then leaves its exit status in `ended`, which a polling loop looks for. That loop also
 * types keys at the right moments and gives up at the deadline. The screen must be captured before
 * the server is killed, while the raw byte copy is complete only after that.
 */
#include "tests/terminal.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/game_fixture.h"

namespace {

// Makes one shell word of any text: a quote inside closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Runs a command line and gives what it printed on standard output.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    // A command that cannot start reads as one that printed nothing; the polling callers then
    // simply find no match and try again.
    if (!pipe) return text;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), pipe)) > 0) text.append(block, got);
    pclose(pipe);
    return text;
}

// The monotonic clock keeps a change of the system time from moving a deadline.
double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string trimmed_right(const std::string& line) {
    size_t end = line.find_last_not_of(" \r");
    return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The prompt counts only as the very last text, so the caller passes a screen whose trailing
// blanks and empty lines screen_of has removed.
bool shows_prompt(const std::string& screen) {
    const std::string prompt = "Press Enter to close this window.";
    return screen.size() >= prompt.size() &&
           screen.compare(screen.size() - prompt.size(), prompt.size(), prompt) == 0;
}

}  // namespace

bool terminal_available() {
    return system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string screen_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) lines.push_back(trimmed_right(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Empty lines between others stay: "a  \n\nb\n\n" gives "a\n\nb".
    std::string screen;
    for (size_t i = 0; i < lines.size(); i++) screen += (i ? "\n" : "") + lines[i];
    return screen;
}

TerminalRun run_on_terminal(const std::vector<std::string>& args, const TerminalOptions& options) {
    TerminalRun run;
    TempDir dir;
    static std::atomic<int> runs{0};
    // The process id and a counter give each run its own server socket, so that kill-server at the
    // end stops no other run's server.
    const std::string tmux = "tmux -f /dev/null -L " +
                             quoted("marlowen-" + std::to_string(getpid()) + "-" +
                                    std::to_string(runs++));
    // `ended` gets its name by mv once the status is in it, so the loop never reads a half-written
    // file.
    const std::string go = dir / "go", ended = dir / "ended";

    // The program starts only once the typed keys wait in the terminal's input.
    std::string script = "while [ ! -e " + quoted(go) + " ]; do sleep 0.02; done\n";
    // Ctrl+C reaches the shell too: it stays to note how the program ended.
    // A trap, not an ignored signal, which the program would inherit.
    script += "trap : INT TERM HUP\n";
    if (!options.cwd.empty()) script += "cd " + quoted(options.cwd) + " || exit 126\n";
    // No Steam of the machine's own user may answer the tests' searches.
    script += "export HOME=/nonexistent/marlowen-test-home\n";
    // These come after HOME above, so an entry may replace it.
    for (const std::string& entry : options.env) script += "export " + quoted(entry) + "\n";
    if (under_wine()) script += quoted(getenv("MARLOWEN_WINE")) + " ";
    script += quoted(options.exe.empty() ? tool_path() : options.exe);
    for (const std::string& arg : args) script += " " + quoted(arg);
    // The shell notes how the program ended: tmux does not always learn it.
    script += "\necho $? > " + quoted(ended + ".new") + " && mv " + quoted(ended + ".new") + " " +
              quoted(ended) + "\n";
    write_file(dir / "run.sh", script);

    const std::string session = " -t run";
    // The script's path is quoted twice, once for the shell that system starts and once for the
    // shell that tmux starts. remain-on-exit keeps the pane after the script ends, so its last
    // screen can still be captured.
    std::string start = tmux + " new-session -d -s run -x " + std::to_string(options.columns) +
                        " -y " + std::to_string(options.rows) + " " +
                        quoted("sh " + quoted(dir / "run.sh")) + " \\; set-option -t run remain-on-exit on" +
                        " \\; set-option -t run history-limit 10000";
    // Without a session the result keeps its defaults: status -1, no text, not timed out.
    if (system((start + " >/dev/null 2>&1").c_str()) != 0) return run;
    // A copy of what reaches the terminal, complete once `copied` exists.
    const std::string written = dir / "written", copied = dir / "copied";
    const std::string copy = "cat >> " + quoted(written) + "; : > " + quoted(copied);
    // Set up before any key is sent and before `go` exists, so the copy misses nothing of the
    // program's output.
    system((tmux + " pipe-pane -o" + session + " " + quoted(copy) + " >/dev/null 2>&1").c_str());
    for (const std::string& key : options.typed_before_start) {
        system((tmux + " send-keys" + session + " " + quoted(key) + " >/dev/null 2>&1").c_str());
    }
    write_file(go, "");

    // "-S -" starts at the oldest line of the history, and -J joins lines that the terminal
    // wrapped.
    const std::string capture = tmux + " capture-pane -p -J -S -" + session + " 2>/dev/null";
    double deadline = now_seconds() + options.timeout_seconds;
    // Both flags start true when there is nothing to do, which turns their steps in the loop off.
    bool answered = !options.answer_prompt;
    bool typed = options.held.empty();
    for (;;) {
        if (!typed && file_exists(options.held) &&
            output_of(capture).find(options.shown_when_held) != std::string::npos) {
            for (const std::string& key : options.typed_when_held) {
                system((tmux + " send-keys" + session + " " + quoted(key) + " >/dev/null 2>&1").c_str());
            }
            // Past the deadline this wait ends too, and the held program is still let go below.
            while (!options.shown_when_typed.empty() &&
                   output_of(capture).find(options.shown_when_typed) == std::string::npos &&
                   now_seconds() < deadline) {
                usleep(20000);
            }
            write_file(options.held + ".go", "");
            typed = true;
        }
        // Looked at before the deadline, so a run that has ended is not reported as timed out.
        if (file_exists(ended)) {
            run.status = atoi(read_file(ended).c_str());
            break;
        }
        if (now_seconds() > deadline) {
            run.timed_out = true;
            break;
        }
        if (!answered && shows_prompt(screen_of(output_of(capture)))) {
            // A program that printed the prompt without waiting has time to end here, and `ended`
            // then shows it.
            usleep(300000);
            run.waited_at_prompt = !file_exists(ended);
            system((tmux + " send-keys" + session + " Enter >/dev/null 2>&1").c_str());
            answered = true;
        }
        usleep(50000);
    }
    std::string screen = output_of(capture);
    // The copy ends with the server, which closes its pipe.
    system((tmux + " kill-server >/dev/null 2>&1").c_str());
    // Waits at most 500 times 20 ms, 10 seconds.
    for (int waited = 0; waited < 500 && !file_exists(copied); waited++) usleep(20000);
    run.written = read_file(written);
    // tmux notes below a program that has ended that its pane is dead.
    size_t note = screen.rfind("\nPane is dead");
    if (note != std::string::npos) screen.erase(note);
    run.screen = screen_of(screen);
    return run;
}
