#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>

// An HTTP or HTTPS server on 127.0.0.1 in its own thread for RDAP tests.
// Each path has a script of answers given one after another (the last one
// again for every later request), so "429, then 200" is one script. Every
// answer closes its connection.
class RdapFixtureServer
{
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Answer {
        int status = 200;
        HeaderList headers;
        QByteArray body;
        bool stall = false; // never answer; keep the connection open
        static Answer json(const QByteArray &body, int status = 200);
        static Answer redirect(int status, const QByteArray &location);
    };
    struct Request {
        QByteArray target;
        HeaderList headers;
        qint64 atMs = 0; // when it came, on the steady clock (ms)
        QByteArray header(const QByteArray &name) const;
    };

    RdapFixtureServer();
    ~RdapFixtureServer();

    // Plain HTTP when certificate is null, else TLS with that certificate.
    bool start(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    quint16 port() const { return listenPort; }
    QString url(const QString &path = QStringLiteral("/")) const;

    void setScript(const QByteArray &path, const QList<Answer> &answers);
    void clear();
    QList<Request> requests() const;
    int requestCount(const QByteArray &path) const;

private:
    friend class RdapFixtureWorker;
    Answer next(const Request &request);

    QThread thread;
    quint16 listenPort = 0;
    bool tls = false;
    mutable QMutex mutex;
    QHash<QByteArray, QList<Answer>> scripts;
    QHash<QByteArray, int> served;
    QList<Request> received;
};

// A self-signed certificate for 127.0.0.1 made now with the openssl command;
// false when that cannot be done.
bool makeLoopbackCertificate(QSslCertificate &certificate, QSslKey &key);
