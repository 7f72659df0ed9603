// Runs that the user stops: Ctrl+C, a closed terminal or console window, a
// shutdown. The run is held at a chosen moment by tests/fault_shim.c, the
// stop is sent while it waits there, and then it goes on: whatever it had
// started must leave no ".part" file and no lock behind, every file under its
// own name must be whole, and the next run must end like a clean one. Under
// Wine, SIGINT is what Wine's console makes of Ctrl+C: the program's console
// handler gets CTRL_C_EVENT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every file below `folder`, as paths relative to it.
void list_tree(const std::string& folder, const std::string& prefix, std::vector<std::string>* files) {
    for (const std::string& name : list_folder(folder)) {
        std::string path = folder + "/" + name;
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            list_tree(path, prefix + name + "/", files);
        } else {
            files->push_back(prefix + name);
        }
    }
}

struct StoppedRuns : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string reference = dir / "reference";  // a run that nobody stopped
    std::string out, baseq3, music;

    std::string shown() { return user_path(out) + "/baseq3"; }
    std::string head() { return banner + ("Data: " + user_path(data) + "\n"); }
    std::vector<std::string> args(const std::string& out_folder) {
        return {"--batch", "--out", user_path(out_folder), user_path(data)};
    }

    // A track of a minute, so that its encoding takes many blocks and is
    // under way while the paks are copied.
    void SetUp() override {
        game.paks[2].entries.push_back(entry_of("music/track.wav", pcm_wav(2, 22050, 60 * 22050, 3)));
        build_game(data, game);
        ToolRun clean = run_tool(args(reference));
        ASSERT_EQ(0, clean.status) << clean.out << clean.err;
    }

    // An output folder of its own, with a copy of the full-size pak0.pk3 in
    // place so that no case waits for its copy; with all nine when
    // `paks_kept`. The copies keep the holes of their sources: they cost no
    // disk.
    void fresh_output(const std::string& name, bool paks_kept) {
        out = dir / name;
        baseq3 = out + "/baseq3";
        music = baseq3 + "/music";
        make_folders(baseq3);
        for (int n = 0; n < (paks_kept ? 9 : 1); n++) {
            std::string pak = "/pak" + std::to_string(n) + ".pk3";
            std::string copy = "cp --sparse=always '" + data + pak + "' '" + baseq3 + pak + "'";
            ASSERT_EQ(0, std::system(copy.c_str()));
        }
    }

    std::vector<bool> kept_now() {
        std::vector<bool> kept(9);
        for (int n = 0; n < 9; n++) {
            std::string name = "/pak" + std::to_string(n) + ".pk3";
            kept[n] = size_of(baseq3 + name) == size_of(data + name);
        }
        return kept;
    }

    // What a run from the present state prints up to and with pak n's copying
    // line.
    std::string text_up_to_copy_of(int n) {
        std::string lines = copy_lines(shown(), data, game, kept_now());
        return head() + lines.substr(0, lines.find('\n', lines.find("  copying  pak" + std::to_string(n))) + 1);
    }

    // No leftovers, and whatever stands under its own name is whole: the paks
    // equal their sources, the MP3 the one of the run that nobody stopped.
    ::testing::AssertionResult nothing_half_made() {
        std::vector<std::string> files;
        list_tree(out, "", &files);
        for (const std::string& file : files) {
            if (ends_with(file, ".part") || file == "baseq3.lock") {
                return ::testing::AssertionFailure() << "left behind: " << file;
            }
            std::string source = file.rfind("baseq3/music/", 0) == 0 ? reference + "/" + file
                                                                      : data + "/" + file.substr(7);
            if (!same_file_contents(source, out + "/" + file)) {
                return ::testing::AssertionFailure() << file << " is not whole";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The next run keeps what the stopped one finished and makes the rest.
    void run_again_to_the_end() {
        bool mp3_there = file_exists(music + "/track.mp3");
        std::string expected = head() + copy_lines(shown(), data, game, kept_now()) + music_heading;
        ToolRun again = run_tool(args(out));
        expected += mp3_there ? "  kept     music/track.mp3\n" : encoded_line(music, "track.mp3");
        expected += summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                            megabytes(static_cast<double>(size_of(music + "/track.mp3"))).c_str());
        EXPECT_TRUE(same_text(expected, again.out));
        EXPECT_EQ(0, again.status);
        EXPECT_TRUE(paks_copied(baseq3, data, game));
        EXPECT_TRUE(same_file_contents(reference + "/baseq3/music/track.mp3", music + "/track.mp3"));
        EXPECT_TRUE(nothing_half_made());
    }
};

// The moments: the main thread held as it prints a line, and on Linux a
// music worker held as it opens its MP3's ".part" file, so that it is in
// the middle of the track when the stop comes.
struct Moment {
    const char* name;
    const char* main_held_at;  // the text at which the main thread waits
    bool worker_held;          // a worker waits as it starts writing the track
    bool paks_kept;            // all nine at the output: the run goes straight to the music
    int copying_pak;           // the text ends with this pak's copying line; -1: with the encoding line
};

const Moment moments[] = {
    {"during the copy", "copying  pak3.pk3", false, false, 3},
    {"while the track is encoded", "encoding music/track.mp3 ...", true, true, -1},
    {"while the copy and the encoding overlap", "copying  pak5.pk3", true, false, 5},
};

TEST_F(StoppedRuns, LeaveNothingHalfMade) {
    std::vector<int> stops = {SIGINT, SIGTERM, SIGHUP};
    if (under_wine()) stops = {SIGINT};
    int number = 0;
    for (const Moment& moment : moments) {
        for (int stop : stops) {
            // The open moment is out of reach under Wine, whose server opens the files.
            if (moment.worker_held && under_wine()) continue;
            SCOPED_TRACE(std::string(moment.name) + ", " + strsignal(stop));
            fresh_output("out " + std::to_string(++number), moment.paks_kept);
            std::string main_held = dir / ("main held " + std::to_string(number));
            std::string worker_held = dir / ("worker held " + std::to_string(number));
            std::vector<std::string> faults = {std::string("MARLOWEN_FAULT_ON_TEXT=") + moment.main_held_at,
                                               "MARLOWEN_FAULT_WAIT=" + main_held,
                                               "MARLOWEN_FAULT_THREAD_ENDED=" + handler_ended(main_held)};
            if (moment.worker_held) {
                faults.insert(faults.end(), {"MARLOWEN_FAULT_OPEN=track.mp3.part",
                                             "MARLOWEN_FAULT_OPEN_WAIT=" + worker_held});
            }
            std::string expected =
                moment.copying_pak >= 0
                    ? text_up_to_copy_of(moment.copying_pak)
                    : head() + copy_lines(shown(), data, game, kept_now()) + music_heading +
                          "  encoding music/track.mp3 ...\n";
            expected += stopped_text;
            RunOptions options;
            options.env = with_faults(faults);
            ToolRun result;
            std::thread running([&] { result = run_tool(args(out), options); });
            bool held = wait_for_file(main_held, 120) && (!moment.worker_held || wait_for_file(worker_held, 120));
            pid_t pid = held ? atoi(read_file(main_held).c_str()) : 0;
            if (pid > 0) send_stop(pid, stop, main_held);
            write_file(main_held + ".go", "");
            write_file(worker_held + ".go", "");
            running.join();
            ASSERT_TRUE(held) << result.out;

            EXPECT_TRUE(same_text(expected, result.out));
            if (under_wine()) {
                EXPECT_EQ(control_c_exit_status, result.status);
            } else {
                EXPECT_EQ(stop, result.signal);
            }
            EXPECT_EQ("", result.err);
            EXPECT_TRUE(nothing_half_made());
            run_again_to_the_end();
        }
    }
}

// True when the main thread of `pid` waits in poll (system call 7 of
// x86-64): the program waits for its standard output to take text.
bool waits_for_its_output(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/syscall").rfind("7 ", 0) == 0;
}

// Waits for `done` to be true, looking every 10 ms; false when it is not
// after two minutes, the bound of a test that has failed.
template <typename Condition>
bool eventually(Condition done) {
    for (int tries = 0; tries < 12000; tries++) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

// The program started with standard output a pipe that nobody reads, held
// by `faults` at a moment as run_tool's runs are; returns its process id.
// Through `filler` the test fills what the pipe has left.
pid_t start_into_pipe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      int* reader, int* filler) {
    int output[2];
    if (pipe(output) != 0) return -1;
    // A description of the pipe's own, so that O_NONBLOCK does not reach the program's.
    *filler = open(("/proc/self/fd/" + std::to_string(output[1])).c_str(), O_WRONLY | O_NONBLOCK);
    *reader = output[0];
    pid_t pid = fork();
    if (pid == 0) {
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(output[1], 1);
        dup2(nothing, 2);
        for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(stop, SIG_DFL);
        setenv("HOME", "/nonexistent/marlowen-test-home", 1);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::string exe = tool_path();
        std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    return pid;
}

// A command line for bash that runs the program as `args` say.
std::string shell_command(const std::vector<std::string>& args) {
    std::string command = "'" + tool_path() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return command;
}

// Stops that come in pairs, signals that the system sends for other reasons,
// a console that takes no text and a search that meets no regular file: each
// row must leave no ".part" file and no lock, and whatever stands under its
// own name whole.
TEST_F(StoppedRuns, SignalsAndOutputsThatMustNotLeaveHalfMadeFiles) {
    if (under_wine()) GTEST_SKIP() << "POSIX signals, pipes and FIFOs of the Linux program";
    enum class Kind {
        stops_together,       // `stops` sent back to back at the moment: one event's pair
        reader_gone,          // | head -1: the reader has gone when the run goes on
        reader_never_reads,   // | true
        reader_gone_then_stop,// Ctrl+C on tool | tee log: tee has gone before the Stopped line
        output_full_then_stop,// a pipe that nobody reads, full, and then a stop
        file_size_limit,      // ulimit -f
    };
    struct Row {
        const char* name;
        Kind kind;
        std::vector<int> stops;
        int ends_by;  // the signal that ends the run; 0: it exits
        int status;   // its exit status, when it exits
    };
    const Row rows[] = {
        {"a closed terminal: SIGHUP from the shell and from the kernel", Kind::stops_together, {SIGHUP, SIGHUP}, SIGHUP, 0},
        {"the end of a session: SIGTERM and SIGHUP at once", Kind::stops_together, {SIGTERM, SIGHUP}, SIGTERM, 0},
        {"| head -1", Kind::reader_gone, {}, 0, 0},
        {"| true", Kind::reader_never_reads, {}, 0, 0},
        {"Ctrl+C on tool | tee log", Kind::reader_gone_then_stop, {SIGINT}, SIGINT, 0},
        {"standard output a full pipe, then SIGTERM", Kind::output_full_then_stop, {SIGTERM}, SIGTERM, 0},
        {"standard output a full pipe, then SIGINT", Kind::output_full_then_stop, {SIGINT}, SIGINT, 0},
        {"a file-size limit", Kind::file_size_limit, {}, 0, 1},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        number++;
        std::string held = dir / ("held " + std::to_string(number));
        std::vector<std::string> faults = {"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + held};
        int ended_by = 0, status = -1;
        std::string text;
        if (row.kind == Kind::file_size_limit) {
            // The pak0.pk3 of the full game is larger than the limit.
            out = dir / ("out " + std::to_string(number));
            baseq3 = out + "/baseq3";
            music = baseq3 + "/music";
            RunOptions options;
            options.file_size_limit = 1 << 20;
            ToolRun result = run_tool(args(out), options);
            std::string lines = copy_lines(shown(), data, game);
            EXPECT_TRUE(same_text(head() + lines.substr(0, lines.find('\n', lines.find("copying  pak0")) + 1) +
                                      error_text("Cannot write " + shown() + "/pak0.pk3 (disk full?)", false),
                                  result.out));
            ended_by = result.signal;
            status = result.status;
        } else if (row.kind == Kind::stops_together) {
            fresh_output("out " + std::to_string(number), false);
            std::string expected = text_up_to_copy_of(3) + stopped_text;
            RunOptions options;
            options.env = with_faults(faults);
            ToolRun result;
            std::thread running([&] { result = run_tool(args(out), options); });
            bool reached = wait_for_file(held, 120);
            pid_t pid = reached ? atoi(read_file(held).c_str()) : 0;
            if (pid > 0) {
                for (int stop : row.stops) kill(pid, stop);
                eventually([pid] { return no_signal_waits(pid); });
            }
            write_file(held + ".go", "");
            running.join();
            ASSERT_TRUE(reached) << result.out;
            EXPECT_TRUE(same_text(expected, result.out));
            ended_by = result.signal;
            status = result.status;
        } else if (row.kind == Kind::output_full_then_stop) {
            fresh_output("out " + std::to_string(number), false);
            int reader = -1, filler = -1;
            pid_t pid = start_into_pipe(args(out), with_faults(faults), &reader, &filler);
            ASSERT_GT(pid, 0);
            bool reached = wait_for_file(held, 120);
            // The pipe takes nothing more, and the run goes on to its next line.
            while (write(filler, "x", 1) == 1) {
            }
            write_file(held + ".go", "");
            bool waits = reached && eventually([pid] { return waits_for_its_output(pid); });
            kill(pid, row.stops[0]);
            int wait_status = 0;
            bool ended = eventually([&] { return waitpid(pid, &wait_status, WNOHANG) == pid; });
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &wait_status, 0);
            }
            close(filler);
            close(reader);
            EXPECT_TRUE(waits);
            ASSERT_TRUE(ended) << "the stop did not end a run whose output takes no text";
            if (WIFSIGNALED(wait_status)) ended_by = WTERMSIG(wait_status);
            if (WIFEXITED(wait_status)) status = WEXITSTATUS(wait_status);
        } else {
            // The program in a pipeline of bash's, which notes its status.
            fresh_output("out " + std::to_string(number), false);
            std::string status_file = dir / ("status " + std::to_string(number));
            std::string gone = dir / ("reader gone " + std::to_string(number));
            std::string reader = row.kind == Kind::reader_never_reads
                                     ? "true"
                                     : "(head -1 >/dev/null; : > '" + gone + "')";
            std::string script = shell_command(args(out)) + " | " + reader +
                                 "; echo ${PIPESTATUS[0]} > '" + status_file + "'";
            RunOptions options;
            options.exe = "/bin/bash";
            // Held as it starts to copy pak3: the moment of a text would not
            // come, since the text no longer goes anywhere.
            if (row.kind != Kind::reader_never_reads) {
                options.env = with_faults({"MARLOWEN_FAULT_OPEN=pak3.pk3.part", "MARLOWEN_FAULT_OPEN_WAIT=" + held});
            }
            ToolRun result;
            std::thread running([&] { result = run_tool({"-c", script}, options); });
            if (row.kind != Kind::reader_never_reads) {
                bool reached = wait_for_file(held, 120) && wait_for_file(gone, 120);
                pid_t pid = reached ? atoi(read_file(held).c_str()) : 0;
                if (pid > 0 && !row.stops.empty()) {
                    send_stop(pid, row.stops[0], held);
                }
                write_file(held + ".go", "");
                EXPECT_TRUE(reached);
            }
            running.join();
            EXPECT_EQ("", result.out);
            int shell_status = atoi(read_file(status_file).c_str());
            if (shell_status > 128) {
                ended_by = shell_status - 128;
            } else {
                status = shell_status;
            }
        }
        if (row.kind == Kind::stops_together) {
            // Two signals that wait together come in the order of their
            // numbers: the run ends by the one that it took first.
            EXPECT_TRUE(ended_by == row.stops[0] || ended_by == row.stops[1]) << strsignal(ended_by);
        } else {
            EXPECT_EQ(row.ends_by, ended_by);
        }
        if (row.ends_by == 0) {
            EXPECT_EQ(row.status, status);
        }
        EXPECT_TRUE(nothing_half_made());
        if (row.ends_by == 0 && row.status == 0) {
            // The run went on and finished everything.
            EXPECT_TRUE(paks_copied(baseq3, data, game));
            EXPECT_TRUE(same_file_contents(reference + "/baseq3/music/track.mp3", music + "/track.mp3"));
        } else {
            run_again_to_the_end();
        }
    }
}

TEST_F(StoppedRuns, SearchReadsOnlyRegularFiles) {
    if (under_wine()) GTEST_SKIP() << "FIFOs and devices of a Linux Steam folder";
    // Steam's library list is a FIFO that no one writes, or a link to a
    // device that never ends: the search passes it over and goes on.
    struct Row {
        const char* name;
        bool fifo;
    };
    for (Row row : {Row{"a FIFO", true}, Row{"a link to /dev/zero", false}}) {
        SCOPED_TRACE(row.name);
        TempDir home;
        std::string steam = home / ".local/share/Steam";
        make_folders(steam + "/steamapps");
        std::string list = steam + "/steamapps/libraryfolders.vdf";
        ASSERT_EQ(0, row.fifo ? mkfifo(list.c_str(), 0644) : symlink("/dev/zero", list.c_str()));
        // The game lies in a library of Steam's second list, read after the first.
        std::string library = dir / (row.fifo ? "SteamLibrary 1" : "SteamLibrary 2");
        std::string install = library + "/steamapps/common/Quake 3 Arena";
        make_folders(steam + "/config");
        write_file(steam + "/config/libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n");
        make_folders(install);
        ASSERT_EQ(0, symlink(data.c_str(), (install + "/baseq3").c_str()));
        RunOptions options;
        options.env = {"HOME=" + home.path, "XDG_DATA_HOME=", "ProgramFiles="};
        options.timeout_seconds = 120;
        out = library + "/out";
        ToolRun result = run_tool({"--batch", "--out", out}, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(0, result.status) << result.out;
        EXPECT_EQ(0u, result.out.find(banner + ("Found Quake III Arena in " + install + "\n")))
            << result.out;
    }
}

TEST_F(StoppedRuns, SecondStopEndsTheRunAtOnce) {
    // The run is held where it cannot look at the flag of the first stop: only
    // the second can end it.
    fresh_output("out", false);
    std::string held = dir / "held";
    RunOptions options;
    options.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak3.pk3", "MARLOWEN_FAULT_WAIT=" + held,
                               "MARLOWEN_FAULT_THREAD_ENDED=" + handler_ended(held)});
    // Ended at once, the run may lose the line it was held at, which the
    // Linux program still holds in its buffer.
    std::string expected = text_up_to_copy_of(3), or_without_it = text_up_to_copy_of(2);
    ToolRun result;
    std::thread running([&] { result = run_tool(args(out), options); });
    bool reached = wait_for_file(held, 120);
    pid_t pid = reached ? atoi(read_file(held).c_str()) : 0;
    if (pid > 0) {
        send_stop(pid, SIGINT, held);
        kill(pid, SIGINT);
    }
    running.join();
    write_file(held + ".go", "");
    ASSERT_TRUE(reached) << result.out;
    EXPECT_TRUE(same_text(result.out == or_without_it ? or_without_it : expected, result.out));
    if (under_wine()) {
        EXPECT_EQ(control_c_exit_status, result.status);
    } else {
        EXPECT_EQ(SIGINT, result.signal);
    }
    run_again_to_the_end();
}

