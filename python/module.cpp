// The extension module _qv_dec_mpa: decode, info and Decoder over libqv_mpa_file. Sources are
// paths, bytes-like objects or binary file-like objects; PCM comes back in NumPy arrays that own
// their memory, filled with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "qv_mpa_file.h"

namespace py = pybind11;

namespace {

// Set at import; the classes live as long as the module.
PyObject* decode_error = nullptr;        // qv_dec_mpa.DecodeError
// Both pointers are borrowed from exception objects that module initialisation leaves allocated,
// so raising through them needs no reference count changes here. They are null until the init
// function at the end has run.
PyObject* format_change_error = nullptr;  // qv_dec_mpa.FormatChangeError, a DecodeError

enum class sample_type { int16, float32 };

// NumPy normalises the argument first, so "int16", "i2" and numpy.int16 all arrive here as the
// name "int16". Passing None gives NumPy's default, float64, which is refused like any other type.
sample_type parse_dtype(const py::object& dtype) {
    std::string name = py::module_::import("numpy").attr("dtype")(dtype).attr("name").cast<std::string>();
    if (name == "int16") return sample_type::int16;
    if (name == "float32") return sample_type::float32;
    throw py::value_error("dtype must be int16 or float32, not " + name);
}

// A file-like object read through the library's callbacks. The callbacks run with the GIL released
// around them, so each takes it back; the first Python exception is kept and raised once the
// library call returns.
struct python_io {
    py::object file;
    // Looked up once when the source is opened, so the read callback can choose its way without
    // another attribute lookup.
    py::object readinto;  // None: read() is used
    bool seekable = false;
    // Offsets the library asks for are relative to this. An object standing at byte 100 when it
    // was opened gets seek(100) for offset 0 and seek(150) for offset 50.
    int64_t base = 0;  // the object's position when opened: byte 0 of the source
    std::optional<py::error_already_set> error;

    // Later exceptions are dropped, because the first one names the cause and those after it may
    // just follow from it. Needs the GIL, which guarded() holds at this point.
    void keep(py::error_already_set& e) {
        if (!error) error.emplace(std::move(e));
    }

    // Runs a callback's body with the GIL; any exception is kept and the library gets `failed`.
    template <typename R, typename F>
    R guarded(R failed, F&& body) {
        py::gil_scoped_acquire gil;
        // No exception may unwind through the library's frames, so the handlers below turn each
        // kind into a stored Python exception, and the library learns of it through the return
        // value alone.
        try {
            return body();
        } catch (py::error_already_set& e) {
            keep(e);
        } catch (py::builtin_exception& e) {
            // py::value_error and py::type_error are plain C++ objects with no Python error set.
            // set_error() makes one current, and the error_already_set built next fetches it into
            // a form that can be stored.
            e.set_error();
            py::error_already_set converted;
            keep(converted);
        } catch (const std::exception& e) {
            // Other C++ exceptions have no Python counterpart of their own here, so they surface
            // as OSError with their text.
            PyErr_SetString(PyExc_OSError, e.what());
            py::error_already_set converted;
            keep(converted);
        }
        return failed;
    }

    // Two ways to fill the buffer: readinto() writes straight into it through a memoryview, while
    // read() returns an object whose bytes are copied over. Both check the count against the
    // request, since it comes from arbitrary Python code and the library takes it as the number of
    // valid bytes. Zero passes through as an ordinary result.
    static int64_t read(void* user, void* buffer, size_t size) {
        auto* io = static_cast<python_io*>(user);
        return io->guarded<int64_t>(-1, [&]() -> int64_t {
            if (!io->readinto.is_none()) {
                py::object view = py::reinterpret_steal<py::object>(
                    PyMemoryView_FromMemory(static_cast<char*>(buffer), static_cast<Py_ssize_t>(size), PyBUF_WRITE));
                // A null result means the Python error is already set, and error_already_set picks
                // it up.
                if (!view) throw py::error_already_set();
                py::object n = io->readinto(view);
                view.attr("release")();  // the object must not keep a view of the library's buffer
                if (n.is_none()) throw py::value_error("readinto() returned None (a non-blocking file without data)");
                if (!PyLong_Check(n.ptr())) throw py::type_error("readinto() must return the number of bytes read");
                int64_t got = n.cast<int64_t>();
                // The negative test has to come first: cast to unsigned, -1 would be a huge value,
                // and the comparison with size relies on got being non-negative.
                if (got < 0 || static_cast<uint64_t>(got) > size) throw py::value_error("readinto() returned a bad count");
                return got;
            }
            py::object data = io->file.attr("read")(size);
            if (data.is_none()) throw py::value_error("read() returned None (a non-blocking file without data)");
            py::buffer_info info = py::buffer(data).request();
            // Counted in bytes, not items: a buffer of 10 two-byte items holds 20 bytes. The check
            // on the next line must precede the memcpy, which would otherwise write past the
            // library's buffer.
            size_t got = static_cast<size_t>(info.size * info.itemsize);
            if (got > size) throw py::value_error("read() returned more than was asked for");
            std::memcpy(buffer, info.ptr, got);
            return static_cast<int64_t>(got);
        });
    }

