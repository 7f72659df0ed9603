// Debian's lame command, the reference the tool's MP3 files are held to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/game_fixture.h"

// What the tool asks of LAME, as lame's command line says it; -t leaves out the Info tag.
extern const char tool_settings[];

// Runs `lame <options> <wav> <mp3>`; what lame prints goes to a log in `dir`
// and into the failure message.
::testing::AssertionResult run_lame(const TempDir& dir, const std::string& options,
                                    const std::string& wav, const std::string& mp3);

// A stereo WAV whose two channels are the same samples: how the tool hands a
// mono track to LAME.
std::string twin_channel_wav(uint32_t rate, uint32_t frames, uint32_t seed);
