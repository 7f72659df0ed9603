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

// "%.1f" of bytes / 1,000,000, as the summary prints it.
std::string megabytes(double bytes);

// Sum of the sizes of the nine paks in `data_dir` as the fixture named them.
double pak_total(const std::string& data_dir, const GameFixture& game);

// The copy stage: "copying" or, where kept[n], "kept" lines for the nine paks.
std::string copy_lines(const std::string& baseq3_dir, const std::string& data_dir,
                       const GameFixture& game, const std::vector<bool>& kept = {});

extern const char music_heading[];

// Files of the sources' sizes (holes, no disk) at the nine destinations, so
// that a test of a later stage does not wait for the copy: they are kept.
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

// Each of the nine output paks equals its source.
::testing::AssertionResult paks_copied(const std::string& baseq3_dir, const std::string& data_dir,
                                       const GameFixture& game);
