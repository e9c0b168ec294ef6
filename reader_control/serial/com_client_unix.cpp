// What the serial component asks of the operating system directly: the few facts QSerialPort
// does not report.
#include "platform/regular_file_p.h"
#include "serial/com_client_p.h"
#include "serial/terminal_device_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace velorin {

namespace {

// Why a character device that is a terminal still cannot be a serial port; empty when it can.
QString terminalRefusal(const struct stat &info)
{
    // Both are fixed by the kernel: /dev/tty is 5,0 and /dev/ptmx (also /dev/pts/ptmx) is 5,2.
    if (major(info.st_rdev) == 5 && minor(info.st_rdev) == 0)
        return QStringLiteral(
            "it is the controlling terminal of this program (/dev/tty), not a serial device");
    if (major(info.st_rdev) == 5 && minor(info.st_rdev) == 2)
        return QStringLiteral(
            "it is the pseudo-terminal multiplexer (/dev/ptmx), which makes a new "
            "pseudo-terminal on every open, not a serial device");
    return QString();
}

// The name udev matches with KERNEL==: the device's path below /dev ("rfcomm0", "pts/3").
QString kernelName(const QString &devicePath)
{
    return devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5)
                                                         : QFileInfo(devicePath).fileName();
}

QString notATerminal()
{
    return QStringLiteral("it is a character device that is not a terminal, not a serial device");
}

QString notSerial(mode_t mode)
{
    return QStringLiteral("it is %1, not a serial device").arg(fileKindOf(mode));
}

} // namespace

bool deviceAccessDenied(const QString &devicePath)
{
    return ::access(QFile::encodeName(devicePath).constData(), R_OK | W_OK) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS);
}

std::optional<DeviceOwnership> deviceOwnership(const QString &devicePath)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(devicePath).constData(), &info) != 0)
        return std::nullopt;
    DeviceOwnership ownership;
    ownership.groupId = info.st_gid;
    ownership.mode = info.st_mode & 07777;
    char buffer[4096];
    passwd user = {};
    passwd *userFound = nullptr;
    ownership.owner =
        ::getpwuid_r(info.st_uid, &user, buffer, sizeof buffer, &userFound) == 0 && userFound
        ? QString::fromLocal8Bit(user.pw_name)
        : QString::number(info.st_uid);
    group grp = {};
    group *groupFound = nullptr;
    ownership.group =
        ::getgrgid_r(info.st_gid, &grp, buffer, sizeof buffer, &groupFound) == 0 && groupFound
        ? QString::fromLocal8Bit(grp.gr_name)
        : QString::number(info.st_gid);
    return ownership;
}

QString accessAdvice(const QString &devicePath, const DeviceOwnership &ownership)
{
    const bool groupMayUse = (ownership.mode & 060) == 060;
    if (groupMayUse && ownership.groupId != 0)
        return QStringLiteral("the user needs to be in the %1 group, which owns the device "
                              "(sudo usermod -aG %1 $USER, then log in again)")
            .arg(ownership.group);
    const QString facts = QStringLiteral("%1 belongs to %2:%3 with mode %4")
                              .arg(devicePath, ownership.owner, ownership.group)
                              .arg(ownership.mode, 4, 8, QLatin1Char('0'));
    const QString why = groupMayUse
        ? QStringLiteral("only the superuser's group may read and write it")
        : QStringLiteral("it grants its group no read and write access");
    return QStringLiteral(
               "%1: %2, so joining a group does not help. Give the device a group that "
               "may use it, e.g. with a udev rule such as KERNEL==\"%3\", GROUP=\"dialout\", "
               "MODE=\"0660\" in a file under /etc/udev/rules.d/, then join that group")
        .arg(facts, why, kernelName(devicePath));
}

