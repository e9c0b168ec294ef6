// The load of the service benchmark: plays a reader on a pseudo-terminal, starts a server of
// its lines as a child (`velorin serve`, or the Node.js bridge of bench/node-bridge that a web
// developer would otherwise write), connects clients to it and measures what each client gets.
//
//   serve_load --velorin build/bin/velorin --node "node build/node-bridge/bridge.mjs" [options]
//
// Per case (a server and a number of WebSocket or Unix-socket clients), on a fresh pty and a
// fresh server: a warm-up without clients, the resident memory (VmRSS) with none, the clients
// connected and subscribed, a warm-up with them, the resident memory again; then a steady
// phase (one message at a time at a fixed rate: each message's latency from its write into the
// pty to each client's read of it) and a burst phase (messages back to back: how many reach
// every client per second). The server's CPU time is its threads' run time
// (/proc/PID/task/*/schedstat, nanoseconds; /proc/PID/stat counts in 10 ms ticks, coarser
// than a phase of one client). Every client must get every message once and in order.
//
// The clients are plain sockets, not Qt's WebSocket or local socket classes: the load generator
// shares the cores with the server under test, and a client that costs a few microseconds a
// frame leaves the server its share and adds little to the latency it measures, the same for
// both servers. Once connected they are read by --workers processes, each its share in an
// epoll loop, so that a thousand clients' reads do not wait on each other. A storm case
// (storm500) connects its clients all at once and counts those taken, refused or closed.
// Every server and client process it started ends with it, on a signal too. Frames are read as RFC
// 6455 lays them out; a client's own frames are masked, as a browser's are.
//
// Exit status: 0 every goal met, 1 a goal missed, 2 the benchmark could not run.
#include <raw_pty.h>

#include "process_run_time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SERVE_LOAD_SAMPLE
#define SERVE_LOAD_SAMPLE "tools/sim/samples/visa.txt"
#endif

namespace {

int64_t monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Every process this one started and has not waited for yet (a server, the client
// processes): ended by fail() and by a signal that ends this one (Ctrl-C, a time-out's
// SIGTERM), so that none is left holding a pty or a port. They also get SIGTERM when this
// process dies any other way (PR_SET_PDEATHSIG).
volatile sig_atomic_t g_childCount = 0;
volatile pid_t g_children[64];

void adopt(pid_t pid)
{
    if (g_childCount < sig_atomic_t(std::size(g_children))) {
        g_children[g_childCount] = pid;
        g_childCount = g_childCount + 1;
    }
}

void release(pid_t pid)
{
    for (sig_atomic_t i = 0; i < g_childCount; ++i) {
        if (g_children[i] == pid) {
            g_children[i] = g_children[g_childCount - 1];
            g_childCount = g_childCount - 1;
            return;
        }
    }
}

void endChildren()
{
    for (sig_atomic_t i = 0; i < g_childCount; ++i)
        kill(g_children[i], SIGKILL);
    for (sig_atomic_t i = 0; i < g_childCount; ++i)
        waitpid(g_children[i], nullptr, 0);
    g_childCount = 0;
}

void endedBySignal(int signal)
{
    endChildren(); // kill and waitpid are async-signal-safe
    _exit(128 + signal);
}

// In a child just forked: ended with its parent.
void endWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "serve_load: %s\n", what.c_str());
    endChildren();
    std::exit(2);
}

struct Options
{
    std::string velorin;
    std::string node;
    std::string sample = SERVE_LOAD_SAMPLE;
    int runs = 2;
    int steady = 800; // messages of the steady phase
    int rate = 100;   // of the steady phase, messages per second
    int bursts = 5;   // of the burst phase
    int burstSize = 100;
    int warmUp = 20;
    int workers = 8; // the processes that read the clients
    // The steady phase's deliveries a second at most: more clients get fewer messages a second
    // (1,000 clients 20 a second), so that the phase measures each server's latency, not the
    // queue of a server whose one thread cannot keep up (100 a second to 1,000 clients is more
    // than either server's thread delivers).
    int steadyDeliveries = 20000;
    int largeSteady = 200; // the steady phase's messages at 1,000 clients and more
    std::vector<std::string> cases = {"ws1",   "ws10",   "ws100",   "ws1000",
                                      "unix1", "unix10", "unix100", "storm500"};
};

// ---------------------------------------------------------------------------------------------
// The reader's messages: the sample swipe with its second field (which no host reads) carrying
// the message's number as 8 digits, so that each client can tell which message it got.

class Messages
{
public:
    explicit Messages(const std::string &path)
    {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::size_t first = text.find('|');
        const std::size_t second = first == std::string::npos ? first : text.find('|', first + 1);
        if (second == std::string::npos)
            fail("no swipe sample in " + path);
        m_head = text.substr(0, first + 1);
        m_tail = text.substr(second) + "\r";
    }
    std::string text(uint32_t number) const
    {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", number);
        return m_head + digits + m_tail;
    }
    std::size_t size() const { return m_head.size() + 8 + m_tail.size(); }

private:
    std::string m_head, m_tail;
};

// The message number in a delivered text: the first '|' followed by 8 digits and a '|'. The
// service's swipe event and the bridge's line event both hold the whole message, and neither
// has a '|' before it.
std::optional<uint32_t> numberIn(const char *text, std::size_t size)
{
    const char *bar = static_cast<const char *>(std::memchr(text, '|', size));
    if (!bar || std::size_t(text + size - bar) < 10 || bar[9] != '|')
        return std::nullopt;
    uint32_t number = 0;
    for (int i = 1; i <= 8; ++i) {
        if (bar[i] < '0' || bar[i] > '9')
            return std::nullopt;
        number = number * 10 + uint32_t(bar[i] - '0');
    }
    return number;
}

