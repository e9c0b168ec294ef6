// The service's start and its door against the machine's other users: a port another program
// holds on either loopback address, a service already running, the socket's folder, and the
// owner of each WebSocket client looked up however many sockets the machine has.
#include <support/event_wait.h>

#include "service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velorin;
using namespace velorin::testing;

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

// A child process that becomes another user (when the tests run as root; else it stays this
// one), runs setUp, says it is ready and holds what it made until it is killed.
class OtherUserProcess
{
public:
    // setUp returns false when it failed; fds: how many descriptors it may have open (up to
    // the hard limit).
    explicit OtherUserProcess(const std::function<bool()> &setUp, rlim_t fds = 1024)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const rlimit limit{fds, fds};
            ::setrlimit(RLIMIT_NOFILE, &limit);
            if (::getuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0
                    || ::setuid(kOtherUser) != 0)
                    ::_exit(1);
            }
            const char ok = setUp() ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char said = 0;
        m_ready = ::poll(&wait, 1, 60000) == 1 && ::read(ready[0], &said, 1) == 1 && said == 'y';
        ::close(ready[0]);
    }
    ~OtherUserProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    static uid_t uid() { return ::getuid() == 0 ? kOtherUser : ::getuid(); }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

sockaddr_storage socketAddress(const char *address, quint16 port, socklen_t *size)
{
    sockaddr_storage storage{};
    if (std::strchr(address, ':')) {
        auto *six = reinterpret_cast<sockaddr_in6 *>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &six->sin6_addr);
        *size = sizeof *six;
    } else {
        auto *four = reinterpret_cast<sockaddr_in *>(&storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        ::inet_pton(AF_INET, address, &four->sin_addr);
        *size = sizeof *four;
    }
    return storage;
}

// A listening socket on address:port (0: any free one); its descriptor, or -1.
int listenOn(const char *address, quint16 port)
{
    socklen_t size = 0;
    sockaddr_storage where = socketAddress(address, port, &size);
    const int fd = ::socket(where.ss_family, SOCK_STREAM, 0);
    const int on = 1;
    if (where.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&where), size) != 0
        || ::listen(fd, 16) != 0)
        return -1;
    return fd;
}

quint16 portOf(int fd)
{
    sockaddr_storage where{};
    socklen_t size = sizeof where;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &size) != 0)
        return 0;
    return ntohs(where.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&where)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&where)->sin_port);
}

// A port free on 127.0.0.1 and ::1 at the moment.
quint16 freePort()
{
    for (;;) {
        socklen_t size = 0;
        sockaddr_storage where = socketAddress("127.0.0.1", 0, &size);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::bind(fd, reinterpret_cast<sockaddr *>(&where), size);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &size);
        const quint16 port = ntohs(reinterpret_cast<sockaddr_in *>(&where)->sin_port);
        sockaddr_storage six = socketAddress("::1", port, &size);
        const int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
        const bool free = ::bind(fd6, reinterpret_cast<sockaddr *>(&six), size) == 0;
        ::close(fd6);
        ::close(fd);
        if (free)
            return port;
    }
}

// The status line of a WebSocket handshake sent from a socket of the address's family (an
// IPv4-mapped address "::ffff:127.0.0.1" is an IPv6 socket reaching the IPv4 listener).
QByteArray handshakeFrom(const char *address, quint16 port)
{
    socklen_t size = 0;
    sockaddr_storage where = socketAddress(address, port, &size);
    const int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr *>(&where), size);
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QByteArray answer;
    bool sent = false;
    waitUntil([&] {
        if (!sent)
            sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
                == request.size();
        char chunk[512];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0)
            answer.append(chunk, got);
        return got == 0 || (got < 0 && errno != EAGAIN) || answer.contains("\r\n");
    });
    ::close(fd);
    return answer.left(answer.indexOf("\r\n"));
}

