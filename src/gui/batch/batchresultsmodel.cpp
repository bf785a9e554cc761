/*
 * Holds batch query results as table rows and, above them, filters what is shown. rows keeps the
 * results in the order they arrived. rowOf maps a normalised query key to a row, so a later result
 * for the same key replaces that row. order maps each shown position to a row index, so sorting
 * only permutes integers. fill works out every display cell once from BatchOutput::rowCells.
 * BatchFilterModel hides rows by outcome or text and passes sorting down to the rows model.
 */
#include "batchresultsmodel.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

#include "engine/batchformat.h"

namespace {

// Where each shown column comes from among the CSV's cells.
enum Cell { CQuery, COutcome, CError, CObject, CRegistrar, CHolder, CCreated, CUpdated, CExpires, CStatus,
            // The values are positions in the cell list that BatchOutput::rowCells returns.
            CNameServers, CNetwork, CCountry, COriginAs };

// For Ok, a non-domain object with an object cell shows that cell. A domain shows "registered" or
// "answered".
QString registrationText(const BatchResult &r, const QStringList &cells)
{
    switch (r.outcome) {
    case BatchResult::Ok:
        // A network or an AS is held, not registered: say what it is.
        if (r.record.kind != facts::ObjectKind::Domain && !cells.at(CObject).isEmpty())
            return cells.at(CObject);
        if (r.record.registration == facts::Registration::Registered)
            return QCoreApplication::translate("BatchResultsModel", "registered");
        return QCoreApplication::translate("BatchResultsModel", "answered");
    case BatchResult::NotRegistered:
        return QCoreApplication::translate("BatchResultsModel", "not registered");
    case BatchResult::RateLimited:
        return QCoreApplication::translate("BatchResultsModel", "rate limited");
    case BatchResult::Error:
        break;
    }
    // Error leaves the switch through its break and ends here, as does any value outside the enum.
    return QCoreApplication::translate("BatchResultsModel", "error: %1").arg(r.error);
}

// One line, no control characters: server text goes into a cell.
QString shown(QString text)
{
    // Each non-printable character, tabs and newlines included, becomes a space, so the length
    // does not change.
    for (QChar &c : text)
        if (!c.isPrint())
            c = QLatin1Char(' ');
    // For example, a 600-character text becomes its first 499 characters plus an ellipsis, 500 in
    // all.
    return text.size() > 500 ? text.left(499) + QChar(0x2026) : text;
}

} // namespace

BatchResultsModel::BatchResultsModel(QObject *parent) : QAbstractTableModel(parent)
{
    QStyle *style = QApplication::style();
    // The icons are indexed by outcome value.
    icons[BatchResult::Ok] = style->standardIcon(QStyle::SP_DialogApplyButton);
    icons[BatchResult::NotRegistered] = style->standardIcon(QStyle::SP_MessageBoxInformation);
    icons[BatchResult::RateLimited] = style->standardIcon(QStyle::SP_BrowserReload);
    icons[BatchResult::Error] = style->standardIcon(QStyle::SP_MessageBoxCritical);
}

int BatchResultsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent has no rows.
    return parent.isValid() ? 0 : int(rows.size());
}

int BatchResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void BatchResultsModel::fill(Row &row)
{
    const QStringList c = BatchOutput::rowCells(row.result);
    const BatchResult &r = row.result;
    // The State cell holds the outcome's name, which the text filter also searches.
    row.cells[State] = QLatin1String(BatchResult::outcomeName(r.outcome));
    row.cells[Query] = shown(r.query);
    row.cells[Registration] = shown(registrationText(r, c));
    const QString registrar = c.at(CRegistrar), holder = c.at(CHolder);
    // The two parts are joined with " / " only when both exist. With one, it stands alone; with
    // neither, the cell is empty.
    row.cells[Holder] = shown(registrar.isEmpty() || holder.isEmpty()
                                  ? registrar + holder
                                  : registrar + QStringLiteral(" / ") + holder);
    row.cells[Created] = shown(c.at(CCreated));
    row.cells[Expires] = shown(c.at(CExpires));
    row.cells[Status] = shown(c.at(CStatus));
    row.cells[NameServers] = shown(c.at(CNameServers));
    row.cells[Country] = shown(c.at(CCountry));
    row.cells[OriginAs] = shown(c.at(COriginAs));
}

