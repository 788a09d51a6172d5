// The output of mpadec: a WAV file (RIFF/WAVE, 16-bit PCM) or headerless PCM. A regular file (or
// a name not taken yet) is written unnamed beside its place and given its name only when the run
// succeeds; anything else (standard output, a device, a FIFO) is written in place as the PCM
// comes. Nothing that exists at the output's name is ever replaced by something of another kind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpadec {

enum class container { wav, raw };

class pcm_sink {
public:
    pcm_sink() = default;
    ~pcm_sink();
    pcm_sink(const pcm_sink&) = delete;
    pcm_sink& operator=(const pcm_sink&) = delete;

    // `target` "-" is standard output. A symbolic link is followed to the file it names. A WAV
    // written in place starts with the largest sizes (0xFFFFFFFF) and gets its real sizes at the
    // end when the output is a regular file that can be written at its start.
    bool open(const std::string& target, container kind, std::string& error);
    // The format of every sample written; set before the first write.
    void set_format(int channels, int sample_rate);
    bool write(std::span<const int16_t> samples, std::string& error);
    // Completes the output (WAV sizes, the name given).
    bool finish(std::string& error);
    // Drops the unfinished output, if any.
    void abandon();

    // The last write failed because the reader of a pipe went away: for a stream, a normal end.
    bool reader_gone() const { return reader_gone_; }
    uint64_t data_bytes() const { return data_bytes_; }

private:
    bool open_replacement(const std::string& path, std::string& error);
    bool start(std::string& error);
    bool put(const void* data, size_t n, std::string& error);
    bool flush(std::string& error);
    bool failed(const std::string& what, std::string& error);
    bool give_name(std::string& error);
    bool close_output(std::string& error);

    container kind_ = container::wav;
    int fd_ = -1;
    bool own_fd_ = false;
    bool started_ = false;         // the header (if any) has been written
    bool in_place_ = false;        // written where it is, not beside
    bool unnamed_ = false;         // an O_TMPFILE file, still without a name
    bool reader_gone_ = false;
    std::string path_;             // the resolved output file, for a replacement
    std::string temp_;             // the temporary name beside it, while it exists
    int64_t header_at_ = -1;       // where the WAV header was written in place, when it can be rewritten
    int channels_ = 0, sample_rate_ = 0;
    uint64_t data_bytes_ = 0;
    std::vector<uint8_t> buf_;
};

// Removes the unfinished output's temporary name, if it has one; safe to call from a signal handler.
void remove_unfinished_output() noexcept;

}  // namespace mpadec
