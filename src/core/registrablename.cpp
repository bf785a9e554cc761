#include "core/registrablename.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>
#include <libpsl.h>

#include "core/atomicfile.h"
#include "core/runinputs.h"

namespace {

// Debian's list is about 50 KiB in its compiled form, 250 KiB as text.
constexpr qint64 MaxListBytes = 8 * 1024 * 1024;

// libpsl (and the libidn2 and libunistring it needs), opened when a name
// first needs its registrable part: most runs never do.
struct Library {
    decltype(&::psl_dist_filename) dist_filename = nullptr;
    decltype(&::psl_latest) latest = nullptr;
    decltype(&::psl_builtin) builtin = nullptr;
    decltype(&::psl_builtin_file_time) builtin_file_time = nullptr;
    decltype(&::psl_registrable_domain) registrable_domain = nullptr;

    bool open()
    {
        // The soname of the libpsl the program is built against.
        void *handle = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        dist_filename = reinterpret_cast<decltype(dist_filename)>(dlsym(handle, "psl_dist_filename"));
        latest = reinterpret_cast<decltype(latest)>(dlsym(handle, "psl_latest"));
        builtin = reinterpret_cast<decltype(builtin)>(dlsym(handle, "psl_builtin"));
        builtin_file_time = reinterpret_cast<decltype(builtin_file_time)>(dlsym(handle, "psl_builtin_file_time"));
        registrable_domain = reinterpret_cast<decltype(registrable_domain)>(dlsym(handle, "psl_registrable_domain"));
        return dist_filename && latest && builtin && builtin_file_time && registrable_domain;
    }
};

struct List {
    Library lib;
    const psl_ctx_t *ctx = nullptr;
    QString origin;
};

const List &list()
{
    static const List loaded = [] {
        List l;
        if (!l.lib.open()) {
            l.origin = QStringLiteral("none (libpsl cannot be loaded)");
            return l;
        }
        const char *dist = l.lib.dist_filename();
        const QString path = dist ? QString::fromLocal8Bit(dist) : QString();
        RunInputs::noteFile(path);
        // Only a regular file of a sane size goes to libpsl; it reads the file itself.
        QByteArray bytes;
        QString error;
        if (!path.isEmpty() && readRegularFile(path, MaxListBytes, &bytes, &error)) {
            // The newer of the file and the built-in copy (by the file's time,
            // as libpsl judges).
            if (psl_ctx_t *ctx = l.lib.latest(dist)) {
                l.ctx = ctx; // kept for the life of the process
                const time_t builtIn = l.lib.builtin_file_time();
                const qint64 fileTime = QFileInfo(path).lastModified().toSecsSinceEpoch();
                l.origin = fileTime >= qint64(builtIn) ? path : QStringLiteral("built-in");
            }
        }
        if (!l.ctx) {
            l.ctx = l.lib.builtin();
            l.origin = QStringLiteral("built-in");
        }
        return l;
    }();
    return loaded;
}

// An IPv4 address (or the start of one): no name to register.
bool isDottedNumbers(const QString &name)
{
    static const QRegularExpression numbers(QStringLiteral("\\A[0-9.]+\\z"));
    return numbers.match(name).hasMatch();
}

} // namespace

QString registrableName(const QString &aceName)
{
    QString name = aceName.trimmed().toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))
        || name.contains(QLatin1Char(':')) || isDottedNumbers(name))
        return QString();
    const List &l = list();
    if (!l.ctx)
        return QString();
    const QByteArray bytes = name.toUtf8();
    const char *reg = l.lib.registrable_domain(l.ctx, bytes.constData());
    return reg ? QString::fromUtf8(reg) : QString();
}

QString publicSuffixListOrigin()
{
    return list().origin;
}
