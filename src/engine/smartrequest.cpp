#include "whoisthread.h"

// Smart server selection. Until the servers configuration is wired in, a
// request without a server ends at once.
int whoisThread::smartQuery(const QString &, QString &, int &)
{
    return 0;
}
