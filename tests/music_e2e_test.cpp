// The music stage as a user sees it: the tracks of the paks become MP3 files,
// a second run keeps them, and a track that cannot be made says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "music/music.h"
#include "tests/e2e.h"
#include "tests/mp3_check.h"
#include "tests/wav_fixture.h"

namespace {

struct MusicRuns : MusicStageTest {
    void add(int pak, const std::string& entry_name, const std::string& bytes) {
        game.paks[pak].entries.push_back(entry_of(entry_name, bytes));
    }
};

::testing::AssertionResult proper_mp3(const std::string& path, uint64_t wav_frames, uint32_t wav_rate,
                                      bool mono) {
    Mp3Facts facts = inspect_mp3(path);
    std::string why;
    if (!facts.readable) return ::testing::AssertionFailure() << path << ": " << facts.problem;
    if (facts.id3v2 || facts.id3v1 || facts.ape) return ::testing::AssertionFailure() << path << ": a tag";
    if (facts.xing_or_info) return ::testing::AssertionFailure() << path << ": a Xing/Info frame";
    if (!facts.all_mpeg2_layer3 || !facts.all_22050 || !facts.all_joint_stereo || !facts.all_96kbps) {
        return ::testing::AssertionFailure() << path << ": a frame that is not MPEG-2 Layer III, "
                                             << "22050 Hz, joint stereo, 96 kbit/s";
    }
    if (facts.decoded_channels != 2) return ::testing::AssertionFailure() << path << ": not two channels";
    if (mono && !facts.channels_equal) return ::testing::AssertionFailure() << path << ": channels differ";
    if (!mono && facts.channels_equal) return ::testing::AssertionFailure() << path << ": channels equal";
    if (!duration_matches(facts, wav_frames, wav_rate, &why)) {
        return ::testing::AssertionFailure() << path << ": " << why;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(MusicRuns, FirstRunEncodesEveryTrackSecondRunKeepsThem) {
    add(0, "music/fla22k_01.wav", pcm_wav(2, 22050, 22050, 1));
    add(0, "MUSIC\\Fla22k_02.WAV", pcm_wav(1, 11025, 33075, 2));
    add(2, "music/win.wav", pcm_wav(2, 44100, 30000, 3));
    add(3, "music/fla22k_01.wav", pcm_wav(2, 22050, 44100, 4));  // the point release's own
    build();

    ToolRun first = run();
    std::string lines = encoded_line(music, "fla22k_01.mp3") + encoded_line(music, "fla22k_02.mp3") +
                        encoded_line(music, "win.mp3");
    double bytes = size_of("fla22k_01.mp3") + size_of("fla22k_02.mp3") + size_of("win.mp3");
    EXPECT_TRUE(same_text(expected(lines, 3, bytes), first.out));
    EXPECT_EQ(0, first.status);
    EXPECT_EQ("", first.err);
    EXPECT_EQ(std::vector<std::string>({"fla22k_01.mp3", "fla22k_02.mp3", "win.mp3"}), list_folder(music));
    EXPECT_TRUE(proper_mp3(music + "/fla22k_01.mp3", 44100, 22050, false));
    EXPECT_TRUE(proper_mp3(music + "/fla22k_02.mp3", 33075, 11025, true));
    EXPECT_TRUE(proper_mp3(music + "/win.mp3", 30000, 44100, false));

    std::string made = read_file(music + "/fla22k_01.mp3");
    ToolRun second = run();
    std::string kept = "  kept     music/fla22k_01.mp3\n  kept     music/fla22k_02.mp3\n"
                       "  kept     music/win.mp3\n";
    EXPECT_TRUE(same_text(expected(kept, 3, bytes), second.out));
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(made, read_file(music + "/fla22k_01.mp3"));
}

TEST_F(MusicRuns, TracksThatCannotBeMadeAreSkippedAndTheRestGoesOn) {
    add(0, "music/text.wav", "This is a text file that someone named like a track.\n");
    add(0, "music/float.wav", riff_wave(wav_chunk("fmt ", fmt_body(3, 2, 22050, 32)) +
                                        wav_chunk("data", std::string(64, '\0'))));
    add(0, "music/eight.wav", riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 22050, 8)) +
                                        wav_chunk("data", std::string(64, '\x80'))));
    ZipEntry damaged = entry_of("music/damaged.wav", pcm_wav(2, 22050, 2000));
    damaged.wrong_crc = true;
    game.paks[1].entries.push_back(damaged);
    add(1, "music/folder.wav", pcm_wav(2, 22050, 2000));
    add(2, "music/leftover.wav", "RIFF");
    add(2, "music/good.wav", pcm_wav(2, 22050, 5000));
    build();
    make_folders(music + "/folder.mp3");
    write_file(music + "/leftover.mp3", "");
    write_file(music + "/leftover.mp3.part", "half an MP3 from a run that was cut short");

