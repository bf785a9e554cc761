#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>

// A whois server on loopback with a limit of its own, as registries keep
// one: at most `connections` open at once and `queries` in any `intervalMs`
// (counted on arrival). A client that goes faster gets the registry's
// refusal text instead of the answer, and is counted. Plain sockets, a
// thread per connection, so several clients can be in at once.
class LimitedWhoisServer
{
public:
    struct Limits
    {
        int connections = 1;
        int queries = 1;
        int intervalMs = 1000;
        // Arrival times are the server's; the client's are earlier by the
        // trip, so a window this much shorter is counted.
        int slackMs = 40;
    };

    explicit LimitedWhoisServer(Limits limits);
    ~LimitedWhoisServer();

    // Listens on a free port of address; false when it cannot.
    bool start(const char *address = "127.0.0.1");
    quint16 port() const { return listenPort; }
    QString hostPort() const;

    void setAnswer(const QByteArray &answer) { std::lock_guard<std::mutex> l(mutex); text = answer; }
    // The refusal, by default LACNIC's words.
    void setRefusal(const QByteArray &answer) { std::lock_guard<std::mutex> l(mutex); refusal = answer; }
    // Refuse every query, whatever the rate.
    void setAlwaysRefuse(bool on) { alwaysRefuse = on; }
    void setDelay(int ms) { delayMs = ms; }

    int queries() const;          // query lines received
    QList<QByteArray> queryLines() const;
    int overLimit() const;        // queries that came too fast
    int peakConnections() const;  // most open at once
    int refused() const;          // refusals sent (over the limit, or always)

private:
    void acceptLoop();
    void serve(int fd);

    Limits limits;
    int listenFd = -1;
    quint16 listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> alwaysRefuse{false};
    std::atomic<int> delayMs{0};
    std::thread acceptor;
    std::atomic<int> serving{0};

    mutable std::mutex mutex;
    QByteArray text = "% no answer set\r\n";
    QByteArray refusal = "% Query rate limit exceeded\r\n";
    std::deque<std::chrono::steady_clock::time_point> arrivals;
    QList<QByteArray> lines;
    int open = 0;
    int peak = 0;
    int over = 0;
    int refusals = 0;
};