TerminalCheck::TerminalCheck(const QString &devicePath) : m_name(QFile::encodeName(devicePath))
{
    struct stat info = {};
    if (::stat(m_name.constData(), &info) != 0)
        return; // missing or out of reach: the open says which
    if (!S_ISCHR(info.st_mode)) {
        m_refusal = notSerial(info.st_mode);
        return;
    }
    m_refusal = terminalRefusal(info);
    if (!m_refusal.isEmpty())
        return;
    // Told by its number, not by opening it: some devices act on any open (a watchdog arms).
    const std::optional<bool> terminal = isTerminalDevice(info.st_rdev);
    if (!terminal) {
        m_refusal =
            QStringLiteral("whether it is a terminal cannot be told (neither /sys/dev/char nor "
                           "/proc/tty/drivers can be read), so it is not opened");
        return;
    }
    if (!*terminal) {
        m_refusal = notATerminal();
        return;
    }
    m_device = info.st_rdev;
    m_admitted = true;
}

void TerminalCheck::openReadOnly()
{
    if (!m_admitted || m_probe >= 0)
        return;
    // Without waiting for a modem line: the descriptor the port reads from.
    m_probe = ::open(m_name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_probe < 0) {
        m_openError = errno;
        return; // in use, or not ours to open: the open says which
    }
    struct stat opened = {};
    if (::fstat(m_probe, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != m_device) {
        m_refusal = QStringLiteral("it changed while it was checked");
        return;
    }
    if (!::isatty(m_probe))
        m_refusal = notATerminal();
}

TerminalCheck::~TerminalCheck()
{
    if (m_probe >= 0)
        ::close(m_probe);
}

bool TerminalCheck::admits(int descriptor) const
{
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    if (m_admitted)
        return info.st_rdev == m_device;
    return ::isatty(descriptor) && terminalRefusal(info).isEmpty();
}

bool deviceHoldsSettings(int descriptor, const SerialLineSettings &settings)
{
    termios tio{};
    if (::tcgetattr(descriptor, &tio) != 0)
        return false;

    tcflag_t size = CS8;
    switch (settings.dataBits) {
    case QSerialPort::Data5: size = CS5; break;
    case QSerialPort::Data6: size = CS6; break;
    case QSerialPort::Data7: size = CS7; break;
    default: break;
    }
    tcflag_t parity = 0;
    switch (settings.parity) {
    case QSerialPort::EvenParity: parity = PARENB; break;
    case QSerialPort::OddParity: parity = PARENB | PARODD; break;
    case QSerialPort::MarkParity: parity = PARENB | PARODD | CMSPAR; break;
    case QSerialPort::SpaceParity: parity = PARENB | CMSPAR; break;
    default: break;
    }
    // Without parity the other parity bits mean nothing.
    const tcflag_t parityMask = parity ? (PARENB | PARODD | CMSPAR) : PARENB;
    const bool twoStopBits = settings.stopBits == QSerialPort::TwoStop;
    return (tio.c_cflag & CSIZE) == size && (tio.c_cflag & parityMask) == parity
        && bool(tio.c_cflag & CSTOPB) == twoStopBits;
}

InputEnd readAvailable(int descriptor, QByteArray &buffer, int *error)
{
    // A terminal hands out at most its line discipline's buffer per read, so one read usually
    // takes everything and a short one means nothing more is waiting.
    for (;;) {
        const qsizetype held = buffer.size();
        if (buffer.capacity() - held < kReadChunk)
            buffer.reserve(
                qMax(2 * held, held + kReadChunk)); // doubling: bytes nobody takes may pile up
        buffer.resize(held + kReadChunk);
        const ssize_t count = ::read(descriptor, buffer.data() + held, size_t(kReadChunk));
        buffer.resize(held + qMax<qsizetype>(count, 0));
        if (count > 0) {
            if (count < kReadChunk)
                return InputEnd::Drained;
            continue;
        }
        // With the line's VMIN and VTIME at 0 a terminal reads nothing waiting as 0 bytes, even
        // non-blocking, so a hang-up is told apart by deviceHungUp().
        if (count == 0)
            return InputEnd::Drained;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return InputEnd::Drained;
        // A pseudo-terminal whose other side has closed reads as an I/O error.
        if (errno == EIO)
            return InputEnd::HungUp;
        *error = errno;
        return InputEnd::Failed;
    }
}

bool deviceHungUp(int descriptor)
{
    pollfd entry = {descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

namespace {

speed_t standardSpeed(qint32 baudRate)
{
    static const struct
    {
        qint32 rate;
        speed_t speed;
    } speeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &entry : speeds)
        if (entry.rate == baudRate)
            return entry.speed;
    return B0;
}

} // namespace

int openForWriting(const QString &devicePath)
{
    // Non-blocking: neither the open (no waiting for a modem line) nor any write may wait.
    return ::open(QFile::encodeName(devicePath).constData(),
                  O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool makeExclusive(int descriptor) { return ::ioctl(descriptor, TIOCEXCL) == 0; }

QByteArray lineState(int descriptor)
{
    termios tio{};
    if (::tcgetattr(descriptor, &tio) != 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(&tio), sizeof tio);
}

void restoreLineState(int descriptor, const QByteArray &state)
{
    if (state.size() != qsizetype(sizeof(termios)))
        return;
    termios tio{};
    std::memcpy(&tio, state.constData(), sizeof tio);
    ::tcsetattr(descriptor, TCSANOW, &tio);
}

bool configureLine(int descriptor, const SerialLineSettings &settings)
{
    termios tio{};
    if (::tcgetattr(descriptor, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // A serial line of its own: no modem control lines, no flow control, reads that return
    // what is there.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    switch (settings.dataBits) {
    case QSerialPort::Data5: tio.c_cflag |= CS5; break;
    case QSerialPort::Data6: tio.c_cflag |= CS6; break;
    case QSerialPort::Data7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    switch (settings.parity) {
    case QSerialPort::EvenParity: tio.c_cflag |= PARENB; break;
    case QSerialPort::OddParity: tio.c_cflag |= PARENB | PARODD; break;
    case QSerialPort::MarkParity: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case QSerialPort::SpaceParity: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (settings.stopBits == QSerialPort::TwoStop)
        tio.c_cflag |= CSTOPB;
    const speed_t speed = standardSpeed(settings.baudRate);
    if (speed != B0 && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0))
        return false;
    if (::tcsetattr(descriptor, TCSANOW, &tio) != 0)
        return false;
    return speed != B0 || setCustomLineSpeed(descriptor, settings.baudRate);
}

void closePort(int descriptor, const QByteArray &state)
{
    if (descriptor < 0)
        return;
    restoreLineState(descriptor, state);
    // The terminal stays exclusive until every descriptor of it is closed, which may be never
    // while another program (a pty's other side) holds one: let go of it first.
    ::ioctl(descriptor, TIOCNXCL);
    ::close(descriptor);
}

void discardDeviceInput(int descriptor) { ::tcflush(descriptor, TCIFLUSH); }

void discardDeviceOutput(int descriptor) { ::tcflush(descriptor, TCOFLUSH); }

qsizetype deviceOutputQueued(int descriptor)
{
    int queued = 0;
    return ::ioctl(descriptor, TIOCOUTQ, &queued) == 0 ? qsizetype(queued) : 0;
}

qsizetype writeSome(int descriptor, QByteArrayView bytes, int *error)
{
    for (;;) {
        const ssize_t written = ::write(descriptor, bytes.data(), size_t(bytes.size()));
        if (written >= 0)
            return qsizetype(written);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        *error = errno;
        return -1;
    }
}

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

EventWake::~EventWake()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EventWake::create()
{
    if (m_fd < 0)
        m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_fd >= 0;
}

void EventWake::set()
{
    const quint64 one = 1;
    // Fails only when the counter is full, and then it is ready anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

void EventWake::clear()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
}

} // namespace velorin
