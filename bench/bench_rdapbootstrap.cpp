// RDAP bootstrap files at the size cap: parse time and the memory a parse
// takes at its peak, for the shapes that cost most per byte (one short entry
// and its own address per service; many entries under one service; IPv6
// prefixes).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include <QCoreApplication>

#include "benchutil.h"
#include "config/rdapbootstrap.h"

namespace {

// A bootstrap of about cap bytes: head, units separated by commas, tail.
QByteArray fill(const QByteArray &head, const std::function<QByteArray(int)> &unit, const QByteArray &tail, qint64 cap)
{
    QByteArray out = head;
    for (int i = 0;; ++i) {
        const QByteArray u = (i ? "," : "") + unit(i);
        if (out.size() + u.size() + tail.size() > cap)
            break;
        out += u;
    }
    return out + tail;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Memory the parse adds at its peak: the high-water mark is reset first
// ("5" to clear_refs) and the free heap given back first.
double parsePeakMiB(RdapBootstrap::Registry registry, const QByteArray &json)
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return -1;
    std::fputs("5", f);
    std::fclose(f);
    // What earlier parses freed would otherwise hide this one's growth.
    malloc_trim(0);
    const long before = statusKiB("VmRSS");
    const bool ok = bool(RdapBootstrap::parse(registry, json));
    const long peak = statusKiB("VmHWM");
    return ok && before >= 0 && peak >= 0 ? (peak - before) / 1024.0 : -1;
}

struct Shape {
    const char *name;
    RdapBootstrap::Registry registry;
    QByteArray json;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 cap = RdapBootstrap::MaxFileBytes;
    const QByteArray head = R"({"version":"1.0","services":[)";
    std::vector<Shape> shapes;
    shapes.push_back({"dns, one entry and URL per service", RdapBootstrap::Dns,
                      fill(head, [](int i) {
                          const QByteArray n = QByteArray::number(i, 36);
                          return "[[\"" + n + "\"],[\"https://" + n + ".example/\"]]";
                      }, "]}", cap)});
    shapes.push_back({"dns, all entries under one service", RdapBootstrap::Dns,
                      fill(head + R"([[)", [](int i) { return "\"" + QByteArray::number(i, 36) + "\""; },
                           R"(],["https://one.example/"]]]})", cap)});
    shapes.push_back({"ipv6, one prefix per service", RdapBootstrap::Ipv6,
                      fill(head, [](int i) {
                          return "[[\"2001:" + QByteArray::number(i % 65536, 16) + ":" + QByteArray::number(i / 65536, 16)
                                 + "::/48\"],[\"https://r.example/\"]]";
                      }, "]}", cap)});

    bool met = true;
    for (const Shape &s : shapes) {
        const double peakMiB = parsePeakMiB(s.registry, s.json);
        QString error;
        if (!RdapBootstrap::parse(s.registry, s.json, &error)) {
            std::printf("%s: does not parse: %s\n", s.name, qPrintable(error));
            return 1;
        }
        const double ms = medianMs(5, [&] {
            if (!RdapBootstrap::parse(s.registry, s.json))
                std::printf("no table\n");
        });
        std::printf("%-60s %10lld bytes\n", s.name, static_cast<long long>(s.json.size()));
        reportAtMost("  parse time", ms, "ms", 800);
        reportAtMost("  peak memory added by the first parse", peakMiB, "MiB", 96);
        met = met && ms <= 800 && peakMiB >= 0 && peakMiB <= 96;
    }
    return met ? 0 : 1;
}
