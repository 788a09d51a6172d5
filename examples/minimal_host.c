/* minimal_host.c: decodes an MPEG audio file to raw 16-bit PCM through the C interface.
   usage: minimal_host INPUT OUTPUT.pcm */
#include <stdio.h>
#include <stdlib.h>

#include "qv_dec_mpa.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT.pcm\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        perror("fopen");
        return 1;
    }
    /* The whole input in memory keeps the example short; a streaming host pushes pieces the same way. */
    unsigned char *data = NULL;
    size_t size = 0, capacity = 0, got;
    do {
        if (size == capacity) {
            capacity = capacity ? 2 * capacity : 65536;
            unsigned char *grown = realloc(data, capacity);
            if (grown == NULL) return 1;
            data = grown;
        }
        got = fread(data + size, 1, capacity - size, in);
        size += got;
    } while (got > 0);

    MPEGin_Audio_stream *h = open_MPEGin_Audio_stream();
    if (h == NULL) return 1;
    decode_stats stats;
    stream_init_record init = {0};
    init.stats = &stats; /* zeroed by CTRL_INIT, updated after every frame */
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    int16_t pcm[2304]; /* the largest frame: 1152 samples x 2 channels */
    pcm_output_desc desc = {pcm, 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &desc, sizeof desc);

    int rate = 0, channels = 0;
    size_t pos = 0;
    for (;;) {
        size_t left = size - pos;
        desc.count = sizeof pcm; /* the buffer's size in bytes, before every push */
        /* At most one frame per push; what was not consumed is pushed again. */
        pos += (size_t)h->feed(h, data + pos, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left);
        if (desc.count > 0) fwrite(pcm, 1, (size_t)desc.count, out); /* bytes written by this push */
        int ready = (h->control(h, 0, CTRL_GET_FLAGS, NULL, 0) & STATUS_FRAME_READY) != 0;
        if (ready && channels == 0) {
            const audio_format_info *f = NULL;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            rate = f->sample_rate;
            channels = f->channels;
        }
        /* Without a frame the whole push was consumed: more input is needed. */
        if (!ready && pos >= size) break;
    }
    printf("%llu frames decoded, %llu failed: %d Hz, %d channel(s)\n", (unsigned long long)stats.frames_decoded,
           (unsigned long long)stats.frames_failed, rate, channels);
    h->destroy(h);
    free(data);
    fclose(in);
    return fclose(out) == 0 && stats.frames_decoded > 0 ? 0 : 1;
}
