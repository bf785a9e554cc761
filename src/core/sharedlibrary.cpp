/*
 * Loads a library with dlopen, resolving all its symbols at once and keeping them local, then
 * looks up functions in it, recording each failure's reason in why.
 */
#include "sharedlibrary.h"

#include <dlfcn.h>

bool SharedLibrary::open(const char *name, const QString &what)
{
    soName = QLatin1String(name);
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // When dlerror gives nothing, the library's name fills the parentheses instead.
        const char *reason = dlerror();
        why = QStringLiteral("Cannot load the %1 library (%2)").arg(what, QString::fromLocal8Bit(reason ? reason : name));
        return false;
    }
    return true;
}

void *SharedLibrary::symbol(const char *name)
{
    void *found = handle ? dlsym(handle, name) : nullptr;
    if (!found)
        why = QStringLiteral("%1 has no %2").arg(soName, QLatin1String(name));
    return found;
}
