#include "batchresultsmodel.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

#include "engine/batchformat.h"

namespace {

// Where each shown column comes from among the CSV's cells.
enum Cell { CQuery, COutcome, CError, CObject, CRegistrar, CHolder, CCreated, CUpdated, CExpires, CStatus,
            CNameServers, CNetwork, CCountry, COriginAs };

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
    return QCoreApplication::translate("BatchResultsModel", "error: %1").arg(r.error);
}

// One line, no control characters: server text goes into a cell.
QString shown(QString text)
{
    for (QChar &c : text)
        if (!c.isPrint())
            c = QLatin1Char(' ');
    return text.size() > 500 ? text.left(499) + QChar(0x2026) : text;
}

} // namespace

BatchResultsModel::BatchResultsModel(QObject *parent) : QAbstractTableModel(parent)
{
    QStyle *style = QApplication::style();
    icons[BatchResult::Ok] = style->standardIcon(QStyle::SP_DialogApplyButton);
    icons[BatchResult::NotRegistered] = style->standardIcon(QStyle::SP_MessageBoxInformation);
    icons[BatchResult::RateLimited] = style->standardIcon(QStyle::SP_BrowserReload);
    icons[BatchResult::Error] = style->standardIcon(QStyle::SP_MessageBoxCritical);
}

int BatchResultsModel::rowCount(const QModelIndex &parent) const
{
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
    row.cells[State] = QLatin1String(BatchResult::outcomeName(r.outcome));
    row.cells[Query] = shown(r.query);
    row.cells[Registration] = shown(registrationText(r, c));
    const QString registrar = c.at(CRegistrar), holder = c.at(CHolder);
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
    if (!index.isValid() || index.row() >= rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const Row &row = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.cells[index.column()];
    case Qt::DecorationRole:
        if (index.column() == State)
            return icons[row.result.outcome];
        break;
    case Qt::ToolTipRole:
        if (index.column() == Registration || index.column() == NameServers || index.column() == Holder)
            return row.cells[index.column()];
        break;
    case OutcomeRole:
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
    QList<Row> fresh;
    int firstChanged = -1, lastChanged = -1;
    for (BatchResult &r : results) {
        const QString key = BatchOutput::queryKey(r.query);
        const auto it = rowOf.constFind(key);
        if (it != rowOf.cend()) {
            Row &row = rows[*it];
            row.result = std::move(r);
            fill(row);
            firstChanged = firstChanged < 0 ? *it : std::min(firstChanged, *it);
            lastChanged = std::max(lastChanged, *it);
            continue;
        }
        rowOf.insert(key, int(rows.size() + fresh.size()));
        Row row;
        row.result = std::move(r);
        fill(row);
        fresh << std::move(row);
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount - 1));
    if (fresh.isEmpty())
        return;
    beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size() + fresh.size() - 1));
    rows.append(std::move(fresh));
    endInsertRows();
}

void BatchResultsModel::clear()
{
    beginResetModel();
    rows.clear();
    rowOf.clear();
    endResetModel();
}

bool BatchResultsModel::isFinal(const QString &key) const
{
    const auto it = rowOf.constFind(key);
    return it != rowOf.cend() && rows.at(*it).result.outcome != BatchResult::RateLimited;
}

QList<const BatchResult *> BatchResultsModel::inListOrder() const
{
    QList<const BatchResult *> out;
    out.reserve(rows.size());
    for (const Row &row : rows)
        out << &row.result;
    std::stable_sort(out.begin(), out.end(),
                     [](const BatchResult *a, const BatchResult *b) { return a->index < b->index; });
    return out;
}

BatchFilterModel::BatchFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(false);
}

void BatchFilterModel::setText(const QString &value)
{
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
    const QAbstractItemModel *m = sourceModel();
    if (outcome >= 0 && m->index(sourceRow, 0, sourceParent).data(BatchResultsModel::OutcomeRole).toInt() != outcome)
        return false;
    if (text.isEmpty())
        return true;
    for (int c = 0; c < m->columnCount(sourceParent); ++c)
        if (m->index(sourceRow, c, sourceParent).data().toString().contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}
