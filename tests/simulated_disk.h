// The simulated hard disk of the benchmarks (bench/slow_disk.c), a FUSE file
// system, mounted under a test's game folder: the program meets a failing or
// a hanging disk where the system meets it, whichever of its readers comes
// to those bytes first.
#pragma once

#include <string>
#include <vector>

struct SimulatedDisk {
    std::string mount;  // where the folder shows
    std::string stats;  // what the disk did, once it is unmounted
    bool mounted = false;

    // Why the disk cannot be had on this machine (no FUSE, no build of it);
    // empty when it can.
    static std::string unavailable();

    // Shows `folder` at `mountpoint` through the disk, fast unless `options`
    // (slow_disk's own) say otherwise. False when it cannot be mounted.
    bool start(const std::string& folder, const std::string& mountpoint, const std::vector<std::string>& options);

    // Unmounts the disk, if it is mounted.
    void stop();

    // A figure of the disk's stats ("failed_reads", "hung_reads"), which it
    // writes once it is unmounted; -1 when there is none.
    long figure(const std::string& name);

    ~SimulatedDisk() { stop(); }
};
