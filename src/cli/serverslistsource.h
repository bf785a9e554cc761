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

    std::shared_ptr<const ServersModel> model();
    // For RequestEngine::setModelSource; this object must outlive the engine's runs.
    RequestEngine::ModelSource source()
    {
        return [this] { return model(); };
    }

private:
    RequestSink &sink;
    corvishConfig config;
    bool noted = false;
};
