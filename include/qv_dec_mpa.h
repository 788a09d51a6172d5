/* qv_dec_mpa.h: C interface of the MPEG audio Layer I-III decoder library.
   Self-contained (C11 and C++20): no other header of this project is needed. */
#ifndef QV_DEC_MPA_H
#define QV_DEC_MPA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define MPA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define MPA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The library's version: its numbers, and the text API_QUERY_VERSION writes. */
#define MPA_VERSION_MAJOR 10
#define MPA_VERSION_MINOR 6
#define MPA_VERSION_PATCH 19
#define MPA_VERSION_BUILD 5748
#define MPA_VERSION_STRING "10.6.19.5748"

/* The three exports. Where a shared library's symbols are imported explicitly (Windows), a
   consumer sees them as imports; the library's own build defines MPA_BUILDING_LIBRARY. */
#if defined(_WIN32)
#if defined(MPA_BUILDING_LIBRARY)
#define MPA_API __declspec(dllexport)
#else
#define MPA_API __declspec(dllimport)
#endif
#else
#define MPA_API __attribute__((visibility("default")))
#endif

/* ------------------------------------------------------------------------ */
/* Control request codes (the `code` argument of the control slot).          */
/* ------------------------------------------------------------------------ */
enum {
    CTRL_INIT = 0x10000,          /**< arg: stream_init_record* or NULL, length 72. Registers the
                                       statistics block (zeroed), forgets stored user data. */
    CTRL_SET_OUTPUT = 0x10001,    /**< arg: pcm_output_desc*, length 16. Selects decode mode. -1 if invalid. */
    CTRL_GET_FLAGS = 0x10003,     /**< result: the status word (STATUS_FRAME_READY). */
    CTRL_GET_FORMAT = 0x10006,    /**< arg: const audio_format_info** receiving the current frame's format. */
    CTRL_PUT_USER_DATA = 0x10008, /**< arg: bytes to carry through the decoder, length: their number. */
    CTRL_GET_USER_DATA = 0x10009, /**< arg: void** receiving the user data after a frame, or NULL. */
    CTRL_TAKE_FLAGS = 0x10010,    /**< result: the status word, which is then cleared. */
    CTRL_SCAN_MODE = 0x10FFF      /**< selects scan mode; drops buffered input and pending PCM. */
};

/** Bit 0 of the status word: a frame was decoded (or found, in scan mode), or PCM is pending. */
enum { STATUS_FRAME_READY = 1 };

/** Query types of api_ext_query. */
enum {
    API_QUERY_NUMBER = 3,  /**< writes the 32-bit integer 1 */
    API_QUERY_VERSION = 4, /**< writes the 12 bytes of MPA_VERSION_STRING, no terminating zero */
    API_QUERY_PLATFORM = 5 /**< writes the 14 bytes "QVPLATFORM_X64", no terminating zero */
};

/* ------------------------------------------------------------------------ */
/* Records exchanged with the host. Layouts are fixed; offsets are checked.  */
/* ------------------------------------------------------------------------ */
/* The records the host passes in (stream_init_record, pcm_output_desc, decode_stats) must be
   naturally aligned, as C requires of any object of their type. */

/** Decoding statistics, 3072 bytes, owned by the host and registered with CTRL_INIT.
    The library zeroes it at registration and updates it after every decoded or failed frame. */
typedef struct decode_stats {
    uint64_t frames_decoded;           /**< offset 0: frames decoded without failure */
    uint64_t frames_failed;            /**< offset 8: frames that failed */
    uint64_t bytes_decoded;            /**< offset 16: sum of the lengths of the frames decoded */
    uint64_t bytes_skipped;            /**< offset 24: bytes dropped by the frame sync in decode mode */
    uint8_t reserved_32[992];          /**< offsets 32..1023: always zero */
    uint32_t last_ok;                  /**< offset 1024: last frame decoded without failure (1) or failed (0) */
    uint32_t last_channels;            /**< offset 1028: last frame's channel count (0 after a failure) */
    uint32_t last_bytes_per_sample;    /**< offset 1032: 2 after success, 0 after a failure */
    uint32_t last_sampling_frequency;  /**< offset 1036: in Hz (0 after a failure) */
    uint32_t last_samples_per_channel; /**< offset 1040: 384, 576 or 1152 (0 after a failure) */
    uint32_t last_bitrate;             /**< offset 1044: in bit/s (0 after a failure) */
    uint32_t last_clipped;             /**< offset 1048: samples saturated in the last frame */
    uint8_t reserved_1052[2020];       /**< offsets 1052..3071: always zero */
} decode_stats;

