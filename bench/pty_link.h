// What the serial-link benchmarks share: a raw pseudo-terminal to play the reader on, the stream
// of reader messages written into it, clocks and a site for a host on the control.
#pragma once

#include <raw_pty.h>

#include <velorin/control_site.h>

#include <QString>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kMessageLength = 590; // terminator included

inline double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double threadCpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A reader message of the usual shape that parses completely, 590 characters with its carriage
// return: masked tracks 1 to 3, field 2 (which the control does not use) carrying the sequence
// number as 16 hexadecimal digits at a fixed place, encrypted tracks, Fluxsign status and data,
// serial number, session id, key serial number and the trailing fields.
const std::string kMaskedTracks =
    "%B4111********1111^TEST/CARD^2812?;4111********1111=2812?+4111********1111=2812?|";
const int kSequenceOffset = int(kMaskedTracks.size());
inline std::string message(unsigned sequence)
{
    char seq[17];
    std::snprintf(seq, sizeof seq, "%016X", sequence);
    const std::string tail = "|0|B07C1A2F3D|AD84173581569969|9011880B07C1A2000014|0|0|0000\r";
    std::string text = kMaskedTracks + seq + "|";
    const std::size_t fill = kMessageLength - text.size() - tail.size() - 4; // 4 separators
    // Tracks 1 to 3 and the Fluxsign data share the rest, in hexadecimal, Fluxsign status 0.
    const std::size_t lengths[] = {fill * 3 / 10, fill * 2 / 10, fill * 1 / 10};
    std::size_t used = 0;
    int digit = int(sequence);
    for (const std::size_t length : lengths) {
        for (std::size_t i = 0; i < length; ++i)
            text += "0123456789ABCDEF"[(digit += 7) & 15];
        text += "|";
        used += length;
    }
    text += "0|";
    for (std::size_t i = used; i < fill - 1; ++i)
        text += "0123456789ABCDEF"[(digit += 5) & 15];
    return text + tail;
}

inline unsigned sequenceOf(const char *text)
{
    return unsigned(std::strtoul(std::string(text + kSequenceOffset, 16).c_str(), nullptr, 16));
}

// A raw pseudo-terminal pair, the same velorin-sim serves its device on, owned for one run: the
// benchmark plays the reader on master(), and the host opens slavePath(); closeMaster() hangs
// the device up, as a lost link does. Without a pair the benchmark ends.
using Pty = velorin::sim::RawPty;

inline Pty openPty()
{
    std::string error;
    std::optional<velorin::sim::RawPty> pair = velorin::sim::openRawPty(&error);
    if (!pair) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    return std::move(*pair);
}

// Writes all of bytes to the master. It does not block, so a full pty is waited out in poll().
inline void writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += std::size_t(n);
            continue;
        }
        if (errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (errno != EINTR) {
            std::perror("write");
            std::exit(2);
        }
    }
}

class BenchSite : public velorin::ControlSite
{
public:
    std::function<void(const QString &)> onData;
    std::function<void(int number)> onError; // else the error is printed
    void raiseEvent(qint32 id, const QVariantList &arguments) override
    {
        if (id == velorin::OnDataReceivedId && onData)
            onData(arguments.value(0).toString());
        else if (id == velorin::OnErrorId && onError)
            onError(arguments.value(0).toInt());
        else if (id == velorin::OnErrorId)
            std::fprintf(stderr, "OnError %d %s\n", arguments.value(0).toInt(),
                         qPrintable(arguments.value(1).toString()));
    }
};

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[index];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

} // namespace
