// Entry points of libqv_mpa_file, not yet implemented: every call reports an error.

#include "qv_mpa_file.h"

extern "C" {

// Answers each call of the C interface with a constant, whatever the arguments. The three open
// calls set the caller's handle to null, if given a place for it, and return MPA_FILE_ERR_OPEN, so
// no mpa_file is ever created here. The remaining calls that return a status give
// MPA_FILE_ERR_ARGUMENT, and counts and positions are 0.
const char* mpa_file_error_text(int) { return "not implemented"; }
const char* mpa_file_version(void) { return "10.6.19"; }
int mpa_file_open_path(const char*, uint32_t, mpa_file** out) { if (out) *out = nullptr; return MPA_FILE_ERR_OPEN; }
int mpa_file_open_memory(const void*, size_t, uint32_t, mpa_file** out) { if (out) *out = nullptr; return MPA_FILE_ERR_OPEN; }
int mpa_file_open_io(const mpa_file_io*, void*, uint32_t, mpa_file** out) { if (out) *out = nullptr; return MPA_FILE_ERR_OPEN; }
// Accepts null, the handle that a failed open leaves behind.
void mpa_file_close(mpa_file*) {}
int mpa_file_scan(mpa_file*) { return MPA_FILE_ERR_ARGUMENT; }
int mpa_file_get_info(mpa_file*, mpa_file_info*) { return MPA_FILE_ERR_ARGUMENT; }
uint64_t mpa_file_frame_count(mpa_file*) { return 0; }
int mpa_file_frame_at(mpa_file*, uint64_t, mpa_file_frame*) { return MPA_FILE_ERR_ARGUMENT; }
size_t mpa_file_tag_count(const mpa_file*) { return 0; }
int mpa_file_tag_at(const mpa_file*, size_t, mpa_file_tag*) { return MPA_FILE_ERR_ARGUMENT; }
const char* mpa_file_text(const mpa_file*, int) { return nullptr; }
size_t mpa_file_picture_count(const mpa_file*) { return 0; }
int mpa_file_picture_at(const mpa_file*, size_t, mpa_file_picture*) { return MPA_FILE_ERR_ARGUMENT; }
// The output parameters are left untouched, so a caller must check the status before using them.
int mpa_file_read(mpa_file*, int16_t*, size_t, size_t*, mpa_file_format*) { return MPA_FILE_ERR_ARGUMENT; }
int mpa_file_seek(mpa_file*, uint64_t) { return MPA_FILE_ERR_ARGUMENT; }
uint64_t mpa_file_tell(const mpa_file*) { return 0; }
int mpa_file_get_stats(const mpa_file*, mpa_file_stats*) { return MPA_FILE_ERR_ARGUMENT; }
int mpa_file_decode_parallel(mpa_file*, uint64_t, uint64_t, unsigned, mpa_file_sink, void*) { return MPA_FILE_ERR_ARGUMENT; }

}