    static int seek(void* user, uint64_t offset) {
        auto* io = static_cast<python_io*>(user);
        return io->guarded<int>(-1, [&] {
            io->file.attr("seek")(io->base + static_cast<int64_t>(offset), 0);
            return 0;
        });
    }

    // Measures by seeking to the end and then going back to where the object stood, so the
    // library's next read continues undisturbed. The result counts from base: an end at 1000 with
    // base 100 gives 900.
    static int64_t size(void* user) {
        auto* io = static_cast<python_io*>(user);
        return io->guarded<int64_t>(-1, [&] {
            py::object here = io->file.attr("tell")();
            int64_t end = io->file.attr("seek")(0, 2).cast<int64_t>();
            io->file.attr("seek")(here, 0);
            return end - io->base;
        });
    }
};

// One opened source: the library's handle and whatever must outlive it (the bytes of a memory
// source, the file-like object of a callback source).
class source_handle {
public:
    // Opening takes the GIL, since it inspects Python objects. With whole_in_memory a file-like
    // object is read to its end here, otherwise it is read through callbacks as the library asks.
    source_handle(const py::object& source, bool whole_in_memory) {
        try {
            open(source, whole_in_memory);
        } catch (...) {
            close();  // no destructor runs for a constructor that throws: the buffer goes back here
            throw;
        }
    }
    // The handle owns a library file, a Python buffer and the callback state whose address the
    // library was given. A copy would close and release them twice.
    source_handle(const source_handle&) = delete;
    source_handle& operator=(const source_handle&) = delete;
    ~source_handle() { close(); }

    // The library's file goes first, because it reads from the buffer released after it. Both
    // members are cleared, so a second call, such as the destructor's after an explicit close,
    // does nothing. Needs the GIL for PyBuffer_Release.
    void close() {
        if (file_ != nullptr) {
            mpa_file_close(file_);
            file_ = nullptr;
        }
        if (view_) {
            PyBuffer_Release(&*view_);
            view_.reset();
        }
    }
    mpa_file* get() const {
        // Some callers reach this with the GIL released. That works because py::value_error just
        // carries a string, and the Python exception is set later, once the GIL is held again.
        if (file_ == nullptr) throw py::value_error("I/O operation on a closed decoder");
        return file_;
    }
    const std::string& name() const { return name_; }

private:
    void open(const py::object& source, bool whole_in_memory) {
        // The order of these tests decides for objects that fit several. A bytes object is taken
        // as stream content, not as a path, and an object with both a buffer and read(), such as
        // an mmap, is used as memory from its first byte, whatever its position.
        if (PyUnicode_Check(source.ptr()) || py::isinstance(source, py::module_::import("os").attr("PathLike"))) {
            open_path(source);
        } else if (PyObject_CheckBuffer(source.ptr())) {
            open_memory(source);
        } else if (py::hasattr(source, "read")) {
            if (whole_in_memory) {
                // The whole remainder in memory: random access for the parallel decode, whatever
                // the object is; the array it decodes to is larger anyway.
                // read() to the end, then on until a read gives nothing: raw streams may stop short.
                py::bytearray data;
                py::object more = source.attr("read")();
                // An empty result, None or an object without a buffer ends the loop. After the
                // first read() to the end, further data is asked for in pieces of 1 MiB until
                // nothing comes.
                while (!more.is_none() && PyObject_CheckBuffer(more.ptr()) && py::len(more) > 0) {
                    data.attr("extend")(more);
                    more = source.attr("read")(1 << 20);
                }
                // A text-mode file ends up here: its read() returns str, which has no buffer.
                if (!more.is_none() && !PyObject_CheckBuffer(more.ptr())) throw py::type_error("read() must return bytes");
                // The bytearray is a local variable, but the buffer view taken by open_memory()
                // holds a reference to it, so it lives until close() releases the view.
                open_memory(data);
            } else {
                open_io(source);
            }
        } else {
            throw py::type_error(std::string("a source is a path, a bytes-like object or a binary file-like object, not ") +
                                 Py_TYPE(source.ptr())->tp_name);
        }
    }

public:
    // Raises the Python exception for a result code of the library (a code < 0), or the one a
    // callback of a file-like source raised.
    [[noreturn]] void raise(int code, int saved_errno = 0) {
        // An exception from the Python object goes before the library's code, which can say no
        // more than that a callback failed. It is moved out and the slot cleared, so it is raised
        // once. restore() makes it the current Python error, and the new error_already_set carries
        // that one to pybind11.
        if (io_ && io_->error) {
            py::error_already_set e = std::move(*io_->error);
            io_->error.reset();
            e.restore();
            throw py::error_already_set();
        }
        std::string message = name_ + ": " + mpa_file_error_text(code);
        switch (code) {
            case MPA_FILE_ERR_OPEN:
                // The saved value is put back because Python reads errno itself, and picks the
                // fitting subclass from it: ENOENT becomes FileNotFoundError.
                if (saved_errno != 0) {
                    errno = saved_errno;
                    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(name_).ptr());
                    throw py::error_already_set();
                }
                // No errno to go by: opening the path from Python names the reason, if there is one.
                py::module_::import("builtins").attr("open")(name_, "rb").attr("close")();
                // Reached when Python could open the path after all, so the library's own text is
                // the best reason left.
                PyErr_SetString(PyExc_OSError, message.c_str());
                throw py::error_already_set();
            case MPA_FILE_ERR_NO_AUDIO:
            case MPA_FILE_ERR_ARGUMENT:
                throw py::value_error(message);
            case MPA_FILE_ERR_NOT_SEEKABLE: {
                // io.UnsupportedOperation is both an OSError and a ValueError, as Python's own
                // file objects raise it.
                py::object unsupported = py::module_::import("io").attr("UnsupportedOperation");
                PyErr_SetString(unsupported.ptr(), message.c_str());
                throw py::error_already_set();
            }
            case MPA_FILE_ERR_NO_MEMORY:
                // pybind11 translates this to MemoryError.
                throw std::bad_alloc();
            case MPA_FILE_ERR_READ:
                PyErr_SetString(PyExc_OSError, message.c_str());
                throw py::error_already_set();
            default:
                // Codes without a case of their own count as a failure to decode the stream.
                PyErr_SetString(decode_error, message.c_str());
                throw py::error_already_set();
        }
    }
    // Zero and positive codes pass, so a result such as MPA_FILE_FORMAT_CHANGED must be looked at
    // by the caller itself.
    void check(int code) {
        if (code < 0) raise(code);
    }

private:
    // Two forms of the path are kept: text for messages, and the bytes of the file system encoding
    // for the library.
    void open_path(const py::object& source) {
        py::object path = py::module_::import("os").attr("fspath")(source);
        name_ = py::str(path).cast<std::string>();
        py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
        std::string bytes = encoded;
        // c_str() would end at the null byte, so "a\0b" would silently open the file "a".
        if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
        int code, saved_errno;
        {
            py::gil_scoped_release release;
            // Cleared beforehand, so a value found afterwards belongs to this call, and saved
            // before the block ends, since taking the GIL back may change errno.
            errno = 0;
            code = mpa_file_open_path(bytes.c_str(), 0, &file_);
            saved_errno = errno;
        }
        if (code < 0) raise(code, saved_errno);
    }

