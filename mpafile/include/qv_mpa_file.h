/* qv_mpa_file.h: C interface of libqv_mpa_file, file-level MPEG audio decoding on top of
   libqv_dec_mpa: sources (path, memory, callbacks), tags, gapless trimming, exact duration, a frame
   index, sample-accurate seeking and the decode of one stream on several threads.
   Self-contained (C11 and C++20): no other header is needed.

   Samples and positions. A "sample" is one sample instant: one 16-bit value per channel. Positions
   count samples of the trimmed output (the Xing/Info frame is never output; the encoder delay and
   padding recorded by the encoder are removed unless MPA_FILE_NO_GAPLESS is given), from 0.
   PCM is interleaved, channel 0 first, native byte order.

   Threads. A handle is used by one thread at a time; different handles share nothing and may be used
   on different threads at once. mpa_file_decode_parallel runs its own threads inside the call and
   returns only when they have finished.

   Errors. Functions returning int give MPA_FILE_OK (0) or a positive event, or a negative
   MPA_FILE_ERR_* code; mpa_file_error_text gives its message. No function prints anything. */
#ifndef QV_MPA_FILE_H
#define QV_MPA_FILE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

#if defined(_WIN32)
#define MPA_FILE_API __declspec(dllexport)
#else
#define MPA_FILE_API __attribute__((visibility("default")))
#endif

/* ------------------------------------------------------------------------ */
/* Result codes.                                                             */
/* ------------------------------------------------------------------------ */
enum {
    MPA_FILE_OK = 0,
    MPA_FILE_ERR_ARGUMENT = -1,      /**< a NULL handle or pointer, an unknown flag or field */
    MPA_FILE_ERR_OPEN = -2,          /**< the file cannot be opened (errno is kept) */
    MPA_FILE_ERR_READ = -3,          /**< reading (or a seek callback) failed */
    MPA_FILE_ERR_NOT_SEEKABLE = -4,  /**< backward seek or random access on a source that cannot seek */
    MPA_FILE_ERR_NO_AUDIO = -5,      /**< no MPEG audio frame in the source */
    MPA_FILE_ERR_NO_MEMORY = -6,     /**< an allocation failed */
    MPA_FILE_ERR_DECODER = -7,       /**< a decoder handle could not be created */
    MPA_FILE_ERR_THREAD = -8,        /**< a thread could not be started */
    MPA_FILE_ERR_ABORTED = -9,       /**< the sink of mpa_file_decode_parallel asked to stop */
    MPA_FILE_ERR_BUFFER = -10        /**< the PCM buffer cannot hold one sample of the current format */
};

/** Message text of a result code (a static string; unknown codes give "unknown error"). */
MPA_FILE_API const char *mpa_file_error_text(int code);

/** Version of the library, "MAJOR.MINOR.PATCH" (a static string). */
MPA_FILE_API const char *mpa_file_version(void);

/* ------------------------------------------------------------------------ */
/* Opening.                                                                  */
/* ------------------------------------------------------------------------ */

typedef struct mpa_file mpa_file;

/** Flags of mpa_file_open_*. */
enum {
    MPA_FILE_NO_GAPLESS = 1 /**< keep every decoded sample, the Xing/Info frame's included */
};

/** Callbacks of a host with its own I/O. `read` is required; the others may be NULL. */
typedef struct mpa_file_io {
    /** Reads up to `size` bytes at the current position into `buffer`: the count read, 0 at the
        end, negative on failure. A short count is not the end; only 0 is. */
    int64_t (*read)(void *user, void *buffer, size_t size);
    /** Moves the position to byte `offset` from the start: 0 on success, nonzero on failure.
        NULL: the source is not seekable (a pipe): it is read once from the start with bounded memory,
        seeking moves forward only and mpa_file_decode_parallel is not available. */
    int (*seek)(void *user, uint64_t offset);
    /** Total size in bytes, or negative when unknown. NULL: found by seeking to the end, or unknown
        for a source that cannot seek. */
    int64_t (*size)(void *user);
    /** Called once by mpa_file_close (also when opening fails). */
    void (*close)(void *user);
} mpa_file_io;

/** Opens the file at `path`. A regular file is read by position; anything else (a pipe, a device)
    as a non-seekable stream. On success *out receives the handle; on failure it is set to NULL. */
MPA_FILE_API int mpa_file_open_path(const char *path, uint32_t flags, mpa_file **out);
/** Opens `size` bytes at `data`, which are not copied: they must stay valid and unchanged until
    mpa_file_close. */
MPA_FILE_API int mpa_file_open_memory(const void *data, size_t size, uint32_t flags, mpa_file **out);
/** Opens a source read through `io` (copied; `user` is passed to every callback). */
MPA_FILE_API int mpa_file_open_io(const mpa_file_io *io, void *user, uint32_t flags, mpa_file **out);
/** Releases the handle and everything it owns (NULL: nothing). */
MPA_FILE_API void mpa_file_close(mpa_file *file);

