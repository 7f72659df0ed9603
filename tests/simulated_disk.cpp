/*
 * Mounts a folder through the slow-disk program with shell commands, unmounts it, and looks up
 * numbers in the text file it leaves. The mount point, stats path and mounted flag carry the state
 * from start through stop to figure, which has to come last.
 */
#include "tests/simulated_disk.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/e2e.h"

namespace {

const char slow_disk[] = MARLOWEN_SLOW_DISK;

bool run_command(const std::string& command) {
    return system(command.c_str()) == 0;
}

std::string in_quotes(const std::string& text) {
    // The shell takes all between single quotes literally, spaces included, so the text itself
    // must not hold one.
    return "'" + text + "'";
}

}  // namespace

std::string SimulatedDisk::unavailable() {
    if (slow_disk[0] == '\0') return "built without libfuse3: no simulated disk";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
    if (!run_command("command -v fusermount3 >/dev/null")) return "no fusermount3 (fuse3)";
    return "";
}

bool SimulatedDisk::start(const std::string& folder, const std::string& mountpoint,
                          const std::vector<std::string>& options) {
    stop();
    mount = mountpoint;
    stats = mountpoint + ".stats";
    // Stats left by an earlier mount would otherwise satisfy the wait in figure.
    unlink(stats.c_str());
    make_folders(mount);
    std::string command = in_quotes(slow_disk) + " --seek-ms 0 --rate-mbs 100000 --stats " + in_quotes(stats);
    for (const std::string& option : options) command += " " + in_quotes(option);
    command += " " + in_quotes(folder) + " " + in_quotes(mount);
    mounted = run_command(command);
    return mounted;
}

// A program of the test that still holds a file of the disk keeps the
// plain unmount from going through: the disk then goes as that file is let
// go of.
void SimulatedDisk::stop() {
    if (mounted && !run_command("fusermount3 -u " + in_quotes(mount) + " 2>/dev/null")) {
        run_command("fusermount3 -u -z " + in_quotes(mount));
    }
    mounted = false;
}

long SimulatedDisk::figure(const std::string& name) {
    wait_for_file(stats, 10);
    std::string text = read_file(stats);
    // The newline and the space make the whole name match, so "reads" is not found inside
    // "hung_reads". The first line has no newline before it and is checked apart. In "failed_reads
    // 3\nhung_reads 1\n", hung_reads starts at 15 and its number at 26.
    size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos && text.compare(0, name.size() + 1, name + " ") == 0) at = 0;
    else if (at != std::string::npos) at++;
    return at == std::string::npos ? -1 : atol(text.c_str() + at + name.size() + 1);
}
