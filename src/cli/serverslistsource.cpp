#include "serverslistsource.h"

#include "core/settings.h"

std::shared_ptr<const ServersModel> ServersListSource::model()
{
    if (!config.isLoaded())
        config.load();
    const std::shared_ptr<const ServersModel> current = config.model();
    if (!noted) {
        noted = true;
        for (const QString &note : current->notes() + Settings::notes())
            sink.log(LogEvent(LogEvent::Note).withDetail(note));
    }
    return current;
}
