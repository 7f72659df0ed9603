// What the end-to-end tests share: the expected console text of each stage,
// built from the files the test made.
#pragma once

#include <string>
#include <vector>

#include "tests/game_fixture.h"
#include "tests/run_tool.h"

// Copies the program into `folder`, so that its default output folder lands
// there; returns the copy's path.
std::string copy_tool_into(const std::string& folder);

// The Windows program built with the manifest of Windows 7, 8 and early 10,
// which run it in the ANSI code page (1252 under the tests' Wine); empty when
// not under Wine.
std::string ansi_code_page_tool();

// `utf8` in Windows-1252, for the letters of Latin-1 that the tests use.
std::string in_code_page_1252(const std::string& utf8);

// Environment entries that run Wine in Japanese, where it gives the program
// code page 932 (the persistent wineserver's own locale does not matter): a
// ja_JP.UTF-8 that localedef makes once for the test program from Debian's
// locales package, and LC_ALL. Empty when it cannot be made.
std::vector<std::string> japanese_locale();

// `utf8` in code page 932: Microsoft's form of Shift-JIS, in which 0x5C stays
// a backslash.
std::string in_code_page_932(const std::string& utf8);

// Size in bytes of the file at `path`; -1 when there is none.
long long size_of(const std::string& path);

// The last lines of a run that the user stopped.
extern const char stopped_text[];

// The exit status of a stopped Windows program, STATUS_CONTROL_C_EXIT, as
// Wine hands it to its Linux parent: the low byte.
extern const int control_c_exit_status;

// "%.1f" of bytes / 1,000,000, as the summary prints it.
std::string megabytes(double bytes);

// Sum of the sizes of the nine paks in `data_dir` as the fixture named them.
double pak_total(const std::string& data_dir, const GameFixture& game);

// The copy stage: "copying" or, where kept[n], "kept" lines for the nine paks;
// a copied pak of its release file's size has the warning of other content.
std::string copy_lines(const std::string& baseq3_dir, const std::string& data_dir,
                       const GameFixture& game, const std::vector<bool>& kept = {});

extern const char music_heading[];

// Files of the sources' sizes (holes, no disk) at the nine destinations, so
// that a test of a later stage does not wait for the copy: they are kept.
// seed_kept_pak does it for pak n alone, in a folder that exists.
bool seed_kept_pak(const std::string& baseq3_dir, const std::string& source, int n);
void seed_kept_paks(const std::string& baseq3_dir, const std::string& data_dir,
                    const GameFixture& game);

// A pak entry music/<name>.wav (or any entry name) holding `bytes`.
ZipEntry entry_of(const std::string& name, const std::string& bytes);

// "  encoding music/<mp3 name> ... <size> bytes" with the size of the file the
// run made in `music_dir`.
std::string encoded_line(const std::string& music_dir, const std::string& mp3_name);

// The music stage of paks without music.
std::string no_music_lines();

// The ERROR block of a fatal error, with the pause prompt when `paused`.
std::string error_text(const std::string& message, bool paused);

// The system's words, in parentheses after a message, for a rename onto a
// folder that stands in the way.
std::string folder_in_the_way();

// A game folder whose paks are already at the output, for the tests of the
// music stage: what a run prints, and the MP3 files it leaves.
struct MusicStageTest : ::testing::Test {
    TempDir dir;
    GameFixture game = full_game();
    std::string data = dir / "Quake3/baseq3";
    std::string out = dir / "out";
    std::string baseq3 = out + "/baseq3";
    std::string music = baseq3 + "/music";
    // The paks, and their copies in place so that the run goes straight to the music.
    void build(bool with_copies = true);
    ToolRun run(const RunOptions& options = {}) const;
    // The whole console text of a run whose music stage prints `music_lines`,
    // into `out` or into `out_folder`.
    std::string expected(const std::string& music_lines, int count, double mp3_bytes) const;
    std::string expected_in(const std::string& out_folder, const std::string& music_lines, int count,
                            double mp3_bytes) const;
    // Size of a file in the music folder; 0 when there is none.
    double size_of(const std::string& mp3_name) const;
};

// Environment entries that put tests/fault_shim.c under the program with the
// faults given as "MARLOWEN_FAULT_...=value" entries.
std::vector<std::string> with_faults(const std::vector<std::string>& faults);

// Waits until `path` exists; false when it has not after `seconds`.
bool wait_for_file(const std::string& path, int seconds);

// Waits until `path` is gone; false when it is still there after `seconds`.
bool wait_for_no_file(const std::string& path, int seconds);

// `baseq3_dir` holds the nine paks and an empty music folder, nothing else:
// the output of a game without music.
::testing::AssertionResult holds_the_paks_alone(const std::string& baseq3_dir);

// Each of the nine output paks equals its source.
::testing::AssertionResult paks_copied(const std::string& baseq3_dir, const std::string& data_dir,
                                       const GameFixture& game);

// Every file below `path` whose name ends in ".part".
std::vector<std::string> parts_below(const std::string& path);

// Where the data of the entry `name` lies in the archive at `path`, from its
// local header in the archive's last `tail` bytes; {0, 0} when it is not
// there.
struct DataSpan {
    uint64_t offset;
    uint64_t length;
};
DataSpan entry_data(const std::string& path, const std::string& name, uint64_t tail);

// Under Wine a Ctrl+C runs the program's console handler on a thread of its
// own, which tests/fault_shim.c notes in this file of `held`'s as it ends
// (MARLOWEN_FAULT_THREAD_ENDED).
std::string handler_ended(const std::string& held);

// True when no signal waits for the process `pid` or any of its threads:
// the stop has reached its handler. Under Wine that handler starts the
// thread that calls the program's own, which takes a moment more.
bool no_signal_waits(int pid);

// Sends the signal `stop` to the program `pid`, held at the moment `held` of
// tests/fault_shim.c, and returns once the program has taken it in, so that
// it sees the stop as soon as it goes on. Under Wine, SIGINT is what Wine's
// console makes of Ctrl+C: the program's console handler gets CTRL_C_EVENT.
void send_stop(int pid, int stop, const std::string& held);