    // Borrows the object's memory without a copy. The view pins it until close(): a bytearray, for
    // one, refuses to be resized while a view is out.
    void open_memory(const py::object& data) {
        name_ = "<" + std::string(Py_TYPE(data.ptr())->tp_name) + ">";
        view_.emplace();
        if (PyObject_GetBuffer(data.ptr(), &*view_, PyBUF_C_CONTIGUOUS) != 0) {
            // No buffer was obtained, so the view is emptied; otherwise close() would release
            // something that was never acquired.
            view_.reset();
            throw py::error_already_set();
        }
        int code;
        {
            py::gil_scoped_release release;
            // len counts bytes whatever the item type, so an array of wider items is read as its
            // raw bytes.
            code = mpa_file_open_memory(view_->buf, static_cast<size_t>(view_->len), 0, &file_);
        }
        if (code < 0) raise(code);
    }

    void open_io(const py::object& source) {
        name_ = "<" + std::string(Py_TYPE(source.ptr())->tp_name) + ">";
        py::object name_attr = py::getattr(source, "name", py::none());
        // The name of a file object need not be text: one opened from a descriptor has an integer
        // there. The type name set above then stays.
        if (PyUnicode_Check(name_attr.ptr())) name_ = name_attr.cast<std::string>();
        // Held on the heap so that the address passed to the library as user data stays fixed for
        // the life of the handle.
        io_ = std::make_unique<python_io>();
        io_->file = source;
        io_->readinto = py::getattr(source, "readinto", py::none());
        if (py::hasattr(source, "seekable") && source.attr("seekable")().cast<bool>()) {
            io_->seekable = true;
            // Taken before the library makes its first call, since reading moves the position.
            io_->base = source.attr("tell")().cast<int64_t>();
        }
        mpa_file_io callbacks{};
        callbacks.read = &python_io::read;
        // A null pointer tells the library that the operation is not available. Seek and size go
        // together, because the size callback itself has to seek.
        callbacks.seek = io_->seekable ? &python_io::seek : nullptr;
        callbacks.size = io_->seekable ? &python_io::size : nullptr;
        int code;
        {
            py::gil_scoped_release release;
            code = mpa_file_open_io(&callbacks, io_.get(), 0, &file_);
        }
        if (code < 0) raise(code);
    }

    mpa_file* file_ = nullptr;
    std::string name_;
    std::optional<Py_buffer> view_;
    std::unique_ptr<python_io> io_;
};

// Samples collected for an array: uninitialised storage that grows by doubling and is handed to
// NumPy without a copy.
template <typename T>
struct sample_buffer {
    // size counts the values in use and capacity those allocated. What lies between them is
    // uninitialised and must not be handed out.
    std::unique_ptr<T[]> data;
    size_t size = 0;  // values
    size_t capacity = 0;

