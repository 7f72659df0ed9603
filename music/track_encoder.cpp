#include <lame/lame.h>

#include <climits>
#include <cstdio>

#include "music/music.h"

enum { BLOCK_FRAMES = 4096, MP3_BUFFER_SIZE = 65536 };

// Block buffers for the whole run, one set for each thread that encodes; LAME
// writes at most 1.25 x 4096 + 7200 bytes for one block, well inside the MP3
// buffer.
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
    lame_set_out_samplerate(lame, 22050);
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

static bool write_all(FILE* file, size_t count) {
    return fwrite(mp3_buffer, 1, count, file) == count;
}

const char abandoned_track[] = "abandoned";

const char* encode_track(const unsigned char* image, const WavFormat* format,
                         const char* mp3_path, const std::atomic<bool>* abandon) {
    lame_global_flags* lame = lame_init();
    bool ready = lame && apply_encoder_settings(lame, format->sample_rate);
    if (!lame) return "LAME";
    if (!ready) {
        lame_close(lame);
        return "LAME parameters";
    }
    FILE* file = fopen(mp3_path, "wb");
    if (!file) {
        lame_close(lame);
        return "cannot write the MP3";
    }
    const unsigned char* samples = image + format->data_offset;
    const size_t frame_bytes = 2 * static_cast<size_t>(format->channels);
    const size_t second = format->channels == 2 ? 2 : 0;
    for (size_t done = 0; done < format->frame_count;) {
        if ((abandon && abandon->load()) || stop_requested()) {
            fclose(file);
            lame_close(lame);
            return abandoned_track;
        }
        size_t n = format->frame_count - done;
        if (n > BLOCK_FRAMES) n = BLOCK_FRAMES;
        const unsigned char* frame = samples + done * frame_bytes;
        for (size_t j = 0; j < n; j++, frame += frame_bytes) {
            left[j] = sample_at(frame);
            right[j] = sample_at(frame + second);
        }
        int bytes = lame_encode_buffer(lame, left, right, static_cast<int>(n), mp3_buffer,
                                       MP3_BUFFER_SIZE);
        if (bytes < 0 || !write_all(file, static_cast<size_t>(bytes))) {
            fclose(file);
            lame_close(lame);
            return "encoding";
        }
        done += n;
    }
    int bytes = lame_encode_flush(lame, mp3_buffer, MP3_BUFFER_SIZE);
    lame_close(lame);
    // The last frames count like the others: a short write is no MP3.
    if (bytes > 0 && !write_all(file, static_cast<size_t>(bytes))) {
        fclose(file);
        return "encoding";
    }
    // On the disk before it gets its name: a non-empty MP3 is kept by every
    // later run, even one after a power loss.
    bool flushed = flush_to_disk(file);
    if (fclose(file) != 0 || !flushed) return "cannot write the MP3 (disk full?)";
    return nullptr;
}
