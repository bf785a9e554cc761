#pragma once

#include <QUrl>

#include "config/rdapbootstrapstore.h"
#include "net/rdaphttp.h"

// One bootstrap file through client for RdapBootstrapStore: ok only for a
// whole 200 answer. stopped is set when the stop flag ended it.
RdapBootstrapStore::Fetched fetchBootstrapFile(RdapHttp &client, const QUrl &url, bool *stopped = nullptr);