// ---------------------------------------------------------------------------------------------
// The server under test, a child process with its own ports folder.

// utime + stime of /proc/PID/stat, in clock ticks.
long long statTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

long rssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

class Server;
const Server *g_current = nullptr; // the server of the case being run

class Server
{
public:
    enum Kind { Velorin, Node };

    Server(Kind kind, const Options &options, const std::string &device) : m_kind(kind)
    {
        char folderTemplate[] = "/tmp/serve_load.XXXXXX";
        if (!mkdtemp(folderTemplate))
            fail(std::string("mkdtemp: ") + std::strerror(errno));
        m_folder = folderTemplate;
        m_socket = m_folder + "/serve.sock";
        if (symlink(device.c_str(), (m_folder + "/COM1").c_str()) != 0)
            fail(std::string("symlink: ") + std::strerror(errno));

        std::vector<std::string> command;
        if (const char *wrap = std::getenv("SERVE_LOAD_WRAP"); wrap && kind == Velorin)
            command = words(wrap);
        if (kind == Velorin) {
            command.insert(command.end(),
                           {options.velorin, "serve", "--port", "COM1", "--listen", "0", "--socket",
                            m_socket, "--max-clients", "4096", "--json"});
        } else {
            for (const std::string &word : words(options.node))
                command.push_back(word);
            command.insert(command.end(), {device, "0"});
        }
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            fail(std::string("fork: ") + std::strerror(errno));
        if (m_pid == 0) {
            endWithParent(parent);
            const int out = ::open((m_folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((m_folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // The pty's device as COM1 of a folder of its own; no user setting is read.
            setenv("VELORIN_PORTS_DIR", m_folder.c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
            setenv("XDG_DATA_HOME", m_folder.c_str(), 1);
            std::vector<char *> args;
            for (std::string &word : command)
                args.push_back(word.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            std::perror(args[0]);
            _exit(127);
        }
        adopt(m_pid);
        // Ready once it names its WebSocket port on its first line.
        const char *key = kind == Velorin ? "\"webSocketPort\":" : "\"listening\":";
        const int64_t deadline = monoNs() + 30'000'000'000LL;
        while (monoNs() < deadline) {
            std::ifstream in(m_folder + "/out");
            std::string line;
            if (std::getline(in, line) && line.find(key) != std::string::npos) {
                m_port = std::atoi(line.c_str() + line.find(key) + std::strlen(key));
                break;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                release(m_pid);
                m_pid = -1;
                break;
            }
            usleep(20'000);
        }
        g_current = this;
        if (m_port <= 0) {
            std::ifstream err(m_folder + "/err");
            std::string text((std::istreambuf_iterator<char>(err)), {});
            fail(std::string(name()) + " did not start: " + text);
        }
    }

    ~Server()
    {
        g_current = nullptr;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            const int64_t deadline = monoNs() + 10'000'000'000LL;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (monoNs() > deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                usleep(10'000);
            }
            release(m_pid);
        }
        for (const char *file : {"/COM1", "/out", "/err", "/serve.sock"})
            unlink((m_folder + file).c_str());
        rmdir(m_folder.c_str());
    }

    const char *name() const { return m_kind == Velorin ? "velorin serve" : "node bridge"; }
    // Whether it still runs, and what it said on standard error: for a failure's message.
    std::string state() const
    {
        std::ifstream err(m_folder + "/err");
        std::string text((std::istreambuf_iterator<char>(err)), {});
        const bool running = m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
        return std::string(name()) + (running ? " still runs" : " has ended")
            + (text.empty() ? "" : "; it said: " + text.substr(0, 2000));
    }
    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    const std::string &socketPath() const { return m_socket; }

private:
    Kind m_kind;
    std::string m_folder, m_socket;
    pid_t m_pid = -1;
    int m_port = 0;
};

// ---------------------------------------------------------------------------------------------
// One client: a WebSocket (RFC 6455 frames) or a Unix socket (JSON lines).

struct Client
{
    bool webSocket = true;
    int fd = -1;
    std::string in;           // bytes read, not yet a whole frame or line
    std::string fragments;    // a text message in several frames
    uint32_t first = 0;       // the first message it is to get
    std::vector<uint8_t> got; // how often each message came, from `first` on
    std::size_t distinct = 0;
    int64_t last = -1;
    long outOfOrder = 0, other = 0;
    bool closed = false;
};

std::string maskedTextFrame(const std::string &text)
{
    std::string frame;
    frame += char(0x81);
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xff);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    frame.append(reinterpret_cast<const char *>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

void sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 1000);
            continue;
        }
        if (n <= 0)
            fail(std::string("send: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

// Reads until `done` says what came is enough; blocking, for the set-up only.
template <typename Done>
void readUntil(Client &client, Done done)
{
    const int64_t deadline = monoNs() + 10'000'000'000LL;
    while (!done()) {
        pollfd readable{client.fd, POLLIN, 0};
        if (monoNs() > deadline || ::poll(&readable, 1, 1000) < 0)
            fail("a client got no answer in time ("
                 + (g_current ? g_current->state() : std::string("no server")) + ")");
        char chunk[4096];
        const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            fail("the server closed a client while it connected ("
                 + (g_current ? g_current->state() : std::string("no server")) + ")");
        if (n > 0)
            client.in.append(chunk, std::size_t(n));
    }
}

const char kSubscribe[] = R"({"v":1,"id":1,"op":"subscribe","port":"all"})";

// The next whole WebSocket message in client.in, taken out of it; false while it is not whole.
bool nextFrame(Client &client, std::string &text, int &opcode)
{
    for (;;) {
        const auto *b = reinterpret_cast<const unsigned char *>(client.in.data());
        const std::size_t have = client.in.size();
        if (have < 2)
            return false;
        std::size_t head = 2;
        uint64_t length = b[1] & 0x7f;
        if (length == 126) {
            head = 4;
            if (have < head)
                return false;
            length = (uint64_t(b[2]) << 8) | b[3];
        } else if (length == 127) {
            head = 10;
            if (have < head)
                return false;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | b[i];
        }
        if (b[1] & 0x80)
            fail("a server frame was masked");
        if (have < head + length)
            return false;
        const bool fin = b[0] & 0x80;
        const int op = b[0] & 0x0f;
        if (op == 0 || (op == 1 && !fin)) {
            client.fragments.append(client.in, head, length);
            client.in.erase(0, head + length);
            if (!fin)
                continue;
            text = std::move(client.fragments);
            client.fragments.clear();
            opcode = 1;
            return true;
        }
        text.assign(client.in, head, length);
        client.in.erase(0, head + length);
        opcode = op;
        return true;
    }
}

Client connectWebSocket(int port, bool subscribe)
{
    Client client;
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail(std::string("connect: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // No Origin: a program of the user's, as the service sees it; the bridge checks none.
    sendAll(client.fd,
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    readUntil(client, [&] { return client.in.find("\r\n\r\n") != std::string::npos; });
    if (client.in.rfind("HTTP/1.1 101", 0) != 0)
        fail("the WebSocket handshake was refused: " + client.in.substr(0, client.in.find('\r')));
    client.in.erase(0, client.in.find("\r\n\r\n") + 4);
    if (subscribe) {
        sendAll(client.fd, maskedTextFrame(kSubscribe));
        std::string reply;
        int opcode = 0;
        readUntil(client, [&] { return nextFrame(client, reply, opcode); });
        if (reply.find("\"ok\":true") == std::string::npos)
            fail("subscribe was refused: " + reply);
    }
    return client;
}

Client connectLocal(const std::string &path)
{
    Client client;
    client.webSocket = false;
    client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("connect " + path + ": " + std::strerror(errno));
    sendAll(client.fd, std::string(kSubscribe) + "\n");
    readUntil(client, [&] { return client.in.find('\n') != std::string::npos; });
    const std::string reply = client.in.substr(0, client.in.find('\n'));
    if (reply.find("\"ok\":true") == std::string::npos)
        fail("subscribe was refused: " + reply);
    client.in.erase(0, reply.size() + 1);
    return client;
}

// ---------------------------------------------------------------------------------------------
// One case: a server, its clients, and the loop that writes the pty and reads the clients.
//
// This process writes the pty; once the clients are connected, processes of their own read
// them (--workers of them, each its share), so that a thousand clients' reads do not queue
// behind each other in one loop and add to the latency measured. They share, in memory mapped
// by all: each message's write time, how many messages are written, and each reader process's
// counts.

constexpr int kMostWorkers = 32;

struct WorkerSlot
{
    std::atomic<int64_t> distinct{0}; // of its clients' messages, each counted once
    std::atomic<int64_t> lastRead{0};
    std::atomic<int64_t> latencies{0}; // how many it left in its part of the table
    long lost = 0, doubled = 0, outOfOrder = 0, other = 0, closed = 0;
    std::size_t eventBytes = 0;
};

struct Shared
{
    std::atomic<uint32_t> next{0}; // messages written so far
    std::atomic<int> measuring{0}; // the steady phase: latencies are kept
    std::atomic<int> stop{0};
    WorkerSlot workers[kMostWorkers];
};

struct Result
{
    std::string server, transport;
    int clients = 0;
    std::vector<double> latencyUs; // steady phase, every client's every message
    double steadyCpuUs = 0, burstCpuUs = 0;
    long steadyDeliveries = 0, burstDeliveries = 0;
    double burstSeconds = 0;
    long burstMessages = 0;
    long rss0 = 0, rss1 = 0, rssN = 0, rssAfter = 0;
    long long statTicks = 0;
    long lost = 0, doubled = 0, outOfOrder = 0, other = 0, closed = 0;
    std::size_t eventBytes = 0;
};

class Case
{
public:
    Case(const Options &options, Server::Kind kind, bool webSocket, int clients)
        : m_options(options), m_messages(options.sample), m_kind(kind), m_webSocket(webSocket),
          m_clientCount(clients), m_workerCount(std::clamp(options.workers, 1, clients))
    {
        std::string error;
        std::optional<velorin::sim::RawPty> pty = velorin::sim::openRawPty(&error);
        if (!pty)
            fail(error);
        m_pty = std::move(*pty);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        // Room for every message of the case, and for each reader process's share of the
        // steady phase's latencies.
        m_mostMessages = std::size_t(2 * options.warmUp + 1 + options.steady
                                     + options.bursts * options.burstSize + 16);
        m_latencyRoom = std::size_t(options.steady + 16)
            * std::size_t((clients + m_workerCount - 1) / m_workerCount);
        m_mapSize = sizeof(Shared) + m_mostMessages * sizeof(std::atomic<int64_t>)
            + std::size_t(m_workerCount) * m_latencyRoom * sizeof(double);
        void *map =
            mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            fail(std::string("mmap: ") + std::strerror(errno));
        m_shared = new (map) Shared;
        m_written =
            reinterpret_cast<std::atomic<int64_t> *>(static_cast<char *>(map) + sizeof(Shared));
        m_latencyTable = reinterpret_cast<double *>(m_written + m_mostMessages);
    }
    ~Case()
    {
        stopWorkers();
        for (Client &client : m_clients)
            ::close(client.fd);
        ::close(m_epoll);
        munmap(m_shared, m_mapSize);
    }

    Result run()
    {
        Server server(m_kind, m_options, m_pty.slavePath());
        Result result;
        result.server = m_kind == Server::Velorin ? "velorin" : "node";
        result.transport = m_webSocket ? "WebSocket" : "Unix socket";
        result.clients = m_clientCount;
        const pid_t pid = server.pid();

        steady(m_options.warmUp, false);
        pause(200); // what the server still reads goes to nobody, before any client joins
        result.rss0 = rssKiB(pid);
        for (int i = 0; i < m_clientCount; ++i) {
            Client client = m_webSocket ? connectWebSocket(server.port(), m_kind == Server::Velorin)
                                        : connectLocal(server.socketPath());
            client.first = next();
            fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK);
            m_clients.push_back(std::move(client));
            if (i == 0) {
                // What the first client brings that the others do not (a library loaded for
                // it, say) shows as the difference between the two figures per client. Read
                // here, before the reader processes take over.
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = 0;
                epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_clients[0].fd, &event);
                steady(1, false);
                drain();
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_clients[0].fd, nullptr);
                result.rss1 = rssKiB(pid);
            }
        }
        startWorkers();
        steady(m_options.warmUp, false);
        drain();
        result.rssN = rssKiB(pid);

        const long long ticks0 = statTicks(pid);
        int64_t cpu0 = processRunTimeNs(pid);
        const uint32_t steadyFirst = next();
        steady(steadyCount(), true);
        drain();
        result.steadyCpuUs = double(processRunTimeNs(pid) - cpu0) / 1000;
        result.steadyDeliveries = long(next() - steadyFirst) * m_clientCount;

        cpu0 = processRunTimeNs(pid);
        for (int i = 0; i < m_options.bursts; ++i) {
            const uint32_t first = next();
            const int64_t start = monoNs();
            burst(m_options.burstSize);
            const int64_t end = drain();
            result.burstSeconds += double(end - start) / 1e9;
            result.burstMessages += long(next() - first);
            pause(100);
        }
        result.burstCpuUs = double(processRunTimeNs(pid) - cpu0) / 1000;
        result.burstDeliveries = result.burstMessages * m_clientCount;
        result.statTicks = statTicks(pid) - ticks0;
        result.rssAfter = rssKiB(pid);

        stopWorkers();
        for (int w = 0; w < m_workerCount; ++w) {
            const WorkerSlot &slot = m_shared->workers[w];
            result.lost += slot.lost;
            result.doubled += slot.doubled;
            result.outOfOrder += slot.outOfOrder;
            result.other += slot.other;
            result.closed += slot.closed;
            result.eventBytes = std::max(result.eventBytes, slot.eventBytes);
            const double *latencies = m_latencyTable + std::size_t(w) * m_latencyRoom;
            result.latencyUs.insert(result.latencyUs.end(), latencies,
                                    latencies + slot.latencies.load());
        }
        return result;
    }

private:
    uint32_t next() const { return m_shared->next.load(std::memory_order_acquire); }
    int steadyCount() const
    {
        return m_clientCount >= 1000 ? std::min(m_options.steady, m_options.largeSteady)
                                     : m_options.steady;
    }

    // The reader processes, each with every m_workerCount-th client.
    void startWorkers()
    {
        const pid_t parent = getpid();
        for (int w = 0; w < m_workerCount; ++w) {
            WorkerSlot &slot = m_shared->workers[w];
            int64_t distinct = 0;
            for (std::size_t i = std::size_t(w); i < m_clients.size();
                 i += std::size_t(m_workerCount))
                distinct += int64_t(m_clients[i].distinct);
            slot.distinct = distinct;
            const pid_t pid = fork();
            if (pid < 0)
                fail(std::string("fork: ") + std::strerror(errno));
            if (pid == 0) {
                endWithParent(parent);
                g_childCount = 0;
                readClients(w);
                _exit(0);
            }
            adopt(pid);
            m_workers.push_back(pid);
        }
    }

    void stopWorkers()
    {
        m_shared->stop = 1;
        for (const pid_t pid : m_workers) {
            int status = 0;
            waitpid(pid, &status, 0);
            release(pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                fail("a client process ended with status " + std::to_string(status));
        }
        m_workers.clear();
    }

    // A reader process: reads its clients until told to stop, then leaves its counts and its
    // latencies in the shared memory.
    void readClients(int w)
    {
        m_worker = &m_shared->workers[w];
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = std::size_t(w); i < m_clients.size();
             i += std::size_t(m_workerCount)) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, m_clients[i].fd, &event);
        }
        m_workerEpoll = epoll;
        m_latencies.reserve(m_latencyRoom);
        while (!m_shared->stop.load()) {
            epoll_event events[128];
            const int n = epoll_wait(epoll, events, 128, 50);
            for (int i = 0; i < n; ++i)
                read(m_clients[events[i].data.u64]);
        }
        WorkerSlot &slot = *m_worker;
        const uint32_t written = next();
        for (std::size_t i = std::size_t(w); i < m_clients.size();
             i += std::size_t(m_workerCount)) {
            const Client &client = m_clients[i];
            for (const uint8_t count : client.got) {
                slot.lost += count == 0 ? 1 : 0;
                slot.doubled += count > 1 ? count - 1 : 0;
            }
            slot.lost += long(written - client.first) - long(client.got.size());
            slot.outOfOrder += client.outOfOrder;
            slot.other += client.other;
            slot.closed += client.closed ? 1 : 0;
        }
        slot.eventBytes = m_eventBytes;
        const std::size_t kept = std::min(m_latencies.size(), m_latencyRoom);
        std::copy_n(m_latencies.begin(), kept, m_latencyTable + std::size_t(w) * m_latencyRoom);
        slot.latencies = int64_t(kept);
    }

    int steadyRate() const
    {
        return std::max(1, std::min(m_options.rate, m_options.steadyDeliveries / m_clientCount));
    }

    // Writes count messages at the steady rate.
    void steady(int count, bool measure)
    {
        m_shared->measuring = measure ? 1 : 0;
        const int64_t interval = 1'000'000'000LL / steadyRate();
        int64_t due = monoNs();
        for (int i = 0; i < count; ++i) {
            while (monoNs() < due)
                poll(due);
            const uint32_t number = next();
            const std::string text = m_messages.text(number);
            if (number >= m_mostMessages)
                fail("more messages than the case has room for");
            m_written[number].store(monoNs(), std::memory_order_release);
            m_shared->next.store(number + 1, std::memory_order_release);
            writeAll(text);
            due += interval;
        }
    }

    // Writes count messages back to back, as fast as the pty takes them. All are counted as
    // written before the first byte goes out, so that none can reach a client before it is
    // (no latency is kept of them).
    void burst(int count)
    {
        m_shared->measuring = 0;
        const uint32_t first = next();
        if (first + uint32_t(count) > m_mostMessages)
            fail("more messages than the case has room for");
        std::string bytes;
        const int64_t now = monoNs();
        for (int i = 0; i < count; ++i) {
            bytes += m_messages.text(first + uint32_t(i));
            m_written[first + uint32_t(i)].store(now, std::memory_order_release);
        }
        m_shared->next.store(first + uint32_t(count), std::memory_order_release);
        writeAll(bytes);
    }

    void writeAll(const std::string &text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_pty.master(), text.data() + done, text.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail(std::string("write to the pty: ") + std::strerror(errno));
            else
                poll(monoNs() + 1'000'000, true);
        }
    }

    void pause(int ms)
    {
        const int64_t until = monoNs() + int64_t(ms) * 1'000'000;
        while (monoNs() < until)
            poll(until);
    }

    // Waits until every client has every message written so far, or 10 s pass; returns the
    // time of the last read.
    int64_t drain()
    {
        const int64_t deadline = monoNs() + 10'000'000'000LL;
        for (;;) {
            const uint32_t written = next();
            bool all = true;
            int64_t last = m_lastRead;
            if (m_workers.empty()) {
                for (const Client &client : m_clients)
                    all = all && (client.closed || client.distinct == written - client.first);
            } else {
                int64_t expected = 0, distinct = 0;
                for (const Client &client : m_clients)
                    expected += int64_t(written - client.first);
                for (int w = 0; w < m_workerCount; ++w) {
                    distinct += m_shared->workers[w].distinct.load();
                    last = std::max(last, m_shared->workers[w].lastRead.load());
                }
                all = distinct >= expected;
            }
            if (all || monoNs() > deadline)
                return last;
            poll(std::min(deadline, monoNs() + (m_workers.empty() ? 100'000'000 : 200'000)));
        }
    }

    // One wait, until `until` at the latest or the pty may take more: reading the clients
    // meanwhile while no reader process does.
    void poll(int64_t until, bool ptyWritable = false)
    {
        const int64_t left = until - monoNs();
        const int timeout = left <= 0 ? 0 : int((left + 999'999) / 1'000'000);
        if (!m_workers.empty()) {
            if (ptyWritable) {
                pollfd writable{m_pty.master(), POLLOUT, 0};
                ::poll(&writable, 1, timeout);
            } else if (left > 0) {
                const timespec pause{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
                nanosleep(&pause, nullptr);
            }
            return;
        }
        if (ptyWritable) {
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.u64 = UINT64_MAX;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_pty.master(), &event);
        }
        epoll_event events[128];
        const int n = epoll_wait(m_epoll, events, 128, timeout);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 != UINT64_MAX)
                read(m_clients[events[i].data.u64]);
        }
        if (ptyWritable)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_pty.master(), nullptr);
    }

    void read(Client &client)
    {
        for (;;) {
            char chunk[65536];
            const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    client.closed = true;
                    epoll_ctl(m_worker ? m_workerEpoll : m_epoll, EPOLL_CTL_DEL, client.fd,
                              nullptr);
                }
                return;
            }
            const int64_t at = monoNs();
            m_lastRead = at;
            if (m_worker)
                m_worker->lastRead.store(at, std::memory_order_relaxed);
            client.in.append(chunk, std::size_t(n));
            if (client.webSocket) {
                std::string text;
                int opcode = 0;
                while (nextFrame(client, text, opcode)) {
                    if (opcode == 1)
                        take(client, text.data(), text.size(), at);
                    else if (opcode == 8)
                        client.closed = true;
                }
            } else {
                std::size_t start = 0;
                for (std::size_t end; (end = client.in.find('\n', start)) != std::string::npos;
                     start = end + 1)
                    take(client, client.in.data() + start, end - start, at);
                client.in.erase(0, start);
            }
        }
    }

    void take(Client &client, const char *text, std::size_t size, int64_t at)
    {
        const std::optional<uint32_t> number = numberIn(text, size);
        const uint32_t written = next();
        if (!number || *number < client.first || *number >= written) {
            ++client.other;
            return;
        }
        m_eventBytes = size;
        const std::size_t index = *number - client.first;
        if (client.got.size() <= index)
            client.got.resize(index + 1, 0);
        if (client.got[index]++ == 0) {
            ++client.distinct;
            if (m_worker)
                m_worker->distinct.fetch_add(1, std::memory_order_relaxed);
        }
        if (int64_t(*number) < client.last)
            ++client.outOfOrder;
        client.last = *number;
        if (m_worker && m_shared->measuring.load(std::memory_order_relaxed))
            m_latencies.push_back(double(at - m_written[*number].load(std::memory_order_acquire))
                                  / 1000);
    }

    const Options &m_options;
    Messages m_messages;
    Server::Kind m_kind;
    bool m_webSocket;
    int m_clientCount;
    int m_workerCount;
    velorin::sim::RawPty m_pty;
    int m_epoll = -1;
    std::vector<Client> m_clients;
    std::size_t m_mostMessages = 0, m_latencyRoom = 0, m_mapSize = 0;
    Shared *m_shared = nullptr;
    std::atomic<int64_t> *m_written = nullptr; // each message's write time
    double *m_latencyTable = nullptr;
    std::vector<pid_t> m_workers;
    // In a reader process: its slot, its loop, its latencies.
    WorkerSlot *m_worker = nullptr;
    int m_workerEpoll = -1;
    std::vector<double> m_latencies;
    int64_t m_lastRead = 0;
    std::size_t m_eventBytes = 0;
};

// ---------------------------------------------------------------------------------------------
// The connect storm: N clients connecting at once to a fresh server, each made before any is
// read (all handshakes in flight together), then each taken through its handshake (and, on
// the service, its subscription). Counted: taken, refused (9107), closed while connecting,
// and the connections the kernel made the client resend (a dropped handshake, retried only
// after a second or more).

struct StormResult
{
    std::string server;
    int clients = 0, taken = 0, refused = 0, closed = 0, failed = 0;
    long resent = 0;
    double allMs = 0; // from the first connect to the last client taken
};

StormResult storm(const Options &options, Server::Kind kind, int count)
{
    std::string error;
    std::optional<velorin::sim::RawPty> pty = velorin::sim::openRawPty(&error);
    if (!pty)
        fail(error);
    Server server(kind, options, pty->slavePath());
    StormResult result;
    result.server = kind == Server::Velorin ? "velorin" : "node";
    result.clients = count;
    enum Stage { Connecting, Upgrading, Subscribing, Done };
    struct One
    {
        int fd = -1;
        Stage stage = Connecting;
        std::string in;
    };
    std::vector<One> clients(static_cast<std::size_t>(count));
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    const std::string handshake =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string subscribe = maskedTextFrame(kSubscribe);
    const int64_t start = monoNs();
    int64_t last = start;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        One &one = clients[i];
        one.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int yes = 1;
        setsockopt(one.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(one.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            && errno != EINPROGRESS) {
            ++result.failed;
            one.stage = Done;
            continue;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, one.fd, &event);
    }
    int settled = result.failed;
    const int64_t deadline = monoNs() + 60'000'000'000LL;
    const auto finish = [&](One &one, int &counter) {
        ++counter;
        ++settled;
        one.stage = Done;
        last = monoNs();
        epoll_ctl(epoll, EPOLL_CTL_DEL, one.fd, nullptr);
    };
    while (settled < count && monoNs() < deadline) {
        epoll_event events[256];
        const int n = epoll_wait(epoll, events, 256, 100);
        for (int e = 0; e < n; ++e) {
            One &one = clients[events[e].data.u64];
            if (one.stage == Connecting && (events[e].events & (EPOLLOUT | EPOLLERR))) {
                int problem = 0;
                socklen_t size = sizeof problem;
                getsockopt(one.fd, SOL_SOCKET, SO_ERROR, &problem, &size);
                if (problem != 0) {
                    finish(one, result.failed);
                    continue;
                }
                sendAll(one.fd, handshake);
                one.stage = Upgrading;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = events[e].data.u64;
                epoll_ctl(epoll, EPOLL_CTL_MOD, one.fd, &event);
            }
            if (!(events[e].events & (EPOLLIN | EPOLLHUP)) || one.stage == Done)
                continue;
            char chunk[4096];
            const ssize_t got = ::recv(one.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0)
                one.in.append(chunk, std::size_t(got));
            if (one.stage == Upgrading && one.in.find("\r\n\r\n") != std::string::npos) {
                if (one.in.rfind("HTTP/1.1 101", 0) != 0) {
                    finish(one, result.failed);
                    continue;
                }
                one.in.erase(0, one.in.find("\r\n\r\n") + 4);
                if (kind == Server::Node) {
                    finish(one, result.taken);
                    continue;
                }
                sendAll(one.fd, subscribe);
                one.stage = Subscribing;
            }
            if (one.stage == Subscribing) {
                if (one.in.find("\"ok\":true") != std::string::npos)
                    finish(one, result.taken);
                else if (one.in.find("\"number\":9107") != std::string::npos)
                    finish(one, result.refused);
            }
            if (one.stage != Done && (got == 0 || (got < 0 && errno != EAGAIN)))
                finish(one, result.closed);
        }
    }
    result.failed += count - settled; // still waiting at the deadline
    result.allMs = double(last - start) / 1e6;
    for (One &one : clients) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(one.fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            result.resent += long(info.tcpi_total_retrans);
        ::close(one.fd);
    }
    ::close(epoll);
    return result;
}

void printStorm(int run, const StormResult &r)
{
    std::printf("run %d  %s, storm of %d WebSocket clients: taken %d, refused %d, closed while "
                "connecting %d, failed %d, handshakes resent %ld, all through in %.1f ms\n",
                run, r.server.c_str(), r.clients, r.taken, r.refused, r.closed, r.failed, r.resent,
                r.allMs);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The report.

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const std::size_t rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

struct Row
{
    double median, p99, deliveriesPerS, messagesPerS, steadyCpu, burstCpu, kibPerClient;
    double kibPerLaterClient; // beyond the first client's; NAN for one client
    long lost, doubled, outOfOrder, closed;
};

Row rowOf(const Result &r)
{
    Row row{};
    row.median = percentile(r.latencyUs, 0.5);
    row.p99 = percentile(r.latencyUs, 0.99);
    row.deliveriesPerS = double(r.burstDeliveries) / r.burstSeconds;
    row.messagesPerS = double(r.burstMessages) / r.burstSeconds;
    row.steadyCpu = r.steadyCpuUs / double(r.steadyDeliveries);
    row.burstCpu = r.burstCpuUs / double(r.burstDeliveries);
    row.kibPerClient = double(r.rssN - r.rss0) / r.clients;
    row.kibPerLaterClient = r.clients > 1 ? double(r.rssN - r.rss1) / (r.clients - 1) : NAN;
    row.lost = r.lost;
    row.doubled = r.doubled;
    row.outOfOrder = r.outOfOrder;
    row.closed = r.closed;
    return row;
}

// A case's row name: "velorin, 10 WebSocket clients".
std::string caseName(const std::string &server, int clients, const std::string &transport)
{
    return server + ", " + std::to_string(clients) + " " + transport
        + (clients == 1 ? " client" : " clients");
}

std::string caseName(const Result &r) { return caseName(r.server, r.clients, r.transport); }

void printRun(int run, const Result &r)
{
    const Row row = rowOf(r);
    std::printf("run %d  %-34s lat med %8.1f us  p99 %8.1f us  burst %8.0f deliveries/s "
                "(%6.0f msg/s)  CPU %6.2f us/delivery (burst %5.2f)  %7.1f KiB/client "
                "(%.1f after the first; RSS %ld -> %ld -> %ld -> %ld KiB)  lost %ld doubled %ld "
                "out-of-order %ld closed %ld "
                "other %ld  event %zu B  stat %lld ticks\n",
                run, caseName(r).c_str(), row.median, row.p99, row.deliveriesPerS, row.messagesPerS,
                row.steadyCpu, row.burstCpu, row.kibPerClient, row.kibPerLaterClient, r.rss0,
                r.rss1, r.rssN, r.rssAfter, row.lost, row.doubled, row.outOfOrder, row.closed,
                r.other, r.eventBytes, r.statTicks);
    std::fflush(stdout);
}

std::string range(const std::vector<double> &values, const char *format)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    char both[32];
    std::snprintf(both, sizeof both, "%s-%s", format, format);
    if (values.size() == 1 || *low == *high)
        std::snprintf(text, sizeof text, format, *low);
    else
        std::snprintf(text, sizeof text, both, *low, *high);
    return text;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: serve_load --velorin PATH [--node \"node .../bridge.mjs\"] [--runs N]\n"
        "                  [--steady N] [--rate PER_S] [--bursts N] [--burst-size N]\n"
        "                  [--workers N] [--steady-deliveries PER_S] [--sample FILE]\n"
        "                  [--cases ws1,ws10,ws100,ws1000,unix1,unix10,unix100,storm500]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    for (const int ending : {SIGINT, SIGTERM, SIGHUP})
        signal(ending, endedBySignal);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--velorin")
            options.velorin = value;
        else if (arg == "--node")
            options.node = value;
        else if (arg == "--sample")
            options.sample = value;
        else if (arg == "--runs")
            options.runs = std::atoi(value.c_str());
        else if (arg == "--steady")
            options.steady = std::atoi(value.c_str());
        else if (arg == "--rate")
            options.rate = std::atoi(value.c_str());
        else if (arg == "--bursts")
            options.bursts = std::atoi(value.c_str());
        else if (arg == "--burst-size")
            options.burstSize = std::atoi(value.c_str());
        else if (arg == "--steady-deliveries")
            options.steadyDeliveries = std::atoi(value.c_str());
        else if (arg == "--workers")
            options.workers = std::atoi(value.c_str());
        else if (arg == "--cases") {
            options.cases.clear();
            std::istringstream list(value);
            for (std::string one; std::getline(list, one, ',');)
                options.cases.push_back(one);
        } else
            return usage();
    }
    if (options.velorin.empty() || options.runs < 1 || options.rate < 1 || options.steady < 1
        || options.bursts < 1 || options.burstSize < 1 || options.workers < 1
        || options.steadyDeliveries < 1 || options.workers > kMostWorkers)
        return usage();

    std::printf("serve_load: %d runs; steady %d messages at %d/s; %d bursts of %d; sample %s "
                "(%zu bytes with its CR)\n",
                options.runs, options.steady, options.rate, options.bursts, options.burstSize,
                options.sample.c_str(), Messages(options.sample).size());
    // Each case's results over the runs, in the order first seen.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Result>> results;
    std::vector<StormResult> storms;
    for (int run = 1; run <= options.runs; ++run) {
        for (const std::string &name : options.cases) {
            if (name.rfind("storm", 0) == 0) {
                std::vector<Server::Kind> kinds{Server::Velorin};
                if (!options.node.empty())
                    kinds.push_back(Server::Node);
                for (const Server::Kind kind : kinds) {
                    storms.push_back(storm(options, kind, std::atoi(name.c_str() + 5)));
                    printStorm(run, storms.back());
                }
                continue;
            }
            const bool webSocket = name.rfind("ws", 0) == 0;
            const int clients = std::atoi(name.c_str() + (webSocket ? 2 : 4));
            std::vector<Server::Kind> kinds{Server::Velorin};
            if (webSocket && !options.node.empty()) {
                // The two servers take turns at going first.
                kinds = run % 2 ? std::vector{Server::Velorin, Server::Node}
                                : std::vector{Server::Node, Server::Velorin};
            }
            for (const Server::Kind kind : kinds) {
                Result result = Case(options, kind, webSocket, clients).run();
                printRun(run, result);
                const std::string key = caseName(result);
                if (!results.count(key))
                    order.push_back(key);
                results[key].push_back(std::move(result));
            }
        }
    }

    std::printf(
        "\n| case | latency median (µs) | latency p99 (µs) | deliveries/s in bursts | "
        "server CPU per delivery (µs) | memory per client (KiB) | per client after the first "
        "(KiB) | lost / doubled / out of order |\n|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, std::vector<Row>> rows;
    for (const std::string &key : order) {
        std::vector<double> median, p99, rate, cpu, memory, later;
        long lost = 0, doubled = 0, outOfOrder = 0;
        for (const Result &r : results[key]) {
            const Row row = rowOf(r);
            rows[key].push_back(row);
            median.push_back(row.median);
            p99.push_back(row.p99);
            rate.push_back(row.deliveriesPerS);
            cpu.push_back(row.steadyCpu);
            memory.push_back(row.kibPerClient);
            later.push_back(row.kibPerLaterClient);
            lost += row.lost;
            doubled += row.doubled;
            outOfOrder += row.outOfOrder;
        }
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %ld / %ld / %ld |\n", key.c_str(),
            range(median, "%.0f").c_str(), range(p99, "%.0f").c_str(), range(rate, "%.0f").c_str(),
            range(cpu, "%.1f").c_str(), range(memory, "%.1f").c_str(),
            std::isnan(later[0]) ? "" : range(later, "%.1f").c_str(), lost, doubled, outOfOrder);
    }

    // The goals, at each size, run by run against the bridge of that run.
    bool allMet = true;
    if (!options.node.empty()) {
        std::printf("\n| clients | latency median, velorin / node | p99, velorin / node | CPU per "
                    "delivery, velorin / node (µs) |\n|---|---|---|---|\n");
        for (const int clients : {1, 10, 100, 1000}) {
            const std::string ours = caseName("velorin", clients, "WebSocket");
            const std::string theirs = caseName("node", clients, "WebSocket");
            if (!rows.count(ours) || !rows.count(theirs))
                continue;
            std::string median, p99, cpu;
            for (std::size_t i = 0; i < rows[ours].size() && i < rows[theirs].size(); ++i) {
                const Row &o = rows[ours][i];
                const Row &t = rows[theirs][i];
                char one[96];
                std::snprintf(one, sizeof one, "%.0f / %.0f µs (%.2fx)", o.median, t.median,
                              o.median / t.median);
                median += (median.empty() ? "" : "; ") + std::string(one);
                std::snprintf(one, sizeof one, "%.0f / %.0f µs", o.p99, t.p99);
                p99 += (p99.empty() ? "" : "; ") + std::string(one);
                std::snprintf(one, sizeof one, "%.1f / %.1f (%.2fx)", o.steadyCpu, t.steadyCpu,
                              o.steadyCpu / t.steadyCpu);
                cpu += (cpu.empty() ? "" : "; ") + std::string(one);
            }
            std::printf("| %d | %s | %s | %s |\n", clients, median.c_str(), p99.c_str(),
                        cpu.c_str());
        }

        std::printf("\n| goal | clients | per run | |\n|---|---|---|---|\n");
        for (const int clients : {1, 10, 100, 1000}) {
            const std::string ours = caseName("velorin", clients, "WebSocket");
            const std::string theirs = caseName("node", clients, "WebSocket");
            if (!rows.count(ours) || !rows.count(theirs))
                continue;
            const auto goal = [&](const char *what, auto check) {
                std::string text;
                bool met = true;
                for (std::size_t i = 0; i < rows[ours].size() && i < rows[theirs].size(); ++i) {
                    char one[96];
                    met = check(rows[ours][i], rows[theirs][i], one, sizeof one) && met;
                    text += (text.empty() ? "" : "; ") + std::string(one);
                }
                allMet = allMet && met;
                std::printf("| %s | %d | %s | %s |\n", what, clients, text.c_str(),
                            met ? "met" : "missed");
            };
            goal("latency median at most 0.8x the bridge's",
                 [](const Row &o, const Row &t, char *s, std::size_t n) {
                     std::snprintf(s, n, "%.0f / %.0f µs = %.2fx", o.median, t.median,
                                   o.median / t.median);
                     return o.median <= 0.8 * t.median;
                 });
            if (clients <= 100) {
                goal("latency p99 at most 1 ms",
                     [](const Row &o, const Row &, char *s, std::size_t n) {
                         std::snprintf(s, n, "%.2f ms", o.p99 / 1000);
                         return o.p99 <= 1000;
                     });
            } else {
                goal("latency p99 at most the bridge's",
                     [](const Row &o, const Row &t, char *s, std::size_t n) {
                         std::snprintf(s, n, "%.2f / %.2f ms", o.p99 / 1000, t.p99 / 1000);
                         return o.p99 <= t.p99;
                     });
            }
            goal("CPU per delivery at most half the bridge's",
                 [](const Row &o, const Row &t, char *s, std::size_t n) {
                     std::snprintf(s, n, "%.1f / %.1f µs = %.2fx", o.steadyCpu, t.steadyCpu,
                                   o.steadyCpu / t.steadyCpu);
                     return o.steadyCpu <= t.steadyCpu / 2;
                 });
            if (clients > 1) {
                goal("at most 24 KiB per client after the first",
                     [](const Row &o, const Row &, char *s, std::size_t n) {
                         std::snprintf(s, n, "%.1f KiB", o.kibPerLaterClient);
                         return o.kibPerLaterClient <= 24;
                     });
            }
            goal("nothing lost, doubled or out of order",
                 [](const Row &o, const Row &, char *s, std::size_t n) {
                     std::snprintf(s, n, "%ld / %ld / %ld", o.lost, o.doubled, o.outOfOrder);
                     return o.lost == 0 && o.doubled == 0 && o.outOfOrder == 0 && o.closed == 0;
                 });
        }
    }
    for (const StormResult &r : storms) {
        if (r.server != "velorin")
            continue;
        const bool met = r.closed == 0 && r.failed == 0 && r.resent == 0 && r.taken == r.clients;
        allMet = allMet && met;
        std::printf(
            "| storm: every client taken, none closed or resent | %d | taken %d, closed %d, "
            "failed %d, resent %ld | %s |\n",
            r.clients, r.taken, r.closed, r.failed, r.resent, met ? "met" : "missed");
    }
    return allMet ? 0 : 1;
}
