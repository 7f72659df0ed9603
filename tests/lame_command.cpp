/*
 * Starts lame as a child process without a shell, waits for it and turns its exit into a gtest
 * result. The output log is read back only after the wait, so it is complete when it goes into a
 * failure message. The WAV builder is separate and touches no files.
 */
#include "tests/lame_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/wav_fixture.h"

extern char** environ;

// External linkage comes from the header's extern declaration; a const defined without it would be
// local to this file.
const char tool_settings[] = "--cbr -b 96 -m j -q 2 --resample 22.05 -t";

// Splits on whitespace alone and knows no quotes, so an option's value cannot contain a space.
static std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

::testing::AssertionResult run_lame(const TempDir& dir, const std::string& options,
                                    const std::string& wav, const std::string& mp3) {
    std::vector<std::string> args = words_of(options);
    args.insert(args.begin(), "lame");
    args.push_back(wav);
    args.push_back(mp3);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    std::string log = dir / "lame.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of descriptor 1, as the actions run in order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, "lame", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const char missing[] = "the lame command is not installed (scripts/setup installs it)";
    if (error == ENOENT) return ::testing::AssertionFailure() << missing;
    if (error != 0)
        return ::testing::AssertionFailure() << "cannot start lame: " << strerror(error);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return ::testing::AssertionFailure() << "lost the lame process";
    // A spawn may also report a failed exec as exit code 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return ::testing::AssertionFailure() << missing;
    // The message shows the raw wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure()
               << "lame " << options << " failed with status " << status << ":\n" << read_file(log);
    return ::testing::AssertionSuccess();
}

std::string twin_channel_wav(uint32_t rate, uint32_t frames, uint32_t seed) {
    std::string mono = pcm_frames(1, frames, rate, seed), twin;
    twin.reserve(mono.size() * 2);
    // Two bytes are one 16-bit sample: bytes a b c d become a b a b c d c d.
    for (size_t i = 0; i + 1 < mono.size(); i += 2) twin += mono.substr(i, 2) + mono.substr(i, 2);
    return riff_wave(wav_chunk("fmt ", fmt_body(1, 2, rate, 16)) + wav_chunk("data", twin));
}

