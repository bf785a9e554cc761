#pragma once

#include <QByteArray>
#include <QString>

class StopFlag;

// One line exchange over TCP, as WHOIS, RWHOIS and the routing service speak
// it: connect, send the request, read until the server closes or stays
// silent for the idle time-out. The whole exchange ends after
// DeadlineFactor idle time-outs however the server paces its bytes; what
// came by then is the answer. Runs in the calling thread; every wait is cut
// into slices that look at the stop flag.
struct LineExchange {
    enum Status {
        Ok = 0,
        ConnectFailed = -1,
        WriteFailed = -2,
        NoAnswer = -3, // nothing came before the first idle time-out or the close
        Stopped = -5,  // the stop flag was seen; nothing more should be reported
    };

    static constexpr int DeadlineFactor = 3;

    struct Result {
        int status = Ok;
        int errorCode = 0; // QAbstractSocket::SocketError on failure
        QString errorText;
        QByteArray answer;
        bool truncated = false; // maxBytes reached; the rest was not read
        bool deadlineReached = false; // answered too slowly; the rest was not read
    };

    static Result run(const QString &host, quint16 port, const QByteArray &request, int idleTimeoutMs,
                      qint64 maxBytes, const StopFlag *stop);
};
