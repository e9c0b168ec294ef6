#pragma once

#include <optional>
#include <string>

namespace velorin::sim {

// A pseudo-terminal pair in raw mode (no echo, no line editing, 8-bit clean): the slave stands
// in for a reader's serial device, the master plays the reader. The master does not block; both
// descriptors are closed on exec, so programs started meanwhile do not hold the device open.
// It owns both descriptors and closes them when it goes; move-only.
class RawPty
{
public:
    RawPty() = default;
    RawPty(int master, int slave, std::string slavePath);
    ~RawPty();
    RawPty(RawPty &&other) noexcept;
    RawPty &operator=(RawPty &&other) noexcept;
    RawPty(const RawPty &) = delete;
    RawPty &operator=(const RawPty &) = delete;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string &slavePath() const { return m_slavePath; }

    // Closes the reader's end: the device hangs up, as a lost link does.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// The system gives a new pair the lowest free number, so a number freed to be taken again goes
// to whoever asks first: another test's reader, which a client would then take for ours. Pairs
// are made under this lock on the pairs' folder, shared by every program that makes them here
// (openRawPty takes it; a program that makes its own pair takes it Shared around that) and
// held Alone while a number is given back and taken again.
class PairNumberLock
{
public:
    enum class Mode { Shared, Alone };
    explicit PairNumberLock(Mode mode);
    ~PairNumberLock();
    PairNumberLock(const PairNumberLock &) = delete;
    PairNumberLock &operator=(const PairNumberLock &) = delete;

private:
    int m_folder;
};

// The new pair; std::nullopt, with the OS reason in error, when none could be had.
std::optional<RawPty> openRawPty(std::string *error);

// A new pair in place of gone, whose master was closed (a hang-up) and whose slave it still
// holds, so that nobody took its number meanwhile: the same device (/dev/pts/N, the same
// character device) when the system gives that number again, as a Bluetooth reader comes back
// on its rfcomm0; else, when another program holds that number for more than three seconds,
// whichever the system gives. The number is free again only once every other program has
// closed the old device too.
std::optional<RawPty> reopenRawPty(RawPty gone, std::string *error);

} // namespace velorin::sim
