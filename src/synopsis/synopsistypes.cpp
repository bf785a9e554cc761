/*
 * Picks the preferred MX or SRV record and answers two queries on a finished result.
 */
#include "synopsistypes.h"

#include <QRegularExpression>

#include "engine/routinglookup.h"

int chooseMailServer(const QList<SynopsisMailServer> &records)
{
    int chosen = -1;
    int best = 100000; // above any 16-bit preference
    for (int i = 0; i < records.size(); ++i) {
        // Strict <, so the first of equal preferences wins: preferences 10, 5, 5 give index 1.
        if (records.at(i).priority < best) {
            best = records.at(i).priority;
            chosen = i;
        }
    }
    return chosen;
}

int chooseServer(const QList<SynopsisServer> &records)
{
    int chosen = -1;
    int bestPriority = 100000;
    int bestWeight = 0;
    for (int i = 0; i < records.size(); ++i) {
        const SynopsisServer &r = records.at(i);
        // The starting priority of 100000 lets the first record always win at first. For
        // priorities 1, 1 with weights 5, 9 the result is index 1.
        if (r.priority < bestPriority || (r.priority == bestPriority && r.weight > bestWeight)) {
            bestPriority = r.priority;
            bestWeight = r.weight;
            chosen = i;
        }
    }
    return chosen;
}

QStringList originAsNumbers(const QString &text)
{
    return RoutingLookup::originAsNumbers(text);
}

bool SynopsisResult::addressQuery() const
{
    return !shownEmailMode && !shownServerMode && hostRecords.size() == 1 && hostRecords.first().addressQuery;
}

QStringList SynopsisResult::queryOriginAs(QString *address, QString *server) const
{
    if (!addressQuery() || hostRecords.first().addresses.isEmpty())
        return {};
    const SynopsisAddress &a = hostRecords.first().addresses.first();
    // No routing server means the routing service gave no reply, so no AS numbers are offered.
    if (a.routingServer.isEmpty())
        return {};
    if (address)
        *address = a.address;
    if (server)
        *server = a.routingServer;
    return a.originAs;
}
