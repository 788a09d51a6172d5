// mpadec end to end: its WAV and raw output against the library's own decoding through the API,
// tags and truncation, gapless trimming, --info, errors and exit codes; and the README's example.

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_dec_mpa.hpp"
#include "tests/support/decode_util.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"
#include "tools/progress_line.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using mpa::test::decode_stream;
using mpa::test::read_file;

// What tools/make_sample.py puts into samples/sample.mp3.
constexpr size_t SAMPLE_SAMPLES = 132300;   // 3 s at 44.1 kHz, per channel
// This index counts samples of one channel from the start of the trimmed output: 92610 / 44100 is
// 2.1 s into the three seconds. In the interleaved stereo PCM it is element 2 * 92610 for the left
// channel.
constexpr size_t SAMPLE_CLICK_AT = 92610;   // the one click, in silence
// The sample's numbers fit together: 116 * 1152 = 133632 samples per channel, less 576 + 529 at
// the start and 756 - 529 = 227 at the end, leaves the 132300 of SAMPLE_SAMPLES. Making the sample
// anew with another length or encoder means changing these constants together.
constexpr size_t SAMPLE_AUDIO_FRAMES = 116;  // after the Info frame
// This is the decoder's own delay in samples per channel. The tests add it to the encoder delay at
// the start and take it off the padding at the end, since the decoder has already pushed the audio
// that much later.
constexpr int LAYER3_DELAY = 529;

// Every test that calls this first runs MPA_REQUIRE_VECTORS, so a new caller should do the same
// before it reads from the vector directory.
bytes vector_stream(const std::string& name) { return read_file(mpa::test::vectors_dir() + "/" + name + ".bit"); }

