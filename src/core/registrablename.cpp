#include "core/registrablename.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <libpsl.h>

#include "core/atomicfile.h"

namespace {

// Debian's list is about 50 KiB in its compiled form, 250 KiB as text.
constexpr qint64 MaxListBytes = 8 * 1024 * 1024;

struct List {
    const psl_ctx_t *ctx = nullptr;
    QString origin;
};

const List &list()
{
    static const List loaded = [] {
        List l;
        const char *dist = psl_dist_filename();
        const QString path = dist ? QString::fromLocal8Bit(dist) : QString();
        // Only a regular file of a sane size goes to libpsl; it reads the file itself.
        QByteArray bytes;
        QString error;
        if (!path.isEmpty() && readRegularFile(path, MaxListBytes, &bytes, &error)) {
            // The newer of the file and the built-in copy (by the file's time,
            // as libpsl judges).
            if (psl_ctx_t *ctx = psl_latest(dist)) {
                l.ctx = ctx; // kept for the life of the process
                const time_t builtIn = psl_builtin_file_time();
                const qint64 fileTime = QFileInfo(path).lastModified().toSecsSinceEpoch();
                l.origin = fileTime >= qint64(builtIn) ? path : QStringLiteral("built-in");
            }
        }
        if (!l.ctx) {
            l.ctx = psl_builtin();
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
    const psl_ctx_t *ctx = list().ctx;
    if (!ctx)
        return QString();
    const QByteArray bytes = name.toUtf8();
    const char *reg = psl_registrable_domain(ctx, bytes.constData());
    return reg ? QString::fromUtf8(reg) : QString();
}

QString publicSuffixListOrigin()
{
    return list().origin;
}