    void reserve(size_t values) {
        if (values <= capacity) return;
        std::unique_ptr<T[]> grown(new T[values]);
        // Carries over the counted values alone. Anything written through tail() but not yet added
        // to size is lost when the storage grows.
        if (size > 0) std::memcpy(grown.get(), data.get(), size * sizeof(T));
        data = std::move(grown);
        capacity = values;
    }
    // Returns room for `values` more without counting them: the caller adds to size what it really
    // wrote. Growing to at least twice the capacity keeps the total copying proportional to the
    // result: with 1000 allocated and 900 used, asking for 200 gives 2000, not 1100. The pointer
    // is valid until the next growth.
    T* tail(size_t values) {
        if (size + values > capacity) reserve(std::max(size + values, 2 * capacity));
        return data.get() + size;
    }
    // Gives the storage away, so it can be called once per buffer. The capsule becomes the array's
    // base object and frees the memory when the last array or view using it is gone. Samples are
    // interleaved, hence the row stride of one value per channel: 8192 values in 2 channels make
    // an array of shape (4096, 2).
    py::array to_array(size_t channels) {
        T* raw = data.release();
        py::capsule owner(raw, [](void* p) { delete[] static_cast<T*>(p); });
        size_t frames = channels == 0 ? 0 : size / channels;
        return py::array_t<T>({frames, channels}, {channels * sizeof(T), sizeof(T)}, raw, owner);
    }
};

// The range is not symmetric: -32768 becomes exactly -1.0, while 32767 becomes 32767/32768, just
// under 1.0.
void convert_to_float(const int16_t* pcm, size_t values, float* out) {
    // 1/32768 is a power of two: every 16-bit value is exact in single precision.
    for (size_t i = 0; i < values; ++i) out[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
}

// At 44100 Hz, 0.5 s gives 22050, and 1.00001 s gives 44100.441, rounded to 44100. `what` names
// the argument in the error message.
uint64_t seconds_to_sample(const char* what, double seconds, uint32_t sample_rate) {
    if (!std::isfinite(seconds) || seconds < 0) throw py::value_error(std::string(what) + " must be a finite number >= 0");
    double sample = std::round(seconds * static_cast<double>(sample_rate));
    // As a double the constant rounds to 2^64, the first value that no longer fits. Casting it
    // would be undefined, so large times saturate, which callers use as "past the end".
    return sample >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(sample);
}

// Releases the GIL for the call, since the library may have to run the Python callbacks, which
// take it themselves.
mpa_file_info get_info(source_handle& source) {
    mpa_file_info info{};
    info.struct_size = sizeof info;
    int code;
    {
        py::gil_scoped_release release;
        code = mpa_file_get_info(source.get(), &info);
    }
    source.check(code);
    return info;
}

[[noreturn]] void raise_format_change(const std::string& name, uint64_t position, uint32_t old_rate,
                                      uint32_t old_channels, const mpa_file_format& now) {
    std::string message = name + ": the format changes at sample " + std::to_string(position) + " from " +
                          std::to_string(old_rate) + " Hz, " + std::to_string(old_channels) + " channel(s) to " +
                          std::to_string(now.sample_rate) + " Hz, " + std::to_string(now.channels) +
                          " channel(s); one array cannot hold both (Decoder reads such a stream part by part)";
    // Calling the class makes the instance at once, so the attributes can be set on it before it
    // is raised. PyErr_SetObject then raises that very object.
    py::object error = py::reinterpret_borrow<py::object>(format_change_error)(message);
    error.attr("position") = position;
    error.attr("sample_rate") = now.sample_rate;
    error.attr("channels") = now.channels;
    PyErr_SetObject(format_change_error, error.ptr());
    throw py::error_already_set();
}

// The whole-stream decode: samples [first, first + count) into one buffer, with `threads` threads
// through the parallel decoder or on this thread through the sequential read. Runs without the GIL.
template <typename T>
struct range_decode {
    sample_buffer<T> out;
    uint32_t channels = 0;
    bool format_changed = false;
    mpa_file_format new_format{};
    uint64_t change_position = 0;
    std::optional<py::error_already_set> interrupted;  // Ctrl-C (or a signal handler's exception)
    size_t pieces = 0;

    // Every few pieces, with the GIL for a moment: a long decode can be interrupted.
    bool signalled() {
        // The count is tested before the GIL is touched, so 63 of 64 pieces cost no more than an
        // increment. In the sequential read that is one check per 64 * 9216 = 589824 samples,
        // about 13 seconds of audio at 44.1 kHz.
        if (++pieces % 64 != 0) return false;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        // Fetches the exception the signal handler set, which has to happen while the GIL is held.
        // decode_range() raises it again after the decode has unwound.
        interrupted.emplace();
        return true;
    }

    // `values` counts the samples of all channels together, unlike the per-channel counts of the
    // library's callbacks.
    void append(const int16_t* pcm, size_t values) {
        T* dst = out.tail(values);
        if constexpr (std::is_same_v<T, int16_t>) {
            std::memcpy(dst, pcm, values * sizeof(int16_t));
        } else {
            convert_to_float(pcm, values, dst);
        }
        out.size += values;
    }

    // The decode stops at a new format: what was collected ends where it starts.
    void stop_at(const mpa_file_format& format) {
        format_changed = true;
        new_format = format;
        // Converts values back to samples per channel, counted from the start of this decode and
        // not of the stream: 88200 stereo values give 44100. decode_range() adds the first
        // sample's number.
        change_position = out.size / channels;
    }

    // Receives the PCM of the parallel decoder; a non-zero result stops it. The format is tested
    // before appending, so no block of a second format gets into the buffer, whose layout assumes
    // one channel count.
    static int sink(void* user, const int16_t* pcm, size_t samples, const mpa_file_format* format) {
        auto* self = static_cast<range_decode*>(user);
        if (format->changed || format->channels != self->channels) {
            self->stop_at(*format);
            return 1;
        }
        self->append(pcm, samples * format->channels);
        return self->signalled() ? 1 : 0;
    }

    // Returns 0 also when the decode was cut short by a signal or a format change. The caller has
    // to look at `interrupted` and `format_changed` to tell these from a complete result.
    int run(mpa_file* file, uint64_t first, uint64_t count, unsigned threads) {
        if (threads != 1) {
            int code = mpa_file_decode_parallel(file, first, count, threads, &range_decode::sink, this);
            // A source that cannot seek is no error here: control falls through to the sequential
            // read below, which is also the way for threads == 1.
            if (code != MPA_FILE_ERR_NOT_SEEKABLE) {
                // An abort is our own doing when the sink asked for it, and the reason is already
                // recorded. Without a recorded reason the code is passed on as an error.
                return code == MPA_FILE_ERR_ABORTED && (format_changed || interrupted) ? 0 : code;
            }
        }
        int code = mpa_file_seek(file, first);
        if (code < 0) return code;
        constexpr size_t CHUNK = 1152 * 8;  // samples per read
        // int16 output is read straight into the result, so the scratch shrinks to one unused
        // element. For float it holds a full chunk of up to two channels, 18432 values, to be
        // converted by append().
        int16_t scratch[std::is_same_v<T, int16_t> ? 1 : CHUNK * 2];
        uint64_t left = count;
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, CHUNK));
            int16_t* dst;
            if constexpr (std::is_same_v<T, int16_t>) {
                dst = out.tail(want * channels);
            } else {
                dst = scratch;
            }
            size_t got = 0;
            mpa_file_format format{};
            code = mpa_file_read(file, dst, want * channels, &got, &format);
            if (code == MPA_FILE_FORMAT_CHANGED) {
                stop_at(format);
                return 0;
            }
            if (code < 0) return code;
            // The stream ended before `count` was reached, the usual end when no duration was
            // given and count is UINT64_MAX.
            if (got == 0) break;
            if constexpr (std::is_same_v<T, int16_t>) {
                // tail() only made room; the size moves by what was really read, so a short read
                // leaves no gap.
                out.size += got * channels;
            } else {
                append(scratch, got * channels);
            }
            left -= got;
            if (signalled()) return 0;
        }
        return 0;
    }
};

