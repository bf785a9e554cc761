/*
 * Serves the routing-service fixture. Each connection's bytes collect in the socket's "buffer"
 * property until one request is whole. The socket is then marked "answered" and later bytes are
 * dropped, so each connection gets one reply. A request whose first line is "begin" is parsed as
 * bulk up to its "end" line; anything else is a single query ending at the first CRLF. The worker
 * runs in its own thread, so the reply table, delay, mode, counters and request list all sit on
 * the owner behind one mutex that the test thread also takes.
 */
#include "routingfixtureserver.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

class RoutingFixtureWorker : public LoopbackWorker
{
public:
    explicit RoutingFixtureWorker(RoutingFixtureServer *owner)
        : owner(owner)
    {
    }

protected:
    void connection(QTcpSocket *socket) override
    {
        owner->connected();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }

private:
    void read(QTcpSocket *socket)
    {
        // Bytes after the answered request are read and thrown away so they are never parsed as a
        // second request.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        const QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        RoutingFixtureServer::Request r;
        QByteArray reply;
        if (buffer.startsWith("begin\n") || buffer.startsWith("begin\r\n")) {
            // Up to the "end" line.
            static const QRegularExpression endRx(QStringLiteral("\\nend\\r?\\n"));
            // fromLatin1 maps each byte to one character, so the match offsets used below are byte
            // offsets into buffer.
            const QRegularExpressionMatch m = endRx.match(QString::fromLatin1(buffer));
            if (!m.hasMatch()) {
                socket->setProperty("buffer", buffer);
                return;
            }
            socket->setProperty("answered", true);
            r.bulk = true;
            r.raw = buffer.left(m.capturedEnd());
            const QList<QByteArray> lines = buffer.left(m.capturedStart()).split('\n');
            // Index 0 is the "begin" line itself; trimmed() removes the "\r" that CRLF lines leave
            // before the split point.
            for (qsizetype i = 1; i < lines.size(); ++i)
                r.addresses << lines.at(i).trimmed();
            // Recorded before the reply is built, so requests() lists it even while a delayed
            // reply is still pending.
            owner->record(r);
            if (!owner->bulkMode()) {
                reply = RoutingFixtureServer::noBulkReply();
            } else {
                // replyFor falls back to the default reply, so an address is left out only when it
                // has no reply of its own and the default is empty too.
                for (const QByteArray &a : r.addresses) {
                    const QByteArray one = owner->replyFor(a);
                    if (!one.isEmpty())
                        reply += "IP: " + a + "\n" + one;
                }
            }
        } else {
            // A lone "\n" does not end a single query; it separates the "app=" line from the
            // address.
            const int end = buffer.indexOf("\r\n");
            if (end < 0) {
                socket->setProperty("buffer", buffer);
                return;
            }
            socket->setProperty("answered", true);

            r.raw = buffer.left(end + 2);
            const QByteArray body = buffer.left(end);
            const int nl = body.indexOf('\n');
            const QByteArray first = nl < 0 ? body : body.left(nl);
            if (first.startsWith("app="))
                r.app = first.mid(4);
            r.address = nl < 0 ? QByteArray() : body.mid(nl + 1);
            owner->record(r);
            reply = owner->replyFor(r.address);
        }

        auto send = [socket, reply] {
            socket->write(reply);
            socket->disconnectFromHost();
        };
        const int delay = owner->delay();
        // The delay is read when the request completes. The single-shot timer takes the socket as
        // its context, so it does not fire once the socket is gone.
        if (delay > 0)
            QTimer::singleShot(delay, socket, send);
        else
            send();
    }

    RoutingFixtureServer *owner;
};

RoutingFixtureServer::RoutingFixtureServer() = default;

RoutingFixtureServer::~RoutingFixtureServer()
{
    // Called in the destructor body, while the members the worker reaches through its owner
    // pointer still exist.
    stop();
}

bool RoutingFixtureServer::start()
{
    return startWorker(new RoutingFixtureWorker(this));
}

void RoutingFixtureServer::setReply(const QByteArray &address, const QByteArray &reply)
{
    QMutexLocker lock(&mutex);
    replies.insert(address, reply);
}

void RoutingFixtureServer::setDefaultReply(const QByteArray &reply)
{
    QMutexLocker lock(&mutex);
    defaultReply = reply;
}

void RoutingFixtureServer::setDelay(int ms)
{
    QMutexLocker lock(&mutex);
    delayMs = ms;
}

QList<RoutingFixtureServer::Request> RoutingFixtureServer::requests() const
{
    QMutexLocker lock(&mutex);
    return received;
}

int RoutingFixtureServer::requestCount() const
{
    QMutexLocker lock(&mutex);
    return received.size();
}

QByteArray RoutingFixtureServer::reply(const QByteArray &prefix, const QByteArray &originAs, const QByteArray &org,
                                       const QByteArray &city, const QByteArray &region, const QByteArray &country,
                                       const QByteArray &latitude, const QByteArray &longitude)
{
    QByteArray out;
    auto add = [&out](const char *key, const QByteArray &value) {
        if (!value.isNull())
            out += QByteArray(key) + ": " + value + "\n";
    };
    add("Prefix", prefix);
    add("Origin-AS", originAs);
    add("Org-Name", org);
    add("City", city);
    add("Region", region);
    add("Country", country);
    add("Latitude", latitude);
    add("Longitude", longitude);
    return out;
}

QByteArray RoutingFixtureServer::replyFor(const QByteArray &address) const
{
    QMutexLocker lock(&mutex);
    // An address set to an empty reply gets that empty reply, not the default.
    return replies.value(address, defaultReply);
}

void RoutingFixtureServer::record(const Request &r)
{
    QMutexLocker lock(&mutex);
    received << r;
}

int RoutingFixtureServer::delay() const
{
    QMutexLocker lock(&mutex);
    return delayMs;
}

void RoutingFixtureServer::setBulkMode(bool on)
{
    QMutexLocker lock(&mutex);
    bulkOn = on;
}

bool RoutingFixtureServer::bulkMode() const
{
    QMutexLocker lock(&mutex);
    return bulkOn;
}

void RoutingFixtureServer::connected()
{
    QMutexLocker lock(&mutex);
    // Counted when the socket arrives, before any request bytes, so silent connections count too.
    ++connections;
}

int RoutingFixtureServer::connectionCount() const
{
    QMutexLocker lock(&mutex);
    return connections;
}
