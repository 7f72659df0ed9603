#include <lame/lame.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "music/music.h"

enum { BLOCK_FRAMES = 4096, MP3_BUFFER_SIZE = 65536, MP3_RATE = 22050 };

// Block buffers for the whole run, one set for each thread that encodes. LAME
// writes at most 1.25 x samples + 7200 bytes for one block, counting the
// samples at the MP3's rate: a block of a track below 22050 Hz is upsampled
// first, and at 700 Hz 4096 frames become 129,000 samples.
static thread_local short int left[BLOCK_FRAMES];
static thread_local short int right[BLOCK_FRAMES];
static thread_local unsigned char mp3_buffer[MP3_BUFFER_SIZE];

// LAME's tables that every handle reads while it encodes (the log table,
// pow43 and the others of iteration_init) are filled once, by the first
// setup, and only read after that (patches/lame/shared-tables-once.patch):
// no setup, encode or flush call waits for another thread's. lame_close only
// frees what its own handle holds.

// What Marlowen plays: 22050 Hz joint stereo at 96 kbit/s constant, with no
// VBR/Info frame and no ID3 tag in front of the first audio frame.
static bool apply_encoder_settings(lame_global_flags* lame, uint32_t sample_rate) {
    // LAME takes the rate as an int: a larger one would arrive negative,
    // and LAME would encode it at a rate of its own choosing.
    if (sample_rate > INT_MAX) return false;
    lame_set_in_samplerate(lame, static_cast<int>(sample_rate));
    lame_set_num_channels(lame, 2);  // mono is fed as two equal channels
    lame_set_out_samplerate(lame, MP3_RATE);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, 96);
    lame_set_VBR(lame, vbr_off);
    lame_set_quality(lame, 2);
    lame_set_bWriteVbrTag(lame, 0);
    return lame_init_params(lame) >= 0;
}

static short int sample_at(const unsigned char* bytes) {
    return static_cast<short int>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

static bool write_all(FILE* file, const unsigned char* bytes, size_t count) {
    return fwrite(bytes, 1, count, file) == count;
}

// The frames of a block at `sample_rate` whose samples at the MP3's rate LAME
// writes into the MP3 buffer whatever they hold; 2 more for those that its
// resampler holds over from the block before.
static size_t frames_per_block(uint32_t sample_rate) {
    const uint64_t mp3_samples = (MP3_BUFFER_SIZE - 7200) * 4 / 5 - 2;
    uint64_t frames = mp3_samples * sample_rate / MP3_RATE;
    if (frames < 1) frames = 1;
    return static_cast<size_t>(frames < BLOCK_FRAMES ? frames : uint64_t{BLOCK_FRAMES});
}

// What LAME's flush may write at `sample_rate`: the samples that it still
// holds (fewer than a block), two frames of padding, and the delay of its
// resampler, 16 samples at the input's rate, all at the MP3's rate. Beyond
// the MP3 buffer only below about 9 Hz.
static size_t flush_buffer_size(uint32_t sample_rate) {
    const uint64_t delay = (16 * uint64_t{MP3_RATE} + sample_rate - 1) / sample_rate;
    return static_cast<size_t>((BLOCK_FRAMES + 2 * 1152 + delay) * 5 / 4 + 7200);
}

const char abandoned_track[] = "abandoned";
const char mp3_not_created[] = "cannot write the MP3";
const char mp3_not_written[] = "cannot write the MP3 (disk full?)";

// The block's frames from the entry that holds them, in `block_bytes`: an
// image too large to hold whole is read as it is encoded.
static thread_local unsigned char block_bytes[BLOCK_FRAMES * 4];

static bool read_block_bytes(PakEntryReader* samples, size_t count) {
    for (size_t got = 0; got < count;) {
        int64_t n = pak_read_entry(samples, block_bytes + got, count - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

const char* encode_track(const unsigned char* image, const WavFormat* format,
                         const char* mp3_path, const std::atomic<bool>* abandon, char* why,
                         PakEntryReader* samples_stream, FILE** written) {
    // A run that is ending makes no new file.
    if ((abandon && abandon->load()) || stop_requested()) return abandoned_track;
    lame_global_flags* lame = lame_init();
    bool ready = lame && apply_encoder_settings(lame, format->sample_rate);
    if (!lame) return "LAME";
    if (!ready) {
        lame_close(lame);
        return "LAME parameters";
    }
    char reason[REASON_SIZE];
    FILE* file = create_new_file(mp3_path, reason);
    if (!file) {
        lame_close(lame);
        if (why) snprintf(why, REASON_SIZE, "%s", reason);
        return mp3_not_created;
    }
    const unsigned char* samples = samples_stream ? nullptr : image + format->data_offset;
    const size_t frame_bytes = 2 * static_cast<size_t>(format->channels);
    const size_t second = format->channels == 2 ? 2 : 0;
    const size_t block_frames = frames_per_block(format->sample_rate);
    for (size_t done = 0; done < format->frame_count;) {
        if ((abandon && abandon->load()) || stop_requested()) {
            fclose(file);
            lame_close(lame);
            return abandoned_track;
        }
        size_t n = format->frame_count - done;
        if (n > block_frames) n = block_frames;
        const unsigned char* frame = block_bytes;
        if (!samples_stream) {
            frame = samples + done * frame_bytes;
        } else if (!read_block_bytes(samples_stream, n * frame_bytes)) {
            fclose(file);
            lame_close(lame);
            return "encoding";
        }
        for (size_t j = 0; j < n; j++, frame += frame_bytes) {
            left[j] = sample_at(frame);
            right[j] = sample_at(frame + second);
        }
        int bytes = lame_encode_buffer(lame, left, right, static_cast<int>(n), mp3_buffer,
                                       MP3_BUFFER_SIZE);
        if (bytes < 0 || !write_all(file, mp3_buffer, static_cast<size_t>(bytes))) {
            fclose(file);
            lame_close(lame);
            return "encoding";
        }
        done += n;
    }
    size_t flush_size = flush_buffer_size(format->sample_rate);
    unsigned char* flush_buffer = flush_size > MP3_BUFFER_SIZE
                                      ? static_cast<unsigned char*>(malloc(flush_size))
                                      : mp3_buffer;
    if (!flush_buffer) flush_size = 0;
    int bytes = -1;
    if (flush_size > 0) {
        bytes = lame_encode_flush(lame, flush_buffer, static_cast<int>(flush_size));
    }
    lame_close(lame);
    // The last frames count like the others: without them, or with a short
    // write, it is no MP3.
    bool flushed_whole = bytes >= 0 && write_all(file, flush_buffer, static_cast<size_t>(bytes));
    if (flush_buffer != mp3_buffer) free(flush_buffer);
    if (!flushed_whole) {
        fclose(file);
        return "encoding";
    }
    if (written) {
        *written = file;
        return nullptr;
    }
    return close_written_mp3(file);
}

const char* close_written_mp3(FILE* file) {
    // On the disk before it gets its name: a non-empty MP3 is kept by every
    // later run, even one after a power loss.
    bool flushed = flush_to_disk(file);
    if (fclose(file) != 0 || !flushed) return mp3_not_written;
    return nullptr;
}
