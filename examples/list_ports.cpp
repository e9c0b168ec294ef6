// Lists the "COM" ports the control can open: one line per port with its name, device and
// description, then the text a host gets from PortList(), and where the ports folder is.
//
//   ./example_list_ports
//   VELORIN_PORTS_DIR=/tmp/ports VELORIN_DETECT_PORTS=0 ./example_list_ports
#include <velorin/port_map.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const QString folder = velorin::PortMap::defaultPortsFolder();
    const bool fromEnvironment = !qEnvironmentVariableIsEmpty("VELORIN_PORTS_DIR");
    std::printf("Ports folder: %s%s\n", qUtf8Printable(folder),
                fromEnvironment ? " (from VELORIN_PORTS_DIR)" : "");

    const velorin::PortMap map;
    const QList<velorin::PortEntry> entries = map.entries();
    if (entries.isEmpty()) {
        const QByteArray f = folder.toUtf8();
        std::printf("No ports found.\n\n"
                    "Give a device a port number with an entry in the ports folder, e.g.:\n"
                    "  mkdir -p %s\n"
                    "  ln -s /dev/rfcomm0 %s/COM5\n",
                    f.constData(), f.constData());
        return 0;
    }

    // Column widths from the data, so long by-id paths still line up.
    qsizetype nameWidth = 0;
    qsizetype deviceWidth = 0;
    for (const velorin::PortEntry &entry : entries) {
        nameWidth = std::max(nameWidth, entry.name.size());
        deviceWidth = std::max(deviceWidth, entry.devicePath.size());
    }

    std::printf("Found %lld port%s:\n", static_cast<long long>(entries.size()),
                entries.size() == 1 ? "" : "s");
    for (const velorin::PortEntry &entry : entries) {
        // A dangling entry keeps its number but cannot be opened; show it rather than hide it.
        std::printf("  %-*s  %-*s  %s%s\n", int(nameWidth), qUtf8Printable(entry.name),
                    int(deviceWidth), qUtf8Printable(entry.devicePath),
                    qUtf8Printable(entry.description),
                    entry.deviceExists ? "" : " (device missing)");
    }

    std::printf("\nPortList(): \"%s\"\n", qUtf8Printable(velorin::PortList(map)));
    return 0;
}