// The left operand comes by value and is extended, so neither argument changes and chains such as
// header + body + padding read in file order. The unnamed namespace keeps this operator on vectors
// local to this test program's source.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length comes from the std::string and not from a terminating zero. Text with zeros inside
// must therefore be built with an explicit length, as id3v2() and ape() do; a plain literal would
// stop at its first zero.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// An existing file of that name is emptied first, which lets one test reuse a name for case after
// case. The stream closes at the end of the function, so the content is written out before a
// program is started on it.
void write_file(const fs::path& p, const bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that does not exist reads as an empty string. A run that wrote no output therefore shows
// up as a failed comparison in the caller, not as an exception.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A status of -1 means the program was not started because a pipe could not be made. Otherwise it
// is the exit code, or 128 plus the signal number for a run that a signal ended.
struct run_result {
    int status = -1;
    std::string out, err;
};

// With all members at their defaults the program gets an empty standard input and its standard
// output is captured in a file. The members can be combined, except that run_program writes the
// whole of `pipe` before it reads any output, so `pipe` together with `stdout_pipe_limit` could
// leave both sides waiting on full pipes; no test sets both.
struct run_input {
    std::optional<bytes> pipe;  // written to standard input through a pipe
    std::string stdout_path;    // where standard output goes (default: captured)
    std::function<void()> in_child;  // run in the child just before the program (limits, identity, redirections)
    std::optional<size_t> stdout_pipe_limit;  // standard output is a pipe closed after this many bytes
};

// The bytes are moved in, so a caller that needs the stream again passes a copy, which happens by
// itself for a named variable.
run_input through_pipe(bytes b) {
    run_input in;
    in.pipe = std::move(b);
    return in;
}

// A limit above the size of the output simply reads to its end, which is how the streaming tests
// use it with 1 << 30. A small limit plays the part of a reader that goes away early.
run_input stdout_pipe(size_t limit) {
    run_input in;
    in.stdout_pipe_limit = limit;
    return in;
}

// Whether the unprivileged user 65534, which a test drops to when run as root, may run the
// program at path (every directory above it must let that user through).
bool unprivileged_user_runs(const char* path) {
    // Dropping from root to another user cannot be undone in the same process, so the question is
    // asked in a child, which answers with its exit code.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to go first: once the user is no longer root, setgid would be refused. Run
        // as root, setuid changes the real user too, and that is the one access() checks with.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(::access(path, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child that died from a signal and a failed drop (exit code 2) all count as
    // no, so the caller leaves its case out rather than run it under the wrong identity.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hook runs after the standard descriptors have been set up and just before exec, so it can
// replace them, as the terminal and append tests do. It runs in the forked copy, and what it
// changes there is not seen by the test.
run_input in_child(std::function<void()> f, std::optional<bytes> pipe = std::nullopt) {
    run_input in;
    in.in_child = std::move(f);
    in.pipe = std::move(pipe);
    return in;
}

// In a forked child: becomes `program` with `args`, or ends with 127.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
    // The array holds pointers into the caller's strings, which stay alive because exec replaces
    // the process before they could go. The const_cast is there because execv takes char* const[],
    // though it does not change the text.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer; there is no count.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Runs `program` with `args`, standard output and error captured in files under `dir`.
run_result run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                       const run_input& in = {}) {
    // The initialiser of the static runs once per process. With SIGPIPE ignored, writing to a
    // program that has stopped reading fails with EPIPE instead of killing the test. An ignored
    // signal stays ignored through fork and exec, so the program starts that way too and meets a
    // closed output pipe as a write error.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    // Both captures have fixed names in the test's directory, so each run overwrites those of the
    // run before it. That is why leftovers() passes over these two names.
    const fs::path out_path = in.stdout_path.empty() ? dir / "stdout" : fs::path(in.stdout_path);
    const fs::path err_path = dir / "stderr";
    int fds[2] = {-1, -1}, out_fds[2] = {-1, -1};
    // On failure the caller gets the default result with status -1, which no expected exit code
    // equals.
    if (in.pipe && ::pipe(fds) != 0) return {};
    if (in.stdout_pipe_limit && ::pipe(out_fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        // Without a pipe the program reads from /dev/null, so one that turns to standard input by
        // mistake sees its end at once instead of waiting on the terminal the tests were started
        // from.
        int input = in.pipe ? fds[0] : ::open("/dev/null", O_RDONLY);
        int output = in.stdout_pipe_limit ? out_fds[1] : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int error = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(error, 2);
        // If the child kept the writing end of its own input pipe, it would itself be a possible
        // writer, and its read would not report the end of input after the parent closes its side.
        if (in.pipe) ::close(fds[1]);
        // The same holds the other way round: with a copy of the reading end in the child, its
        // writes would not fail once the parent has stopped reading, and a run with a small limit
        // would hang on a full pipe.
        if (in.stdout_pipe_limit) ::close(out_fds[0]);
        // The order matters: the captures are opened with the test's own rights and limits, then
        // the hook may close descriptors, lower limits or change the user. Run earlier, a hook
        // that gives up root could lose the right to create the capture files.
        if (in.in_child) in.in_child();
        exec_program(program, args);
    }
    if (in.pipe) {
        ::close(fds[0]);
        const uint8_t* p = in.pipe->data();
        size_t left = in.pipe->size();
        // write() may take fewer bytes than offered, so the loop moves on by what was taken. The
        // writing end is closed after it, which is what tells the program that its input is
        // complete.
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;  // the program stopped reading
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fds[1]);
    }
    run_result r;
    // The parent gives up its copy of the writing end first; while it held one, the read below
    // would not see the end of the output when the program exits.
    if (in.stdout_pipe_limit) {
        ::close(out_fds[1]);
        char buf[4096];
        // Each read asks for no more than what is left up to the limit, so the captured size is
        // exact: with a limit of 1000 the first read asks for 1000 bytes, not 4096. The reading
        // end is closed before waitpid, so a program still writing gets an error and can end.
        while (r.out.size() < *in.stdout_pipe_limit) {
            ssize_t n = ::read(out_fds[0], buf, std::min(sizeof buf, *in.stdout_pipe_limit - r.out.size()));
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
        ::close(out_fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal is reported as 128 plus its number, as shells do: a run killed by SIGKILL gives
    // 137. A crash can then not be mistaken for one of the program's small exit codes.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Output sent to a path the caller chose is not read back, which matters for devices. When a
    // hook has redirected descriptor 1, the capture file exists but stays empty.
    if (in.stdout_path.empty() && !in.stdout_pipe_limit) r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

// `terminal` holds what arrived on the pseudo-terminal's master side and stays empty for runs
// without one. A status of -1 means the FIFO could not be made.
struct fifo_result {
    int status = -1;
    std::string out, terminal;
};

// Runs mpadec with `args` (which name the FIFO `fifo`, made here as its output), its standard
// error on the pseudo-terminal `slave` with `master` (-1: /dev/null), and reads the FIFO in pieces
// of `piece` bytes `pause` apart until the run has ended. The reader is open before the run
// (without waiting for a writer), so a run that never opens the FIFO cannot block the test.
fifo_result run_into_fifo(const std::vector<std::string>& args, const fs::path& fifo, int master, int slave,
                          size_t piece, std::chrono::milliseconds pause) {
    fifo_result r;
    // mkfifo also fails when the name exists, so each call needs a fresh path.
    if (::mkfifo(fifo.c_str(), 0644) != 0) return r;
    // Opening for reading with O_NONBLOCK returns at once although nobody writes yet. Later a read
    // gives 0 without a writer and -1 while the FIFO is empty, so neither can be taken for the end
    // of the run; the loop below goes by waitpid alone.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(slave >= 0 ? slave : null, 2);
        exec_program(MPADEC_PATH, args);
    }
    // With a master given, this function takes over the slave and closes the parent's copy, so the
    // caller closes only the master. The master is made non-blocking because the loop polls it
    // between reads of the FIFO.
    if (master >= 0) {
        ::close(slave);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    std::vector<char> buf(piece);
    // The pass in which waitpid reports the end is followed by one more. Whatever the program
    // wrote between the last read and its exit still sits in the FIFO and the terminal, and
    // leaving at once would lose it.
    for (bool ended = false;;) {
        ssize_t n;
        // While the program runs this takes a single piece per pass, which with the pause sets the
        // pace of the output. Once it has ended, the same loop drains the FIFO until nothing is
        // left.
        do {
            n = ::read(reader, buf.data(), buf.size());
            if (n > 0) r.out.append(buf.data(), static_cast<size_t>(n));
        } while (ended && n > 0);
        while (master >= 0 && (n = ::read(master, buf.data(), buf.size())) > 0)
            r.terminal.append(buf.data(), static_cast<size_t>(n));
        if (ended) break;
        // waitpid returns 0 while the child runs, so `ended` turns true once, and r.status then
        // holds the raw wait status. It is turned into an exit code after the loop, in the form
        // run_program uses.
        ended = ::waitpid(pid, &r.status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(pause);
    }
    ::close(reader);
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 128 + WTERMSIG(r.status);
    return r;
}

// The numbers start at zero and the texts empty, so a file too short to parse fails the header
// checks in expect_wav rather than looking half valid.
struct wav_file {
    std::string riff, wave, fmt, data_id;
    uint32_t riff_size = 0, fmt_size = 0, rate = 0, byte_rate = 0, data_size = 0;
    uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
    size_t file_size = 0;
    std::vector<int16_t> pcm;
};

// Fields are read at the fixed offsets of a 44-byte header: 12 bytes of RIFF, 24 of the fmt chunk
// and 8 of the data chunk's head. Chunks are not searched for, so an extra one before the data
// makes `data_id` wrong, which the tests want to notice.
wav_file parse_wav(const std::string& s) {
    wav_file w;
    w.file_size = s.size();
    if (s.size() < 44) return w;
    // WAV numbers are little-endian whatever the host is. Each char goes through uint8_t first
    // because char may be signed: 0x80 would otherwise widen to a negative number and set all the
    // upper bits.
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
    w.riff = s.substr(0, 4);
    w.riff_size = u32(4);
    w.wave = s.substr(8, 4);
    w.fmt = s.substr(12, 4);
    w.fmt_size = u32(16);
    w.format = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.byte_rate = u32(28);
    w.block_align = u16(32);
    w.bits = u16(34);
    w.data_id = s.substr(36, 4);
    w.data_size = u32(40);
    // Samples are taken up to the end of the file and not up to `data_size`, so data beyond what
    // the header announces is seen as well. An odd last byte is left out here, but `file_size`
    // still counts it.
    for (size_t i = 44; i + 1 < s.size(); i += 2) w.pcm.push_back(static_cast<int16_t>(u16(i)));
    return w;
}

// The raw output is taken in the host's byte order, where parse_wav decodes little-endian
// explicitly. memcpy is used because a string's bytes need not be aligned for int16_t; an odd last
// byte is dropped.
std::vector<int16_t> as_pcm(const std::string& s) {
    std::vector<int16_t> v(s.size() / 2);
    std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}

// A WAV whose header describes exactly the PCM expected.
void expect_wav(const std::string& file, const std::vector<int16_t>& pcm, int channels, int rate) {
    // `pcm` is interleaved, so its size counts the samples of all channels. A mismatch does not
    // stop the checks, and one failure shows every wrong field together.
    wav_file w = parse_wav(file);
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.fmt, "fmt ");
    EXPECT_EQ(w.data_id, "data");
    EXPECT_EQ(w.fmt_size, 16u);
    EXPECT_EQ(w.format, 1u);
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.rate, static_cast<uint32_t>(rate));
    EXPECT_EQ(w.bits, 16u);
    // One sample frame is two bytes per channel, so stereo at 44100 Hz gives a block of 4 bytes
    // and 176400 bytes per second.
    EXPECT_EQ(w.block_align, 2u * static_cast<uint32_t>(channels));
    EXPECT_EQ(w.byte_rate, static_cast<uint32_t>(rate) * w.block_align);
    EXPECT_EQ(w.data_size, pcm.size() * 2);
    // The RIFF size leaves out its own eight bytes, the identifier and the size field, so it is
    // the data plus 44 - 8 = 36.
    EXPECT_EQ(w.riff_size, w.data_size + 36);
    EXPECT_EQ(w.file_size, 44 + pcm.size() * 2);
    EXPECT_TRUE(w.pcm == pcm) << "PCM differs: " << w.pcm.size() << " samples, expected " << pcm.size();
}

// A number from mpadec's one-line JSON; NaN when the key is missing.
double json_number(const std::string& json, const std::string& key) {
    // The quotes, the colon and the space are part of the search, so a key that is the tail of a
    // longer one does not match. They also make the four characters added to the key's length
    // below. NaN equals nothing, so a missing key fails every comparison, while a value of null
    // would read as 0.
    size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// Each test works in a directory of its own, and the program runs and the files a test makes all
// go there. A test that writes elsewhere would escape both the cleaning up and the checks made
// with leftovers().
class Mpadec : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name are both in the path, so tests running at the same
        // time in several processes do not share a directory. One left by an earlier process that
        // had the same id is removed before use.
        dir_ = fs::temp_directory_path() /
               ("mpadec_test." + std::to_string(::getpid()) + "." + info->test_suite_name() + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // After a failure the directory stays, with the inputs, the outputs and the last captured
        // standard error, for looking into.
        if (!HasFailure()) fs::remove_all(dir_);
    }

    run_result mpadec(const std::vector<std::string>& args, const run_input& in = {}) {
        return run_program(MPADEC_PATH, args, dir_, in);
    }
    // The name may be used again within a test: the old content is replaced, so a path returned
    // earlier then refers to the new bytes.
    fs::path file(const std::string& name, const bytes& content) {
        fs::path p = dir_ / name;
        write_file(p, content);
        return p;
    }
    // Files left in the directory other than the ones the test made.
    std::vector<std::string> leftovers(const std::vector<std::string>& known) {
        // Only the top level is listed, so a file inside a subdirectory goes unnoticed.
        // Directories count as entries too, which is why a test that makes one names it in
        // `known`. The order is whatever the file system gives, so compare with an empty list or
        // sort first.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            if (n != "stdout" && n != "stderr" && std::find(known.begin(), known.end(), n) == known.end())
                names.push_back(n);
        }
        return names;
    }

    fs::path dir_;
};

TEST_F(Mpadec, WavOfEveryVectorMatchesTheLibrary) {
    MPA_REQUIRE_VECTORS();
    for (const std::string& name : mpa::test::vector_streams()) {
        SCOPED_TRACE(name);
        bytes stream = vector_stream(name);
        mpa::test::decode_result ref = decode_stream(stream);
        run_result r = mpadec({"-q", mpa::test::vectors_dir() + "/" + name + ".bit", "-o", (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // With -q a successful run must leave standard error wholly empty, so any stray warning
        // fails here.
        EXPECT_EQ(r.err, "");
        expect_wav(read_text(dir_ / "out.wav"), ref.pcm, ref.channels, ref.sample_rate);
    }
}

TEST_F(Mpadec, PipesRawOutputAndDefaultName) {
    MPA_REQUIRE_VECTORS();
    bytes stream = vector_stream("l3-test46");
    mpa::test::decode_result ref = decode_stream(stream);
    // Standard input to standard output, raw and as WAV.
    run_result raw = mpadec({"--raw", "-", "-o", "-"}, through_pipe(stream));
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(as_pcm(raw.out) == ref.pcm);
    // Without -o, input from "-" goes to standard output. That is a regular file here, so the
    // header can be completed at the end and must carry the real sizes; through a pipe it would
    // not, as OutputIntoDevicesFifosAndPipesInPlace shows.
    run_result wav = mpadec({"-"}, through_pipe(stream));
    ASSERT_EQ(wav.status, 0) << wav.err;
    expect_wav(wav.out, ref.pcm, ref.channels, ref.sample_rate);
    // Without -o the output goes beside the input, the extension replaced.
    fs::path in = file("song.mp3", stream);
    ASSERT_EQ(mpadec({in.string()}).status, 0);
    expect_wav(read_text(dir_ / "song.wav"), ref.pcm, ref.channels, ref.sample_rate);
    ASSERT_EQ(mpadec({"--raw", in.string()}).status, 0);
    EXPECT_TRUE(as_pcm(read_text(dir_ / "song.pcm")) == ref.pcm);
}

TEST_F(Mpadec, InfoAgreesWithDecoding) {
    MPA_REQUIRE_VECTORS();
    for (const std::string& name : mpa::test::vector_streams()) {
        SCOPED_TRACE(name);
        const bytes stream = vector_stream(name);
        mpa::test::decode_result ref = decode_stream(stream);
        if (ref.stats.frames_failed != 0) continue;  // a failed frame's bytes are searched again
        run_result r = mpadec({"--info", "--json", mpa::test::vectors_dir() + "/" + name + ".bit"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_number(r.out, "frames"), static_cast<double>(ref.stats.frames_decoded));
        // The library's PCM is interleaved while mpadec reports samples per channel, hence the
        // division by the channel count.
        EXPECT_EQ(json_number(r.out, "samples"), static_cast<double>(ref.pcm.size() / static_cast<size_t>(ref.channels)));
        // Every byte outside the frames counts, a truncated last frame's too.
        EXPECT_EQ(json_number(r.out, "bytes_skipped"), static_cast<double>(stream.size() - ref.stats.bytes_decoded));
        EXPECT_EQ(json_number(r.out, "sampling_frequency"), ref.sample_rate);
        EXPECT_EQ(json_number(r.out, "channels"), ref.channels);
        EXPECT_EQ(json_number(r.out, "tag_bytes"), 0);
        EXPECT_NE(r.out.find("\"encoder_delay\": null"), std::string::npos);
    }
}

TEST_F(Mpadec, InfoReportsVaryingBitrate) {
    // Layer III frames at 32, 64 and 128 kbit/s: an average with its extremes.
    mpa::test::header_fields h;
    bytes stream;
    // The four frames last equally long, so the average is the plain mean of their rates: (32 + 64
    // + 128 + 128) / 4 = 88. Repeating the last index sets the average apart from the mean of the
    // three different rates, which would be 74.7.
    for (int index : {1, 5, 9, 9}) {
        h.bitrate_index = index;
        stream = stream + mpa::test::silent_frame(h);
    }
    run_result r = mpadec({"--info", "--json", file("vbr.mp3", stream).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bitrate_constant\": false"), std::string::npos);
    EXPECT_DOUBLE_EQ(json_number(r.out, "bitrate_kbps"), 88.0);
    EXPECT_EQ(json_number(r.out, "bitrate_min_kbps"), 32);
    EXPECT_EQ(json_number(r.out, "bitrate_max_kbps"), 128);
    EXPECT_EQ(json_number(r.out, "frames"), 4);
    run_result plain = mpadec({"--info", file("vbr.mp3", stream).string()});
    EXPECT_NE(plain.out.find("88.0 kbit/s average (min 32, max 128)"), std::string::npos) << plain.out;
}

// Tags as real files carry them, built from their own length rules.
bytes syncsafe(uint32_t v) {
    // Seven bits go into each byte and the top bit stays clear, so a length can never look like a
    // frame sync. 280 = 2 * 128 + 24 becomes 0, 0, 2, 24. Four bytes hold up to 0x0FFFFFFF; higher
    // bits are dropped.
    return {static_cast<uint8_t>(v >> 21 & 0x7F), static_cast<uint8_t>(v >> 14 & 0x7F), static_cast<uint8_t>(v >> 7 & 0x7F),
            static_cast<uint8_t>(v & 0x7F)};
}

bytes id3v2(const bytes& image, bool footer) {
    bytes frame = text("APIC");
    // The explicit length of 14 keeps the zeros: one encoding byte, ten characters of MIME type
    // and its zero, the picture type 3 and an empty description. The caller's image follows
    // directly.
    bytes body = text(std::string("\0image/jpeg\0\3\0", 14)) + image;
    uint32_t n = static_cast<uint32_t>(body.size());
    frame = frame + bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n), 0, 0} +
            body + bytes(64, 0);  // padding
    // A footer exists only from version 2.4 on, so asking for one also picks the version and sets
    // the flag 0x10 in the header.
    const uint8_t version = footer ? 4 : 3;
    bytes tag = text("ID3") + bytes{version, 0, static_cast<uint8_t>(footer ? 0x10 : 0)} +
                syncsafe(static_cast<uint32_t>(frame.size())) + frame;
    // The footer repeats the header with its letters reversed, which lets a reader find the tag
    // from its end. The size in both counts neither of them, so the whole tag is that size plus 20
    // bytes.
    if (footer) tag = tag + text("3DI") + bytes{version, 0, 0x10} + syncsafe(static_cast<uint32_t>(frame.size()));
    return tag;
}

// An ID3v1 tag has a fixed length of 128 bytes: 3 for the mark, 7 for this title and 118 zeros.
// Changing the title means adjusting the zeros.
bytes id3v1() { return text("TAG") + text("A title") + bytes(118, 0); }

bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

bytes ape(bool header = true) {
    bytes item = le32(5) + le32(0) + text(std::string("Title\0", 6)) + text("Hello");
    // The size an APE tag states covers the items and the footer but not the header. The item here
    // is 4 + 4 + 6 + 5 = 19 bytes, so both blocks say 51, and with its header the tag takes 83
    // bytes in the file.
    uint32_t size = static_cast<uint32_t>(item.size() + 32);
    auto block = [&](uint32_t flags) { return text("APETAGEX") + le32(2000) + le32(size) + le32(1) + le32(flags) + bytes(8, 0); };
    // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header.
    // Without one the footer's flags are 0, and a reader must not look for 32 bytes more in front.
    return (header ? block(0xA0000000u) : bytes{}) + item + block(header ? 0x80000000u : 0);
}

bytes lyrics3() {
    // Each field has its length in five digits after its name: "10" is 2 bytes and the line of
    // lyrics 11. The six digits at the end count everything from LYRICSBEGIN up to themselves, 40
    // here, so they read 000040.
    bytes content = text("LYRICSBEGIN") + text("IND00002") + text("10") + text("LYR00011") + text("[00:01]hey!");
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06zu", content.size());
    return content + text(digits) + text("LYRICS200");
}

// The first `n` frames of a stream, repeated: bytes that decode if they ever reach the decoder.
bytes real_frames(const bytes& stream, int n) {
    // Each header offset is relative to the part of the stream still ahead, so `pos` is added to
    // get a place in the whole. Bytes in front of the first frame are left out, and the result
    // ends right after the last one. The stream must hold at least `n` frames, since the scanner's
    // format is used without a check.
    qv_dec_mpa::scanner s;
    size_t pos = 0, first = 0;
    for (int i = 0; i < n; ++i) {
        qv_dec_mpa::scan_result r = s.find(std::span<const uint8_t>(stream).subspan(pos));
        if (i == 0) first = pos + r.header_offset;
        pos += r.header_offset + static_cast<size_t>(s.format()->frame_length);
    }
    return bytes(stream.begin() + static_cast<std::ptrdiff_t>(first), stream.begin() + static_cast<std::ptrdiff_t>(pos));
}

TEST_F(Mpadec, TagsNeverReachTheDecoder) {
    MPA_REQUIRE_VECTORS();
    const bytes bare = vector_stream("l2-fl10");
    const mpa::test::decode_result ref = decode_stream(bare);
    // With real frames as the picture, a tag handed to the decoder by mistake would not just be
    // skipped as junk: it would add samples, and the PCM comparison would fail.
    const bytes image = real_frames(bare, 3);
    // The cases vary what stands before and behind the same stream. ID3v1 comes last where it
    // occurs, so the other trailing tags must also be found when they do not end at the end of the
    // file.
    const struct {
        const char* what;
        bytes lead, trail;
    } cases[] = {
        {"ID3v2 holding frames", id3v2(image, false), {}},
        {"ID3v2.4 with footer; ID3v1", id3v2(image, true), id3v1()},
        {"APE with header; ID3v1", {}, ape() + id3v1()},
        {"APE without header", {}, ape(false)},
        {"Lyrics3 v2; ID3v1", id3v2({}, false), lyrics3() + id3v1()},
        {"appended ID3v2 holding frames", {}, id3v2(image, true)},
        {"all of them", id3v2(image, false) + id3v2({}, true), id3v2(image, true) + ape() + lyrics3() + id3v1()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes tagged = c.lead + bare + c.trail;
        const fs::path in = file("tagged.mp3", tagged);
        run_result r = mpadec({in.string(), "-o", (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_wav(read_text(dir_ / "out.wav"), ref.pcm, ref.channels, ref.sample_rate);
        // A pipe cannot be searched from its end as a file can, so the trailing tags must be
        // recognised in a second way, and each case is run through both.
        run_result piped = mpadec({"--raw", "-", "-o", "-"}, through_pipe(tagged));
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(as_pcm(piped.out) == ref.pcm);
        run_result info = mpadec({"--info", "--json", in.string()});
        // Tag bytes are counted apart from skipped ones: all of the lead and trail must show up
        // here, and bytes_skipped must stay 0.
        EXPECT_EQ(json_number(info.out, "tag_bytes"), static_cast<double>(c.lead.size() + c.trail.size()));
        EXPECT_EQ(json_number(info.out, "frames"), static_cast<double>(ref.stats.frames_decoded));
        EXPECT_EQ(json_number(info.out, "bytes_skipped"), 0);
    }
}

// Trailing footers whose length reaches below the audio, or whose tag does not start where the
// length says, are not tags: at most the footer goes, and every frame in front of it is decoded,
// from a file and from a pipe alike.
TEST_F(Mpadec, MalformedTagsNeverDeleteAudio) {
    // The sample belongs to the source tree, so this test does not need the vectors and runs
    // without them.
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    const bytes bare = read_file(sample);
    // These footers stand alone, 32 bytes for APE and 10 for ID3v2, with sizes and flags chosen
    // freely, so the length they claim need not match anything in front of them.
    auto ape_footer = [](uint32_t size, uint32_t flags) {
        return text("APETAGEX") + le32(2000) + le32(size) + le32(1) + le32(flags) + bytes(8, 0);
    };
    auto id3_footer = [](uint32_t size) { return text("3DI") + bytes{4, 0, 0x10} + syncsafe(size); };
    const uint32_t length = static_cast<uint32_t>(bare.size());
    // Two kinds of lie are covered. Some sizes reach below the start of the file or would overflow
    // 32-bit arithmetic, such as 0xFFFFFFF0. Others stay inside it but lead to filler: an APE size
    // of 64 puts the supposed header 64 bytes before the footer, within the 100 bytes of 0x55, and
    // an ID3v2 size of 280 points 290 bytes back, within the 300.
    const struct {
        const char* what;
        bytes lead, trail;
        size_t kept = 0;  // bytes at the start of `trail` that are not a tag and reach the decoder
    } cases[] = {
        {"Lyrics3 size beyond the start", {}, text("999999LYRICS200")},
        {"Lyrics3 size fits, no LYRICSBEGIN", {}, bytes(200, 0x55) + text("000100LYRICS200"), 200},
        {"APE size 0xFFFFFFF0", {}, ape_footer(0xFFFFFFF0u, 0)},
        {"APE size 0x80000000", {}, ape_footer(0x80000000u, 0)},
        {"APE size 0x7FFFFFFF with header", {}, ape_footer(0x7FFFFFFFu, 0x80000000u)},
        {"APE size the file's length + 1000", {}, ape_footer(length + 1000, 0)},
        {"APE announces a header that is not there", {}, bytes(100, 0x55) + ape_footer(64, 0x80000000u), 100},
        {"ID3v2 footer size 0x0FFFFFFF", {}, id3_footer(0x0FFFFFFFu)},
        {"ID3v2 footer without its header", {}, bytes(300, 0x55) + id3_footer(280), 300},
        {"leading ID3v2 flags a footer that is not there", text("ID3") + bytes{4, 0, 0x10} + syncsafe(20) + bytes(20, 0), {}},
        {"valid tags around a bogus footer", id3v2({}, true), ape_footer(0xFFFFFFF0u, 0) + ape() + id3v1()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Junk after the last frame hides it from the frame sync: what the decoder sees is compared.
        const bytes untagged = bare + bytes(c.trail.begin(), c.trail.begin() + static_cast<std::ptrdiff_t>(c.kept));
        // The reference is made by mpadec and not by the library, because mpadec trims the encoder
        // delay this sample records, while decode_stream returns it whole.
        run_result ref = mpadec({"--raw", file("untagged.mp3", untagged).string(), "-o", "-"});
        ASSERT_EQ(ref.status, 0) << ref.err;
        const bytes tagged = c.lead + bare + c.trail;
        const fs::path in = file("tagged.mp3", tagged);
        run_result r = mpadec({"--raw", in.string(), "-o", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == ref.out) << r.out.size() << " bytes, expected " << ref.out.size();
        run_result piped = mpadec({"--raw", "-", "-o", "-"}, through_pipe(tagged));
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == ref.out) << piped.out.size() << " bytes, expected " << ref.out.size();
    }
}

TEST_F(Mpadec, LongPipeHoldsBackOnlyTheTail) {
    MPA_REQUIRE_VECTORS();
    // Longer than everything mpadec holds at once, so reading and compaction go round many times.
    const bytes piece = vector_stream("l2-fl10");
    // The stream is repeated until it has at least 3 MiB. Joining copies is fine here because the
    // expected PCM comes from decoding the joined stream itself, so nothing is assumed about what
    // happens at the seams.
    bytes bare;
    while (bare.size() < (3u << 20)) bare = bare + piece;
    const mpa::test::decode_result ref = decode_stream(bare);
    run_result r = mpadec({"--raw", "-", "-o", "-"}, through_pipe(id3v2(piece, false) + bare + ape() + id3v1()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(as_pcm(r.out) == ref.pcm) << r.out.size() / 2 << " samples, expected " << ref.pcm.size();
}

TEST_F(Mpadec, TruncatedInputs) {
    MPA_REQUIRE_VECTORS();
    const bytes bare = vector_stream("l3-hecommon");
    // Cut inside the last frame: that frame is lost, the rest decodes.
    const bytes cut(bare.begin(), bare.end() - 100);
    const mpa::test::decode_result ref = decode_stream(cut);
    // This makes sure the cut really costs a frame; with 100 bytes of trailing junk in the vector
    // the test would otherwise pass without testing truncation.
    ASSERT_LT(ref.stats.frames_decoded, decode_stream(bare).stats.frames_decoded);
    run_result r = mpadec({file("cut.mp3", cut).string(), "-o", (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_wav(read_text(dir_ / "out.wav"), ref.pcm, ref.channels, ref.sample_rate);
    // A leading tag whose length runs past the end leaves nothing to decode.
    const bytes tag = id3v2(bare, false);
    // The picture in this tag is a whole stream, so the 5000 bytes are full of frames that would
    // decode. They still belong to the tag, and the run must end with code 5 and no file, from a
    // file as from a pipe.
    const bytes short_tag(tag.begin(), tag.begin() + 5000);
    r = mpadec({file("tag.mp3", short_tag).string(), "-o", (dir_ / "tag.wav").string()});
    EXPECT_EQ(r.status, 5) << r.err;
    r = mpadec({"-", "-o", (dir_ / "tag.wav").string()}, through_pipe(short_tag));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "tag.wav"));
}

TEST_F(Mpadec, ErrorsHaveTheirExitCodesAndLeaveNoOutput) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    auto frames = [](const mpa::test::header_fields& h, int n) {
        bytes out;
        for (int i = 0; i < n; ++i) out = out + mpa::test::silent_frame(h);
        return out;
    };
    // In the header, sampling frequency code 1 is 48 kHz for MPEG-1 and mode 3 is a single
    // channel. Each of the two other headers differs from stereo44 in one field, so a case can
    // only fail for that change.
    mpa::test::header_fields stereo44, stereo48, mono44;  // Layer III, 128 kbit/s
    stereo48.sampling_frequency = 1;
    mono44.mode = 3;
    // The byte 0x5A repeated holds no 0xFF, so no frame sync can be found in it.
    file("garbage.mp3", bytes(20000, 0x5A));
    file("rate.mp3", frames(stereo44, 3) + frames(stereo48, 3));
    file("channels.mp3", frames(stereo44, 3) + frames(mono44, 3));
    fs::create_directory(dir_ / "sub");
    const std::vector<std::string> made = {"garbage.mp3", "rate.mp3", "channels.mp3", "sub"};
    // In the arguments "IN" stands for the sample and a leading "DIR/" for the test's directory.
    // `stdout_path` is null for a captured output, a device to write to, or the word "closed" for
    // a run without descriptor 1.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* stdout_path;
    } cases[] = {
        {"no input", {}, 2, nullptr},
        {"unknown option", {"--bogus", "IN"}, 2, nullptr},
        {"two inputs", {"IN", "IN"}, 2, nullptr},
        {"--json without --info", {"--json", "IN"}, 2, nullptr},
        {"-o without a name", {"IN", "-o"}, 2, nullptr},
        {"--info with -o", {"--info", "IN", "-o", "DIR/out.wav"}, 2, nullptr},
        {"missing input", {"DIR/missing.mp3", "-o", "DIR/out.wav"}, 3, nullptr},
        {"input is a directory", {"DIR/sub", "-o", "DIR/out.wav"}, 3, nullptr},
        {"output directory missing", {"IN", "-o", "DIR/none/out.wav"}, 4, nullptr},
        {"output is a directory", {"IN", "-o", "DIR/sub"}, 4, nullptr},
        {"no frames", {"DIR/garbage.mp3", "-o", "DIR/out.wav"}, 5, nullptr},
        {"no frames, --info", {"--info", "DIR/garbage.mp3"}, 5, nullptr},
        {"sampling frequency changes", {"DIR/rate.mp3", "-o", "DIR/out.wav"}, 6, nullptr},
        {"channel count changes", {"DIR/channels.mp3", "-o", "DIR/out.wav"}, 6, nullptr},
        {"channel count changes, raw", {"--raw", "DIR/channels.mp3", "-o", "DIR/out.wav"}, 6, nullptr},
        {"sampling frequency changes, --info", {"--info", "DIR/rate.mp3"}, 6, nullptr},
        {"channel count changes, --info --json", {"--info", "--json", "DIR/channels.mp3"}, 6, nullptr},
        {"--help to a full device", {"--help"}, 7, "/dev/full"},
        {"--version to a full device", {"--version"}, 7, "/dev/full"},
        {"--version to a closed output", {"--version"}, 7, "closed"},
        {"WAV to a full device", {"IN", "-o", "-"}, 7, "/dev/full"},
        {"raw to a full device", {"--raw", "IN", "-o", "-"}, 7, "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a == "IN") a = sample;
            if (a.rfind("DIR/", 0) == 0) a = (dir_ / a.substr(4)).string();
            args.push_back(a);
        }
        run_input in;
        const bool closed = c.stdout_path && std::string(c.stdout_path) == "closed";
        in.stdout_path = c.stdout_path && !closed ? c.stdout_path : "";
        // The descriptor is closed after run_program has set it up, so the program starts with no
        // standard output at all, which is a different failure from a device that takes no bytes.
        if (closed) in.in_child = [] { ::close(1); };
        run_result r = mpadec(args, in);
        EXPECT_EQ(r.status, c.code) << r.err;
        // rfind with position 0 tests for a prefix: the message has to begin with the program's
        // name, with nothing printed before it.
        EXPECT_EQ(r.err.rfind("mpadec: ", 0), 0u) << r.err;
        size_t lines = static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n'));
        EXPECT_EQ(lines, c.code == 2 ? 2u : 1u) << r.err;  // usage errors add a pointer to --help
        // This is checked after every case, so a partial out.wav or a temporary file is blamed on
        // the run that left it.
        EXPECT_EQ(leftovers(made), std::vector<std::string>{});
    }
}

// The encoder-delay record's CRC-16 over the first `n` bytes of a frame (reflected 0x8005, preset 0).
uint16_t lame_crc(const bytes& frame, size_t n) {
    // The CRC is reflected: bits leave at the low end, and 0xA001 is 0x8005 with its bits in
    // reverse order. The single byte 0x01 gives 0xC0C1.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ frame[i]);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>(crc >> 1 ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The high byte goes first, so 0x1234 with n = 2 is stored as 0x12, 0x34. Bytes are overwritten in
// place and the frame keeps its length; the caller sees to it that at + n lies inside it and that
// n is at most 4.
void put_be(bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// A Layer III Info frame in front of `stream`, in its format, with an encoder-delay record.
bytes info_frame(const bytes& stream, uint32_t frames, int delay, int padding, bool trusted) {
    // The format is taken from the stream's first frame and carried over to the Info frame. If the
    // sampling frequency or channel count differed, the run would stop with the format-change
    // error before it came to any trimming.
    qv_dec_mpa::scanner s;
    s.find(stream);
    const audio_format_info f = *s.format();
    mpa::test::header_fields h;
    h.ID = f.id;
    h.layer = 1;
    h.bitrate_index = 9;  // 128 kbit/s: room for the whole record
    h.sampling_frequency = f.sampling_frequency;
    h.mode = f.mode;
    h.mode_extension = f.mode_extension;
    bytes frame = mpa::test::silent_frame(h);
    // The tag stands where the main data would begin, after the 4-byte header and the side
    // information, whose size depends on version and channels: 32 or 17 bytes for MPEG-1, 17 or 9
    // for MPEG-2. MPEG-1 stereo gives 36.
    size_t at = 4 + static_cast<size_t>(f.id == 1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17));
    // The flags 0x0F announce four fields: frame count, byte count, the 100-byte seek table and a
    // quality value. With the mark and the flags that is 4 + 4 + 4 + 4 + 100 + 4 = 120 bytes,
    // which is why the record starts 120 after the tag.
    bytes tag = text("Info") + bytes{0, 0, 0, 0x0F} +
                bytes{static_cast<uint8_t>(frames >> 24), static_cast<uint8_t>(frames >> 16),
                      static_cast<uint8_t>(frames >> 8), static_cast<uint8_t>(frames)} +
                bytes(4, 0) + bytes(100, 0) + bytes(4, 0);
    // The record is 36 bytes, with delay and padding as two 12-bit numbers in bytes 21 to 23. A
    // delay of 576 (0x240) and a padding of 1000 (0x3E8) become 0x24, 0x03, 0xE8. The last two
    // bytes stay zero until the CRC is put in.
    bytes ext = (trusted ? text("LAME3.100") : bytes(9, 1)) + bytes(12, 0) +
                bytes{static_cast<uint8_t>(delay >> 4), static_cast<uint8_t>((delay & 15) << 4 | padding >> 8),
                      static_cast<uint8_t>(padding)} +
                bytes(12, 0);
    std::copy(tag.begin(), tag.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    at += tag.size();
    std::copy(ext.begin(), ext.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    // The record's CRC-16 over every byte before it.
    uint16_t crc = lame_crc(frame, at + 34);
    // An untrusted record has both an unknown encoder name and a CRC that cannot match, since
    // every bit of it is inverted. Its delay and padding are still there, so using them regardless
    // would show as missing samples.
    if (!trusted) crc = static_cast<uint16_t>(~crc);
    frame[at + 34] = static_cast<uint8_t>(crc >> 8);
    frame[at + 35] = static_cast<uint8_t>(crc);
    return frame;
}

TEST_F(Mpadec, GaplessTrimsDelayAndPadding) {
    MPA_REQUIRE_VECTORS();
    // A stream whose first frame needs no earlier main data, so a silent frame in front of it
    // changes nothing but adds its own silence.
    const bytes bare = vector_stream("l3-hecommon");
    const mpa::test::decode_result ref = decode_stream(bare);
    const size_t ch = static_cast<size_t>(ref.channels);
    // `start` and `end_trim` count from the stream without its Info frame. The first case drops
    // 576 + 529 = 1105 samples in front and 1000 - 529 = 471 behind. In the second the padding of
    // 100 is below 529, so nothing can be cut at the end and the trim is 0, not negative.
    const struct {
        const char* what;
        int delay, padding;
        bool trusted;
        size_t start, end_trim;  // sample frames dropped
    } cases[] = {
        {"delay and padding", 576, 1000, true, 576 + LAYER3_DELAY, 1000 - LAYER3_DELAY},
        {"padding below the decoder delay", 0, 100, true, LAYER3_DELAY, 0},
        {"record not trusted", 576, 1000, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes stream = info_frame(bare, static_cast<uint32_t>(ref.stats.frames_decoded), c.delay, c.padding, c.trusted) + bare;
        const mpa::test::decode_result all = decode_stream(stream);
        // These two checks guard the test's own premise: the Info frame adds exactly one frame of
        // 1152 samples per channel and leaves the rest as it was. If they fail, the vector is
        // unsuitable and the trimming has not been tested.
        ASSERT_EQ(all.pcm.size(), ref.pcm.size() + 1152 * ch);
        ASSERT_TRUE(std::equal(ref.pcm.begin(), ref.pcm.end(), all.pcm.begin() + static_cast<std::ptrdiff_t>(1152 * ch)));
        const fs::path in = file("gapless.mp3", stream);
        run_result r = mpadec({in.string(), "-o", (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The expected PCM is cut from the stream without an Info frame, so mpadec must drop that
        // frame's 1152 samples as well. This also holds for the untrusted record, where nothing
        // else is trimmed.
        std::vector<int16_t> expected(ref.pcm.begin() + static_cast<std::ptrdiff_t>(c.start * ch),
                                      ref.pcm.end() - static_cast<std::ptrdiff_t>(c.end_trim * ch));
        expect_wav(read_text(dir_ / "out.wav"), expected, ref.channels, ref.sample_rate);
        // --no-gapless keeps every sample, the Info frame's too.
        r = mpadec({"--no-gapless", in.string(), "-o", (dir_ / "all.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_wav(read_text(dir_ / "all.wav"), all.pcm, ref.channels, ref.sample_rate);
        // --info counts the audio frames and takes the exact length from the record.
        run_result info = mpadec({"--info", "--json", in.string()});
        EXPECT_EQ(json_number(info.out, "frames"), static_cast<double>(ref.stats.frames_decoded));
        // ... as decoding trims them.
        EXPECT_EQ(json_number(info.out, "samples"), static_cast<double>(expected.size() / ch));
        EXPECT_NE(info.out.find("\"info_frame\": true"), std::string::npos);
    }
}

// The sample's Info frame (MPEG-1 stereo, record at byte 156 + 36 of the tag) reshaped as encoders
// and damaged files have it; decoding trims the delay at the start, the padding only where the
// stream ends as the encoder ended it (as many frames as counted, or fewer but as many bytes), and
// --info reports what decoding writes.
TEST_F(Mpadec, GaplessFollowsTheFramesPresent) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    const bytes whole = read_file(sample);
    const bytes info = real_frames(whole, 1);
    // Taking the audio from info.size() on is right only because the sample begins with its Info
    // frame. Bytes in front of it, such as a tag, would shift this cut.
    const bytes audio(whole.begin() + static_cast<std::ptrdiff_t>(info.size()), whole.end());
    // The side information of MPEG-1 stereo ends at 4 + 32 = 36. The frame count follows the tag's
    // mark and flags, 8 bytes in, and the record its 120 bytes, at 156.
    constexpr size_t TAG_AT = 36, RECORD_AT = TAG_AT + 120, COUNT_AT = TAG_AT + 8;
    // Protected, the CRC word after the header; the tag `shift` bytes after the side information.
    auto protect = [&](size_t shift) {
        // The inserted bytes push the side information and the tag back, and as many are dropped
        // from the end, so the frame keeps its length. With no shift the CRC word lies over the
        // first two bytes of the side information instead.
        bytes f = shift == 0 ? info
                             : bytes(info.begin(), info.begin() + 4) + bytes(shift, 0) +
                                   bytes(info.begin() + 4, info.end() - static_cast<std::ptrdiff_t>(shift));
        // A cleared protection bit means that a CRC word follows the header.
        f[1] &= 0xFE;
        // The frame's CRC covers the last two header bytes and the 32 bytes of side information,
        // which start at 6, after the CRC word itself.
        const bytes covered = bytes{f[2], f[3]} + bytes(f.begin() + 6, f.begin() + 38);
        put_be(f, 4, mpa::test::crc16_bits(covered, 0, 8 * covered.size()), 2);
        // The record's CRC covers every byte of the frame before it, so it has to be computed
        // last, after the header and the frame's CRC word have changed. Otherwise the record would
        // be distrusted and the case would test something else.
        put_be(f, RECORD_AT + shift + 34, lame_crc(f, RECORD_AT + shift + 34), 2);
        return f;
    };
    auto with_count = [&](uint32_t count) {
        bytes f = info;
        put_be(f, COUNT_AT, count, 4);
        // The count lies inside what the record's CRC covers. With the CRC renewed the record
        // stays trusted, and only the count decides whether the padding is trimmed.
        put_be(f, RECORD_AT + 34, lame_crc(f, RECORD_AT + 34), 2);
        return f;
    };
    const bytes cut(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(audio.size() * 6 / 10));
    // One frame's header damaged halfway through: that frame is lost, the stream is as long as ever.
    bytes damaged = audio;
    // The offset is the length of the first 58 frames plus one, the second byte of the next
    // header. Zeroing it breaks the sync of that one frame; there are then fewer frames than
    // counted but as many bytes, so the end is still the encoder's own.
    damaged[real_frames(audio, 58).size() + 1] = 0x00;
    const struct {
        const char* what;
        bytes stream;
        bool padding_trimmed;
    } cases[] = {
        {"as encoded", whole, true},
        {"CRC, the tag after the CRC word", protect(2) + audio, true},
        {"CRC, the tag where it would be without the CRC word", protect(0) + audio, true},
        {"truncated", info + cut, false},
        {"frame count 0", with_count(0) + audio, false},
        {"frame count 0xFFFFFFFF, byte count right", with_count(0xFFFFFFFFu) + audio, true},
        {"a frame lost to damage", info + damaged, true},
        {"frame count below the frames present", with_count(50) + audio, false},
        {"only the Info frame", info, false},
    };
    // The record of the sample gives a delay of 576 and a padding of 756, so 1105 samples per
    // channel go at the start and 227 at the end, the latter only where the case says so.
    constexpr size_t ch = 2, start = 576 + LAYER3_DELAY, padding = 756 - LAYER3_DELAY;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path in = file("in.mp3", c.stream);
        run_result all = mpadec({"--no-gapless", "--raw", in.string(), "-o", "-"});
        ASSERT_EQ(all.status, 0) << all.err;
        const std::vector<int16_t> every = as_pcm(all.out);
        // Both limits are clamped for the stream that is only an Info frame: it has 1152 samples
        // per channel, fewer than the 1152 + 1105 to skip, so the expected PCM is empty and not a
        // range that runs past the end.
        const size_t from = std::min(every.size(), (1152 + start) * ch);
        const size_t to = std::max(from, every.size() - (c.padding_trimmed ? padding * ch : 0));
        const std::vector<int16_t> expected(every.begin() + static_cast<std::ptrdiff_t>(from),
                                            every.begin() + static_cast<std::ptrdiff_t>(to));
        run_result r = mpadec({in.string(), "-o", (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_wav(read_text(dir_ / "out.wav"), expected, 2, 44100);
        run_result i = mpadec({"--info", "--json", in.string()});
        ASSERT_EQ(i.status, 0) << i.err;
        // The untrimmed output includes the Info frame, which --info does not count as audio,
        // hence the one taken off.
        EXPECT_EQ(json_number(i.out, "frames"), static_cast<double>(every.size() / ch / 1152 - 1));
        EXPECT_EQ(json_number(i.out, "samples"), static_cast<double>(expected.size() / ch));
        EXPECT_EQ(json_number(i.out, "encoder_delay"), 576);
    }
}

TEST_F(Mpadec, SampleDecodesToTheSynthesisedSignal) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    run_result r = mpadec({"-v", sample, "-o", (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("; gapless: encoder delay"), std::string::npos) << r.err;
    const wav_file w = parse_wav(read_text(dir_ / "out.wav"));
    ASSERT_EQ(w.channels, 2u);
    EXPECT_EQ(w.pcm.size(), 2 * SAMPLE_SAMPLES);
    // The click comes out exactly where it was put in: the delays were trimmed right.
    size_t peak = 0;
    // Only the left channel is searched, 2000 samples to each side of the expected place. The
    // comparison is strict, so of equal peaks the first one counts. An error of a single sample in
    // the trimming moves the peak and fails the check.
    for (size_t i = SAMPLE_CLICK_AT - 2000; i < SAMPLE_CLICK_AT + 2000; ++i)
        if (std::abs(w.pcm[2 * i]) > std::abs(w.pcm[2 * peak])) peak = i;
    EXPECT_EQ(peak, SAMPLE_CLICK_AT);
    // Trimming only removes samples.
    r = mpadec({"--no-gapless", sample, "-o", (dir_ / "all.wav").string()});
    const wav_file all = parse_wav(read_text(dir_ / "all.wav"));
    ASSERT_EQ(all.pcm.size(), 2 * 1152 * (SAMPLE_AUDIO_FRAMES + 1));
    // The Info frame, the encoder delay and the decoder delay together are 1152 + 576 + 529 = 2257
    // samples per channel, or 4514 values in the interleaved PCM. The trimmed output must lie
    // there unchanged in the full one.
    const size_t skip = 2 * (1152 + 576 + LAYER3_DELAY);
    ASSERT_GE(all.pcm.size(), skip + w.pcm.size());
    EXPECT_TRUE(std::equal(w.pcm.begin(), w.pcm.end(), all.pcm.begin() + static_cast<std::ptrdiff_t>(skip)));
    run_result info = mpadec({"--info", "--json", sample});
    EXPECT_EQ(json_number(info.out, "samples"), static_cast<double>(SAMPLE_SAMPLES));
    EXPECT_EQ(json_number(info.out, "frames"), static_cast<double>(SAMPLE_AUDIO_FRAMES));
    EXPECT_EQ(json_number(info.out, "duration_s"), 3.0);
}

TEST_F(Mpadec, VerboseSummaryCountsFramesAndClipping) {
    MPA_REQUIRE_VECTORS();
    const bytes stream = vector_stream("l3-sin1k0db");  // leading garbage, failed frames, clipping
    qv_dec_mpa::decoder d;
    uint64_t clipped = 0;
    // The decoder reports clipping for the last frame only, so it has to be added up as frames
    // come; the other counts are read once at the end. The loop ends when a call gives no frame
    // and the input is used up: using up the input alone is not enough, as the call that consumes
    // the last bytes may also deliver a frame.
    for (size_t pos = 0;;) {
        qv_dec_mpa::feed_result fr = d.feed(std::span<const uint8_t>(stream).subspan(pos));
        pos += fr.consumed;
        if (fr.frame_ready) clipped += d.stats().last_clipped;
        else if (pos >= stream.size()) break;
    }
    const decode_stats& s = d.stats();
    char expected[200];
    std::snprintf(expected, sizeof expected, "mpadec: %llu frames decoded, %llu failed, %llu bytes skipped, 0 tag bytes, %llu samples clipped\n",
                  static_cast<unsigned long long>(s.frames_decoded), static_cast<unsigned long long>(s.frames_failed),
                  static_cast<unsigned long long>(s.bytes_skipped), static_cast<unsigned long long>(clipped));
    run_result r = mpadec({"-v", "-q", mpa::test::vectors_dir() + "/l3-sin1k0db.bit", "-o", (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the beginning is compared, so the summary may go on after these counts. The test also
    // fixes that -v still prints it when -q is given.
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
}

TEST_F(Mpadec, InfoReportsAFormatChange) {
    mpa::test::header_fields stereo44, mono44;
    mono44.mode = 3;
    const bytes first = mpa::test::silent_frames(stereo44, 3);
    const fs::path in = file("change.mp3", first + mpa::test::silent_frames(mono44, 2));
    run_result r = mpadec({"--info", "--json", in.string()});
    // The exit code is that of a format change, and yet the JSON is complete. It names the byte
    // where the first frame of the other format starts, which is the length of the three stereo
    // frames.
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.out.find("\"format_change\": {\"byte\": " + std::to_string(first.size()) +
                         ", \"sampling_frequency\": 44100, \"channels\": 1}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("changes from 44100 Hz, 2 channel(s) to 44100 Hz, 1 channel(s)"), std::string::npos) << r.err;
    r = mpadec({"--info", "--json", file("same.mp3", first).string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"format_change\": null"), std::string::npos) << r.out;
}

// Any bytes in a file name give a JSON string: quotes and backslashes escaped, well-formed UTF-8
// kept, control characters and stray bytes as \u00XX of the byte.
TEST_F(Mpadec, InfoJsonEscapesAnyFileName) {
    const bytes stream = mpa::test::silent_frames(mpa::test::header_fields{}, 3);
    // The last two names check the limits of UTF-8: 0xC0 0xAF is an overlong form, 0xED 0xA0 0x80
    // a surrogate and 0xE2 0x82 a character cut short. None of them is well-formed, so each byte
    // is escaped on its own, while the euro sign and the four-byte note pass as they are.
    const struct {
        std::string name, escaped;
    } cases[] = {
        {"quote\"back\\slash", "quote\\\"back\\\\slash"},
        {"tab\tnew\nline\x01\x7f", "tab\\u0009new\\u000aline\\u0001\\u007f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"latin1 caf\xe9", "latin1 caf\\u00e9"},
        {"bad \xff\xc0\xaf \xed\xa0\x80 \xe2\x82", "bad \\u00ff\\u00c0\\u00af \\u00ed\\u00a0\\u0080 \\u00e2\\u0082"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const fs::path in = file(c.name, stream);
        run_result r = mpadec({"--info", "--json", in.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // Joining the directory with an empty name adds the trailing separator, so the expected
        // text is the full path as given to the program.
        const std::string expected = "{\"file\": \"" + (dir_ / "").string() + c.escaped + "\", ";
        EXPECT_EQ(r.out.substr(0, expected.size()), expected);
        // The one control character allowed is the newline that ends the output. The cast matters
        // because a signed char would make every UTF-8 byte count as less than 0x20.
        EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }), 1);
    }
}

// Streams of the kinds the library leaves out by design are named as such, exit code 5.
TEST_F(Mpadec, UnsupportedStreamsAreNamed) {
    // The length includes the 4-byte header, so headers repeat at a steady distance, as in a real
    // stream.
    auto frames = [](bytes header, size_t length) {
        bytes out;
        for (int i = 0; i < 8; ++i) out = out + header + bytes(length - 4, 0);
        return out;
    };
    // The first two lengths follow from the headers: 72 * 64000 / 11025 gives 417 and 144 * 64000
    // / 8000 gives 1152. A free-format header states no bit rate and so no length, and there 500
    // and 700 are just the distance chosen between frames.
    const struct {
        const char* what;
        bytes stream;
        const char* message;
    } cases[] = {
        {"MPEG 2.5 Layer III 11.025 kHz 64 kbit/s", frames({0xFF, 0xE3, 0x80, 0x00}, 417), "MPEG 2.5 is not supported"},
        {"MPEG 2.5 Layer II 8 kHz", bytes(100, 0x33) + frames({0xFF, 0xE5, 0x88, 0xC0}, 1152), "MPEG 2.5 is not supported"},
        {"free format Layer III", frames({0xFF, 0xFB, 0x00, 0x00}, 500), "free-format streams are not supported"},
        {"free format Layer II, MPEG-2", frames({0xFF, 0xF5, 0x04, 0x40}, 700), "free-format streams are not supported"},
        {"garbage", bytes(5000, 0x5A), "no MPEG audio frames found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path in = file("in.mp3", c.stream);
        for (const std::vector<std::string>& args : {std::vector<std::string>{in.string(), "-o", (dir_ / "out.wav").string()},
                                                      std::vector<std::string>{"--info", in.string()}}) {
            run_result r = mpadec(args);
            EXPECT_EQ(r.status, 5);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// On a terminal, a run that takes more than a second shows the line and clears it at the end. The
// run is slowed down by a reader that takes its output slowly.
TEST_F(Mpadec, ProgressLineOnATerminal) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    // The WAV has 529244 bytes, which takes 33 reads of 16384 bytes. At 40 ms each that is about
    // 1.3 s, and as the FIFO buffers only a small part of it, the program is held past the one
    // second after which the line appears. Larger pieces or a shorter pause would let it finish
    // too early.
    const fifo_result r = run_into_fifo({sample, "-o", (dir_ / "fifo").string()}, dir_ / "fifo", master, slave, 16384,
                                        std::chrono::milliseconds(40));
    ::close(master);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 44 + 4 * SAMPLE_SAMPLES);
    const std::string& terminal = r.terminal;
    EXPECT_NE(terminal.find("mpadec: 0:0"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" decoded, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("%, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("x realtime, 0:0"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" left"), std::string::npos) << terminal;
    // The last thing on the terminal is a return to the first column and the sequence that erases
    // to the end of the line, so nothing of the progress line stays behind.
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << terminal;
}

// Audio never goes to a terminal, under any name.
TEST_F(Mpadec, AudioNeverGoesToATerminal) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // "-" is refused as a usage error, while names that turn out to lead to the terminal are
    // refused as an output that cannot be opened, so the codes differ.
    for (const auto& [name, code] : {std::pair<const char*, int>{"-", 2}, {"/dev/stdout", 4}, {"/proc/self/fd/1", 4}}) {
        SCOPED_TRACE(name);
        run_result r = mpadec({sample, "-o", name}, in_child([slave] { ::dup2(slave, 1); }));
        EXPECT_EQ(r.status, code) << r.err;
        EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
        char buf[256];
        // The master does not block, so with nothing written the read returns -1 at once. Any byte
        // of audio, or of a header written before the check, would make it positive. The message
        // itself goes to the captured standard error.
        EXPECT_LE(::read(master, buf, sizeof buf), 0);
    }
    ::close(master);
    ::close(slave);
}

TEST(MpadecProgress, LineShowsTimeShareSpeedAndTimeLeft) {
    // `read` is the share of the input read so far. Half a second for a quarter of it leaves 0.5 *
    // 0.75 / 0.25 = 1.5 s, shown as 0:01. Without a share there is neither a percentage nor a time
    // left, and with no time passed and nothing read both quotients would divide by zero, so speed
    // and time left are missing.
    const struct {
        double audio, wall;
        std::optional<double> read;
        const char* line;
    } cases[] = {
        {75.25, 0.5, 0.25, "1:15.2 decoded, 25%, 150x realtime, 0:01 left"},
        {3725.0, 2.5, std::nullopt, "1:02:05.0 decoded, 1490x realtime"},
        {600.0, 1.0, 0.1, "10:00.0 decoded, 10%, 600x realtime, 0:09 left"},
        {0.0, 0.0, 0.0, "0:00.0 decoded, 0%"},
    };
    for (const auto& c : cases) EXPECT_EQ(mpadec::progress_line(c.audio, c.wall, c.read), c.line);
}

// What is at the output's name and is not a regular file is written into as it is, never replaced.
TEST_F(Mpadec, OutputIntoDevicesFifosAndPipesInPlace) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    run_result ref = mpadec({"--raw", sample, "-o", "-"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    auto kind_of = [](const std::string& path) {
        struct stat st {};
        // stat follows links and the file type alone is kept; a path that is gone gives 0, which
        // equals none of the types expected below.
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    // As root, a faulty run could replace the system's device nodes: it gets copies of them.
    auto device = [&](const char* name, unsigned minor) {
        const std::string copy = (dir_ / name).string();
        // Major 1 with minor 3 or 7 is the null or the full device on Linux. Where mknod is
        // refused, even to root, the system's own device is used instead.
        if (::geteuid() == 0 && ::mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return copy;
        return std::string("/dev/") + name;
    };
    const std::string null_copy = device("null", 3), full = device("full", 7);
    EXPECT_EQ(mpadec({sample, "-o", null_copy}).status, 0);
    EXPECT_EQ(kind_of(null_copy), static_cast<unsigned>(S_IFCHR));
    run_result full_run = mpadec({sample, "-o", full});
    EXPECT_EQ(full_run.status, 7) << full_run.err;
    EXPECT_EQ(kind_of(full), static_cast<unsigned>(S_IFCHR));

    // A WAV that cannot be rewritten at its start streams with the largest sizes.
    auto expect_streamed_wav = [&](const std::string& out) {
        // The sizes in the header were written before the length was known, so only the format and
        // the PCM behind the 44 bytes can be compared; expect_wav would reject such a file.
        const wav_file w = parse_wav(out);
        EXPECT_EQ(w.riff, "RIFF");
        EXPECT_EQ(w.riff_size, 0xFFFFFFFFu);
        EXPECT_EQ(w.data_size, 0xFFFFFFFFu);
        EXPECT_EQ(w.channels, 2u);
        EXPECT_TRUE(out.substr(44) == ref.out) << out.size();
    };
    const fs::path fifo = dir_ / "fifo";
    fifo_result through_fifo = run_into_fifo({sample, "-o", fifo.string()}, fifo, -1, -1, 65536, std::chrono::milliseconds(1));
    EXPECT_EQ(through_fifo.status, 0);
    EXPECT_EQ(kind_of(fifo.string()), static_cast<unsigned>(S_IFIFO));
    expect_streamed_wav(through_fifo.out);
    for (const char* name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        // The limit of 1 GiB is far above the output, so the reader stays to the end and the run
        // is not cut short.
        run_result r = mpadec({sample, "-o", name}, stdout_pipe(size_t{1} << 30));
        EXPECT_EQ(r.status, 0) << r.err;
        expect_streamed_wav(r.out);
    }
    // Standard output on a regular file gets the real sizes, except where it appends.
    run_result to_file = mpadec({sample, "-o", "-"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    expect_wav(to_file.out, as_pcm(ref.out), 2, 44100);
    const fs::path appended = dir_ / "appended.wav";
    run_result r = mpadec({sample, "-o", "-"}, in_child([&] {
                              // With O_APPEND every write lands at the end of the file, wherever
                              // the position was set. Going back to fill in the header would add a
                              // second one behind the audio, so this regular file has to be
                              // treated like a pipe.
                              int fd = ::open(appended.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                              ::dup2(fd, 1);
                          }));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_streamed_wav(read_text(appended));
    // A socket cannot be opened for writing: refused, and left as it is.
    const fs::path socket_path = dir_ / "socket";
    // Binding a Unix socket creates the entry in the file system. The path must fit into sun_path,
    // which is short, and snprintf keeps it from running over.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    r = mpadec({sample, "-o", socket_path.string()});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(kind_of(socket_path.string()), static_cast<unsigned>(S_IFSOCK));
    ::close(sock);
    // Devices, FIFO and socket were to be written in place, so a temporary file beside any of them
    // would show up here. "null" and "full" are present only when the copies could be made.
    EXPECT_EQ(leftovers({"fifo", "null", "full", "appended.wav", "socket"}), std::vector<std::string>{});
}

// A reader that stops early ends the run normally and quietly.
TEST_F(Mpadec, ClosedPipeDownstreamIsANormalEnd) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    for (const std::vector<std::string>& args : {std::vector<std::string>{sample, "-o", "-"},
                                                  std::vector<std::string>{"--raw", sample, "-o", "-"}}) {
        // The reader takes 1000 bytes and closes. As the program starts with SIGPIPE ignored, it
        // is not killed by its next write but sees an error, and it must take that one as a normal
        // end: code 0 and no message.
        run_result r = mpadec(args, stdout_pipe(1000));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), 1000u);
    }
}

TEST_F(Mpadec, OutputNeverReplacesTheInput) {
    const bytes original = read_file(std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3");
    const fs::path in = file("s.mp3", original);
    fs::create_symlink("s.mp3", dir_ / "link.mp3");
    // The table is indexed by `redirect`, which is also the descriptor replaced: 0 opens the input
    // for reading, 1 for appending.
    const int in_fd_flags[] = {O_RDONLY, O_WRONLY | O_APPEND};
    const struct {
        const char* what;
        std::vector<std::string> args;
        int redirect;  // -1: none, else the descriptor to open on the input (0: reading, 1: appending)
    } cases[] = {
        {"same name", {"s.mp3", "-o", "s.mp3"}, -1},
        {"through a symbolic link", {"s.mp3", "-o", "link.mp3"}, -1},
        {"by another path", {"s.mp3", "-o", "./././s.mp3"}, -1},
        {"standard input redirected from it", {"-", "-o", "s.mp3"}, 0},
        {"standard output appending to it", {"--raw", "s.mp3", "-o", "-"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        // Options and "-" stay as they are and everything else becomes a path in the test's
        // directory. The paths are joined as text and not simplified, so "./././s.mp3" reaches the
        // program as a different name for the same file.
        for (const std::string& a : c.args) args.push_back(a == "-" || a[0] == '-' ? a : (dir_ / a).string());
        const int redirect = c.redirect;
        run_result r = mpadec(args, in_child([&, redirect] {
                                  if (redirect < 0) return;
                                  int fd = ::open(in.c_str(), in_fd_flags[redirect]);
                                  ::dup2(fd, redirect);
                              }));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        // An exit code alone would not show that the input was emptied before the check, so its
        // bytes are compared after every case.
        EXPECT_TRUE(read_file(in.string()) == original);
        EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp3"));
    }
}

// A regular target is replaced where it really is (through links), keeps its mode, and is refused
// when it could not be opened for writing; names up to the file-name limit work.
TEST_F(Mpadec, RegularTargetsAreReplacedFaithfully) {
    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    run_result ref = mpadec({sample, "-o", "-"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    file("real.wav", text("old"));
    fs::permissions(dir_ / "real.wav", fs::perms(0640));
    fs::create_symlink("real.wav", dir_ / "link.wav");
    fs::create_symlink("new.wav", dir_ / "dangling.wav");
    // With ".wav" the name has 255 characters, the usual limit for one name. A temporary file
    // named by adding to it would be too long.
    const std::string long_name(251, 'n');
    const struct {
        std::string out, written;
        unsigned mode;
    } cases[] = {
        {"link.wav", "real.wav", 0640},
        {"dangling.wav", "new.wav", 0},
        {long_name + ".wav", long_name + ".wav", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        run_result r = mpadec({sample, "-o", (dir_ / c.out).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_text(dir_ / c.written) == ref.out);
        // A mode of 0 means that the target is new and its mode is not checked, since that depends
        // on the umask of the process running the tests.
        if (c.mode) {
            EXPECT_EQ(static_cast<unsigned>(fs::status(dir_ / c.written).permissions()), c.mode);
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.wav"));

    // A target this user may not write, in a directory where anyone may create files: as root,
    // the run drops to an unprivileged user; the target's owner stays. That user must be able to
    // reach the program: a build below a directory only root may enter (a checkout in a private
    // temporary folder) leaves this case out, and says so.
    file("locked.wav", text("keep"));
    // Anyone may now create and rename files here, so putting a new file in the place of
    // locked.wav would succeed. The refusal must therefore come from looking at the target's own
    // permissions.
    fs::permissions(dir_, fs::perms(0777));
    const bool root = ::geteuid() == 0;
    const bool locked_case = !root || unprivileged_user_runs(MPADEC_PATH);
    // Root may write to a file whatever its mode, so the two cases are set up differently: as root
    // the file belongs to root and the run gives root up, otherwise the user's own file is made
    // read-only.
    if (root) {
        ASSERT_EQ(::chown((dir_ / "locked.wav").c_str(), 0, 0), 0);
        fs::permissions(dir_ / "locked.wav", fs::perms(0644));
    } else {
        fs::permissions(dir_ / "locked.wav", fs::perms(0444));
    }
    if (locked_case) {
        run_result r = mpadec({sample, "-o", (dir_ / "locked.wav").string()}, in_child([root] {
                                  // If the change of user fails, the child ends with 126, a code
                                  // the program is not expected to give, so the check of the
                                  // status fails instead of passing as root. The captures were
                                  // opened before this, so the message can still be written.
                                  if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
                              }));
        EXPECT_EQ(r.status, 4) << r.err;
    }
    EXPECT_EQ(read_text(dir_ / "locked.wav"), "keep");
    // Only root can give files away, so only root can check that replacing a file keeps its owner
    // and group. It goes through the link, so the real file must be the one replaced.
    if (root) {
        ASSERT_EQ(::chown((dir_ / "real.wav").c_str(), 65534, 65534), 0);
        ASSERT_EQ(mpadec({sample, "-o", (dir_ / "link.wav").string()}).status, 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "real.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    fs::permissions(dir_, fs::perms(0755));
    EXPECT_EQ(leftovers({"real.wav", "link.wav", "dangling.wav", "new.wav", long_name + ".wav", "locked.wav"}),
              std::vector<std::string>{});
    // The skip comes last on purpose of order: the checks above have all run by then, and a
    // skipped result only tells that one of them was left out.
    if (!locked_case) GTEST_SKIP() << "the locked-target case: user 65534 cannot reach " << MPADEC_PATH;
}

// A run ended by a signal or a file-size limit leaves nothing behind; the output is not named
// before the run succeeds, so not even SIGKILL leaves a file where the file system allows that.
TEST_F(Mpadec, NoSignalLeavesATemporaryFile) {
    const bytes sample = read_file(std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3");
    const fs::path out = dir_ / "out.wav";
    // O_TMPFILE opens a file without a name, which vanishes when its last descriptor is closed.
    // Not every file system has it, and without it SIGKILL, which a program cannot handle, may
    // leave a named temporary file; the probe decides whether that case can be tested.
    const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
    const bool unnamed_files = probe >= 0;
    if (probe >= 0) ::close(probe);
    for (int sig : {SIGUSR1, SIGALRM, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        if (sig == SIGKILL && !unnamed_files) {
            std::printf("SIGKILL case skipped: this file system has no unnamed files\n");
            continue;
        }
        // This run is started by hand because run_program returns only after the end, while here
        // the signal has to arrive in the middle.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(MPADEC_PATH, MPADEC_PATH, "-", "-o", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        // Some input, then the run waits for more with its output open.
        ASSERT_EQ(::write(fds[1], sample.data(), 4096), 4096);
        // The pause gives the program time to start, read its 4096 bytes and open its output. The
        // writing end stays open until after waitpid, since closing it earlier would end the input
        // and let the run finish normally.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[1]);
        // The run must die from the signal itself and not exit with a code, so a program that
        // cleans up in a handler has to raise the signal again afterwards for its parent to see
        // the true cause.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(leftovers({}), std::vector<std::string>{});
    }
    // A file-size limit ends the run as a failed write.
    run_result r = mpadec({"-", "-o", out.string()}, in_child(
                                                           [] {
                                                               // 64 KiB is far below the 529244 bytes of the WAV.
                                                               // Going over the limit raises SIGXFSZ, which by
                                                               // default kills the process, so exit code 7 with the
                                                               // system's message also shows that the program does
                                                               // not die from that signal.
                                                               struct rlimit limit = {65536, 65536};
                                                               ::setrlimit(RLIMIT_FSIZE, &limit);
                                                           },
                                                           sample));
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(leftovers({}), std::vector<std::string>{});
}

// The README shows examples/minimal_host.c verbatim, and the example works.
TEST_F(Mpadec, ReadmeExampleIsTheTestedFile) {
    const std::string readme = read_text(std::string(MPA_SOURCE_DIR) + "/README.md");
    const std::string example = read_text(std::string(MPA_SOURCE_DIR) + "/examples/minimal_host.c");
    const std::string open = "<!-- examples/minimal_host.c -->\n```c\n";
    size_t at = readme.find(open);
    ASSERT_NE(at, std::string::npos) << "README lacks the example block";
    at += open.size();
    // The block ends at the first line of three backticks after its start, so the example itself
    // must not contain one. The text between has to match byte for byte, its last newline
    // included.
    size_t end = readme.find("```\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(at, end - at), example);

    const std::string sample = std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3";
    run_result r = run_program(MINIMAL_HOST_PATH, {sample, (dir_ / "out.pcm").string()}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The example goes through the library alone, so its output is not trimmed and has 117 frames,
    // the Info frame and the 116 of audio.
    EXPECT_TRUE(as_pcm(read_text(dir_ / "out.pcm")) == decode_stream(read_file(sample)).pcm);
    EXPECT_EQ(r.out, "117 frames decoded, 0 failed: 44100 Hz, 2 channel(s)\n");
}

}  // namespace

// --start and --duration cut the output as a seek and a count would; -j N gives the same bytes as
// one thread; several inputs with --output-dir give what single runs give.
TEST_F(Mpadec, StartDurationThreadsAndSeveralInputs) {
    // This test stands after the end of the unnamed namespace, yet the fixture and the helpers can
    // still be used: their names are visible in the rest of the same source file.
    MPA_REQUIRE_VECTORS();
    const char* const names[] = {"l3-compl", "l2-test32", "M2L3_compl24"};
    std::vector<fs::path> inputs;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const bytes stream = vector_stream(name);
        const mpa::test::decode_result ref = decode_stream(stream);
        const size_t ch = static_cast<size_t>(ref.channels);
        const fs::path in = file(std::string(name) + ".mp3", stream);
        inputs.push_back(in);
        // `first` and `count` are in samples per channel, and SIZE_MAX means up to the end. The
        // cases also cover the three ways to write a time: a number of samples, a plain number as
        // seconds, and seconds with the unit.
        const struct { std::vector<std::string> args; size_t first, count; } cases[] = {
            {{"--start", "1000samples", "--duration", "2000samples"}, 1000, 2000},
            {{"--start", "0.5"}, static_cast<size_t>(ref.sample_rate) / 2, SIZE_MAX},
            {{"--duration", "0.25s"}, 0, static_cast<size_t>(ref.sample_rate) / 4},
        };
        for (const auto& c : cases) {
            for (const char* jobs : {"1", "4"}) {
                std::vector<std::string> args = {"--raw", "-q", "-j", jobs, in.string(), "-o", (dir_ / "cut.pcm").string()};
                args.insert(args.end(), c.args.begin(), c.args.end());
                run_result r = mpadec(args);
                ASSERT_EQ(r.status, 0) << r.err;
                const size_t total = ref.pcm.size() / ch;
                // SIZE_MAX is handled apart because adding `first` to it would wrap around to a
                // small number. Otherwise the end is held to the length of the stream.
                const size_t end = c.count == SIZE_MAX ? total : std::min(total, c.first + c.count);
                const std::string got = read_text(dir_ / "cut.pcm");
                // The size is checked first and with an assertion, so memcmp below does not read
                // past the library's PCM when the output is too long.
                ASSERT_EQ(got.size(), (end - c.first) * ch * 2) << c.args[0] << " -j " << jobs;
                EXPECT_EQ(std::memcmp(got.data(), ref.pcm.data() + c.first * ch, got.size()), 0) << c.args[0] << " -j " << jobs;
            }
        }
        // The whole stream on 7 threads, byte for byte as on one.
        ASSERT_EQ(mpadec({"-q", "-j", "1", in.string(), "-o", (dir_ / "one.wav").string()}).status, 0);
        ASSERT_EQ(mpadec({"-q", "-j", "7", in.string(), "-o", (dir_ / "seven.wav").string()}).status, 0);
        EXPECT_EQ(read_text(dir_ / "one.wav"), read_text(dir_ / "seven.wav"));
    }
    const fs::path out = dir_ / "outputs";
    fs::create_directories(out);
    // Three inputs share three threads here, and each output must equal that of a run of its own,
    // so neither the sharing nor the order in which files finish may show in the bytes.
    std::vector<std::string> args = {"-q", "-j", "3", "--output-dir", out.string()};
    for (const fs::path& p : inputs) args.push_back(p.string());
    run_result r = mpadec(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& p : inputs) {
        ASSERT_EQ(mpadec({"-q", p.string(), "-o", (dir_ / "single.wav").string()}).status, 0);
        EXPECT_EQ(read_text(out / p.filename().replace_extension(".wav")), read_text(dir_ / "single.wav")) << p;
    }
    // Each of these must be refused as a usage error. "-j4x" is there because a lenient number
    // parser would read the 4 and pass over the rest.
    const struct { std::vector<std::string> args; const char* what; } usage[] = {
        {{inputs[0].string(), inputs[1].string()}, "two inputs without --output-dir"},
        {{"--start", "soon", inputs[0].string(), "-o", (dir_ / "x.wav").string()}, "a start that is not a time"},
        {{"-j", "0", inputs[0].string()}, "no threads"},
        {{"-j4x", inputs[0].string()}, "a thread count followed by other characters"},
    };
    for (const auto& u : usage) EXPECT_EQ(mpadec(u.args).status, 2) << u.what;
}
