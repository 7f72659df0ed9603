/*
 * Sets up game folders for end-to-end tests, composes the console text a run should print, and
 * watches files and processes while a run is under way. A music test fills its fixture, has it
 * written to disk, runs the tool and compares the output with the expected text. Sizes in that
 * text are read from the files on disk, so lines about MP3s can be composed only after the run
 * that made them. Copies the tool should keep are stood in for by files of the right size alone.
 */
#include "tests/e2e.h"

#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// The part taken from the tool's path starts at its last '/', so `folder` needs no separator at
// its end.
std::string copy_tool_into(const std::string& folder) {
    std::string tool = tool_path();
    std::string copy = folder + tool.substr(tool.rfind('/'));
    write_file(copy, read_file(tool_path()));
    // Only the bytes were copied, and the copy must be executable to be run.
    chmod(copy.c_str(), 0755);
    return copy;
}

// Empty outside Wine as well as when the variable is unset.
std::string ansi_code_page_tool() {
    const char* path = getenv("MARLOWEN_ANSI_TOOL");
    return under_wine() && path ? path : "";
}

// Holds for U+00A0 to U+00FF, where the code page and Unicode agree: é is C3 A9, and A9 + 40 gives
// E9. Bytes of longer sequences pass through unchanged.
std::string in_code_page_1252(const std::string& utf8) {
    std::string text;
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
            text += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + (byte == 0xC3 ? 0x40 : 0));
        } else {
            text += utf8[i];
        }
    }
    return text;
}

std::vector<std::string> japanese_locale() {
    // The machine's own locales stay as they are: glibc finds this one in LOCPATH.
    static TempDir folder;
    // Made once per process; later calls share the result, a failure included. The folder is
    // static too, because the returned LOCPATH must still exist when the tool runs.
    static const bool made = [] {
        std::string command =
            "localedef -i ja_JP -f UTF-8 '" + folder.path + "/ja_JP.UTF-8' >/dev/null 2>&1";
        int status = system(command.c_str());
        (void)status;
        // localedef may return nonzero for mere warnings, so the file it leaves decides.
        return file_exists(folder.path + "/ja_JP.UTF-8/LC_CTYPE");
    }();
    if (!made) return {};
    return {"LOCPATH=" + folder.path, "LC_ALL=ja_JP.UTF-8"};
}

// On failure the result is a note in parentheses, which shows up in the failed comparison of the
// test.
std::string in_code_page_932(const std::string& utf8) {
    iconv_t convert = iconv_open("CP932", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return "(no CP932 in iconv)";
    // A character takes at most two bytes in CP932 and at least one in UTF-8, so the buffer cannot
    // run out: 表 goes from three bytes to two.
    std::string in = utf8, out(utf8.size() * 2 + 1, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t from_left = in.size(), to_left = out.size();
    size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1)) return "(not all in CP932: " + utf8 + ")";
    out.resize(out.size() - to_left);
    return out;
}

// A megabyte is 1000000 bytes here: 479493658 gives "479.5".
std::string megabytes(double bytes) {
    char text[64];
    snprintf(text, sizeof(text), "%.1f", bytes / 1000000);
    return text;
}

// -1 tells a missing file from an empty one.
long long size_of(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The source folder uses the fixture's own file names, while the copies are named pak0.pk3 to
// pak8.pk3.
double pak_total(const std::string& data_dir, const GameFixture& game) {
    double total = 0;
    for (int n = 0; n < 9; n++) {
        total += static_cast<double>(size_of(data_dir + "/" + pak_file_name(game.paks[n], n)));
    }
    return total;
}

std::string copy_lines(const std::string& baseq3_dir, const std::string& data_dir,
                       const GameFixture& game, const std::vector<bool>& kept) {
    std::string text = "\nCopying the paks to " + baseq3_dir + "\n";
    for (int n = 0; n < 9; n++) {
        std::string name = "pak" + std::to_string(n) + ".pk3";
        // Paks beyond the end of `kept` count as copied, so an empty vector means that all nine
        // are.
        if (n < static_cast<int>(kept.size()) && kept[n]) {
            text += "  kept     " + name + "\n";
        } else {
            long long size = size_of(data_dir + "/" + pak_file_name(game.paks[n], n));
            text += "  copying  " + name + " (" + std::to_string(size) + " bytes)\n";
            // No fixture has the release's content, whatever its size.
            if (static_cast<uint64_t>(size) == release_pak_sizes[n]) {
                text += "Warning: " + name + " has the size of the 1.32 release's file but other "
                        "content: it is damaged or modified.\n";
            }
        }
    }
    return text;
}

const char music_heading[] = "\nMaking the MP3 music (LAME, 22050 Hz stereo, 96 kbit/s)\n";

std::string no_music_lines() {
    return std::string(music_heading) + "Warning: no music/*.wav in the paks.\n";
}

std::string error_text(const std::string& message, bool paused) {
    return "\nERROR: " + message + "\n" + (paused ? pause_prompt : "");
}

std::string folder_in_the_way() {
    return under_wine() ? " (Access denied.)" : " (Is a directory)";
}

std::vector<std::string> with_faults(const std::vector<std::string>& faults) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + MARLOWEN_FAULT_SHIM};
    // The sanitizers' runtime wants to be loaded first; the shim comes before it.
    const char* asan = getenv("ASAN_OPTIONS");
    // The caller's sanitizer options stay, and the added one comes last because a later setting
    // overrides an earlier one.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    env.insert(env.end(), faults.begin(), faults.end());
    return env;
}

