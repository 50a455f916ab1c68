#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>

namespace kaorvalis::ui {

/// Connects the movement grid to a table's model, or to nothing (the grid then shows its columns
/// and no rows). Editing through the grid is never switched on.
class TDataSource : public QObject
{
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr) : QObject(parent) {}

    QAbstractItemModel* dataSet() const { return m_dataSet.data(); }
    void setDataSet(QAbstractItemModel* dataSet)
    {
        if (m_dataSet.data() == dataSet) {
            return;
        }
        m_dataSet = dataSet;
        Q_EMIT dataSetChanged(dataSet);
    }

    static constexpr bool AutoEdit = false;

Q_SIGNALS:
    void dataSetChanged(QAbstractItemModel* dataSet);

private:
    QPointer<QAbstractItemModel> m_dataSet;
};

} // namespace kaorvalis::ui
