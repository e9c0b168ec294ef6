#include <support/virtual_reader.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace velorin::testing;

namespace {

struct ControlLine
{
    const char *name;
    const char *line;
    const char *errorContains; // nullptr: acknowledged with "ok"
};

class SimControlLines : public ::testing::TestWithParam<ControlLine>
{
};

TEST_P(SimControlLines, AreAcknowledgedOrRefusedWithAReason)
{
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 4);
    const ControlLine &c = GetParam();
    QString error;
    EXPECT_EQ(reader.control(QString::fromLatin1(c.line), &error), c.errorContains == nullptr);
    if (c.errorContains) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorContains))) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimControlLines,
    ::testing::Values(ControlLine {"Swipe", "swipe", nullptr}, ControlLine {"SwipeNamed", "swipe sixchar", nullptr},
                      ControlLine {"SendEscapes", "send a\\x01\\\\\\r", nullptr},
                      ControlLine {"UnknownSample", "swipe nope", "amex, mastercard, sixchar, visa"},
                      ControlLine {"MissingFile", "swipe @/no/such/file", "No such file"},
                      ControlLine {"BadEscape", "send bad\\q", "unknown escape \\q"},
                      ControlLine {"ShortHex", "send \\x4", "two hexadecimal digits"},
                      ControlLine {"ZeroPieces", "split 0 5", "usage: split K MS"},
                      ControlLine {"BackWhileThere", "back", "still there"},
                      ControlLine {"UnknownLine", "jump", "unknown control line: jump"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Sim, PrintsEachCommandEscapedAndAnswersIt)
{
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 4, {"--reply", "R\\x7f\\r"});
    const int fd = ::open(reader.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const char bytes[] = "a\x01\\b\rsecond\r";
    ASSERT_EQ(::write(fd, bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
    ASSERT_TRUE(reader.waitForReceived(2));
    EXPECT_EQ(reader.received(), (QStringList {"a\\x01\\\\b", "second"}));
    char answer[16] = {};
    ssize_t got = 0;
    while (got < 6) {
        const ssize_t n = ::read(fd, answer + got, sizeof answer - 1 - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_STREQ(answer, "R\x7f\rR\x7f\r");
    ::close(fd);
}

} // namespace
