#pragma once

#include <memory>

#include "config/corvishconfig.h"
#include "engine/requestengine.h"

// The front end's servers list: the user's (or a seed), loaded when the
// first request starts. Its notes and the settings' go to the log then,
// once: the command line has no other log.
class ServersListSource
{
public:
    explicit ServersListSource(RequestSink &sink)
        : sink(sink)
    {
    }
    ServersListSource(const ServersListSource &) = delete;
    ServersListSource &operator=(const ServersListSource &) = delete;

    // directHost: a direct request's server, whose record alone is read
    // while the whole list is not loaded.
    std::shared_ptr<const ServersModel> model(const QString &directHost = QString());
    // For RequestEngine::setModelSource; this object must outlive the engine's runs.
    RequestEngine::ModelSource source()
    {
        return [this](const QString &directHost) { return model(directHost); };
    }

private:
    void note(const ServersModel &current);

    RequestSink &sink;
    corvishConfig config;
    bool noted = false;
};
