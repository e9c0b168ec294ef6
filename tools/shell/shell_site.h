#pragma once

#include <velorin/control_site.h>
#include <velorin/property_bag.h>

namespace velorin::shell {

class OutputWriter;

// The container side of one hosted control: its ambient user mode, its property store, its
// extent, and the lines that carry its notices and events to the client.
class ShellSite : public ControlSite
{
public:
    ShellSite(qint32 controlNumber, OutputWriter &output);

    qint32 controlNumber() const { return m_number; }

    void setUserMode(bool userMode) { m_userMode = userMode; }
    MemoryPropertyBag &bag() { return m_bag; }

    // What the container shows: set by a resize request, then by the control's own extent.
    void setExtent(qint32 widthTwips, qint32 heightTwips);
    qint32 widthTwips() const { return m_width; }
    qint32 heightTwips() const { return m_height; }

    bool ambientUserMode() override;
    void propertyChanged(const QString &propertyName) override;
    void raiseEvent(qint32 eventId, const QVariantList &arguments) override;
    QVariant storeRead(const QString &key, const QVariant &defaultValue) override;
    void storeWrite(const QString &key, const QVariant &value,
                    const QVariant &defaultValue) override;
    void setOwnExtent(qint32 heightTwips, qint32 widthTwips) override;

private:
    qint32 m_number;
    OutputWriter &m_output;
    bool m_userMode = true;
    MemoryPropertyBag m_bag;
    qint32 m_width = 0;
    qint32 m_height = 0;
};

} // namespace velorin::shell