TEST_F(StoppedRuns, StopAtThePromptEndsWithTheRunsStatus) {
    // The run is over and its last line printed: a stop only closes the
    // window, with the status the run had.
    struct Case {
        const char* name;
        bool complete;
    };
    const Case cases[] = {{"after a complete run", true}, {"after an error", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_output(c.name, true);
        std::string expected;
        std::vector<std::string> arguments;
        if (c.complete) {
            make_folders(music);
            ASSERT_TRUE(write_file(music + "/track.mp3", read_file(reference + "/baseq3/music/track.mp3")));
            expected = head() + copy_lines(shown(), data, game, std::vector<bool>(9, true)) + music_heading +
                       "  kept     music/track.mp3\n" +
                       summary(shown(), megabytes(pak_total(data, game)).c_str(), 1,
                               megabytes(static_cast<double>(size_of(music + "/track.mp3"))).c_str());
            arguments = {"--out", user_path(out), user_path(data)};
        } else {
            std::string missing = user_path(dir / "missing");
            expected = banner + error_text("Not a folder: " + missing, false);
            arguments = {missing};
        }
        expected += pause_prompt;
        RunOptions options;
        options.signal_at_prompt = SIGINT;
        ToolRun result = run_tool(arguments, options);
        EXPECT_TRUE(same_text(expected, result.out));
        EXPECT_TRUE(result.waited_at_prompt);
        EXPECT_EQ(0, result.signal);
        EXPECT_EQ(c.complete ? 0 : 1, result.status);
    }
}

}  // namespace
