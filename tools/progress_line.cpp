// Formatting of the progress line.

#include "tools/progress_line.h"

#include <cmath>
#include <cstdio>

namespace mpadec {
namespace {

// m:ss, or h:mm:ss from an hour, with `decimals` digits of the seconds.
std::string clock_time(double seconds, int decimals) {
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(seconds >= 0)) seconds = 0;
    const double scale = decimals ? 10.0 : 1.0;
    // Rounding down once, before the split into fields, keeps the seconds below 60: 59.97 gives
    // 599 tenths, shown as 0:59.9, not 0:60.0.
    const long long tenths = static_cast<long long>(std::floor(seconds * scale));
    const long long whole = decimals ? tenths / 10 : tenths;
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    char out[48];
    if (h > 0)
        std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(out, sizeof out, "%lld:%02lld", m, s);
    std::string text = out;
    if (decimals) text += "." + std::to_string(tenths % 10);
    return text;
}

}  // namespace

std::string progress_line(double audio_seconds, double wall_seconds, std::optional<double> fraction_read) {
    std::string line = clock_time(audio_seconds, 1) + " decoded";
    char part[64];
    if (fraction_read) {
        // Rounded down, so 0.999 shows 99% and 100% waits for the whole input.
        std::snprintf(part, sizeof part, ", %d%%", static_cast<int>(std::floor(100.0 * *fraction_read)));
        line += part;
    }
    if (wall_seconds > 0) {
        std::snprintf(part, sizeof part, ", %.0fx realtime", audio_seconds / wall_seconds);
        line += part;
        // Time left scales the time spent by unread over read: 2 s at 0.25 gives 2 * 0.75 / 0.25 =
        // 6 s. A zero fraction would divide by zero.
        if (fraction_read && *fraction_read > 0)
            line += ", " + clock_time(wall_seconds * (1.0 - *fraction_read) / *fraction_read, 0) + " left";
    }
    return line;
}

}  // namespace mpadec
