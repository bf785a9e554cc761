/*
 * Registers the embedded resource object once, however often this is called.
 */
#include "resources.h"

#include <QtGlobal>

static void initOnce()
{
    Q_INIT_RESOURCE(tallowmere);
}

void initTallowmereResources()
{
    static const bool done = (initOnce(), true);
    Q_UNUSED(done);
}
