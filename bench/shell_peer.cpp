// A client of velorin-shell that speaks the reader command protocol of the shared peer
// benchmark, so that the shell's cost per message is measured beside the other stacks: it
// starts velorin-shell (found beside this program) over two pipes, opens the device through
// it and counts the OnDataReceived lines the shell writes.
//
//   shell_peer DEVICE
//
// The commands are those of peer_reader. CPU figures are this client's own plus the shell's
// (its threads' run time from /proc), so the JSON writing and reading both count. As with
// peer_reader, the acknowledgement "!" of a latency run goes out through a descriptor of the
// client's own.
#include "peer_protocol.h"
#include "process_run_time.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using peer::jsonString;
using peer::monoNs;
using peer::printLine;

namespace {

// Whole microseconds, the rest of the division dropped. The pid from fork is unchanged by execvp,
// so with SHELL_PEER_WRAP set this reads the process that the wrapper was started as.
int64_t processCpuUs(pid_t pid) { return processRunTimeNs(pid) / 1000; }

// The JSON string that starts after the opening quote at text[at]; Latin-1 characters only,
// which is all a reader sends.
std::string unescape(const std::string &text, std::size_t at)
{
    std::string out;
    // Stops at the first unescaped quote, or at the end of the text if the string is cut short; an
    // escaped quote is consumed below and never seen by this test.
    for (; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        if (++at >= text.size())
            break;
        switch (text[at]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u':
            out += char(std::strtoul(text.substr(at + 1, 4).c_str(), nullptr, 16));
            at += 4;
            break;
        // Covers the escapes that stand for themselves: the quote, the backslash and the slash.
        default: out += text[at]; break;
        }
    }
    return out;
}

// velorin-shell on two pipes, read line by line.
class Shell
{
public:
    bool start(const char *program, const std::string &portsFolder)
    {
        // in carries requests to the shell and out carries its lines back. O_CLOEXEC matters for
        // the end of the run: dup2 makes copies without that flag, so the shell keeps just its
        // stdin and stdout. If it also inherited in[1], closing our end would never give it end of
        // input.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        // From here to _exit is the child, so the environment changes don't reach this client. A
        // failed exec isn't reported by start, which has already returned true in the parent; it
        // shows as the end of output during the first request.
        if (m_pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            setenv("VELORIN_PORTS_DIR", portsFolder.c_str(), 1);
            setenv("XDG_CONFIG_HOME", portsFolder.c_str(), 1);
            setenv("XDG_DATA_HOME", portsFolder.c_str(), 1);
            // SHELL_PEER_WRAP puts a profiler in front of the shell, e.g.
            // "valgrind --tool=callgrind"; its words are split on spaces.
            std::vector<std::string> words;
            if (const char *wrap = std::getenv("SHELL_PEER_WRAP")) {
                std::string word;
                for (const char *c = wrap;; ++c) {
                    // The terminating zero counts as a separator too, so the last word is stored
                    // before the loop ends. Empty words from repeated spaces are skipped.
                    if (*c == ' ' || *c == 0) {
                        if (!word.empty())
                            words.push_back(word);
                        word.clear();
                        if (*c == 0)
                            break;
                    } else {
                        word += *c;
                    }
                }
            }
            words.push_back(program);
            // The pointers refer to the strings in words, so words must not change once this list
            // is being filled.
            std::vector<char *> args;
            for (std::string &word : words)
                args.push_back(word.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            std::perror(args[0]);
            // _exit rather than exit, so that the child doesn't flush stdio buffers copied from
            // the parent or run its exit handlers.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed in the parent by now. Keeping out[1] open here would stop
        // readLine from ever seeing the end of the shell's output.
        m_to = in[1];
        m_from = out[0];
        return true;
    }

    void stop()
    {
        // Input is closed before waitpid, which blocks until the process ends; end of input is the
        // only signal to finish given here. Both members go back to -1, so a second call, or one
        // after a failed start, does nothing.
        if (m_to >= 0)
            ::close(m_to);
        m_to = -1;
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }

    // Repeats after partial writes. A write error is dropped without a report; the caller notices
    // it in request, when no reply comes.
    void send(const std::string &line)
    {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_to, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }

    // The next line, or false at the deadline or the end of the shell's output.
    bool readLine(std::string &line, int64_t deadlineNs)
    {
        for (;;) {
            const std::size_t end = m_buffer.find('\n', m_scan);
            if (end != std::string::npos) {
                line.assign(m_buffer, m_start, end - m_start);
                m_start = m_scan = end + 1;
                if (m_start > 1 << 16) {
                    m_buffer.erase(0, m_start);
                    m_start = m_scan = 0;
                }
                return true;
            }
            m_scan = m_buffer.size();
            const int64_t left = deadlineNs - monoNs();
            if (left <= 0)
                return false;
            pollfd pfd{m_from, POLLIN, 0};
            if (::poll(&pfd, 1, int((left + 999999) / 1000000)) <= 0)
                continue;
            char chunk[1 << 16];
            const ssize_t n = ::read(m_from, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, std::size_t(n));
        }
    }

    // Sends a request and reads until its reply; events on the way go to onEvent.
    template <typename OnEvent>
    bool request(const std::string &body, OnEvent onEvent, std::string *reply = nullptr)
    {
        const std::string id = std::to_string(++m_lastId);
        send("{\"id\":" + id + "," + body + "}");
        // The comma belongs to the match: without it, the reply to id 12 would pass for the reply
        // to id 1.
        const std::string head = "{\"id\":" + id + ",";
        std::string line;
        // The deadline is renewed for each line, so 30 seconds limits the silence between lines,
        // not the whole request.
        while (readLine(line, monoNs() + 30'000'000'000LL)) {
            if (line.compare(0, head.size(), head) == 0) {
                // Stored for refused requests as well, so that main can print the shell's answer
                // in its error.
                if (reply)
                    *reply = line;
                return line.find("\"ok\":true") != std::string::npos;
            }
            onEvent(line);
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
    std::string m_buffer;
    // m_start is where the next unreturned line begins and m_scan where the search for its newline
    // continues; m_start never exceeds m_scan.
    std::size_t m_start = 0, m_scan = 0;
    long m_lastId = 0;
};

// One line of the shell's output counted; true when it was a message.
bool take(peer::Tally &tally, const std::string &line)
{
    static const std::string head = "{\"event\":\"OnDataReceived\"";
    if (line.compare(0, head.size(), head) != 0)
        return false;
    tally.delivered();
    const std::size_t at = line.find("\"String\":\"", head.size());
    // The searched key is 10 characters long, so at + 10 is the first character of the value. An
    // event without the key counts as a message with an empty body.
    std::string body = at == std::string::npos ? std::string() : unescape(line, at + 10);
    if (!body.empty() && body.back() == '\r')
        body.pop_back();
    if (tally.keepText)
        tally.keep(std::move(body));
    else
        tally.check(body.size(), [&body] { return peer::counterOf(body.data(), body.size()); });
    return true;
}

std::string shellProgram(const char *argv0)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv0);
    // Keeps everything up to the last slash: /opt/bin/shell_peer gives /opt/bin/velorin-shell.
    // Without a slash, rfind gives npos, npos + 1 wraps to 0, and the bare name is left for execvp
    // to look up in PATH.
    return path.substr(0, path.rfind('/') + 1) + "velorin-shell";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const char *device = argv[argc - 1];
    char folderTemplate[] = "/tmp/shell_peer.XXXXXX";
    const char *folder = mkdtemp(folderTemplate);
    if (!folder) {
        printLine("{\"error\":" + jsonString(std::string("mkdtemp: ") + std::strerror(errno))
                  + "}");
        return 1;
    }
    const std::string entry = std::string(folder) + "/COM1";
    symlink(device, entry.c_str());
    const int ack = ::open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    Shell shell;
    const std::string program = shellProgram(argv[0]);
    std::string reply;
    const auto ignore = [](const std::string &) {};
    if (ack < 0 || !shell.start(program.c_str(), folder)
        || !shell.request("\"op\":\"put\",\"name\":\"DevicePort\",\"value\":1", ignore, &reply)
        || !shell.request("\"op\":\"put\",\"name\":\"DeviceOpen\",\"value\":true", ignore,
                          &reply)) {
        printLine("{\"error\":"
                  + jsonString("cannot open " + std::string(device) + " through " + program + ": "
                               + reply)
                  + "}");
        shell.stop();
        return 1;
    }
    printLine("{\"ready\":1,\"version\":\"velorin-shell (JSON lines over pipes)\"}");

    const auto cpuNow = [&] { return peer::ownCpuUs() + processCpuUs(shell.pid()); };
    peer::Command command;
    while (peer::readCommand(command)) {
        const std::string &cmd = command.name;
        const long a = command.a, b = command.b, c = command.c;
        if (cmd == "quit")
            break;
        if (cmd == "tput" || cmd == "lat" || cmd == "frame") {
            const bool lat = cmd == "lat", frame = cmd == "frame";
            peer::Tally tally;
            tally.limit = frame ? 0 : a;
            tally.bodyLength = std::size_t(b);
            tally.ack = lat ? ack : -1;
            tally.keepText = frame;
            const int64_t cpu0 = cpuNow(), shellCpu0 = processCpuUs(shell.pid());
            const int64_t deadline = monoNs() + (frame ? a : c) * 1000000LL;
            printLine("{\"armed\":1}");
            std::string text;
            while (!tally.done() && shell.readLine(text, deadline))
                take(tally, text);
            const int64_t cpu = cpuNow() - cpu0, shellCpu = processCpuUs(shell.pid()) - shellCpu0;
            printLine(frame ? tally.frameLine(0)
                            : tally.resultLine(cmd, cpu,
                                               ",\"shell_cpu_us\":" + std::to_string(shellCpu)));
        } else if (cmd == "idle") {
            peer::Tally tally;
            printLine("{\"armed\":1}");
            const int64_t cpu0 = cpuNow(), t0 = monoNs();
            shell.request("\"op\":\"call\",\"name\":\"Wait\",\"args\":["
                              + std::to_string((a + 999) / 1000) + "]",
                          [&](const std::string &text) { take(tally, text); });
            const int64_t t1 = monoNs(), cpu = cpuNow() - cpu0;
            printLine("{\"phase\":\"idle\",\"cpu_us\":" + std::to_string(cpu)
                      + ",\"wall_us\":" + std::to_string((t1 - t0) / 1000)
                      + ",\"got\":" + (tally.n ? "1" : "0") + "}");
        } else {
            printLine("{\"error\":\"unknown command\"}");
        }
    }
    shell.stop();
    ::close(ack);
    unlink(entry.c_str());
    rmdir(folder);
    return 0;
}
