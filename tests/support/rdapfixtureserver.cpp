#include "rdapfixtureserver.h"

#include <chrono>

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// Owns the listening socket inside the fixture's thread and answers each connection at most once,
// then closes it.
class RdapFixtureWorker : public QObject
{
public:
    RdapFixtureWorker(RdapFixtureServer *owner, const QSslCertificate &cert, const QSslKey &key)
        : owner(owner)
        , cert(cert)
        , key(key)
    {
    }

    quint16 listen()
    {
        // TLS with this certificate and no client certificate asked for; a plain QTcpServer
        // otherwise.
        if (!cert.isNull()) {
            auto *ssl = new QSslServer(this);
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setLocalCertificate(cert);
            conf.setPrivateKey(key);
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(conf);
            server = ssl;
            connect(ssl, &QSslServer::pendingConnectionAvailable, this, &RdapFixtureWorker::accept);
        } else {
            server = new QTcpServer(this);
            connect(server, &QTcpServer::newConnection, this, &RdapFixtureWorker::accept);
        }
        if (!server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return server->serverPort();
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // Bytes that came before the readyRead connection was made would otherwise wait for
            // more data.
            if (socket->bytesAvailable() > 0)
                serve(socket);
        }
    }

    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the bytes gather in a property of the socket until
        // the blank line that ends the head; any body is ignored.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        if (socket->property("answered").toBool())
            return;
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting on LF and trimming also drops each line's CR. "GET /domain/a.example HTTP/1.1"
        // gives the target "/domain/a.example", and lines with no name before a colon are skipped.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        RdapFixtureServer::Request req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Set before answering, so data that comes later, or on a stalled connection, gets no
        // second answer.
        socket->setProperty("answered", true);
        const RdapFixtureServer::Answer a = owner->next(req);
        // Stall: nothing is written and the connection stays open until the client closes it.
        if (a.stall)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Status\r\n";
        for (const auto &h : a.headers)
            out += h.first + ": " + h.second + "\r\n";
        // Every answer closes its connection; disconnectFromHost lets the written bytes go out
        // first.
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    RdapFixtureServer *owner;
    QSslCertificate cert;
    QSslKey key;
    QTcpServer *server = nullptr;
};

RdapFixtureServer::Answer RdapFixtureServer::Answer::json(const QByteArray &body, int status)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/rdap+json")));
    return a;
}

RdapFixtureServer::Answer RdapFixtureServer::Answer::redirect(int status, const QByteArray &location)
{
    Answer a;
    a.status = status;
    a.headers.append(qMakePair(QByteArray("Location"), location));
    return a;
}

QByteArray RdapFixtureServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

RdapFixtureServer::RdapFixtureServer() = default;

RdapFixtureServer::~RdapFixtureServer()
{
    // Stops the worker's thread before the scripts and mutex it uses are destroyed.
    thread.quit();
    thread.wait();
}

bool RdapFixtureServer::start(const QSslCertificate &certificate, const QSslKey &key)
{
    tls = !certificate.isNull();
    auto *worker = new RdapFixtureWorker(this, certificate, key);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QSemaphore ready;
    QMetaObject::invokeMethod(worker, [&] {
        listenPort = worker->listen();
        ready.release();
    });
    ready.acquire();
    return listenPort != 0;
}

QString RdapFixtureServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "https" : "http").arg(listenPort).arg(path);
}

void RdapFixtureServer::setScript(const QByteArray &path, const QList<Answer> &answers)
{
    QMutexLocker lock(&mutex);
    // Resetting the served count makes the new script start at its first answer.
    scripts.insert(path, answers);
    served.remove(path);
}

void RdapFixtureServer::clear()
{
    QMutexLocker lock(&mutex);
    scripts.clear();
    served.clear();
    received.clear();
}

QList<RdapFixtureServer::Request> RdapFixtureServer::requests() const
{
    QMutexLocker lock(&mutex);
    return received;
}

// Compares the whole target, query included, exactly.
int RdapFixtureServer::requestCount(const QByteArray &path) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const Request &r : received)
        n += r.target == path ? 1 : 0;
    return n;
}

RdapFixtureServer::Answer RdapFixtureServer::next(const Request &request)
{
    QMutexLocker lock(&mutex);
    received.append(request);
    // Steady-clock milliseconds, meaningful only as differences between requests.
    received.last().atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    const auto it = scripts.constFind(request.target);
    // Targets without a script, or with an empty one, get a JSON 404.
    if (it == scripts.constEnd() || it->isEmpty())
        return Answer::json(R"({"errorCode":404,"title":"Not found"})", 404);
    const int n = served.value(request.target);
    served.insert(request.target, n + 1);
    // The nth request for a target gets the nth answer, and the last one repeats: script [A, B]
    // serves A, B, B, B.
    return it->at(qMin(n, int(it->size()) - 1));
}

bool makeLoopbackCertificate(QSslCertificate &certificate, QSslKey &key)
{
    // The files live only as long as dir, so they are read before returning.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString certPath = dir.filePath("cert.pem"), keyPath = dir.filePath("key.pem");
    QProcess p;
    p.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out", certPath,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // Fails when openssl cannot be started or does not finish within 60 seconds.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    QFile c(certPath), k(keyPath);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
        return false;
    certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    return !certificate.isNull() && !key.isNull();
}
