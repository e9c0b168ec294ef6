#pragma once

#include <velorin/port_map.h>
#include <velorin/velorin_global.h>

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace velorin {

// The port map as a list model, one row per mapped "COM" n port in ascending order (dangling
// entries included, marked by present), for port pickers in views and QML:
//
//   ComboBox { model: PortModel {}; textRole: "name"; valueRole: "number" }
//
// Roles: number (int), name ("COM5"), device ("/dev/rfcomm0"), description (for people),
// present (false when the device of an entry is missing). The display role is the name. The
// rows are read when the model is created and again on refresh(); the map is the user's
// default one ($VELORIN_PORTS_DIR, see PortMap), unless a PortMap is given.
class VELORIN_EXPORT PortModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        NumberRole = Qt::UserRole + 1,
        NameRole,
        DeviceRole,
        DescriptionRole,
        PresentRole,
    };
    Q_ENUM(Role)

    explicit PortModel(QObject *parent = nullptr);
    explicit PortModel(const PortMap &map, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the map again: a reset of the model, then countChanged() when the count changed.
    Q_INVOKABLE void refresh();

    // The row of port number n, or -1 when it is not listed.
    Q_INVOKABLE int rowOf(int number) const;

Q_SIGNALS:
    void countChanged();

private:
    std::optional<PortMap> m_map; // none: the user's default map, read afresh at each refresh
    QList<PortEntry> m_entries;
};

} // namespace velorin
