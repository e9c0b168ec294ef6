/*
 * Pins how COM names turn into serial devices. Links in a ports folder come first: their names
 * give the numbers, their targets either a device path or an identity text such as usb:0403:6001,
 * and numberDetectedDevices hands the numbers left free to devices found on the machine. PortMap
 * joins the two, and PortList shows the names whose device exists, as in COM1|COM2|. The tests
 * work on temporary folders, environment variables and a recorded system tree; where a PortMap is
 * made without false as second argument, the machine's real devices can show up too, and the
 * checks on its list allow for that.
 */
#include <support/pty.h>
#include <support/scoped_environment.h>

#include "serial/port_identity_p.h"

#include "serial/port_map_p.h"
#include <support/scoped_user_folders.h>

#include <velorin/runtime_error.h>

#include <velorin/port_map.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

using namespace velorin;
using namespace velorin::testing;

namespace {

// "COM1=/dev/ttyS0 COM2=/dev/ttyUSB0": a list of entries in a form that reads well in tables.
QString layout(const QList<PortEntry> &entries)
{
    QStringList parts;
    for (const PortEntry &entry : entries)
        parts.append(entry.name + QLatin1Char('=') + entry.devicePath);
    return parts.join(QLatin1Char(' '));
}

PortEntry folderEntry(qint32 number, const QString &device)
{
    PortEntry entry;
    entry.number = number;
    entry.name = QStringLiteral("COM%1").arg(number);
    entry.devicePath = device;
    return entry;
}

TEST(PortNumber, AcceptsComAndANumberFromOneTo32767InEitherCase)
{
    // 0 is the answer for text that is no port name, which works because COM0 is none either. A
    // leading zero is accepted here (COM05 gives 5), though a folder link spelt that way is not
    // listed. COM99999999999 does not fit 32 bits and must give 0, not a wrapped number.
    const struct
    {
        const char *name;
        qint32 number;
    } rows[] = {
        {"COM1", 1},     {"com4", 4}, {"Com32767", 32767}, {"COM05", 5},          {"COM0", 0},
        {"COM32768", 0}, {"COM", 0},  {"COM-1", 0},        {"COM 1", 0},          {" COM1", 0},
        {"COM1 ", 0},    {"LPT1", 0}, {"COM1a", 0},        {"COM99999999999", 0}, {"", 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(PortMap::portNumber(QString::fromLatin1(row.name)), row.number) << row.name;
    // Digits of other scripts are not port numbers.
    EXPECT_EQ(PortMap::portNumber(QStringLiteral("COM\u0663")), 0);
}

TEST(DefaultPortsFolder, FollowsTheEnvironment)
{
    // An empty variable counts as unset. VELORIN_PORTS_DIR is used as it stands, XDG_CONFIG_HOME
    // gets velorin/ports appended and only counts when absolute, and otherwise .config under HOME
    // takes over.
    const struct
    {
        const char *portsDir;
        const char *configHome;
        const char *expected;
    } rows[] = {
        {"/srv/ports", "/x", "/srv/ports"},
        {"", "/x/config", "/x/config/velorin/ports"},
        {"", "", "/home/someone/.config/velorin/ports"},
        {"", "relative/config", "/home/someone/.config/velorin/ports"},
    };
    const ScopedEnvironment home("HOME", "/home/someone");
    for (const auto &row : rows) {
        // Both variables are set in each row, to empty text if need be, so values from the
        // surrounding environment cannot leak into the result.
        const ScopedEnvironment ports("VELORIN_PORTS_DIR", row.portsDir);
        const ScopedEnvironment config("XDG_CONFIG_HOME", row.configHome);
        EXPECT_EQ(PortMap::defaultPortsFolder(), QString::fromLatin1(row.expected));
        EXPECT_EQ(PortMap().portsFolder(), QString::fromLatin1(row.expected));
    }
}

// The numbering of detected devices, a row per situation.
TEST(NumberDetectedDevices, FollowsTheFixedOrderAndLeavesEntriesTheirNumbers)
{
    // The expected text holds the detected devices alone, not the entries. With numbers 1 and 3
    // held by entries, ttyS0 gets 2, ttyUSB0 skips to 4 and rfcomm1 gets 5. An entry also reserves
    // its device: with rfcomm0 at 7, only ttyS0 is numbered, as COM1.
    const struct
    {
        const char *what;
        QStringList detected;
        QList<PortEntry> entries;
        const char *expected;
    } rows[] = {
        {"kinds in order ttyS, ttyUSB, ttyACM, rfcomm, whatever order they are reported in",
         {"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyS0"},
         {},
         "COM1=/dev/ttyS0 COM2=/dev/ttyS1 COM3=/dev/ttyUSB0 COM4=/dev/ttyACM0 COM5=/dev/rfcomm0"},
        {"device numbers compare as numbers",
         {"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB0"},
         {},
         "COM1=/dev/ttyUSB0 COM2=/dev/ttyUSB2 COM3=/dev/ttyUSB10"},
        {"entries hold their numbers, devices take the lowest free ones",
         {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/rfcomm1"},
         {folderEntry(1, "/dev/pts/4"), folderEntry(3, "/dev/ttyACM5")},
         "COM2=/dev/ttyS0 COM4=/dev/ttyUSB0 COM5=/dev/rfcomm1"},
        {"a device an entry names gets no second number",
         {"/dev/ttyS0", "/dev/rfcomm0"},
         {folderEntry(7, "/dev/rfcomm0")},
         "COM1=/dev/ttyS0"},
        {"ptys and other kinds get no number",
         {"/dev/pts/3", "/dev/ttyAMA0", "/dev/ttyUSBx", "/dev/ttyGS0", "/dev/rfcomm1"},
         {},
         "COM1=/dev/rfcomm1"},
        {"a device reported twice gets one number",
         {"/dev/ttyUSB0", "/dev/ttyUSB0"},
         {},
         "COM1=/dev/ttyUSB0"},
        {"nothing detected", {}, {folderEntry(2, "/dev/ttyS0")}, ""},
    };
    for (const auto &row : rows) {
        QList<DetectedDevice> detected;
        for (const QString &path : row.detected)
            detected.append({path, QString()});
        EXPECT_EQ(layout(numberDetectedDevices(detected, row.entries)),
                  QString::fromLatin1(row.expected))
            << row.what;
    }
}

TEST(NumberDetectedDevices, DescribesWhatEachDeviceIs)
{
    // Reported as rfcomm, USB, ACM, but returned in numbering order, so index 0 is the USB adapter
    // and the rfcomm link comes last.
    const QList<PortEntry> numbered = numberDetectedDevices(
        {{"/dev/rfcomm0", ""}, {"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyACM0", ""}}, {});
    ASSERT_EQ(numbered.size(), 3);
    EXPECT_EQ(numbered[0].description, "USB serial: FT232R USB UART");
    EXPECT_EQ(numbered[1].description, "USB modem (CDC ACM)");
    EXPECT_EQ(numbered[2].description, "Bluetooth serial link (rfcomm)");
    for (const PortEntry &entry : numbered) {
        // An empty entryPath marks a device that was detected rather than linked. deviceExists is
        // true without these paths having to be on the machine: being reported is enough.
        EXPECT_TRUE(entry.entryPath.isEmpty());
        EXPECT_TRUE(entry.deviceExists);
    }
}

// A ports folder with real links to real files standing in for devices.
class PortsFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"rfcomm0", "ttyUSB0", "plain"}) {
            QFile file(devices.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    QString device(const char *name) const { return devices.filePath(QString::fromLatin1(name)); }

    QTemporaryDir devices;
    PortsFolder folder;
};

TEST_F(PortsFolderTest, ListsItsComLinksAndIgnoresEverythingElse)
{
    // Linking 12 before 3 shows that entries come back by number: creation order and plain text
    // order would both put COM12 first.
    ASSERT_TRUE(folder.link(12, device("ttyUSB0")));
    ASSERT_TRUE(folder.link(3, device("rfcomm0")));
    // Not port entries: bad names, a name spelt with a leading zero, a plain file.
    for (const char *name : {"COM0", "COM32768", "COM05", "com7", "COMX", "COM3.bak", "ttyUSB0"})
        ASSERT_TRUE(folder.link(QString::fromLatin1(name), device("plain")));
    QFile plainEntry(folder.path() + QStringLiteral("/COM9"));
    ASSERT_TRUE(plainEntry.open(QIODevice::WriteOnly));

    // The false keeps detected devices out, so the whole list can be compared whatever hardware is
    // attached.
    const PortMap map(folder.path(), false);
    EXPECT_EQ(layout(map.entries()),
              QStringLiteral("COM3=%1 COM12=%2").arg(device("rfcomm0"), device("ttyUSB0")));
    EXPECT_EQ(PortList(map), "COM3|COM12|");
    for (const PortEntry &entry : map.entries()) {
        EXPECT_EQ(entry.entryPath, folder.path() + QLatin1Char('/') + entry.name);
        EXPECT_TRUE(entry.description.startsWith("ports folder entry"));
    }
}

TEST_F(PortsFolderTest, ResolvesRelativeAndChainedLinksToTheDevice)
{
    const QString viaLink = devices.filePath(QStringLiteral("by-id-reader"));
    // COM4 reaches rfcomm0 through a second link, and the answer is the file at the end of the
    // chain, not the link between.
    ASSERT_TRUE(QFile::link(device("rfcomm0"), viaLink));
    ASSERT_TRUE(folder.link(4, viaLink));
    // A relative target is read from the ports folder, where the link lies, not from the working
    // directory.
    ASSERT_TRUE(folder.link(5, QDir(folder.path()).relativeFilePath(device("ttyUSB0"))));

    const PortMap map(folder.path(), false);
    EXPECT_EQ(map.devicePathFor(QStringLiteral("COM4")), device("rfcomm0"));
    EXPECT_EQ(map.devicePathFor(QStringLiteral("com5")), device("ttyUSB0"));
    EXPECT_EQ(map.devicePathFor(QStringLiteral("COM6")), QString());
    EXPECT_EQ(map.devicePathFor(QStringLiteral("LPT1")), QString());
}

TEST_F(PortsFolderTest, ADanglingLinkHoldsItsNumberButIsNotListed)
{
    const QString gone = devices.filePath(QStringLiteral("rfcomm9"));
    ASSERT_TRUE(folder.link(1, gone));
    ASSERT_TRUE(folder.link(2, device("rfcomm0")));

    const PortMap map(folder.path(), false);
    // entries() and entryFor() keep the dangling entry, with the link's target as its devicePath,
    // while PortList drops it. That is why 1 and 2 both count as taken below and ttyS0 becomes
    // COM3.
    const std::optional<PortEntry> entry = map.entryFor(QStringLiteral("COM1"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->deviceExists);
    EXPECT_EQ(entry->devicePath, gone);
    EXPECT_TRUE(entry->description.contains(gone));
    EXPECT_EQ(PortList(map), "COM2|");

    // A detected device may not take the number either.
    EXPECT_EQ(layout(numberDetectedDevices({{"/dev/ttyS0", ""}}, map.entries())),
              "COM3=/dev/ttyS0");
}

TEST_F(PortsFolderTest, AMissingOrEmptyFolderMapsNothing)
{
    EXPECT_EQ(PortList(PortMap(folder.path(), false)), "");
    EXPECT_EQ(PortList(PortMap(folder.path() + QStringLiteral("/absent"), false)), "");
}

// On whatever machine this runs: folder entries keep their numbers, detected devices fill the
// others, and no number is given twice.
TEST_F(PortsFolderTest, EntriesWinOverDetectedDevices)
{
    ASSERT_TRUE(folder.link(1, device("rfcomm0")));
    ASSERT_TRUE(folder.link(2, device("ttyUSB0")));
    // Detection is on here, so the list depends on the machine; what holds everywhere is that
    // numbers 1 and 2 come from the folder and anything detected starts at 3.
    const QList<PortEntry> entries = PortMap(folder.path()).entries();

    QSet<qint32> numbers;
    for (const PortEntry &entry : entries) {
        EXPECT_FALSE(numbers.contains(entry.number)) << entry.name.toStdString();
        numbers.insert(entry.number);
        EXPECT_EQ(entry.entryPath.isEmpty(), entry.number > 2) << entry.name.toStdString();
    }
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0].devicePath, device("rfcomm0"));
    EXPECT_EQ(entries[1].devicePath, device("ttyUSB0"));
    EXPECT_TRUE(PortList(PortMap(folder.path())).startsWith("COM1|COM2|"));
}

TEST_F(PortsFolderTest, PortListReadsTheFolderNamedByTheEnvironment)
{
    ASSERT_TRUE(folder.link(7, device("rfcomm0")));
    const ScopedEnvironment ports("VELORIN_PORTS_DIR", folder.path().toLocal8Bit());
    // A search rather than a full comparison, because PortList() without a map can also list the
    // machine's own devices.
    EXPECT_TRUE(PortList().contains("COM7|"));
    EXPECT_EQ(PortMap().devicePathFor(QStringLiteral("COM7")), device("rfcomm0"));
}

TEST_F(PortsFolderTest, DetailsNameTheByIdLinkAndTheBluetoothBinding)
{
    QTemporaryDir byId;
    const QString usbLink =
        byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2-if00-port0"));
    ASSERT_TRUE(QFile::link(device("ttyUSB0"), usbLink));
    // This link leads to a different file, so the by-id name has to be chosen by its target and
    // not by being the first found.
    ASSERT_TRUE(QFile::link(device("plain"), byId.filePath(QStringLiteral("usb-Other-if00"))));
    QTemporaryDir ttyClass;
    ASSERT_TRUE(QDir(ttyClass.path()).mkpath(QStringLiteral("rfcomm0")));
    for (const auto &[attribute, value] :
         {std::pair{"address", "00:11:22:AA:BB:CC\n"}, {"channel", "3\n"}}) {
        // Closed at the end of each round, which writes the buffered text out before portDetails
        // reads it. The values end in a newline, as sysfs attributes do, and the results expected
        // below have it removed.
        QFile file(ttyClass.filePath(QStringLiteral("rfcomm0/") + QLatin1String(attribute)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(value);
    }

    // The two folders replace the system's by-id folder and tty class folder. The by-id path comes
    // from a link that leads to the device, the Bluetooth details from the class subfolder named
    // like the device file, so each of the two devices fills one side and leaves the other empty.
    const PortDetails usb = portDetails(device("ttyUSB0"), byId.path(), ttyClass.path());
    EXPECT_EQ(usb.byIdPath, usbLink);
    EXPECT_EQ(usb.bluetoothAddress, QString());
    EXPECT_FALSE(usb.bluetoothChannel);

    const PortDetails bluetooth = portDetails(device("rfcomm0"), byId.path(), ttyClass.path());
    EXPECT_EQ(bluetooth.byIdPath, QString());
    EXPECT_EQ(bluetooth.bluetoothAddress, QStringLiteral("00:11:22:AA:BB:CC"));
    EXPECT_EQ(bluetooth.bluetoothChannel, 3);

    // Nothing known: everything empty, and no folder needed at all.
    const PortDetails unknown = portDetails(devices.filePath(QStringLiteral("absent")),
                                            byId.filePath(QStringLiteral("none")), QString());
    EXPECT_EQ(unknown.byIdPath, QString());
    EXPECT_EQ(unknown.manufacturer, QString());
    EXPECT_FALSE(unknown.usbVendorId);
}

// --- entries that name a reader by what it is ---

TEST(PortIdentity, TakesUsbAndBluetoothFormsAndNothingElse)
{
    // The USB ids need four hex digits, so 403 is refused; the serial number runs to the end of
    // the text and may hold colons (a:b) but no space. A Bluetooth address is returned in upper
    // case, and its optional channel must lie in the RFCOMM range of 1 to 30, so 0 and 31 are
    // refused.
    const struct
    {
        const char *text;
        bool valid;
        quint16 vendor, product;
        const char *serialOrAddress;
        int channel; // 0: none
    } rows[] = {
        {"usb:0403:6001", true, 0x0403, 0x6001, "", 0},
        {"usb:0403:6001:A1B2C3", true, 0x0403, 0x6001, "A1B2C3", 0},
        {"USB:1A86:7523:a:b", true, 0x1a86, 0x7523, "a:b", 0},
        {"bt:00:11:22:aa:bb:cc", true, 0, 0, "00:11:22:AA:BB:CC", 0},
        {"bt:00:11:22:AA:BB:CC:3", true, 0, 0, "00:11:22:AA:BB:CC", 3},
        {"usb:403:6001", false, 0, 0, "", 0},
        {"usb:0403:6001:", false, 0, 0, "", 0},
        {"usb:0403:6001:has space", false, 0, 0, "", 0},
        {"bt:00:11:22:AA:BB", false, 0, 0, "", 0},
        {"bt:00:11:22:AA:BB:CC:0", false, 0, 0, "", 0},
        {"bt:00:11:22:AA:BB:CC:31", false, 0, 0, "", 0},
        {"/dev/ttyUSB0", false, 0, 0, "", 0},
        {"usb:0403:6001\n", false, 0, 0, "", 0}, // a line end is no part of either form
        {"bt:00:11:22:AA:BB:CC:3\n", false, 0, 0, "", 0},
        {"", false, 0, 0, "", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<PortIdentity> identity =
            parsePortIdentity(QString::fromLatin1(row.text));
        ASSERT_EQ(bool(identity), row.valid);
        if (!identity)
            continue;
        if (identity->kind == PortIdentity::Kind::Usb) {
            EXPECT_EQ(identity->vendorId, row.vendor);
            EXPECT_EQ(identity->productId, row.product);
            EXPECT_EQ(identity->serialNumber, QLatin1String(row.serialOrAddress));
        } else {
            EXPECT_EQ(identity->address, QLatin1String(row.serialOrAddress));
            // 0 can stand for no channel because the parser refuses a written channel 0.
            EXPECT_EQ(identity->channel.value_or(0), row.channel);
        }
    }
}

// The recorded tree tests/reader_control/serial/fixtures/system (its README says what it holds).
const QString kSystem =
    QStringLiteral(VELORIN_SOURCE_DIR "/tests/reader_control/serial/fixtures/system");

QString fixtureDevice(const char *name)
{
    // canonicalFilePath follows links, which matches the resolved paths PortMap returns; for a
    // file that does not exist it gives an empty string.
    return QFileInfo(kSystem + QStringLiteral("/dev/") + QLatin1String(name)).canonicalFilePath();
}

TEST(DeviceIdentities, TellTheTtyByWhatItIsAndAnotherDeviceFromTheLostOne)
{
    // ttyIdentity builds the text from the tty's class folder, in the same form a link may hold.
    // Without a serial number that part is left out, and ttyS0, which is neither USB nor
    // Bluetooth, gives an empty text.
    const struct
    {
        const char *tty;
        const char *identity;
    } ttys[] = {
        {"ttyUSB0", "usb:0403:6001:A1B2C3"},   {"ttyUSB1", "usb:1a86:7523"}, // no serial number
        {"ttyACM0", "usb:2341:0043:85736323"}, {"rfcomm1", "bt:00:11:22:AA:BB:CC:3"}, {"ttyS0", ""},
    };
    for (const auto &row : ttys) {
        SCOPED_TRACE(row.tty);
        EXPECT_EQ(ttyIdentity(kSystem + QStringLiteral("/sys/class/tty/") + QLatin1String(row.tty)),
                  QLatin1String(row.identity));
    }

    // The identity texts must match, and unless the text singles out one device, through a serial
    // number or a Bluetooth address, the number in front must match too. So usb:0403:6001:A1 stays
    // the same device from 0xbc00 to 0xbc01, while usb:1a86:7523 does not, and a pty, which has no
    // text, is judged by its number.
    const struct
    {
        const char *name;
        DeviceIdentity was, now;
        bool same;
    } rows[] = {
        {"a pty with its number", {0x8804, ""}, {0x8804, ""}, true},
        {"a pty made anew", {0x8804, ""}, {0x8809, ""}, false},
        {"a USB adapter by its serial number, wherever it is plugged",
         {0xbc00, "usb:0403:6001:A1"},
         {0xbc01, "usb:0403:6001:A1"},
         true},
        {"another adapter of the same kind",
         {0xbc00, "usb:0403:6001:A1"},
         {0xbc00, "usb:0403:6001:B2"},
         false},
        {"an adapter without a serial number, as another device node",
         {0xbc00, "usb:1a86:7523"},
         {0xbc01, "usb:1a86:7523"},
         false},
        {"an adapter without a serial number on its node",
         {0xbc00, "usb:1a86:7523"},
         {0xbc00, "usb:1a86:7523"},
         true},
        {"a Bluetooth reader on another rfcomm number",
         {0xd800, "bt:00:11:22:AA:BB:CC:1"},
         {0xd801, "bt:00:11:22:AA:BB:CC:1"},
         true},
        {"another Bluetooth device on rfcomm0",
         {0xd800, "bt:00:11:22:AA:BB:CC:1"},
         {0xd800, "bt:00:11:22:AA:BB:DD:1"},
         false},
        {"a pty where an adapter was", {0xbc00, "usb:0403:6001:A1"}, {0xbc00, ""}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isSameDevice(row.was, row.now), row.same);
    }
}

TEST(IdentityEntries, MapToTheDeviceThatAnswersNowOrAreMissing)
{
    // A missing device keeps its entry, with the link text as devicePath. Without a channel both
    // rfcomm0 and rfcomm1 match the address, and rfcomm0 wins. A link without a serial number
    // still matches an adapter that has one, but not the other way round.
    const struct
    {
        const char *target;
        const char *device; // nullptr: missing
        const char *says;   // in the description
    } rows[] = {
        {"usb:0403:6001:A1B2C3", "ttyUSB0", ""},
        {"usb:0403:6001", "ttyUSB0", ""},
        {"usb:0403:6001:OTHER", nullptr, "no device that is usb:0403:6001:OTHER is connected"},
        {"usb:1a86:7523", "ttyUSB1", ""},                  // an adapter without a serial number
        {"usb:1a86:7523:A1B2C3", nullptr, "is connected"}, // ... is not one with that number
        {"usb:2341:0043:85736323", "ttyACM0", ""},         // its tty sits one level higher
        {"bt:00:11:22:AA:BB:CC:3", "rfcomm1", ""},
        {"bt:00:11:22:aa:bb:cc:1", "rfcomm0", ""},
        {"bt:00:11:22:AA:BB:CC", "rfcomm0", ""}, // any channel: the first by name
        {"bt:00:11:22:AA:BB:CC:2", nullptr,
         "no device that is bt:00:11:22:AA:BB:CC:2 is connected"},
        {"bt:66:55:44:33:22:11", nullptr, "is rfcomm2, but"}, // bound, but no node in /dev
        {"usb:dead:beef", nullptr, "is connected"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target);
        QTemporaryDir folder;
        // symlink stores the text as given and does not need the target to exist, which lets a
        // link hold an identity instead of a path.
        ASSERT_EQ(::symlink(row.target,
                            QFile::encodeName(folder.filePath(QStringLiteral("COM5"))).constData()),
                  0);
        ScopedUserFolders stand_in;
        // Has to come before the PortMap is asked, because the root decides which tree the
        // identities are looked up in.
        stand_in.setSystemRoot(kSystem);
        const QList<PortEntry> entries = PortMap(folder.path(), false).entries();
        ASSERT_EQ(entries.size(), 1);
        const PortEntry &entry = entries.first();
        EXPECT_EQ(entry.name, QStringLiteral("COM5"));
        // Gives the link text as written, lower-case address included, and does so for a by-id
        // path too.
        EXPECT_EQ(portIdentity(entry), QLatin1String(row.target));
        EXPECT_EQ(entry.deviceExists, row.device != nullptr);
        EXPECT_EQ(entry.devicePath,
                  row.device ? fixtureDevice(row.device) : QLatin1String(row.target));
        EXPECT_TRUE(entry.description.startsWith(QLatin1String("ports folder entry")))
            << entry.description.toStdString();
        EXPECT_TRUE(entry.description.contains(QLatin1String(row.says)))
            << entry.description.toStdString();
        EXPECT_EQ(PortList(PortMap(folder.path(), false)), row.device ? "COM5|" : "");
    }
}

TEST(IdentityEntries, APlainDeviceLinkHasNoIdentity)
{
    QTemporaryDir folder;
    ASSERT_EQ(::symlink("/dev/ttyS0",
                        QFile::encodeName(folder.filePath(QStringLiteral("COM1"))).constData()),
              0);
    ScopedUserFolders stand_in;
    stand_in.setSystemRoot(kSystem);
    const std::optional<PortEntry> entry =
        PortMap(folder.path(), false).entryFor(QStringLiteral("COM1"));
    ASSERT_TRUE(entry);
    // Empty because the link names a node, which says nothing about what is attached; a by-id
    // path, by contrast, counts as an identity.
    EXPECT_EQ(portIdentity(*entry), QString());
    EXPECT_EQ(entry->devicePath, fixtureDevice("ttyS0")); // followed under the stand-in root
}

TEST_F(PortsFolderTest, AddAndRemoveWriteAndTakeAwayEntries)
{
    const QString nested = folder.path() + QStringLiteral("/not/yet");
    ScopedUserFolders stand_in;
    stand_in.setSystemRoot(kSystem);
    // Made before the folder exists: addEntry creates the missing levels, and the same object
    // shows each later change, so entries() has to look at the folder anew instead of keeping a
    // first reading.
    const PortMap map(nested, false);
    map.addEntry(7, QStringLiteral("usb:0403:6001:A1B2C3"));
    map.addEntry(8, device("rfcomm0"));
    EXPECT_EQ(QFileInfo(nested).permissions() & QFileDevice::ReadOther, 0);
    EXPECT_EQ(linkText(nested + QStringLiteral("/COM7")), QStringLiteral("usb:0403:6001:A1B2C3"));
    EXPECT_EQ(layout(map.entries()),
              QStringLiteral("COM7=%1 COM8=%2").arg(fixtureDevice("ttyUSB0"), device("rfcomm0")));

    // A number in use gives 75, bad arguments give 5. A bare file name and a usb: text without a
    // product id both count as naming no reader.
    const struct
    {
        qint32 number;
        const char *target;
        qint32 error;
        const char *says;
    } refused[] = {
        {7, "usb:1a86:7523", 75, "is already an entry (usb:0403:6001:A1B2C3); remove it first"},
        {0, "/dev/ttyS0", 5, "from 1 to 32767"},
        {9, "ttyUSB0", 5, "\"ttyUSB0\" names no reader"},
        {9, "usb:0403", 5, "names no reader"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.target);
        try {
            map.addEntry(row.number, QLatin1String(row.target));
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError &error) {
            EXPECT_EQ(error.number(), row.error);
            EXPECT_TRUE(error.description().contains(QLatin1String(row.says)))
                << error.description().toStdString();
        }
    }

    // The result tells whether there was a link to take away, so a second call is no error. The
    // layout check after it also shows that the refused calls left no COM9 behind.
    EXPECT_TRUE(map.removeEntry(7));
    EXPECT_FALSE(map.removeEntry(7));
    EXPECT_EQ(layout(map.entries()), QStringLiteral("COM8=%1").arg(device("rfcomm0")));
    // A file that is no link is no entry: it stays.
    QFile plain(nested + QStringLiteral("/COM9"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_THROW(map.removeEntry(9), RuntimeError);
    EXPECT_TRUE(plain.exists());
}

} // namespace
