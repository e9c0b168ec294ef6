#include <velorin/port_model.h>

namespace velorin {

PortModel::PortModel(QObject *parent) : QAbstractListModel(parent) { refresh(); }

PortModel::PortModel(const PortMap &map, QObject *parent) : QAbstractListModel(parent), m_map(map)
{
    refresh();
}

int PortModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PortModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PortEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return entry.name;
    case NumberRole: return entry.number;
    case DeviceRole: return entry.devicePath;
    case DescriptionRole: return entry.description;
    case PresentRole: return entry.deviceExists;
    default: return {};
    }
}

QHash<int, QByteArray> PortModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{NumberRole, "number"},
                  {NameRole, "name"},
                  {DeviceRole, "device"},
                  {DescriptionRole, "description"},
                  {PresentRole, "present"}});
    return names;
}

void PortModel::refresh()
{
    const qsizetype before = m_entries.size();
    beginResetModel();
    // With no map given, each refresh builds a new default PortMap.
    m_entries = (m_map ? *m_map : PortMap()).entries();
    endResetModel();
    // Comes after the reset, so handlers read the new rows; going from 3 entries to 3 others emits
    // nothing here.
    if (m_entries.size() != before)
        Q_EMIT countChanged();
}

int PortModel::rowOf(int number) const
{
    // When two entries share a number, the lower row wins.
    for (qsizetype row = 0; row < m_entries.size(); ++row)
        if (m_entries.at(row).number == number)
            return int(row);
    return -1;
}

} // namespace velorin