/** Argument of CTRL_INIT (72 bytes); only the first member is read. */
typedef struct stream_init_record {
    decode_stats *stats;    /**< offset 0: statistics block to register, or NULL */
    uint8_t reserved_8[64]; /**< offsets 8..71: not read */
} stream_init_record;

/** Where decode-mode feed writes PCM; registered with CTRL_SET_OUTPUT, owned by the host,
    which keeps it valid while the handle may use it. */
typedef struct pcm_output_desc {
    void *buffer;   /**< offset 0: interleaved signed 16-bit PCM, channel 0 first, native byte order */
    uint64_t count; /**< offset 8: in: buffer size in bytes (low 32 bits used); out: bytes written
                         (feed may write anywhere in the buffer; bytes past count are undefined) */
} pcm_output_desc;

/** Format of the current frame, handed out by CTRL_GET_FORMAT (lives in the handle). */
typedef struct audio_format_info {
    int64_t raw_header;          /**< offset 0: the four header bytes, big-endian, sign-extended */
    int32_t id;                  /**< offset 8: 1 MPEG-1, 0 MPEG-2 lower sampling frequencies */
    int32_t layer;               /**< offset 12: the 2-bit field (3 Layer I, 2 Layer II, 1 Layer III) */
    int32_t protection_bit;      /**< offset 16: 0 when a CRC word follows the header */
    int32_t bitrate_index;       /**< offset 20 */
    int32_t sampling_frequency;  /**< offset 24: the 2-bit field */
    int32_t padding_bit;         /**< offset 28 */
    int32_t private_bit;         /**< offset 32 */
    int32_t mode;                /**< offset 36: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t mode_extension;      /**< offset 40 */
    int32_t copyright;           /**< offset 44 */
    int32_t original;            /**< offset 48: original/copy */
    int32_t emphasis;            /**< offset 52 */
    int32_t sample_rate;         /**< offset 56: in Hz */
    int32_t bits_per_sample;     /**< offset 60: always 16 */
    int32_t bitrate_kbps;        /**< offset 64: in kbit/s */
    int32_t bytes_per_sample_frame; /**< offset 68: 2 x channels */
    int32_t layer_number;        /**< offset 72: 1, 2 or 3 */
    int32_t channels;            /**< offset 76: 1 or 2 */
    int32_t samples_per_frame;   /**< offset 80: per channel: 384, 576 or 1152 */
    int32_t frame_length;        /**< offset 84: in bytes */
} audio_format_info;

/* ------------------------------------------------------------------------ */
/* The handle: nine operation slots, then private state.                     */
/* ------------------------------------------------------------------------ */

typedef struct MPEGin_Audio_stream MPEGin_Audio_stream;

/** A slot that is always NULL. */
typedef void (*mpa_unused_slot)(void);

/** The head of every handle. Call an operation through its slot with the handle first:
    `h->feed(h, data, n)`. Everything after the slots is private. */
struct MPEGin_Audio_stream {
    mpa_unused_slot slot0, slot1, slot2; /**< slots 0-2: NULL */
    /** slot 3: push `length` bytes; returns the bytes consumed (a 32-bit count). In decode mode
        it decodes at most one frame into the registered pcm_output_desc; in scan mode it returns at
        the first frame header found (its offset + 4). NULL handle: 0. */
    uint64_t (*feed)(MPEGin_Audio_stream *handle, const void *data, uint32_t length);
    mpa_unused_slot slot4; /**< slot 4: NULL */
    /** slot 5: control request `code` (CTRL_*) with argument pointer and length; the reserved
        argument is ignored. 0 on success, -1 for a NULL handle or a rejected argument. */
    int64_t (*control)(MPEGin_Audio_stream *handle, uintptr_t reserved, uint32_t code, void *arg,
                       uint32_t length);
    mpa_unused_slot slot6; /**< slot 6: NULL */
    void (*noop)(MPEGin_Audio_stream *handle);    /**< slot 7: does nothing */
    void (*destroy)(MPEGin_Audio_stream *handle); /**< slot 8: releases the handle (NULL: nothing) */
};

