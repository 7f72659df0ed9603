// The tool's MP3 files are byte for byte those of Debian's lame command with
// the same settings on the same samples, at every rate and channel count the
// game's tracks and the other tests use: the LAME the tool links, built from
// Debian's source with flags of its own, encodes as Debian's does.
#include <gtest/gtest.h>

#include "tests/e2e.h"
#include "tests/lame_command.h"
#include "tests/wav_fixture.h"

namespace {

struct LameIdentity : MusicStageTest {};

TEST_F(LameIdentity, EveryRateMatchesTheLameCommandByteForByte) {
    struct Track {
        std::string name;
        int channels;
        uint32_t rate;
    };
    std::vector<Track> tracks;
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 96000u}) {
        for (int channels : {1, 2}) {
            tracks.push_back({"rate" + std::to_string(rate) + (channels == 1 ? "_mono" : "_stereo"),
                              channels, rate});
        }
    }
    std::vector<std::string> wavs;  // what lame is given: mono as two equal channels
    uint32_t seed = 40;
    for (const Track& track : tracks) {
        // Three seconds and a part block, so that the last block is a short one.
        uint32_t frames = 3 * track.rate + 777;
        game.paks[0].entries.push_back(
            entry_of("music/" + track.name + ".wav", pcm_wav(track.channels, track.rate, frames, seed)));
        wavs.push_back(track.channels == 2 ? pcm_wav(2, track.rate, frames, seed)
                                           : twin_channel_wav(track.rate, frames, seed));
        seed++;
    }
    build();
    ToolRun result = run();
    ASSERT_EQ(0, result.status) << result.out;

    for (size_t i = 0; i < tracks.size(); i++) {
        SCOPED_TRACE(tracks[i].name);
        std::string wav = dir / (tracks[i].name + ".wav"), mp3 = dir / (tracks[i].name + ".lame.mp3");
        ASSERT_TRUE(write_file(wav, wavs[i]));
        ASSERT_TRUE(run_lame(dir, tool_settings, wav, mp3));
        EXPECT_TRUE(same_file_contents(mp3, music + "/" + tracks[i].name + ".mp3"));
    }
}

}  // namespace
