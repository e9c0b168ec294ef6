// What the programs that speak the shared peer benchmark's reader protocol share: its clocks,
// its message check and its JSON lines.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace peer {

// 0-based index of the field that carries the decimal sequence counter.
constexpr int kCounterField = 10;
// Messages a frame phase reports in full.
constexpr int kFrameKept = 16;

inline int64_t monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The process's own CPU time, all threads, as the harness counts it.
inline int64_t ownCpuUs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return int64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec
        + ru.ru_stime.tv_usec;
}

// The counter field of a message body, or -1 when the body does not have one. Char is char for
// bytes, char16_t for a QString's units; findBar(from, end) gives the first '|' in [from, end),
// or end, and is where a reader's own fast search goes (memchr for bytes, as the plain C
// reader does).
template <typename Char, typename FindBar>
long counterOf(const Char *p, std::size_t n, FindBar findBar)
{
    const Char *end = p + n;
    for (int i = 0; i < kCounterField; ++i) {
        p = findBar(p, end);
        if (p == end)
            return -1;
        ++p;
    }
    long value = 0;
    int digits = 0;
    for (; p < end && *p >= Char('0') && *p <= Char('9'); ++p, ++digits)
        value = value * 10 + long(*p - Char('0'));
    if (digits == 0 || (p < end && *p != Char('|')))
        return -1;
    return value;
}

inline long counterOf(const char *p, std::size_t n)
{
    return counterOf(p, n, [](const char *from, const char *end) {
        const void *bar = std::memchr(from, '|', std::size_t(end - from));
        return bar ? static_cast<const char *>(bar) : end;
    });
}

// text as a JSON string; bytes outside printable ASCII as \u escapes, as the harness expects.
inline std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

inline void printLine(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One command line of the harness: a word and up to three numbers. False at the end of input.
struct Command
{
    std::string name;
    long a = 0, b = 0, c = 0;
};

inline bool readCommand(Command &command)
{
    char line[256];
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    char name[16] = "";
    command = Command();
    std::sscanf(line, "%15s %ld %ld %ld", name, &command.a, &command.b, &command.c);
    command.name = name;
    return true;
}

// What one tput, lat or frame phase counts, and its result line.
struct Tally
{
    long limit = 0; // the phase ends after this many messages; 0 for none
    std::size_t bodyLength = 0;
    int ack = -1;          // where a latency run's "!" goes after each message, or -1
    bool keepText = false; // a frame phase: bodies are kept, not checked

    long n = 0, good = 0, bad = 0, order = 0, expected = 0;
    int64_t lastAt = 0;
    std::vector<int64_t> deliveredAt;
    std::vector<std::string> texts;
    std::string firstBad;

    // The moment a message reaches user code: its time and, in a latency run, the answer.
    void delivered()
    {
        const int64_t now = monoNs();
        lastAt = now;
        ++n;
        if (ack < 0)
            return;
        deliveredAt.push_back(now);
        ssize_t written;
        do
            written = ::write(ack, "!", 1);
        while (written < 0 && errno == EINTR);
    }

    // A delivered body's check: its length, then its counter (counterOf() gives it, or -1).
    template <typename CounterOf>
    void check(std::size_t length, CounterOf counterOf)
    {
        const long counter = length == bodyLength ? counterOf() : -1;
        if (counter < 0) {
            if (bad++ == 0)
                firstBad = "len=" + std::to_string(length);
            return;
        }
        if (counter != expected)
            ++order;
        else
            ++good;
        expected = counter + 1;
    }

    void keep(std::string body)
    {
        if (texts.size() < std::size_t(kFrameKept))
            texts.push_back(std::move(body));
    }

    bool done() const { return limit && n >= limit; }

    // A tput or lat result; more holds further fields (",\"name\":value").
    std::string resultLine(const std::string &phase, int64_t cpuUs,
                           const std::string &more = {}) const
    {
        std::string line = "{\"phase\":\"" + phase + "\",\"n\":" + std::to_string(n)
            + ",\"good\":" + std::to_string(good) + ",\"bad\":" + std::to_string(bad)
            + ",\"order\":" + std::to_string(order) + ",\"t_last\":" + std::to_string(lastAt)
            + ",\"cpu_us\":" + std::to_string(cpuUs) + ",\"first_bad\":\"" + firstBad + "\"" + more;
        if (ack >= 0) {
            line += ",\"t1\":[";
            for (std::size_t i = 0; i < deliveredAt.size(); ++i)
                line += (i ? "," : "") + std::to_string(deliveredAt[i]);
            line += "]";
        }
        return line + "}";
    }

    // A frame result; leftover is what waits for its terminator.
    std::string frameLine(std::size_t leftover) const
    {
        std::string line = "{\"phase\":\"frame\",\"msgs\":[";
        for (std::size_t i = 0; i < texts.size(); ++i)
            line += (i ? ",{\"s\":" : "{\"s\":") + jsonString(texts[i]) + ",\"partial\":false}";
        return line + "],\"n\":" + std::to_string(n) + ",\"leftover\":" + std::to_string(leftover)
            + "}";
    }
};

} // namespace peer
