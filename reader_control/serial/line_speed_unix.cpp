// A line speed the standard rates do not have, through the kernel's termios2 (BOTHER). Kept
// apart: the kernel's termios headers and the C library's cannot be included together.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <sys/ioctl.h>

namespace velorin {

bool setCustomLineSpeed(int descriptor, int baudRate)
{
    struct termios2 tio = {};
    if (::ioctl(descriptor, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = unsigned(baudRate);
    tio.c_ospeed = unsigned(baudRate);
    return ::ioctl(descriptor, TCSETS2, &tio) == 0;
}

} // namespace velorin