/** Builds the frame index now: one scan over the audio, done at most once per handle. Seeking,
    exact durations and the parallel decode build it on first use anyway; a non-seekable source has
    no index (MPA_FILE_ERR_NOT_SEEKABLE). */
MPA_FILE_API int mpa_file_scan(mpa_file *file);

/* ------------------------------------------------------------------------ */
/* Stream information.                                                       */
/* ------------------------------------------------------------------------ */

/** Description of the stream. The caller sets `struct_size` to sizeof(mpa_file_info); members are
    only ever added at the end, and the library fills no more than `struct_size` bytes. */
typedef struct mpa_file_info {
    uint32_t struct_size;
    int32_t layer;               /**< of the first audio frame: 1, 2 or 3 */
    int32_t id;                  /**< 1 MPEG-1, 0 MPEG-2 lower sampling frequencies */
    int32_t mode;                /**< 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    uint32_t sample_rate;        /**< Hz, of the first audio frame */
    uint32_t channels;           /**< 1 or 2, of the first audio frame */
    uint32_t samples_per_frame;  /**< per channel: 384, 576 or 1152 */
    uint32_t bitrate_kbps;       /**< constant, or the average over the frames counted */
    uint32_t bitrate_min_kbps;
    uint32_t bitrate_max_kbps;
    int32_t exact;               /**< 1: frames and samples come from the frame index (exact);
                                      0: an estimate (non-seekable source: the Xing count or the size) */
    int32_t has_info_frame;      /**< 1 when the first frame is a Xing/Info frame (never output) */
    int32_t gapless;             /**< 1 when encoder delay and padding are trimmed */
    uint32_t encoder_delay;      /**< samples the encoder added at the start (0 when unknown) */
    uint32_t encoder_padding;    /**< samples it added at the end (0 when unknown) */
    uint32_t format_changes;     /**< times the sampling frequency or channel count changes (index) */
    uint64_t frames;             /**< audio frames, the Info frame not counted */
    uint64_t samples;            /**< samples of the trimmed output */
    double duration_seconds;     /**< samples / sample_rate (sums the parts when the format changes) */
    uint64_t source_size;        /**< bytes, 0 when unknown */
    uint64_t audio_offset;       /**< first byte after the leading tags */
    uint64_t audio_end;          /**< first byte of the trailing tags (source_size when none) */
    uint64_t tag_bytes;          /**< bytes of all tags found */
    uint64_t skipped_bytes;      /**< bytes between audio_offset and audio_end outside any frame (index) */
} mpa_file_info;

/** Fills *info. On a seekable source this builds the frame index if it does not exist yet; a
    stream is described by its first frame (decoded now and kept for the first read). */
MPA_FILE_API int mpa_file_get_info(mpa_file *file, mpa_file_info *info);

/** One frame of the index. */
typedef struct mpa_file_frame {
    uint64_t offset;          /**< byte offset of the frame header in the source */
    uint64_t sample;          /**< output samples of the untrimmed sequential decode before it (the
                                   Info frame counted) */
    uint32_t length;          /**< bytes */
    uint32_t sample_rate;
    uint16_t channels;
    uint16_t layer;
    uint16_t main_data_begin; /**< Layer III: read from the side information; 0 otherwise */
    uint16_t samples;         /**< per channel, as output; 0 for a frame the decoder drops (it fails) */
} mpa_file_frame;

/** Number of frames in the index (building it if needed); 0 on failure or without an index. */
MPA_FILE_API uint64_t mpa_file_frame_count(mpa_file *file);
/** Frame `index` of the index. */
MPA_FILE_API int mpa_file_frame_at(mpa_file *file, uint64_t index, mpa_file_frame *frame);

/* ------------------------------------------------------------------------ */
/* Tags.                                                                     */
/* ------------------------------------------------------------------------ */

enum {
    MPA_FILE_TAG_ID3V2 = 1,     /**< leading, or trailing with a footer */
    MPA_FILE_TAG_ID3V1 = 2,
    MPA_FILE_TAG_APE = 3,
    MPA_FILE_TAG_LYRICS3V2 = 4
};

/** Byte range of one tag in the source. */
typedef struct mpa_file_tag {
    int32_t kind;      /**< MPA_FILE_TAG_* */
    int32_t version;   /**< ID3v2: the major version (2, 3, 4); APE: 1000 or 2000; otherwise 0 */
    uint64_t offset;
    uint64_t size;
} mpa_file_tag;

/** Number of tags found (leading first, then trailing from the end of the file backwards). */
MPA_FILE_API size_t mpa_file_tag_count(const mpa_file *file);
MPA_FILE_API int mpa_file_tag_at(const mpa_file *file, size_t index, mpa_file_tag *tag);

