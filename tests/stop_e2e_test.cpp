// Runs that the user stops: Ctrl+C, a closed terminal or console window, a
// shutdown. The run is held at a chosen moment by tests/fault_shim.c, the
// stop is sent while it waits there, and then it goes on: whatever it had
// started must leave no ".part" file and no lock behind, every file under its
// own name must be whole, and the next run must end like a clean one. Under
// Wine, SIGINT is what Wine's console makes of Ctrl+C: the program's console
// handler gets CTRL_C_EVENT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/e2e.h"
#include "tests/wav_fixture.h"

namespace {

const char stopped_text[] = "\nStopped before the end: run this again to finish.\n";

// The exit status of a stopped Windows program, STATUS_CONTROL_C_EXIT, as
// Wine hands it to its Linux parent: the low byte.
const int control_c_exit_status = 0xC000013A & 0xFF;

long long size_of(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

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

// True when no signal waits for the process `pid` or any of its threads:
// the stop has reached its handler. Under Wine that handler starts the
// thread that calls the program's own, which takes a moment more.
bool no_signal_waits(pid_t pid) {
    std::string task_folder = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string& task : list_folder(task_folder)) {
        std::string status = read_file(task_folder + "/" + task + "/status");
        for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
            size_t at = status.find(field);
            if (at != std::string::npos && status.compare(at + 9, 16, "0000000000000000") != 0) return false;
        }
    }
    return true;
}

// Under Wine a Ctrl+C runs the program's console handler on a thread of
// its own, which the fault library notes in this file of `held`'s as it ends.
std::string handler_ended(const std::string& held) {
    return held + ".handled";
}

// Sends `stop` to the program held at its moment `held`, and returns once
// the program has taken it in, so that it sees the stop as soon as it goes
// on.
void send_stop(pid_t pid, int stop, const std::string& held) {
    kill(pid, stop);
    for (int tries = 0; tries < 1000 && !no_signal_waits(pid); tries++) usleep(10000);
    if (under_wine()) {
        EXPECT_TRUE(wait_for_file(handler_ended(held), 120)) << "the console handler did not run";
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