// Sizes the result, runs the decode without the GIL, then turns its outcome into an array or an
// exception. The GIL is back before anything touches Python objects.
template <typename T>
py::tuple decode_range(source_handle& source, const mpa_file_info& info, uint64_t first, uint64_t count,
                       unsigned threads) {
    range_decode<T> job;
    job.channels = info.channels;
    // Only an exact length in a single format can be trusted for sizing. Otherwise count stays as
    // asked and the buffer grows as samples arrive.
    if (info.exact && info.format_changes == 0) {
        // Clips the request to the stream: of 100000 samples, first = 90000 with count = 20000
        // leaves 10000. A start past the end leaves 0 instead of wrapping around.
        uint64_t available = info.samples > first ? info.samples - first : 0;
        count = std::min(available, count);
        // At least one sample is reserved even for an empty result, because the capsule made in
        // to_array() cannot hold a null pointer.
        job.out.reserve(static_cast<size_t>(std::max<uint64_t>(count, 1) * info.channels));
    }
    int code;
    {
        py::gil_scoped_release release;
        code = job.run(source.get(), first, count, threads);
    }
    // Checked before the code, since an interrupted run reports 0 and would otherwise pass for a
    // complete, shorter result.
    if (job.interrupted) {
        job.interrupted->restore();
        throw py::error_already_set();
    }
    source.check(code);
    if (job.format_changed) {
        raise_format_change(source.name(), first + job.change_position, info.sample_rate, info.channels,
                            job.new_format);
    }
    return py::make_tuple(job.out.to_array(info.channels), info.sample_rate);
}

py::tuple decode(const py::object& source_object, std::optional<double> start, std::optional<double> duration,
                 std::optional<int> threads, const py::object& dtype) {
    // The type and thread count are checked before the source is opened, because opening consumes
    // a file-like object. start and duration must wait, as converting them needs the stream's
    // sample rate.
    sample_type type = parse_dtype(dtype);
    if (threads && *threads < 0) throw py::value_error("threads must be >= 0 (0 or None: one per core)");
    source_handle source(source_object, true);
    mpa_file_info info = get_info(source);
    uint64_t first = start ? seconds_to_sample("start", *start, info.sample_rate) : 0;
    // Without a duration the count is the largest possible, which means up to the end.
    uint64_t count = duration ? seconds_to_sample("duration", *duration, info.sample_rate) : UINT64_MAX;
    unsigned n = threads ? static_cast<unsigned>(*threads) : 0u;
    if (type == sample_type::int16) return decode_range<int16_t>(source, info, first, count, n);
    return decode_range<float>(source, info, first, count, n);
}

const char* mode_name(int mode) {
    switch (mode) {
        case 0: return "stereo";
        case 1: return "joint stereo";
        case 2: return "dual channel";
        case 3: return "single channel";
        default: return "unknown";
    }
}