bool wait_for_file(const std::string& path, int seconds) {
    for (int waited = 0; waited < seconds * 100; waited++) {
        if (file_exists(path)) return true;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // Catches a file that appeared during the last pause, and makes a wait of zero seconds a
    // single check.
    return file_exists(path);
}

bool wait_for_no_file(const std::string& path, int seconds) {
    for (int waited = 0; waited < seconds * 100; waited++) {
        if (!file_exists(path)) return true;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return !file_exists(path);
}

::testing::AssertionResult holds_the_paks_alone(const std::string& baseq3_dir) {
    // The names are put in sorted order, since the two lists are compared element by element.
    std::vector<std::string> made = {"music"};
    for (int n = 0; n < 9; n++) made.push_back("pak" + std::to_string(n) + ".pk3");
    std::vector<std::string> found = list_folder(baseq3_dir);
    if (found != made) {
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        result << baseq3_dir << " holds";
        for (const std::string& name : found) result << " " << name;
        return result;
    }
    if (!list_folder(baseq3_dir + "/music").empty()) {
        return ::testing::AssertionFailure() << baseq3_dir << "/music is not empty";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult paks_copied(const std::string& baseq3_dir, const std::string& data_dir,
                                       const GameFixture& game) {
    for (int n = 0; n < 9; n++) {
        std::string source = data_dir + "/" + pak_file_name(game.paks[n], n);
        std::string copy = baseq3_dir + "/pak" + std::to_string(n) + ".pk3";
        if (!same_file_contents(source, copy)) {
            return ::testing::AssertionFailure() << copy << " differs from " << source;
        }
    }
    return ::testing::AssertionSuccess();
}

// Gives the copy the size of the source but not its content. Growing an empty file leaves a hole
// that reads as zeros, so even a huge pak costs next to no disk space.
bool seed_kept_pak(const std::string& baseq3_dir, const std::string& source, int n) {
    std::string copy = baseq3_dir + "/pak" + std::to_string(n) + ".pk3";
    write_file(copy, "");
    // A missing source has size -1, which truncate refuses, so that case ends in the message and
    // false.
    if (truncate(copy.c_str(), static_cast<off_t>(size_of(source))) == 0) return true;
    perror(copy.c_str());
    return false;
}

void seed_kept_paks(const std::string& baseq3_dir, const std::string& data_dir,
                    const GameFixture& game) {
    make_folders(baseq3_dir);
    for (int n = 0; n < 9; n++) seed_kept_pak(baseq3_dir, data_dir + "/" + pak_file_name(game.paks[n], n), n);
}

ZipEntry entry_of(const std::string& name, const std::string& bytes) {
    ZipEntry entry;
    entry.name = name;
    entry.data = bytes;
    return entry;
}

std::string encoded_line(const std::string& music_dir, const std::string& mp3_name) {
    return "  encoding music/" + mp3_name + " ... " +
           std::to_string(size_of(music_dir + "/" + mp3_name)) + " bytes\n";
}

// Without the copies the output folder is left alone, for tests in which the tool must not find
// paks there.
void MusicStageTest::build(bool with_copies) {
    build_game(data, game);
    if (with_copies) seed_kept_paks(baseq3, data, game);
}

ToolRun MusicStageTest::run(const RunOptions& options) const {
    return run_tool({"--batch", "--out", user_path(out), user_path(data)}, options);
}

std::string MusicStageTest::expected(const std::string& music_lines, int count,
                                     double mp3_bytes) const {
    return expected_in(out, music_lines, count, mp3_bytes);
}

// Every pak is expected as kept, which fits a fixture built with its copies.
std::string MusicStageTest::expected_in(const std::string& out_folder, const std::string& music_lines,
                                        int count, double mp3_bytes) const {
    std::string shown = user_path(out_folder) + "/baseq3";
    return banner + ("Data: " + user_path(data) + "\n") +
           copy_lines(shown, data, game, std::vector<bool>(9, true)) + music_heading + music_lines +
           summary(shown, megabytes(pak_total(data, game)).c_str(), count, megabytes(mp3_bytes).c_str());
}

// A missing MP3 counts as 0 here, where the global function gives -1, so it cannot lower a sum.
double MusicStageTest::size_of(const std::string& mp3_name) const {
    long long size = ::size_of(music + "/" + mp3_name);
    return size < 0 ? 0.0 : static_cast<double>(size);
}

std::vector<std::string> parts_below(const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& name : list_folder(path)) {
        std::string child = path + "/" + name;
        // The name must be longer than the suffix: a bare ".part" does not count.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(child);
        for (const std::string& inner : parts_below(child)) found.push_back(inner);
    }
    return found;
}

// Little-endian, so it starts from the last byte: 34 12 gives 0x12, then 0x1234. `count` may be at
// most 4.
static uint32_t le_at(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Searches only the last `tail` bytes, which spares reading a huge pak whole; the entry's local
// header must lie within them. A span of {0, 0} means not found.
DataSpan entry_data(const std::string& path, const std::string& name, uint64_t tail) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return {0, 0};
    fseeko(file, 0, SEEK_END);
    uint64_t size = static_cast<uint64_t>(ftello(file));
    uint64_t start = size > tail ? size - tail : 0;
    std::string bytes(size - start, '\0');
    fseeko(file, static_cast<off_t>(start), SEEK_SET);
    size_t got = fread(&bytes[0], 1, bytes.size(), file);
    fclose(file);
    bytes.resize(got);
    for (size_t header = bytes.find("PK\x03\x04"); header != std::string::npos;
         header = bytes.find("PK\x03\x04", header + 4)) {
        size_t name_length = le_at(bytes, header + 26, 2);
        if (name_length == name.size() && bytes.compare(header + 30, name_length, name) == 0) {
            uint64_t data = header + 30 + name_length + le_at(bytes, header + 28, 2);
            // Back to an offset in the whole file: with 1000 bytes and a tail of 300, a header
            // found at 50 with a 14-byte name and no extra field has its data at 700 + 94 = 794.
            return {start + data, le_at(bytes, header + 18, 4)};
        }
    }
    return {0, 0};
}

std::string handler_ended(const std::string& held) {
    return held + ".handled";
}

// SigPnd holds the signals waiting for one thread, ShdPnd those for the whole process, so each
// thread's status is read. A thread that has ended meanwhile has no field to find and counts as
// clear.
bool no_signal_waits(int pid) {
    std::string task_folder = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string& task : list_folder(task_folder)) {
        std::string status = read_file(task_folder + "/" + task + "/status");
        for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
            size_t at = status.find(field);
            // Both field strings are 9 characters long, and the mask after them has 16 hex digits.
            if (at != std::string::npos && status.compare(at + 9, 16, "0000000000000000") != 0) return false;
        }
    }
    return true;
}

void send_stop(int pid, int stop, const std::string& held) {
    kill(pid, stop);
    // kill returns once the signal is queued, perhaps before it is delivered. This waits up to
    // about ten seconds for that, and goes on without a failure if it takes longer.
    for (int tries = 0; tries < 1000 && !no_signal_waits(pid); tries++) usleep(10000);
    // Under Wine a delivered signal does not yet mean that the console handler has run, so its
    // marker file is awaited too.
    if (under_wine()) {
        EXPECT_TRUE(wait_for_file(handler_ended(held), 120)) << "the console handler did not run";
    }
}

const char stopped_text[] = "\nStopped before the end: run this again to finish.\n";
// An exit status keeps only the low eight bits of the Windows code: 0x3A, or 58.
const int control_c_exit_status = 0xC000013A & 0xFF;