    ToolRun result = run();
    std::string lines =
        "  encoding music/text.mp3 ... skipped (not a WAV file)\n"
        "  encoding music/float.mp3 ... skipped (not PCM)\n"
        "  encoding music/eight.mp3 ... skipped (not 16-bit mono or stereo PCM)\n"
        "  skipped  damaged: cannot read it from pak1.pk3\n"
        "  encoding music/folder.mp3 ... skipped (cannot write the MP3" + folder_in_the_way() + ")\n"
        "  encoding music/leftover.mp3 ... skipped (not a WAV file)\n" +
        encoded_line(music, "good.mp3");
    EXPECT_TRUE(same_text(expected(lines, 1, size_of("good.mp3")), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(std::vector<std::string>({"folder.mp3", "good.mp3"}), list_folder(music));
    EXPECT_TRUE(list_folder(music + "/folder.mp3").empty());
    EXPECT_TRUE(proper_mp3(music + "/good.mp3", 5000, 22050, false));
}

// The largest track is taken out of its pak before the others: one that
// cannot be read must still let them go on.
TEST_F(MusicRuns, LargestTrackThatCannotBeReadHoldsUpNoOther) {
    add(0, "music/short.wav", pcm_wav(2, 22050, 3000, 1));
    ZipEntry damaged = entry_of("music/damaged.wav", pcm_wav(2, 22050, 40000, 2));
    damaged.wrong_crc = true;
    game.paks[0].entries.push_back(damaged);
    add(0, "music/mono.wav", pcm_wav(1, 11025, 2000, 3));
    build();
    ToolRun result = run();
    std::string lines = encoded_line(music, "short.mp3") + "  skipped  damaged: cannot read it from pak0.pk3\n" +
                        encoded_line(music, "mono.mp3");
    EXPECT_TRUE(same_text(expected(lines, 2, size_of("short.mp3") + size_of("mono.mp3")), result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(std::vector<std::string>({"mono.mp3", "short.mp3"}), list_folder(music));
}

// Where other workers run beside it, the largest track is encoded as its
// entry comes in, and another worker checks the entry; on one processor it
// is taken out whole. Either way it must end the same: made into the same
// MP3, or skipped for the same reason. The cases are the images that the
// first way cannot take (samples beyond the head it reads, no WAV file) and
// those that only the end of the entry tells apart.
TEST_F(MusicRuns, LargestTrackEndsTheSameWhetherEncodedAsItComesInOrTakenOutWhole) {
    struct Case {
        const char* name;
        std::string image;
        bool wrong_crc;
        bool folder_in_the_way;
        std::string line;  // the track's line; empty: made
    };
    const std::string fmt = wav_chunk("fmt ", fmt_body(1, 2, 22050, 16));
    const std::string samples = pcm_frames(2, 30000, 22050, 4);
    const Case cases[] = {
        {"plain", riff_wave(fmt + wav_chunk("data", samples)), false, false, ""},
        {"samples beyond the head", riff_wave(fmt + wav_chunk("LIST", std::string(70000, 'l')) +
                                              wav_chunk("data", samples)),
         false, false, ""},
        {"a chunk after the samples", riff_wave(fmt + wav_chunk("data", samples) + wav_chunk("LIST", "after")), false,
         false, ""},
        {"samples that the image cuts short",
         riff_wave(fmt + wav_chunk("data", samples, static_cast<uint32_t>(2 * samples.size()))), false, false, ""},
        {"no WAV file", std::string(150000, 't'), false, false,
         "  encoding music/largest.mp3 ... skipped (not a WAV file)\n"},
        {"damaged", riff_wave(fmt + wav_chunk("data", samples)), true, false,
         "  skipped  largest: cannot read it from pak0.pk3\n"},
        {"a folder in its MP3's place", riff_wave(fmt + wav_chunk("data", samples)), false, true,
         "  encoding music/largest.mp3 ... skipped (cannot write the MP3" + folder_in_the_way() + ")\n"},
    };
    const GameFixture without_music = game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game = without_music;
        ZipEntry largest = entry_of("music/largest.wav", c.image);
        largest.wrong_crc = c.wrong_crc;
        game.paks[0].entries.push_back(largest);
        add(0, "music/small.wav", pcm_wav(2, 22050, 1000, 5));
        build();
        std::string texts[2], mp3s[2];
        for (int processors : {0, 1}) {
            std::filesystem::remove_all(music);
            if (c.folder_in_the_way) make_folders(music + "/largest.mp3");
            RunOptions options;
            options.processors = processors;
            ToolRun result = run(options);
            EXPECT_EQ(0, result.status);
            const std::string line = c.line.empty() ? encoded_line(music, "largest.mp3") : c.line;
            const bool made = c.line.empty();
            texts[processors] = result.out;
            EXPECT_TRUE(same_text(expected(line + encoded_line(music, "small.mp3"), made ? 2 : 1,
                                           size_of("small.mp3") + (made ? size_of("largest.mp3") : 0)),
                                  result.out));
            if (made) {
                EXPECT_TRUE(proper_mp3(music + "/largest.mp3", 30000, 22050, false));
            }
            EXPECT_EQ(made, file_exists(music + "/largest.mp3") && !c.folder_in_the_way);
            EXPECT_FALSE(file_exists(music + "/largest.mp3.part"));
            mp3s[processors] = made ? read_file(music + "/largest.mp3") : "";
        }
        EXPECT_TRUE(texts[0] == texts[1]);
        EXPECT_TRUE(mp3s[0] == mp3s[1]);
    }
}

TEST_F(MusicRuns, EmptyLeftoverIsEncodedAgain) {
    add(0, "music/track.wav", pcm_wav(2, 22050, 10000));
    build();
    write_file(music + "/track.mp3", "");
    ToolRun result = run();
    EXPECT_TRUE(same_text(expected(encoded_line(music, "track.mp3"), 1, size_of("track.mp3")), result.out));
    EXPECT_TRUE(proper_mp3(music + "/track.mp3", 10000, 22050, false));
}

TEST_F(MusicRuns, NamesThatShareTheirFirstSixtyBytesShareOneMp3) {
    const std::string stem(60, 's');
    add(0, "music/" + stem + "_1.wav", pcm_wav(2, 22050, 8000, 1));
    add(0, "music/" + stem + "_2.wav", pcm_wav(1, 22050, 16000, 2));
    build();
    ToolRun result = run();
    std::string lines = encoded_line(music, stem + ".mp3") + "  kept     music/" + stem + ".mp3\n";
    EXPECT_TRUE(same_text(expected(lines, 2, 2 * size_of(stem + ".mp3")), result.out));
    EXPECT_EQ(std::vector<std::string>({stem + ".mp3"}), list_folder(music));
    EXPECT_TRUE(proper_mp3(music + "/" + stem + ".mp3", 8000, 22050, false));
}

TEST_F(MusicRuns, EmptyDataChunkStillGivesAnMp3) {
    add(0, "music/silence.wav", riff_wave(wav_chunk("fmt ", fmt_body(1, 2, 22050, 16)) +
                                          wav_chunk("data", "")));
    build();
    ToolRun result = run();
    EXPECT_TRUE(same_text(expected(encoded_line(music, "silence.mp3"), 1, size_of("silence.mp3")),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(file_exists(music + "/silence.mp3"));
}

TEST_F(MusicRuns, ExtremeSampleRatesEndInAnMp3OrASkip) {
    const uint32_t rates[] = {1, 8000, 96000, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t rate : rates) {
        // At 1 Hz, 4000 frames would be more than an hour of music.
        add(0, "music/rate" + std::to_string(rate) + ".wav",
            riff_wave(wav_chunk("fmt ", fmt_body(1, 2, rate, 16)) +
                      wav_chunk("data", pcm_frames(2, rate == 1 ? 40 : 4000, 22050, rate))));
    }
    build();
    ToolRun result = run();
    // At 1 Hz, each sample becomes 22050: the blocks are as short as the MP3
    // buffer needs, and the last frames have a buffer of their size.
    std::string lines = encoded_line(music, "rate1.mp3") + encoded_line(music, "rate8000.mp3") +
                        encoded_line(music, "rate96000.mp3") +
                        "  encoding music/rate2147483648.mp3 ... skipped (LAME parameters)\n"
                        "  encoding music/rate4294967295.mp3 ... skipped (LAME parameters)\n";
    EXPECT_TRUE(same_text(expected(lines, 3, size_of("rate1.mp3") + size_of("rate8000.mp3") +
                                                 size_of("rate96000.mp3")),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(proper_mp3(music + "/rate8000.mp3", 4000, 8000, false));
    EXPECT_TRUE(proper_mp3(music + "/rate96000.mp3", 4000, 96000, false));
}

TEST_F(MusicRuns, ManyTracksFinishingOutOfOrderReadAsOneAfterAnother) {
    // Lengths in no order, so that the workers, largest first, take the
    // tracks in another order than the catalogue's and finish them in yet
    // another; rates and channel counts mixed, so that the size of an image
    // is not the order of its length either.
    struct Track {
        std::string name;
        int channels;
        uint32_t rate;
        uint32_t frames;
    };
    std::vector<Track> tracks;
    for (int i = 0; i < 14; i++) {
        bool mono = i % 3 == 2;
        uint32_t rate = mono ? 11025 : 22050;
        tracks.push_back({"track" + std::to_string(i), mono ? 1 : 2, rate,
                          rate * static_cast<uint32_t>((5 * i) % 14 + 1) / 2 + 777 * static_cast<uint32_t>(i)});
    }
    std::vector<std::string> images;
    for (size_t i = 0; i < tracks.size(); i++) {
        images.push_back(pcm_wav(tracks[i].channels, tracks[i].rate, tracks[i].frames,
                                 static_cast<uint32_t>(i + 10)));
        add(i < 7 ? 0 : 4, "music/" + tracks[i].name + ".wav", images.back());
    }
    add(4, "music/unreadable.wav", "");
    game.paks[4].entries.back().wrong_crc = true;
    game.paks[4].entries.back().data = pcm_wav(2, 22050, 1000);
    build();

    ToolRun result = run();
    std::string lines;
    double bytes = 0;
    std::vector<std::string> names;
    for (const Track& track : tracks) {
        lines += encoded_line(music, track.name + ".mp3");
        bytes += size_of(track.name + ".mp3");
        names.push_back(track.name + ".mp3");
    }
    lines += "  skipped  unreadable: cannot read it from pak4.pk3\n";
    EXPECT_TRUE(same_text(expected(lines, static_cast<int>(tracks.size()), bytes), result.out));
    EXPECT_EQ(0, result.status);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, list_folder(music));

    // A machine with one processor, where the main thread makes the tracks,
    // and one with three, where the last worker starts only after the copy
    // stage: the same text and the same files.
    for (int processors : {1, 3}) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        std::string other_out = dir / (std::to_string(processors) + " processors");
        seed_kept_paks(other_out + "/baseq3", data, game);
        RunOptions options;
        options.processors = processors;
        ToolRun other = run_tool({"--batch", "--out", user_path(other_out), user_path(data)}, options);
        std::string shown = user_path(out) + "/baseq3", other_shown = user_path(other_out) + "/baseq3";
        std::string text = result.out;
        for (size_t at; (at = text.find(shown)) != std::string::npos;) text.replace(at, shown.size(), other_shown);
        EXPECT_TRUE(same_text(text, other.out));
        for (const std::string& name : names) {
            EXPECT_TRUE(same_file_contents(music + "/" + name, other_out + "/baseq3/music/" + name)) << name;
        }
    }

    // The same image through the track encoder alone, one track at a time.
    for (size_t i = 0; i < tracks.size(); i++) {
        const unsigned char* image = reinterpret_cast<const unsigned char*>(images[i].data());
        WavFormat format;
        ASSERT_EQ(nullptr, parse_wav(image, images[i].size(), &format));
        std::string alone = dir / (tracks[i].name + ".alone.mp3");
        ASSERT_EQ(nullptr, encode_track(image, &format, alone.c_str()));
        EXPECT_TRUE(same_file_contents(alone, music + "/" + tracks[i].name + ".mp3")) << tracks[i].name;
    }
}

TEST_F(MusicRuns, SharedMp3NameIsMadeByTheNextTrackWhenTheFirstIsSkipped) {
    const std::string stem(60, 'q');
    add(0, "music/" + stem + "_1.wav", "not a WAV");
    ZipEntry damaged = entry_of("music/" + stem + "_2.wav", pcm_wav(2, 22050, 3000, 5));
    damaged.wrong_crc = true;
    game.paks[0].entries.push_back(damaged);
    add(0, "music/" + stem + "_3.wav", pcm_wav(2, 22050, 6000, 6));
    add(0, "music/" + stem + "_4.wav", pcm_wav(2, 22050, 9000, 7));
    build();
    ToolRun result = run();
    std::string mp3 = stem + ".mp3";
    std::string lines = "  encoding music/" + mp3 + " ... skipped (not a WAV file)\n" +
                        "  skipped  " + stem + "_2: cannot read it from pak0.pk3\n" +
                        encoded_line(music, mp3) + "  kept     music/" + mp3 + "\n";
    EXPECT_TRUE(same_text(expected(lines, 2, 2 * size_of(mp3)), result.out));
    EXPECT_TRUE(proper_mp3(music + "/" + mp3, 6000, 22050, false));
}

TEST_F(MusicRuns, NamesWindowsCannotHoldAreSkippedOnBothSystems) {
    // Devices in every folder, with or without an extension, streams of
    // another file, and the other characters no Windows file name holds.
    const std::vector<std::string> refused = {
        "con", "AUX", "nul.txt", "prn ", "com1", "lpt9", "com\xC2\xB9", "conin$",
        "a:b", "what?", "star*", "pipe|", "less<", "more>", "say\"", "bell\x07"};
    const std::vector<std::string> plain = {"com10", "console", "lpt", "nul_", "\xC3\xA9t\xC3\xA9"};
    for (const std::string& name : refused) add(0, "music/" + name + ".wav", pcm_wav(1, 22050, 500));
    for (const std::string& name : plain) add(1, "music/" + name + ".wav", pcm_wav(1, 22050, 500));
    build();
    ToolRun result = run();
    std::string lines;
    for (std::string name : refused) {
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // A control byte is shown, not sent.
        if (name.back() == '\x07') name = name.substr(0, name.size() - 1) + "\\x07";
        lines += "  encoding music/" + name + ".mp3 ... skipped (cannot write the MP3)\n";
    }
    double bytes = 0;
    std::vector<std::string> made;
    for (const std::string& name : plain) {
        lines += encoded_line(music, name + ".mp3");
        bytes += size_of(name + ".mp3");
        made.push_back(name + ".mp3");
    }
    EXPECT_TRUE(same_text(expected(lines, static_cast<int>(plain.size()), bytes), result.out));
    EXPECT_EQ(0, result.status);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, list_folder(music));
}

TEST_F(MusicRuns, NamesThatDifferInTheCaseOfLettersBeyondAscii) {
    // The catalogue lowers ASCII letters only: été and ÉtÉ stay two tracks.
    add(0, "music/\xC3\xA9t\xC3\xA9.wav", pcm_wav(2, 22050, 4000, 1));
    add(0, "music/\xC3\x89T\xC3\x89.wav", pcm_wav(2, 22050, 8000, 2));
    build();
    ToolRun result = run();
    const std::string first = "\xC3\xA9t\xC3\xA9.mp3", second = "\xC3\x89t\xC3\x89.mp3";
    if (under_wine()) {
        // One file on NTFS: the second track shares the first one's MP3.
        std::string lines = encoded_line(music, first) + "  kept     music/" + second + "\n";
        EXPECT_TRUE(same_text(expected(lines, 2, 2 * size_of(first)), result.out));
        EXPECT_EQ(std::vector<std::string>({first}), list_folder(music));
        EXPECT_TRUE(proper_mp3(music + "/" + first, 4000, 22050, false));
    } else {
        std::string lines = encoded_line(music, first) + encoded_line(music, second);
        EXPECT_TRUE(same_text(expected(lines, 2, size_of(first) + size_of(second)), result.out));
        EXPECT_EQ(std::vector<std::string>({second, first}), list_folder(music));
    }
    EXPECT_EQ(0, result.status);
}

// A run of many short tracks ends as its workers do: they are through with
// the queue as the main thread prints the last lines. Under Wine, a process
// that ends while one of its threads is in its last steps can die of a
// crash of Wine's own after printing its whole text (app/threads_win32.cpp).
// Many such runs, a few at a time, each into an output of its own: every one
// ends with its whole text and status 0.
TEST_F(MusicRuns, RunsEndCleanlyAsTheirWorkersEnd) {
    std::vector<std::string> names;
    for (int pak = 0; pak < 9; pak++) {
        for (int i = 0; i < 3; i++) {
            names.push_back("track" + std::to_string(pak * 3 + i) + ".mp3");
            add(pak, "music/track" + std::to_string(pak * 3 + i) + ".wav", pcm_wav(1, 22050, 1000));
        }
    }
    build(false);
    const int side_by_side = 8, rounds = 25;
    std::vector<std::string> outs;
    for (int k = 0; k < side_by_side; k++) {
        outs.push_back(dir / ("out" + std::to_string(k)));
        seed_kept_paks(outs.back() + "/baseq3", data, game);
    }
    std::vector<std::vector<ToolRun>> results(side_by_side);
    std::vector<std::thread> running;
    for (int k = 0; k < side_by_side; k++) {
        running.emplace_back([&, k] {
            const std::string music_k = outs[k] + "/baseq3/music";
            for (int round = 0; round < rounds; round++) {
                for (const std::string& name : list_folder(music_k)) remove((music_k + "/" + name).c_str());
                results[k].push_back(run_tool({"--batch", "--out", user_path(outs[k]), user_path(data)}));
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    for (int k = 0; k < side_by_side; k++) {
        std::string lines;
        double bytes = 0;
        for (const std::string& name : names) {
            lines += encoded_line(outs[k] + "/baseq3/music", name);
            bytes += static_cast<double>(::size_of(outs[k] + "/baseq3/music/" + name));
        }
        const std::string whole = expected_in(outs[k], lines, static_cast<int>(names.size()), bytes);
        for (int round = 0; round < rounds; round++) {
            const ToolRun& result = results[k][static_cast<size_t>(round)];
            EXPECT_TRUE(same_text(whole, result.out)) << "output " << k << ", round " << round;
            EXPECT_EQ(0, result.status) << "output " << k << ", round " << round;
        }
    }
}

// On a disk that holds the game and the output, every MP3 flushed while the
// copy reads sends the head away from the paks and back: the tracks made
// while the paks are copied wait, written, until the copy is through, and are
// flushed and named then. The run is held as it begins pak2's copy, after
// the tracks were queued: each track's ".part" file comes to hold its whole
// MP3, and none takes its name while the copy waits.
TEST_F(MusicRuns, TracksMadeWhileThePaksAreCopiedAreNamedOnceTheCopyIsThrough) {
    add(0, "music/one.wav", pcm_wav(2, 22050, 22050, 1));
    add(0, "music/two.wav", pcm_wav(1, 11025, 22050, 2));
    add(1, "music/three.wav", pcm_wav(2, 44100, 22050, 3));
    build(false);
    const std::string reference = dir / "reference";
    ToolRun clean = run_tool({"--batch", "--out", user_path(reference), user_path(data)});
    ASSERT_EQ(0, clean.status) << clean.out;
    const std::vector<std::string> mp3s = {"one.mp3", "three.mp3", "two.mp3"};
    ASSERT_EQ(mp3s, list_folder(reference + "/baseq3/music"));

    const std::string held = dir / "held";
    RunOptions options;
    options.env = with_faults({"MARLOWEN_FAULT_ON_TEXT=copying  pak2.pk3", "MARLOWEN_FAULT_WAIT=" + held});
    ToolRun result;
    std::thread running([&] { result = run(options); });
    const bool waits = wait_for_file(held, 60);
    bool all_written = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         waits && !all_written && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        all_written = true;
        for (const std::string& mp3 : mp3s) {
            all_written = all_written && ::size_of(music + "/" + mp3 + ".part") ==
                                             ::size_of(reference + "/baseq3/music/" + mp3);
        }
    }
    const std::vector<std::string> while_copying = list_folder(music);
    write_file(held + ".go", "");
    running.join();
    ASSERT_TRUE(waits) << result.out;
    EXPECT_TRUE(all_written);
    EXPECT_EQ(std::vector<std::string>({"one.mp3.part", "three.mp3.part", "two.mp3.part"}), while_copying);

    std::string shown = user_path(out) + "/baseq3";
    std::string lines = encoded_line(music, "one.mp3") + encoded_line(music, "two.mp3") +
                        encoded_line(music, "three.mp3");
    double bytes = size_of("one.mp3") + size_of("two.mp3") + size_of("three.mp3");
    EXPECT_TRUE(same_text(banner + ("Data: " + user_path(data) + "\n") + copy_lines(shown, data, game) +
                              music_heading + lines +
                              summary(shown, megabytes(pak_total(data, game)).c_str(), 3, megabytes(bytes).c_str()),
                          result.out));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(mp3s, list_folder(music));
    for (const std::string& mp3 : mp3s) {
        EXPECT_TRUE(same_file_contents(reference + "/baseq3/music/" + mp3, music + "/" + mp3)) << mp3;
    }
}

}  // namespace