const char* tag_name(int kind) {
    switch (kind) {
        case MPA_FILE_TAG_ID3V2: return "ID3v2";
        case MPA_FILE_TAG_ID3V1: return "ID3v1";
        case MPA_FILE_TAG_APE: return "APE";
        case MPA_FILE_TAG_LYRICS3V2: return "Lyrics3v2";
        default: return "unknown";
    }
}

py::str utf8(const char* text) {
    // Tag text comes from the file: undecodable bytes are replaced, never an exception.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
}

// Builds the dictionary from the library's records alone. For a Decoder the caller holds its lock
// throughout, as several library calls are made on the same handle.
py::dict describe(source_handle& source) {
    mpa_file_info i = get_info(source);
    py::dict d;
    d["layer"] = i.layer;
    d["version"] = i.id == 1 ? "MPEG-1" : "MPEG-2";
    d["mode"] = mode_name(i.mode);
    d["sample_rate"] = i.sample_rate;
    d["channels"] = i.channels;
    d["samples_per_frame"] = i.samples_per_frame;
    d["bitrate"] = i.bitrate_kbps;
    d["bitrate_min"] = i.bitrate_min_kbps;
    d["bitrate_max"] = i.bitrate_max_kbps;
    d["frames"] = i.frames;
    d["samples"] = i.samples;
    // One format: samples over the rate, exactly as a user divides them.
    d["duration"] = i.format_changes == 0 && i.sample_rate != 0
                        ? static_cast<double>(i.samples) / i.sample_rate : i.duration_seconds;
    d["exact"] = i.exact != 0;
    d["info_frame"] = i.has_info_frame != 0;
    d["gapless"] = i.gapless != 0;
    d["encoder_delay"] = i.encoder_delay;
    d["encoder_padding"] = i.encoder_padding;
    d["format_changes"] = i.format_changes;
    d["size"] = i.source_size;
    d["audio_offset"] = i.audio_offset;
    d["audio_end"] = i.audio_end;
    d["tag_bytes"] = i.tag_bytes;
    d["skipped_bytes"] = i.skipped_bytes;

    mpa_file* file = source.get();
    py::list tags;
    for (size_t k = 0, n = mpa_file_tag_count(file); k < n; ++k) {
        mpa_file_tag t{};
        // An entry that cannot be fetched is left out, so the list may be shorter than the count.
        if (mpa_file_tag_at(file, k, &t) != MPA_FILE_OK) continue;
        py::dict tag;
        tag["kind"] = tag_name(t.kind);
        tag["version"] = t.version;
        tag["offset"] = t.offset;
        tag["size"] = t.size;
        tags.append(tag);
    }
    d["tags"] = tags;
    static constexpr std::pair<int, const char*> fields[] = {
        {MPA_FILE_TITLE, "title"}, {MPA_FILE_ARTIST, "artist"}, {MPA_FILE_ALBUM, "album"},
        {MPA_FILE_TRACK, "track"}, {MPA_FILE_YEAR, "year"},     {MPA_FILE_GENRE, "genre"},
        {MPA_FILE_COMMENT, "comment"},
    };
    py::dict text;
    for (const auto& [field, key] : fields) {
        // A field the library has no text for gets no key at all, so callers can tell it from an
        // empty one.
        if (const char* value = mpa_file_text(file, field)) text[key] = utf8(value);
    }
    d["text"] = text;
    py::list pictures;
    for (size_t k = 0, n = mpa_file_picture_count(file); k < n; ++k) {
        mpa_file_picture p{};
        if (mpa_file_picture_at(file, k, &p) != MPA_FILE_OK) continue;
        py::dict picture;
        picture["type"] = p.type;
        picture["size"] = p.size;
        picture["offset"] = p.offset;
        picture["mime_type"] = p.mime_type ? utf8(p.mime_type) : py::str("");
        picture["description"] = p.description ? utf8(p.description) : py::str("");
        pictures.append(picture);
    }
    d["pictures"] = pictures;
    return d;
}

py::dict info(const py::object& source_object) {
    // A file-like object is read whole: its exact length needs every byte anyway.
    source_handle source(source_object, true);
    return describe(source);
}

// Streaming reader: blocks of PCM in order, seek, tell. A format change is raised once, as
// FormatChangeError, after the last block of the old format; the decoder then goes on in the new one.
class decoder {
public:
    decoder(const py::object& source, size_t blocksize, const py::object& dtype)
        : type_(parse_dtype(dtype)), blocksize_(blocksize), source_(source, false) {
        if (blocksize == 0) throw py::value_error("blocksize must be > 0");
        // A non-seekable source has no index: only the first frame's format is known.
        mpa_file_info i = get_info(source_);
        // sample_rate_ follows the stream through format changes, while first_rate_ keeps the
        // starting rate as the fixed scale of seek() and tell().
        sample_rate_ = first_rate_ = i.sample_rate;
        channels_ = i.channels;
        // Shown to Python as None when the length is an estimate or unknown.
        samples_ = i.exact ? std::optional<uint64_t>(i.samples) : std::nullopt;
    }

