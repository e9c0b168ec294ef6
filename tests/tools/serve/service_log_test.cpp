// The operator's log: each thing that happens as its JSON record and its line for people.
#include "service_log.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velorin::serve;

namespace {

// The values stand for client number, transport, origin, uid and name. The uid of -1 means there
// is none to show: the lines expected for client 4 give its origin and name but no uid.
const log::ClientTag kPage{4, QStringLiteral("websocket"), QStringLiteral("http://localhost:8000"),
                           -1, QStringLiteral("till page")};
// The opposite case: a uid but an empty origin and name, which must vanish from the line without
// leaving stray commas or quotes.
const log::ClientTag kProgram{5, QStringLiteral("unix"), {}, 1000, {}};

// Each row's record goes through log::line() with nothing beside it, so whatever the line shows
// has to be in the JSON. For example, readerBack(5, "/dev/rfcomm0") must yield "COM5 back:
// /dev/rfcomm0".
TEST(ServiceLogTest, EachRecordHasItsTypeAndItsLine)
{
    const struct
    {
        // Only labels a failure, since several rows share one type.
        const char *event;
        QJsonObject record;
        const char *type;
        // The whole line, compared exactly. The transport "unix" reads as "unix socket" here, and
        // a cut client is described in brackets after the reason instead of before it.
        const char *line;
    } cases[] = {
        {"reader opened", log::readerOpened(5, "/dev/rfcomm0", "bt:00:11:22:AA:BB:CC:1"),
         "reader-open", "COM5 open: /dev/rfcomm0 (bt:00:11:22:AA:BB:CC:1)"},
        {"reader opened, no identity", log::readerOpened(2, "/dev/pts/4", {}), "reader-open",
         "COM2 open: /dev/pts/4"},
        {"reader lost", log::readerLost(5, "COM5 (/dev/rfcomm0): the device went away"),
         "reader-lost", "COM5 lost: COM5 (/dev/rfcomm0): the device went away"},
        {"reader back", log::readerBack(5, "/dev/rfcomm0"), "reader-back",
         "COM5 back: /dev/rfcomm0"},
        {"device refused", log::readerRefused(9, 8005, "COM9 is in use by another program"),
         "reader-refused", "COM9 cannot open: error 8005: COM9 is in use by another program"},
        {"page connected", log::clientConnected(kPage), "client-connected",
         "client 4 connected: websocket, origin http://localhost:8000, \"till page\""},
        {"program connected", log::clientConnected(kProgram), "client-connected",
         "client 5 connected: unix socket, uid 1000"},
        {"client named", log::clientNamed(kPage), "client-hello",
         "client 4 says it is \"till page\""},
        {"client gone", log::clientGone(kProgram), "client-gone",
         "client 5 gone: unix socket, uid 1000"},
        {"client cut", log::clientCut(kPage, "Client too slow: 262400 bytes waiting"), "client-cut",
         "client 4 cut: Client too slow: 262400 bytes waiting (websocket, origin "
         "http://localhost:8000, \"till page\")"},
        {"origin refused",
         log::clientRefused(
             "websocket", "origin", "http://127.0.0.1:8000", "127.0.0.1:8750",
             "origin http://127.0.0.1:8000 is not allowed; add it with --allow-origin"),
         "client-refused",
         "refused a websocket connection: origin http://127.0.0.1:8000 is not allowed; add it "
         "with --allow-origin"},
        {"host refused",
         log::clientRefused("websocket", "host", {}, "pos.example:8750",
                            "Host \"pos.example:8750\" is not this machine's loopback"),
         "client-refused",
         "refused a websocket connection: Host \"pos.example:8750\" is not this machine's "
         "loopback"},
        {"other user refused",
         log::clientRefused("unix", "user", {}, {}, "a process of another user (uid 1001)"),
         "client-refused",
         "refused a unix socket connection: a process of another user (uid 1001)"},
        {"too many clients",
         log::clientRefused("websocket", "clients", "http://localhost:8000", {},
                            "Too many clients: at most 256"),
         "client-refused", "refused a websocket connection: Too many clients: at most 256"},
    };
    for (const auto &[event, record, type, line] : cases) {
        SCOPED_TRACE(event);
        EXPECT_EQ(record.value(QStringLiteral("type")).toString(), QLatin1String(type));
        // The time differs on each run, so only its UTC suffix is checked; a record without a time
        // gives an empty string and fails too.
        EXPECT_TRUE(record.value(QStringLiteral("time")).toString().endsWith(u'Z'));
        EXPECT_EQ(log::line(record), QString::fromUtf8(line));
        // One event must stay one line of the log. The comparison above would accept a line break
        // that was also in the expected text; this does not.
        EXPECT_FALSE(log::line(record).contains(u'\n'));
    }
}

TEST(ServiceLogTest, RecordsCarryWhatTheLinesSayAsFields)
{
    // The reason is kept to "not allowed" so that the origin and host can only come from their own
    // arguments.
    const QJsonObject refused = log::clientRefused("websocket", "origin", "http://127.0.0.1:8000",
                                                   "127.0.0.1:8750", "not allowed");
    EXPECT_EQ(refused.value(QStringLiteral("cause")).toString(), QStringLiteral("origin"));
    EXPECT_EQ(refused.value(QStringLiteral("origin")).toString(),
              QStringLiteral("http://127.0.0.1:8000"));
    EXPECT_EQ(refused.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1:8750"));
    const QJsonObject program = log::clientGone(kProgram);
    // toInt() gives 0 for a missing key or a uid stored as a string, so 1000 also proves that it
    // is a JSON number.
    EXPECT_EQ(program.value(QStringLiteral("uid")).toInt(), 1000);
    // Empty fields are left out of the record, not written as "". Reading them with toString()
    // would give an empty string either way, hence contains().
    EXPECT_FALSE(program.contains(QStringLiteral("origin")));
    EXPECT_FALSE(program.contains(QStringLiteral("name")));
}

} // namespace
