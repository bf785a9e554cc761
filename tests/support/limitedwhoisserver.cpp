/*
 * Serves whois on plain sockets: an accept thread hands each connection to a detached thread. That
 * thread reads the query line, judges the limits under the mutex, records the line and writes the
 * answer or the refusal before closing. The atomic stopping and serving flags let the destructor
 * end all threads before the members go.
 */
#include "limitedwhoisserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LimitedWhoisServer::LimitedWhoisServer(Limits l)
    : limits(l)
{
}

// Order matters: the accept thread must stop before the listening socket closes. Every connection
// thread must finish before the mutex and counters they use are destroyed.
LimitedWhoisServer::~LimitedWhoisServer()
{
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    // Connection threads are detached (a long run would keep thousands
    // unjoined); they end within a poll slice once stopping is seen.
    while (serving > 0)
        ::usleep(5 * 1000);
    if (listenFd >= 0)
        ::close(listenFd);
}

bool LimitedWhoisServer::start(const char *address)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1)
        return false;
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd, 128) != 0)
        return false;
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    listenPort = ntohs(a.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

QString LimitedWhoisServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(listenPort);
}

void LimitedWhoisServer::acceptLoop()
{
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> l(mutex);
            ++open;
            peak = std::max(peak, open);
        }
        // Counted before the thread starts, so the destructor waits for it even if it has not run
        // yet.
        ++serving;
        std::thread([this, fd] {
            serve(fd);
            --serving;
        }).detach();
    }
}

void LimitedWhoisServer::serve(int fd)
{
    QByteArray line;
    char buffer[1024];
    // Reads until a newline, the end of the stream or a stop; the 20 ms poll slices let a stop be
    // seen while a client sends nothing.
    while (!stopping && !line.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    QByteArray reply;
    {
        std::lock_guard<std::mutex> l(mutex);
        const auto now = std::chrono::steady_clock::now();
        // With the defaults the window is 1000 - 40 = 960 ms. For queries = 1, a second query 900
        // ms after the first leaves two arrivals and is refused, while one 970 ms after is
        // answered. Refused arrivals stay in the deque too, so a client that keeps retrying stays
        // over.
        const auto window = std::chrono::milliseconds(limits.intervalMs - limits.slackMs);
        while (!arrivals.empty() && now - arrivals.front() >= window)
            arrivals.pop_front();
        arrivals.push_back(now);
        // open includes this connection, so with connections = 1 any query judged while a second
        // client is connected counts as too fast.
        const bool tooFast = int(arrivals.size()) > limits.queries || open > limits.connections;
        if (tooFast)
            ++over;
        lines << line.left(line.indexOf('\n')).trimmed();
        if (tooFast || alwaysRefuse) {
            ++refusals;
            reply = refusal;
        } else {
            reply = text;
        }
    }
    // The delay runs outside the lock and in 10 ms steps, so other connections proceed and a stop
    // cuts it short.
    for (int waited = 0; waited < delayMs && !stopping; waited += 10)
        ::usleep(10 * 1000);
    qint64 done = 0;
    while (done < reply.size()) {
        const ssize_t n = ::write(fd, reply.constData() + done, size_t(reply.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    {
        std::lock_guard<std::mutex> l(mutex);
        --open;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// The getters lock because connection threads update these values.
int LimitedWhoisServer::queries() const
{
    std::lock_guard<std::mutex> l(mutex);
    return int(lines.size());
}

QList<QByteArray> LimitedWhoisServer::queryLines() const
{
    std::lock_guard<std::mutex> l(mutex);
    return lines;
}

int LimitedWhoisServer::overLimit() const
{
    std::lock_guard<std::mutex> l(mutex);
    return over;
}

int LimitedWhoisServer::peakConnections() const
{
    std::lock_guard<std::mutex> l(mutex);
    return peak;
}

int LimitedWhoisServer::refused() const
{
    std::lock_guard<std::mutex> l(mutex);
    return refusals;
}