class ServiceStartTest : public ::testing::Test
{
protected:
    serve::ServiceOptions options(quint16 port = 0, const QString &socket = QString()) const
    {
        serve::ServiceOptions options;
        options.webSocketPort = port;
        options.socketPath =
            socket.isEmpty() ? folder.path() + QStringLiteral("/run/serve.sock") : socket;
        return options;
    }
    QTemporaryDir folder;
};

// Another user's program on either loopback address (or on every address) keeps the service
// from starting at all, with the address and the holder named: a page that asks for that
// address would reach the other program.
TEST_F(ServiceStartTest, APortTakenOnEitherLoopbackAddressIsAnErrorNamingItsHolder)
{
    const struct
    {
        const char *held;
        const char *named;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1 port"},
        {"::1", "[::1] port"},
        {"0.0.0.0", "127.0.0.1 port"},
    };
    for (const auto &[held, named] : cases) {
        const quint16 port = freePort();
        const OtherUserProcess squatter([&, held = held] { return listenOn(held, port) >= 0; });
        ASSERT_TRUE(squatter.ready()) << held;
        serve::Service service(options(port));
        const QString failure = service.start();
        const QString expected = QStringLiteral("%1 %2: it is in use by user %3, PID %4")
                                     .arg(QLatin1String(named))
                                     .arg(port)
                                     .arg(OtherUserProcess::uid())
                                     .arg(squatter.pid());
        EXPECT_TRUE(failure.contains(expected))
            << held << ": " << failure.toStdString() << "\nnot: " << expected.toStdString();
        EXPECT_FALSE(QFileInfo::exists(service.socketPath())) << held;
    }
}

TEST_F(ServiceStartTest, ASecondServiceOnTheSameSocketNamesTheFirstsProcess)
{
    serve::Service first(options());
    ASSERT_EQ(first.start(), QString());
    serve::Service second(options());
    EXPECT_EQ(second.start(),
              QStringLiteral("another velorin serve is running (PID %1) on %2")
                  .arg(::getpid())
                  .arg(first.socketPath()));
    // The first is still served.
    EXPECT_TRUE(handshakeFrom("127.0.0.1", first.webSocketPort()).startsWith("HTTP/1.1 101"));
}

