#pragma once

#include <QSettings>
#include <QStandardPaths>

#include "core/appidentity.h"

// Puts settings and data into Qt's test locations and starts from a clean
// store, so tests never touch the user's own settings.
inline void useTestSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    setApplicationIdentity();
    QSettings().clear();
}
