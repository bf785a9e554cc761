/*
 * Hands out the servers model for requests: only a direct request's server record while the whole
 * list is unloaded, otherwise the whole list, loaded once.
 */
#include "serverslistsource.h"

#include "core/settings.h"

std::shared_ptr<const ServersModel> ServersListSource::model(const QString &directHost)
{
    if (!directHost.isEmpty() && !config.isLoaded()) {
        const std::shared_ptr<const ServersModel> one = config.modelForServer(directHost);
        note(*one);
        return one;
    }
    if (!config.isLoaded())
        config.load();
    const std::shared_ptr<const ServersModel> current = config.model();
    note(*current);
    return current;
}

void ServersListSource::note(const ServersModel &current)
{
    // Only the first model handed out gets its notes logged, so a full load after a single-record
    // read logs none.
    if (!noted) {
        noted = true;
        for (const QString &line : current.notes() + Settings::notes())
            sink.log(LogEvent(LogEvent::Note).withDetail(line));
    }
}
