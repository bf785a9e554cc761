// Servers configuration on the shipped list: load() and the two lookups the
// request driver runs for every domain and address query.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/corvishconfig.h"
#include "support/testsettings.h"

namespace {
// v is taken by value, so sorting leaves the caller's vector alone. With an even count the upper
// middle is picked: 30 loads give index 15. An empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Tries the source directory named by TALLOWMERE_SOURCE_DIR, then two levels above the
// executable's directory, then a path relative to the working directory. It returns the first that
// exists, or an empty string if none does. When the variable is unset, the first candidate becomes
// the absolute "/data/serverslist.xml".
QString shippedList()
{
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString &candidate : {qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/data/serverslist.xml"),
                                     here + QStringLiteral("/../../data/serverslist.xml"),
                                     QStringLiteral("data/serverslist.xml")}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8()); // test-mode data under a throw-away home
    useTestSettings();

    corvishConfig config;
    const QString source = shippedList();
    const QString path = corvishConfig::serversListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy does not overwrite an existing file, so any earlier list is removed first.
    QFile::remove(path);
    if (source.isEmpty() || !QFile::copy(source, path)) {
        std::fprintf(stderr, "bench_config: shipped servers list not found\n");
        return 1;
    }

    // The 30 reloads are each timed on their own. isLoaded is checked afterwards, so a failing
    // reload still stops the benchmark.
    std::vector<double> loads;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        config.reload();
        loads.push_back(t.nsecsElapsed() / 1e6);
    }
    if (!config.isLoaded()) {
        std::fprintf(stderr, "bench_config: the shipped list did not load\n");
        return 1;
    }

    const QStringList domains{"example.com", "www.example.org", "example.co.uk", "mail.example.de",
                              "example.zz", "a.b.c.example.com.br", "example.jp", "example.dev"};
    const QStringList addresses{"8.8.8.8", "193.0.6.139", "200.160.2.3", "41.0.0.1", "1.1.1.1",
                                "10.1.2.3", "172.20.0.1", "223.255.255.255"};
    // Warm-up: caches and the first pages touched.
    for (const QString &q : domains)
        config.serverForDomain(q, true, false);
    for (const QString &q : addresses)
        config.serverForIPv4(q, true, false);

    // Each sample runs 200 rounds over every query and divides by the lookup count, e.g. 200 × 8 =
    // 1600 lookups per sample, giving µs per lookup. The median of 101 samples is index 50 after
    // sorting.
    auto perLookup = [](auto &&lookup, const QStringList &queries) {
        std::vector<double> samples;
        const int rounds = 200;
        for (int r = 0; r < 101; ++r) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < rounds; ++i)
                for (const QString &q : queries)
                    lookup(q);
            samples.push_back(t.nsecsElapsed() / 1e3 / (rounds * queries.size()));
        }
        return median(samples);
    };
    const double domainUs = perLookup([&](const QString &q) { return config.serverForDomain(q, true, false); }, domains);
    const double ipUs = perLookup([&](const QString &q) { return config.serverForIPv4(q, true, false); }, addresses);

    std::printf("load() shipped list: %.2f ms median of %zu (target < 20 ms)\n", median(loads), loads.size());
    std::printf("serverForDomain on shipped list: %.2f us per lookup, median (target < 20 us)\n", domainUs);
    std::printf("serverForIPv4 on shipped list: %.2f us per lookup, median (target < 20 us)\n", ipUs);
    // The targets are only printed beside the figures; the exit code is 0 whenever loading
    // succeeded.
    return 0;
}
