// What an MP3 file holds, found without the encoder: the frame headers walked
// byte by byte, the tags around them, and the audio as libmpg123 decodes it.
// The music tests judge the files the tool writes with it.
#pragma once

#include <cstdint>
#include <string>

struct Mp3Facts {
    bool readable = false;         // the file opened, every byte is in a tag or a frame, it decoded
    std::string problem;           // why not, for the test's message
    bool id3v2 = false;            // "ID3" at the start
    bool id3v1 = false;            // "TAG" in the last 128 bytes
    bool ape = false;              // an APE tag after the frames ("APETAGEX" footer)
    bool xing_or_info = false;     // a Xing, Info or VBRI header in the first frame
    int frames = 0;                // audio frames (a Xing/Info/VBRI frame is not one)
    bool all_mpeg2_layer3 = false; // every frame header, the tag frame's too; all false when the
                                   // walk stops short
    bool all_22050 = false;
    bool all_joint_stereo = false;
    bool all_96kbps = false;
    uint64_t decoded_frames = 0;   // samples per channel that libmpg123 gave
    long decoded_rate = 0;         // the output format libmpg123 chose
    int decoded_channels = 0;
    bool channels_equal = false;   // two decoded channels, each left sample equal to its right one
};

// libmpg123 runs with its defaults: a LAME Info tag makes it drop the
// encoder's delay and padding, and without one every sample of every frame
// is counted.
Mp3Facts inspect_mp3(const std::string& path);

// The decoded length of a file the tool made from `wav_frames` frames at
// `wav_rate` Hz: the input resampled to 22050 Hz plus LAME's delay and end
// padding, from floor(wav_frames * 22050 / wav_rate) + 1152 to the ceiling
// + 1728 samples. Without a match, `why` (when given) names the numbers.
bool duration_matches(const Mp3Facts& facts, uint64_t wav_frames, uint32_t wav_rate,
                      std::string* why);