    // A format change found by an earlier read is reported before any new reading. The new rate
    // and channel count are stored before the raise, so the following call reads on in the new
    // format.
    py::object next() {
        if (pending_) {
            mpa_file_format now = *pending_;
            // Cleared before raising, so the change is reported once and does not block the
            // iteration for good.
            pending_.reset();
            uint32_t old_rate = sample_rate_, old_channels = channels_;
            sample_rate_ = now.sample_rate;
            channels_ = now.channels;
            raise_format_change(source_.name(), position_, old_rate, old_channels, now);
        }
        mpa_file* file = source_.get();
        if (type_ == sample_type::int16) return read_block<int16_t>(file);
        return read_block<float>(file);
    }

    // Seconds are converted at the first format's rate, matching tell(), so the value tell() gave
    // leads back to the same sample even in a part with another rate.
    void seek(double seconds) {
        uint64_t sample = seconds_to_sample("position", seconds, first_rate_);
        mpa_file* file = source_.get();
        int code;
        {
            // The GIL is released before the lock is taken. A decode holding the lock may need the
            // GIL for its Python callbacks, so waiting for the lock with the GIL held could
            // deadlock.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy_);
            code = mpa_file_seek(file, sample);
            // Asked from the library and not taken from the request, so the position is the one
            // really reached, also when the seek failed.
            position_ = mpa_file_tell(file);
        }
        source_.check(code);
        // A change waiting to be reported belonged to the old place. After the jump, read_block()
        // takes whatever format it finds there.
        pending_.reset();
    }
    uint64_t position() const { return position_; }
    // At a first rate of 44100, position 88200 is 2.0 seconds, whatever rate applies at that
    // point.
    double tell() const { return static_cast<double>(position()) / first_rate_; }
    uint32_t sample_rate() const { return sample_rate_; }
    uint32_t channels() const { return channels_; }
    std::optional<uint64_t> samples() const { return samples_; }
    py::dict stats() {
        mpa_file_stats s{};
        // Held to the end of the function, so the counters are not read in the middle of another
        // thread's decode. It is released by unwinding if the check raises.
        std::unique_lock<std::mutex> lock = acquire();
        source_.check(mpa_file_get_stats(source_.get(), &s));
        py::dict d;
        d["frames_decoded"] = s.frames_decoded;
        d["frames_failed"] = s.frames_failed;
        d["bytes_skipped"] = s.bytes_skipped;
        d["samples_clipped"] = s.samples_clipped;
        d["samples_read"] = s.samples_read;
        return d;
    }
    py::dict describe_source() {
        std::unique_lock<std::mutex> lock = acquire();
        return describe(source_);
    }
    void close() {
        // Waits for a running decode to finish, since closing frees the handle it is using.
        // Closing twice is harmless, and reading afterwards raises ValueError from
        // source_handle::get().
        std::unique_lock<std::mutex> lock = acquire();
        source_.close();  // with the GIL: it releases the source's buffer
    }

private:
    // The handle to ourselves while another thread's decode (which runs without the GIL) finishes.
    std::unique_lock<std::mutex> acquire() {
        // The return value is built before this object is destroyed, so the lock is obtained first
        // and the GIL taken back after it. The caller ends up with both, without having waited for
        // the lock while holding the GIL.
        py::gil_scoped_release release;
        return std::unique_lock<std::mutex>(busy_);
    }

    template <typename T>
    py::object read_block(mpa_file* file) {
        // Reading is always in int16, and the float variant converts the finished block. Each call
        // allocates fresh storage, since the returned array takes it over and may outlive the next
        // block.
        sample_buffer<int16_t> pcm;
        pcm.reserve(blocksize_ * 2);  // room for the block in either channel count
        int code = MPA_FILE_OK;
        mpa_file_format format{};
        size_t filled = 0;
        bool inconsistent = false;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy_);
            // One library call may give less than asked, so reading goes on until the block is
            // full, the stream ends or a non-zero code arrives. blocksize_ and filled count
            // samples per channel.
            while (filled < blocksize_) {
                size_t got = 0;
                size_t channels = std::max(channels_, 1u);  // 0 only if the library could not tell
                // Sizes and offsets are in values: with 1000 of 4096 stereo samples filled, the
                // read goes to value 2000 and has room for 6192.
                code = mpa_file_read(file, pcm.data.get() + filled * channels, (blocksize_ - filled) * channels, &got,
                                     &format);
                if (code != MPA_FILE_OK || got == 0) break;
                if (format.channels != channels_ || format.sample_rate != sample_rate_) {
                    // After a seek into a part of another format the block takes that format; within
                    // a block the library announces every change first, so a silent one is a fault.
                    if (filled > 0) {
                        // Samples of two layouts cannot share one array, so the block is given up.
                        // The exception is raised below, where the GIL is held again.
                        inconsistent = true;
                        break;
                    }
                    channels_ = format.channels;
                    sample_rate_ = format.sample_rate;
                }
                filled += got;
            }
            // Taken while the lock is held, so it matches the reads just made and not a seek from
            // another thread.
            position_ = mpa_file_tell(file);
        }
        if (code < 0) source_.raise(code);
        if (inconsistent) {
            PyErr_SetString(decode_error, (source_.name() + ": the format changed without notice").c_str());
            throw py::error_already_set();
        }
        if (code == MPA_FILE_FORMAT_CHANGED) {
            // Samples of the old format read before the change are returned first, and the
            // exception waits for the next call.
            pending_ = format;
            // With nothing to return first, next() raises at once. It finds pending_ set, so it
            // does not come back here and the recursion ends after one step.
            if (filled == 0) return next();
        }
        if (filled == 0) throw py::stop_iteration();
        // Uses channels_ as it stands after the loop, which may have adopted another count at the
        // start of the block.
        pcm.size = filled * channels_;
        if constexpr (std::is_same_v<T, int16_t>) {
            return pcm.to_array(channels_);
        } else {
            // The sizes differ, 2 bytes against 4, so the conversion needs storage of its own; the
            // int16 buffer is freed on return.
            sample_buffer<float> out;
            out.reserve(pcm.size);
            convert_to_float(pcm.data.get(), pcm.size, out.data.get());
            out.size = pcm.size;
            return out.to_array(channels_);
        }
    }

    sample_type type_;
    size_t blocksize_;
    source_handle source_;
    std::mutex busy_;  // one decode at a time: the GIL is released while it runs
    uint32_t sample_rate_ = 0, first_rate_ = 0, channels_ = 0;
    std::optional<uint64_t> samples_;
    uint64_t position_ = 0;
    // The new format, set between the last block of the old one and the exception that announces
    // it.
    std::optional<mpa_file_format> pending_;
};

}  // namespace