/** Text fields, from the ID3v2 tag where it has them, else from ID3v1 (seekable sources; a stream
    skips its tags unread). */
enum {
    MPA_FILE_TITLE = 0,
    MPA_FILE_ARTIST = 1,
    MPA_FILE_ALBUM = 2,
    MPA_FILE_TRACK = 3,   /**< as written, e.g. "3" or "3/12" */
    MPA_FILE_YEAR = 4,
    MPA_FILE_GENRE = 5,   /**< a numeric ID3 genre is given by its name */
    MPA_FILE_COMMENT = 6
};

/** The field's text in UTF-8 with a terminating zero, owned by the handle and valid until
    mpa_file_close; NULL when the tags do not have it (or for an unknown field). */
MPA_FILE_API const char *mpa_file_text(const mpa_file *file, int field);

/** A picture of an ID3v2 tag (reported, never decoded). */
typedef struct mpa_file_picture {
    int32_t type;              /**< the ID3v2 picture type: 3 front cover, 4 back cover, ... */
    uint32_t reserved;
    uint64_t size;             /**< bytes of image data */
    uint64_t offset;           /**< of the image data in the source; 0 when the frame is stored
                                    unsynchronised or compressed */
    const char *mime_type;     /**< UTF-8, owned by the handle (ID3v2.2 "JPG" becomes "image/jpeg") */
    const char *description;   /**< UTF-8, owned by the handle */
} mpa_file_picture;

MPA_FILE_API size_t mpa_file_picture_count(const mpa_file *file);
MPA_FILE_API int mpa_file_picture_at(const mpa_file *file, size_t index, mpa_file_picture *picture);

/* ------------------------------------------------------------------------ */
/* Decoding.                                                                 */
/* ------------------------------------------------------------------------ */

/** Format of a block of samples. */
typedef struct mpa_file_format {
    uint32_t sample_rate;  /**< Hz */
    uint32_t channels;     /**< 1 or 2 */
    uint32_t changed;      /**< 1: this format differs from that of the samples before it */
    uint32_t reserved;
} mpa_file_format;

/** Event of mpa_file_read: the samples from here on have another format (given in *format);
    nothing was written. The next call delivers them. */
enum { MPA_FILE_FORMAT_CHANGED = 1 };

/** Decodes the next samples into `pcm`, which holds `capacity` int16 values: at most
    capacity / channels samples, all of one format. *samples receives the count written, 0 at the
    end of the stream; *format (may be NULL) their format. Returns MPA_FILE_OK,
    MPA_FILE_FORMAT_CHANGED (*samples 0; the first samples of the stream never raise it) or an error.
    Damaged frames are skipped as the core decoder skips them. */
MPA_FILE_API int mpa_file_read(mpa_file *file, int16_t *pcm, size_t capacity, size_t *samples,
                               mpa_file_format *format);

/** Moves the read position to sample `sample` of the trimmed output; the samples read afterwards
    are bit-identical to samples sample, sample + 1, ... of a decode from the start. A position at or
    past the end leaves nothing to read. A non-seekable source moves forward only (by decoding);
    backwards gives MPA_FILE_ERR_NOT_SEEKABLE. */
MPA_FILE_API int mpa_file_seek(mpa_file *file, uint64_t sample);
/** The read position: the sample the next mpa_file_read delivers first. */
MPA_FILE_API uint64_t mpa_file_tell(const mpa_file *file);

/** Counters of what mpa_file_read has decoded so far. */
typedef struct mpa_file_stats {
    uint64_t frames_decoded;
    uint64_t frames_failed;
    uint64_t bytes_skipped;    /**< dropped by the frame sync between frames */
    uint64_t samples_clipped;  /**< values saturated to 16 bits */
    uint64_t samples_read;     /**< delivered by mpa_file_read */
} mpa_file_stats;

MPA_FILE_API int mpa_file_get_stats(const mpa_file *file, mpa_file_stats *stats);

/** Receives the PCM of mpa_file_decode_parallel in order: `samples` samples of `format`
    (format->changed as for mpa_file_read). Returns 0 to go on, nonzero to stop. */
typedef int (*mpa_file_sink)(void *user, const int16_t *pcm, size_t samples, const mpa_file_format *format);

/** Decodes samples [first, first + count) of the trimmed output (count UINT64_MAX: to the end) with
    `threads` threads (0: the number of processors) and hands them to `sink` in order, on the
    calling thread. The concatenation is bit-identical to mpa_file_seek(first) followed by
    mpa_file_read; damaged streams included. Needs a seekable source; the read position of the
    handle does not move. */
MPA_FILE_API int mpa_file_decode_parallel(mpa_file *file, uint64_t first, uint64_t count, unsigned threads,
                                          mpa_file_sink sink, void *user);

#if defined(__cplusplus)
}
#endif

#endif /* QV_MPA_FILE_H */
