#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <vector>

#include "engine/batchscheduler.h"

// The rows of the Batch window: one per query that has a result, in the
// order results came or sorted by a column. Rows are added a batch at a
// time: one insertion at the end, then, when sorted, one reordering that
// merges the batch in (its own sort and a linear merge), so 10 000 rows never
// cost the view a layout per row. A query asked again (a resume) changes
// its own row.
class BatchResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { State, Query, Registration, Holder, Created, Expires, Status, NameServers, Country, OriginAs,
                  ColumnCount };
    // The outcome (BatchResult::Outcome) of a row.
    static constexpr int OutcomeRole = Qt::UserRole + 1;

    explicit BatchResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void addResults(QList<BatchResult> results);
    void clear();
    const BatchResult &result(int row) const { return at(row).result; }
    const QString &cell(int row, int column) const { return at(row).cells[column]; }
    // Whether the query (BatchOutput::queryKey) has an outcome that asking
    // again would not change.
    bool isFinal(const QString &key) const;
    // Rows in the order of the list they came from.
    QList<const BatchResult *> inListOrder() const;

private:
    struct Row
    {
        BatchResult result;
        QString cells[ColumnCount];
    };
    static void fill(Row &row);
    const Row &at(int row) const { return rows.at(size_t(order.at(size_t(row)))); }
    bool less(int a, int b) const;
    // Sorts order again: the last `added` entries merged into the sorted
    // rest, or everything when added is 0.
    void reorder(size_t added);

    std::vector<Row> rows;  // as they came; grows by doubling
    std::vector<int> order; // shown row -> index in rows
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;

    QHash<QString, int> rowOf; // queryKey -> row
    QIcon icons[4];
};

// A filter by text (any column) and by outcome; sorting is the rows
// model's own (sort() hands it on).
class BatchFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit BatchFilterModel(QObject *parent = nullptr);
    void setText(const QString &text);
    // -1 every outcome, else a BatchResult::Outcome.
    void setOutcome(int outcome);

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString text;
    int outcome = -1;
};
