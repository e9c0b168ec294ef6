// What the serial component asks of the operating system directly: the few facts QSerialPort
// does not report.
#include "com_client_p.h"

#include <QFile>

#include <cerrno>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velorin {

bool deviceAccessDenied(const QString &devicePath)
{
    // errno is read only after access has failed, because a successful call does not set it. The
    // encoded name lives until the whole expression ends, so freeing it cannot overwrite errno
    // first. A device that does not exist gives false: it is absent, not denied.
    return ::access(QFile::encodeName(devicePath).constData(), R_OK | W_OK) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS);
}

bool deviceHoldsSettings(int descriptor, const SerialLineSettings &settings)
{
    // The settings are read back because tcsetattr may report success when it applied only some of
    // them.
    termios tio {};
    if (::tcgetattr(descriptor, &tio) != 0)
        return false;

    tcflag_t size = CS8;
    switch (settings.dataBits) {
    case QSerialPort::Data5: size = CS5; break;
    case QSerialPort::Data6: size = CS6; break;
    case QSerialPort::Data7: size = CS7; break;
    default: break;
    }
    // Mark and space differ from odd and even only by CMSPAR. Seven data bits, even parity and one
    // stop bit expect CS7, PARENB alone and CSTOPB clear.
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

qint64 bytesWaitingInDriver(int descriptor)
{
    int count = 0;
    // A failed query counts as nothing waiting, so callers get no separate error.
    if (::ioctl(descriptor, FIONREAD, &count) != 0)
        return 0;
    return count;
}

EventWake::~EventWake()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EventWake::create()
{
    // A repeated call keeps the descriptor it already has.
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
    // One read returns the counter to 0 however often set() ran: three sets leave 3, and one clear
    // removes them. On an empty counter the non-blocking read returns at once.
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
}

} // namespace velorin
