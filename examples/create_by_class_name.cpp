// Registers the control library for the current user, creates the reader control by its class
// name as a container does, and reads a property through dispatch as a scripting host would.
//
//   VELORIN_CLASS_REGISTRY=$(mktemp -d)/classes.ini ./example_create_by_class_name
//
// (a registry in a folder that others may write, such as /tmp itself, is ignored)
#include <velorin/class_factory.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

// The least a host offers its control: the site's defaults (run time, no saved properties,
// notices ignored, any size accepted), and events ignored.
class MinimalSite : public velorin::ControlSite
{
public:
    void raiseEvent(qint32, const QVariantList &) override { }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const int32_t status = DllRegisterServer();
    if (status != 0) {
        std::fprintf(stderr, "registration failed with status 0x%08x\n", unsigned(status));
        return 1;
    }
    std::printf("registered in %s\n", qUtf8Printable(velorin::classRegistryFile()));

    MinimalSite site;
    try {
        const std::unique_ptr<velorin::ctlVelorin> control =
            velorin::createControl(QStringLiteral("Velorin.ctlVelorin"), &site);
        const velorin::DispatchResult settings =
            velorin::getProperty(*control, QStringLiteral("DeviceSettings"));
        if (!settings.ok()) {
            std::fprintf(stderr, "DeviceSettings failed with status 0x%08x: %s\n",
                         unsigned(settings.status), qUtf8Printable(settings.description));
            return 1;
        }
        std::printf("DeviceSettings = %s\n", qUtf8Printable(settings.value.toString()));
    } catch (const velorin::RuntimeError &e) {
        std::fprintf(stderr, "error %d: %s\n", int(e.number()), qUtf8Printable(e.description()));
        return 1;
    }
    return 0;
}