PYBIND11_MODULE(_qv_dec_mpa, m) {
    m.doc() = "MPEG audio Layer I-III decoding to NumPy arrays (libqv_mpa_file)";
    m.attr("__version__") = mpa_file_version();

    // Never destroyed: the module object holds the classes for as long as the interpreter lives.
    auto* decode_error_class = new py::exception<void>(m, "DecodeError", PyExc_RuntimeError);
    decode_error_class->doc() = "A stream could not be decoded (the message is the library's).";
    decode_error_class->attr("__module__") = "qv_dec_mpa";
    decode_error = decode_error_class->ptr();
    // Takes decode_error as its base, so that must be set first. Catching DecodeError in Python
    // therefore catches this one too.
    auto* format_change_class = new py::exception<void>(m, "FormatChangeError", decode_error);
    format_change_class->attr("__module__") = "qv_dec_mpa";
    format_change_error = format_change_class->ptr();
    format_change_class->doc() =
        "The sampling frequency or channel count changes mid-stream. Attributes: position (sample "
        "where the new format starts), sample_rate and channels (of the new format).";

    // Arguments left at None reach decode() as empty optionals, which stand for the beginning, the
    // end and one thread per core.
    m.def("decode", &decode, py::arg("source"), py::kw_only(), py::arg("start") = py::none(),
          py::arg("duration") = py::none(), py::arg("threads") = py::none(), py::arg("dtype") = "int16",
          R"(Decode a whole stream (or the part from start for duration, in seconds) to an array.

source: a path (str or os.PathLike), a bytes-like object holding the stream, or a binary file-like
object (read from its current position to the end). Returns (pcm, sample_rate), pcm of shape
(samples, channels): int16, or float32 holding the same values divided by 32768. Tags are skipped and
the encoder delay and padding of a gapless-tagged stream removed, as the file library does. start
and duration are rounded to the nearest sample; the samples are bit-identical to the same slice of
a decode from the start. threads: decoder threads for this one stream (None or 0: one per core).
Raises FileNotFoundError (and other OSError), ValueError (no MPEG audio frames), DecodeError, and
FormatChangeError when the sampling frequency or channel count changes (use Decoder).)");
    m.def("info", &info, py::arg("source"),
          "Describe a stream without decoding it: layer, version, sample_rate, channels, bitrate, frames, "
          "samples, duration (exact), encoder_delay, encoder_padding, tags (byte ranges), text (tag "
          "fields), pictures (type and size). A file-like object is read to its end.");

    // __iter__ returns the object itself, so a second loop over the same Decoder goes on where the
    // first stopped; seek() is the way back.
    py::class_<decoder>(m, "Decoder", R"(Read a stream block by block.

for block in Decoder(source): ... yields arrays of shape (blocksize, channels) (the last one shorter).
seek(seconds) and tell() position it on the trimmed output (samples exact); position is the same in
samples. A format change mid-stream raises FormatChangeError once, after the last block of the old
format; sample_rate and channels then give the new format and iterating on reads it.)")
        .def(py::init<const py::object&, size_t, const py::object&>(), py::arg("source"), py::kw_only(),
             py::arg("blocksize") = 4096, py::arg("dtype") = "int16")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &decoder::next)
        .def("seek", &decoder::seek, py::arg("seconds"))
        .def("tell", &decoder::tell)
        .def_property_readonly("position", &decoder::position)
        .def_property_readonly("sample_rate", &decoder::sample_rate)
        .def_property_readonly("channels", &decoder::channels)
        .def_property_readonly("samples", &decoder::samples, "Samples of the whole stream (None when not known).")
        .def_property_readonly("stats", &decoder::stats)
        .def("info", &decoder::describe_source)
        .def("close", &decoder::close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](decoder& d, const py::object&, const py::object&, const py::object&) {
            d.close();
            // False lets an exception from the with block propagate after the source has been
            // closed.
            return false;
        });
}