// The socket's folder is made when it is missing, and refused when it is not the user's own
// and closed to others; an existing folder is never changed (a socket given in /tmp must not
// make /tmp private). The socket itself is 0600.
TEST_F(ServiceStartTest, TheSocketsFolderIsCreatedOrRefusedNeverChanged)
{
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char *name;
        mode_t mode; // 0: missing
        bool otherUsers;
        const char *refusal; // nullptr: served
    } cases[] = {
        {"missing/below", 0, false, nullptr},
        {"private", 0700, false, nullptr},
        {"shared", 01777, false, "is open to others (mode 1777)"},
        {"readable", 0755, false, "is open to others (mode 0755)"},
        {"another's", 0700, true, "belongs to user 65534, not to you"},
    };
    for (const auto &[name, mode, otherUsers, refusal] : cases) {
        if (otherUsers && !root)
            continue; // only the superuser can give a folder away
        const QString path = folder.path() + QLatin1Char('/') + QLatin1String(name);
        if (mode != 0) {
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
            if (otherUsers) {
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
            }
        }
        serve::Service service(options(0, path + QStringLiteral("/serve.sock")));
        const QString failure = service.start();
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << name;
        if (refusal) {
            EXPECT_TRUE(failure.contains(QLatin1String(refusal)))
                << name << ": " << failure.toStdString();
            EXPECT_EQ(info.st_mode & 07777, mode) << name << ": the folder was changed";
            EXPECT_FALSE(QFileInfo::exists(service.socketPath())) << name;
            continue;
        }
        EXPECT_EQ(failure, QString()) << name;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << name;
        ASSERT_EQ(::stat(QFile::encodeName(service.socketPath()).constData(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name << ": the socket";
    }
}

// What stands at the socket's path is removed only when it is a socket (one a service that
// ended left behind); a file of the user's there is kept and the start refused.
TEST_F(ServiceStartTest, OnlyASocketLeftBehindIsTakenOverAtTheSocketsPath)
{
    const QString run = folder.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
    const QString path = run + QStringLiteral("/serve.sock");
    {
        QFile notes(path);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("the user's notes");
    }
    serve::Service refused(options(0, path));
    EXPECT_EQ(refused.start(),
              path
                  + QStringLiteral(" is a regular file, not a socket: give "
                                   "--socket a path where nothing is"));
    QFile notes(path);
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("the user's notes"));
    notes.remove();

    // A socket nobody listens on any more, as a service killed leaves it.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                 sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(left);
    serve::Service service(options(0, path));
    EXPECT_EQ(service.start(), QString());
}

// The owner of a WebSocket client is asked of the kernel for its one socket: another user who
// fills the machine's socket tables with idle loopback connections does not get the user's own
// clients refused, on IPv4, IPv6 or an IPv6 socket reaching the IPv4 address (as Java connects).
TEST_F(ServiceStartTest, ClientsAreServedHoweverManySocketsAnotherUserHolds)
{
    // Two descriptors a connection, shared among as many processes as the limit asks for.
    constexpr int kConnections = 20000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int perProcess = int(std::min<rlim_t>(kConnections, (limit.rlim_max - 64) / 2));
    const auto holdConnections = [perProcess] {
        const rlimit wanted{rlim_t(2 * perProcess + 64), rlim_t(2 * perProcess + 64)};
        ::setrlimit(RLIMIT_NOFILE, &wanted);
        const int listener = listenOn("127.0.0.1", 0);
        socklen_t size = 0;
        sockaddr_storage where = socketAddress("127.0.0.1", portOf(listener), &size);
        // Reset when the process ends, so that they leave no TIME-WAIT entries behind.
        const linger reset{1, 0};
        for (int i = 0; i < perProcess; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0
                || ::connect(fd, reinterpret_cast<sockaddr *>(&where), size) != 0
                || ::accept(listener, nullptr, nullptr) < 0)
                return false;
        }
        return true;
    };
    std::vector<std::unique_ptr<OtherUserProcess>> fillers;
    for (int held = 0; held < kConnections; held += perProcess) {
        fillers.push_back(std::make_unique<OtherUserProcess>(holdConnections, limit.rlim_max));
        ASSERT_TRUE(fillers.back()->ready()) << "could not hold " << perProcess << " connections";
    }

    serve::Service service(options());
    ASSERT_EQ(service.start(), QString());
    for (const char *address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
        int served = 0;
        constexpr int kClients = 20;
        for (int i = 0; i < kClients; ++i)
            served += handshakeFrom(address, service.webSocketPort()).startsWith("HTTP/1.1 101");
        EXPECT_EQ(served, kClients) << address;
    }
}

// Another user's program that connects is turned away, and the log and the status say who.
TEST_F(ServiceStartTest, AnotherUsersConnectionIsRefusedAndLogged)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to run a client as another user";
    serve::Service service(options());
    QList<QJsonObject> logged;
    QObject::connect(&service, &serve::Service::logged,
                     [&](const QJsonObject &record) { logged.append(record); });
    ASSERT_EQ(service.start(), QString());
    const quint16 port = service.webSocketPort();
    const OtherUserProcess other([port] {
        socklen_t size = 0;
        sockaddr_storage where = socketAddress("127.0.0.1", port, &size);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&where), size) == 0;
    });
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(waitUntil([&] { return !logged.isEmpty(); }));
    EXPECT_EQ(logged[0].value(QStringLiteral("type")).toString(), QStringLiteral("client-refused"));
    EXPECT_EQ(logged[0].value(QStringLiteral("cause")).toString(), QStringLiteral("user"));
    EXPECT_TRUE(
        logged[0].value(QStringLiteral("reason")).toString().contains(QString::number(kOtherUser)));
    const QJsonArray refusals = service.status().value(QStringLiteral("refusals")).toArray();
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_EQ(refusals[0].toObject().value(QStringLiteral("cause")).toString(),
              QStringLiteral("user"));
}

} // namespace