QVariant BatchResultsModel::data(const QModelIndex &index, int role) const
{
    // Row numbers are shown positions, so they are checked against the size of order.
    if (!index.isValid() || size_t(index.row()) >= order.size() || index.column() >= ColumnCount)
        return QVariant();
    const Row &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.cells[index.column()];
    case Qt::DecorationRole:
        if (index.column() == State)
            return icons[row.result.outcome];
        break;
    case Qt::ToolTipRole:
        // Only these three columns repeat the cell text as a tooltip.
        if (index.column() == Registration || index.column() == NameServers || index.column() == Holder)
            return row.cells[index.column()];
        break;
    case OutcomeRole:
        // OutcomeRole gives the outcome as an int in any column.
        return int(row.result.outcome);
    default:
        break;
    }
    return QVariant();
}

QVariant BatchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case State: return tr("State");
    case Query: return tr("Query");
    case Registration: return tr("Registration");
    case Holder: return tr("Registrar / Holder");
    case Created: return tr("Created");
    case Expires: return tr("Expires");
    case Status: return tr("Status");
    case NameServers: return tr("Name Servers");
    case Country: return tr("Country");
    case OriginAs: return tr("Origin AS");
    default: return QVariant();
    }
}

void BatchResultsModel::addResults(QList<BatchResult> results)
{
    std::vector<Row> fresh;
    bool changed = false;
    for (BatchResult &r : results) {
        // A second result for the same normalised key replaces the existing row in place and adds
        // none.
        const QString key = BatchOutput::queryKey(r.query);
        const auto it = rowOf.constFind(key);
        if (it != rowOf.cend()) {
            Row &row = rows[size_t(*it)];
            row.result = std::move(r);
            fill(row);
            changed = true;
            continue;
        }
        // The index given is the position the row will have once the fresh rows are appended after
        // the existing ones.
        rowOf.insert(key, int(rows.size() + fresh.size()));
        Row row;
        row.result = std::move(r);
        fill(row);
        fresh.push_back(std::move(row));
    }
    // One dataChanged covers the whole table. It is emitted before the insert, so it spans only
    // the rows that existed before.
    if (changed)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    if (!fresh.empty()) {
        const int first = int(rows.size());
        // New rows go to the end of rows, and their indices to the end of order, so they show at
        // the bottom until reorder places them.
        beginInsertRows(QModelIndex(), first, first + int(fresh.size()) - 1);
        rows.insert(rows.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        for (int i = first; i < int(rows.size()); ++i)
            order.push_back(i);
        endInsertRows();
    }
    // If any row changed, the whole order is sorted again (added 0). If rows were only added, just
    // the tail is sorted and merged.
    if (sortColumn >= 0 && (changed || !fresh.empty()))
        reorder(changed ? 0 : fresh.size());
}

void BatchResultsModel::clear()
{
    // All three containers are cleared inside one reset so they stay in step.
    beginResetModel();
    rows.clear();
    order.clear();
    rowOf.clear();
    endResetModel();
}

bool BatchResultsModel::less(int a, int b) const
{
    const Row &x = rows[size_t(a)], &y = rows[size_t(b)];
    int c = 0;
    // State compares outcome values. Other columns compare their cell text without regard to case.
    if (sortColumn == State)
        c = int(x.result.outcome) - int(y.result.outcome);
    else
        c = x.cells[sortColumn].compare(y.cells[sortColumn], Qt::CaseInsensitive);
    // Descending negates the comparison, but the tie-break on result.index stays ascending.
    if (sortOrder == Qt::DescendingOrder)
        c = -c;
    // Ties in list order, so a sort comes out the same every time.
    return c < 0 || (c == 0 && x.result.index < y.result.index);
}

void BatchResultsModel::sort(int column, Qt::SortOrder how)
{
    // A column of ColumnCount or more is ignored. A negative column means unsorted.
    if (column >= ColumnCount)
        return;
    sortColumn = column;
    sortOrder = how;
    if (column < 0) {
        // Back to the order results came in.
        Q_EMIT layoutAboutToBeChanged();
        // Persistent indexes, such as the selection and the current cell, are noted by row id so
        // they follow their rows to the new positions.
        const QModelIndexList before = persistentIndexList();
        std::vector<int> ids;
        for (const QModelIndex &i : before)
            ids.push_back(order[size_t(i.row())]);
        // The identity order is arrival order, because rows are only ever appended.
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        QModelIndexList after;
        for (size_t i = 0; i < ids.size(); ++i)
            after << index(ids[i], before.at(qsizetype(i)).column());
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
        return;
    }
    reorder(0);
}

void BatchResultsModel::reorder(size_t added)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> ids;
    ids.reserve(size_t(before.size()));
    for (const QModelIndex &i : before)
        ids.push_back(order[size_t(i.row())]);
    const auto cmp = [this](int a, int b) { return less(a, b); };
    // For example, with 100 rows already sorted and 5 added, only those 5 are sorted, and
    // inplace_merge joins them to the rest.
    if (added == 0 || added >= order.size()) {
        std::stable_sort(order.begin(), order.end(), cmp);
    } else {
        const auto middle = order.end() - std::ptrdiff_t(added);
        std::stable_sort(middle, order.end(), cmp);
        std::inplace_merge(order.begin(), middle, order.end(), cmp);
    }
    if (!before.isEmpty()) {
        // shownAt is the inverse of order: for each row index it gives the shown position.
        std::vector<int> shownAt(rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            shownAt[size_t(order[i])] = int(i);
        QModelIndexList after;
        for (size_t i = 0; i < ids.size(); ++i)
            after << index(shownAt[size_t(ids[i])], before.at(qsizetype(i)).column());
        changePersistentIndexList(before, after);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool BatchResultsModel::isFinal(const QString &key) const
{
    const auto it = rowOf.constFind(key);
    // A rate-limited result is not final and can be asked for again. An unknown key is not final.
    return it != rowOf.cend() && rows[size_t(*it)].result.outcome != BatchResult::RateLimited;
}

// The pointers point into rows. Any later insert, which may reallocate the vector, or any clear
// makes them dangle.
QList<const BatchResult *> BatchResultsModel::inListOrder() const
{
    QList<const BatchResult *> out;
    out.reserve(rows.size());
    for (const Row &row : rows)
        out << &row.result;
    // The list is ordered by result.index, whatever the current view order is.
    std::stable_sort(out.begin(), out.end(),
                     [](const BatchResult *a, const BatchResult *b) { return a->index < b->index; });
    return out;
}

BatchFilterModel::BatchFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    // The rows model sorts; filtering here follows its changes.
    setDynamicSortFilter(true);
}

// The proxy never sorts by itself, so it keeps the order the rows model gives.
void BatchFilterModel::sort(int column, Qt::SortOrder order)
{
    sourceModel()->sort(column, order);
}

void BatchFilterModel::setText(const QString &value)
{
    // Surrounding spaces are trimmed so they do not block a match. invalidateRowsFilter then runs
    // the filter again.
    text = value.trimmed();
    invalidateRowsFilter();
}

void BatchFilterModel::setOutcome(int value)
{
    outcome = value;
    invalidateRowsFilter();
}

bool BatchFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent);
    const QAbstractItemModel *m = sourceModel();
    // A negative outcome accepts every outcome. The source model must be a BatchResultsModel,
    // because it is cast without a check.
    if (outcome >= 0
        && static_cast<const BatchResultsModel *>(m)->result(sourceRow).outcome != BatchResult::Outcome(outcome))
        return false;
    if (text.isEmpty())
        return true;
    const auto *rows = static_cast<const BatchResultsModel *>(m);
    // The text is matched without regard to case against every cell, including the outcome name in
    // State.
    for (int c = 0; c < BatchResultsModel::ColumnCount; ++c)
        if (rows->cell(sourceRow, c).contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}
