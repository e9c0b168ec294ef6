// The virtual reader of velorin-sim: a pseudo-terminal that answers every command it receives,
// sends swipes on request and misbehaves on purpose when told to; its control lines come on
// standard input, its reports go to standard output. main.cpp reads the options and runs one.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "raw_pty.h"

namespace velorin::sim {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct Options
{
    std::string portsDir;
    long com = 0;
    std::string reply = "OK\r";
    long delayMs = 0;
};

// One write into the pty: it waits for its time and for everything queued before it.
struct Chunk
{
    std::string bytes;
    SteadyClock::time_point due;
    bool acknowledge = false; // print "ok" once written: the last piece of a control line's message
};

class VirtualReader
{
public:
    explicit VirtualReader(Options options);
    ~VirtualReader(); // closes the device and removes our port entry

    // Opens the device and, with a ports folder, places the COM<N> entry; says both.
    bool start(std::string *error);
    // Serves the device and the control lines until "quit", the end of input or stopSignal
    // turns non-zero. The exit status.
    int run(const volatile std::sig_atomic_t &stopSignal);

private:
    // --- the device ---

    bool openDevice(std::string *error);
    void closeDevice();
    // Drops what was still to go out, and the command being received.
    void forgetOutput();
    std::string portEntryPath() const;
    bool placePortEntry(std::string *error);
    static std::optional<std::string> linkTarget(const std::string &link);
    void removePortEntry();
    void readDevice();
    bool frontChunkDue() const;

    // Until the front chunk is due; -1 when nothing waits to be written.
    int pollTimeoutMs() const;
    void writeDevice();

    // Queues one message, honouring a pending "double" or "split". acknowledge: answer the
    // control line with "ok" once the message is written.
    void sendMessage(std::string message, bool acknowledgeWhenWritten, Millis delay = Millis(0));
    void acknowledge();

    // --- the control lines ---

    void readStdin();
    void processStdinLines();
    void handleLine(const std::string &line);
    bool handleCommand(const std::string &word, const std::string &rest, std::string *error);
    bool done();
    std::optional<std::string> swipeText(const std::string &which, std::string *error) const;

    Options m_options;
    RawPty m_pty;
    std::string m_linkedDevice; // what our COM<N> entry points to; empty while we placed none
    bool m_answering = true;
    std::string m_command; // received characters up to the next carriage return

    std::deque<Chunk> m_out;
    std::size_t m_frontWritten = 0;
    std::size_t m_splitPieces = 0;
    long m_splitGapMs = 0;
    int m_joinNext = 0; // 2: hold the next message; 1: join the held one with the next
    std::string m_held;

    std::string m_stdin;
    bool m_stdinOpen = true;
    int m_pendingAcks = 0;
    bool m_quit = false;
};

} // namespace velorin::sim
