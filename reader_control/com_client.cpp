// Serial component over QSerialPort. (placeholder until the serial link lands)
#include <velorin/com_client.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

namespace velorin {

class ComClientPrivate
{
public:
    // Both texts are kept as given: nothing here parses a port name or line settings, so a
    // mistyped value is stored and read back unchanged.
    QString portName = QStringLiteral("COM1");
    QString settings = QStringLiteral("9600,n,8,1");
    qint32 threshold = 1;
};

ComClient::ComClient(const PortMap *, QObject *parent) : QObject(parent), d(std::make_unique<ComClientPrivate>()) { }
ComClient::~ComClient() = default;
QString ComClient::LineSettings() const { return d->settings; }
void ComClient::setLineSettings(const QString &settings) { d->settings = settings; }
qint32 ComClient::EventCode() const { return 0; }
QString ComClient::lastErrorText() const { return QString(); }
QString ComClient::PortName() const { return d->portName; }
void ComClient::setPortName(const QString &name) { d->portName = name; }
qint32 ComClient::InputCount() const { return 0; }
void ComClient::setInputCount(qint32) { }
void ComClient::WriteOutput(const QString &) { raiseError(InvalidProcedureCall, QStringLiteral("the serial link is not available in this build yet")); }
bool ComClient::IsOpen() const { return false; }
// Only a request to open raises; false returns quietly, so closing an already closed port is
// harmless. The error leaves ctlVelorin::setDeviceOpen before it stores or announces anything.
void ComClient::setIsOpen(bool open) { if (open) raiseError(InvalidProcedureCall, QStringLiteral("the serial link is not available in this build yet")); }
qint32 ComClient::ReceiveThreshold() const { return d->threshold; }
// Zero and negative values are stored too, since no range is checked here.
void ComClient::setReceiveThreshold(qint32 threshold) { d->threshold = threshold; }
QString ComClient::ReadInput() { return QString(); }
QString ComClient::devicePath() const { return QString(); }

} // namespace velorin