/** Answer of a resource lookup: any function, cast to its real type by the library. */
typedef void (*mpa_resource)(void);
/** Host callback asked for "malloc", "free", "err_printf", "wrn_printf" and "inf_printf".
    "malloc" must behave as void *(size_t) and "free" as void (void *); the logging entries are
    stored and never called. NULL answers fall back to the system allocator / silence. */
typedef mpa_resource (*mpa_resource_lookup)(const char *name);
/** The query function returned by MPEGin_Audio_GetAPIExt(1): 0 on success, 1 on failure. */
typedef int32_t (*mpa_api_ext_query)(int32_t type, void *out);

/** Creates a decoder handle in decode mode; NULL on failure. `lookup` may be NULL;
    the two reserved arguments are not used. */
MPA_API MPEGin_Audio_stream *open_MPEGin_Audio_stream_ex(mpa_resource_lookup lookup,
                                                         uintptr_t reserved1, uintptr_t reserved2);
/** Same as open_MPEGin_Audio_stream_ex(NULL, 0, 0). */
MPA_API MPEGin_Audio_stream *open_MPEGin_Audio_stream(void);
/** Entry point 1 is the api_ext_query function; every other id gives NULL. */
MPA_API mpa_api_ext_query MPEGin_Audio_GetAPIExt(int32_t id);

/* Layout checks. */
MPA_STATIC_ASSERT(sizeof(decode_stats) == 3072, "decode_stats is 3072 bytes");
MPA_STATIC_ASSERT(offsetof(decode_stats, frames_failed) == 8, "decode_stats offset 8");
MPA_STATIC_ASSERT(offsetof(decode_stats, bytes_decoded) == 16, "decode_stats offset 16");
MPA_STATIC_ASSERT(offsetof(decode_stats, bytes_skipped) == 24, "decode_stats offset 24");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_ok) == 1024, "decode_stats offset 1024");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_channels) == 1028, "decode_stats offset 1028");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_bytes_per_sample) == 1032, "decode_stats offset 1032");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_sampling_frequency) == 1036, "decode_stats offset 1036");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_samples_per_channel) == 1040, "decode_stats offset 1040");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_bitrate) == 1044, "decode_stats offset 1044");
MPA_STATIC_ASSERT(offsetof(decode_stats, last_clipped) == 1048, "decode_stats offset 1048");
MPA_STATIC_ASSERT(sizeof(stream_init_record) == 72, "stream_init_record is 72 bytes");
MPA_STATIC_ASSERT(sizeof(pcm_output_desc) == 16, "pcm_output_desc is 16 bytes");
MPA_STATIC_ASSERT(offsetof(pcm_output_desc, count) == 8, "pcm_output_desc offset 8");
MPA_STATIC_ASSERT(sizeof(audio_format_info) == 88, "audio_format_info is 88 bytes");
MPA_STATIC_ASSERT(offsetof(audio_format_info, id) == 8, "audio_format_info offset 8");
MPA_STATIC_ASSERT(offsetof(audio_format_info, emphasis) == 52, "audio_format_info offset 52");
MPA_STATIC_ASSERT(offsetof(audio_format_info, sample_rate) == 56, "audio_format_info offset 56");
MPA_STATIC_ASSERT(offsetof(audio_format_info, frame_length) == 84, "audio_format_info offset 84");
MPA_STATIC_ASSERT(offsetof(MPEGin_Audio_stream, feed) == 3 * sizeof(void (*)(void)), "slot 3");
MPA_STATIC_ASSERT(offsetof(MPEGin_Audio_stream, control) == 5 * sizeof(void (*)(void)), "slot 5");
MPA_STATIC_ASSERT(offsetof(MPEGin_Audio_stream, destroy) == 8 * sizeof(void (*)(void)), "slot 8");

#if defined(__cplusplus)
}
#endif

#endif /* QV_DEC_MPA_H */
