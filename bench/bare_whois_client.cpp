// The least whois client Qt allows, for bench_driver to measure the front
// end against: a QCoreApplication and a QTcpSocket that connect, send the
// query, read to the end, print and exit. Usage: HOST PORT QUERY
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QTcpSocket>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 1;
    QTcpSocket socket;
    socket.connectToHost(QString::fromLocal8Bit(argv[1]), quint16(std::atoi(argv[2])));
    if (!socket.waitForConnected(5000))
        return 2;
    socket.write(QByteArray(argv[3]) + "\r\n");
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
    return answer.isEmpty() ? 2 : 0;
}
