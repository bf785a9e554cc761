#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSortFilterProxyModel>
#include <QStringList>

#include "engine/batchscheduler.h"

// The rows of the Batch window: one per query that has a result, in the
// order results came. Rows are added a batch at a time (one insertion per
// batch); a query asked again (a resume) changes its own row.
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

    void addResults(QList<BatchResult> results);
    void clear();
    const BatchResult &result(int row) const { return rows.at(row).result; }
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

    QList<Row> rows;
    QHash<QString, int> rowOf; // queryKey -> row
    QIcon icons[4];
};

// Sorting by any column, and a filter by text (any column) and by outcome.
class BatchFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit BatchFilterModel(QObject *parent = nullptr);
    void setText(const QString &text);
    // -1 every outcome, else a BatchResult::Outcome.
    void setOutcome(int outcome);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString text;
    int outcome = -1;
};
