#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <memory>

// A one-file HTTP server on 127.0.0.1 and an ephemeral port, run by the test's own event loop.
// Each request's target and head are recorded; the answer depends on the mode. Stream sends a
// body of streamSize bytes as the client takes it, without holding it, with or without a length
// header. An encoded answer is sent with its Content-Encoding, always or only when the request's
// Accept-Encoding names it (the plain answer otherwise), as a server that compresses does; it can
// stop after the head and the body's first bytes and hold the connection open.
class LocalHttpServer : public QObject
{
public:
    enum Mode { Answer, CloseWithoutAnswer, Hold, Stream };

    LocalHttpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    void answer(int status, const QByteArray &body)
    {
        mode = Answer;
        statusCode = status;
        answerBody = body;
        encoding.clear();
    }
    void answerEncoded(const QByteArray &plain, const QByteArray &encoded, const QByteArray &contentEncoding,
                       bool onlyWhenAccepted)
    {
        answer(200, plain);
        encodedBody = encoded;
        encoding = contentEncoding;
        encodeOnlyWhenAccepted = onlyWhenAccepted;
        holdAfterHead = false;
    }
    void answerEncodedAndHold(const QByteArray &encoded, const QByteArray &contentEncoding)
    {
        answerEncoded(QByteArray(), encoded, contentEncoding, false);
        holdAfterHead = true;
    }
    void setMode(Mode m) { mode = m; }
    void stream(qint64 size, bool announceLength)
    {
        mode = Stream;
        statusCode = 200;
        streamSize = size;
        announce = announceLength;
    }

    // The base address of a port on 127.0.0.1 where nothing listens: connections are refused.
    static QString refusingBase()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    bool listening() const { return server.isListening(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QUrl url(const QString &path = QStringLiteral("/check")) const { return QUrl(base() + path); }

    // Targets of the requests received so far ("/path?query"), and their heads.
    QList<QByteArray> targets;
    QList<QByteArray> heads;
    // Body bytes of streamed answers that the system took from the server so far.
    qint64 streamedBytes = 0;

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto *buffer = new QByteArray;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n"))
                    return;
                const QByteArray head = buffer->left(buffer->indexOf("\r\n\r\n"));
                const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
                targets.append(requestLine.size() > 1 ? requestLine.at(1) : QByteArray());
                heads.append(head);
                buffer->clear();
                respond(socket, head);
            });
        }
    }

    void respond(QTcpSocket *socket, const QByteArray &head)
    {
        if (mode == Hold)
            return;
        if (mode == CloseWithoutAnswer) {
            socket->abort();
            return;
        }
        if (mode == Stream) {
            startStream(socket);
            return;
        }
        const bool encode = !encoding.isEmpty() && (!encodeOnlyWhenAccepted || accepts(head, encoding));
        const QByteArray &body = encode ? encodedBody : answerBody;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(statusCode) + " Status\r\n"
                              "Content-Type: text/plain\r\nConnection: close\r\n"
                              + (encode ? "Content-Encoding: " + encoding + "\r\n" : QByteArray())
                              + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        if (encode && holdAfterHead) {
            socket->write(response + body.left(1024));
            return;
        }
        socket->write(response + body);
        socket->disconnectFromHost();
    }

    // Whether the request's Accept-Encoding names the encoding (without weights: enough here).
    static bool accepts(const QByteArray &head, const QByteArray &contentEncoding)
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "accept-encoding")
                continue;
            for (const QByteArray &item : line.mid(colon + 1).split(','))
                if (item.split(';').at(0).trimmed().toLower() == contentEncoding)
                    return true;
        }
        return false;
    }

    // Writes the body a piece at a time, whenever the socket's own buffer runs low.
    void startStream(QTcpSocket *socket)
    {
        QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (announce)
            header += "Content-Length: " + QByteArray::number(streamSize) + "\r\n";
        socket->write(header + "\r\n");
        auto left = std::make_shared<qint64>(streamSize);
        const qint64 headerSize = socket->bytesToWrite();
        auto headerLeft = std::make_shared<qint64>(headerSize);
        auto more = [this, socket, left] {
            const QByteArray piece(64 * 1024, 'x');
            while (*left > 0 && socket->bytesToWrite() < 256 * 1024) {
                const qint64 n = std::min<qint64>(*left, piece.size());
                socket->write(piece.constData(), n);
                *left -= n;
            }
            if (*left == 0 && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, headerLeft, more](qint64 n) {
            const qint64 header = std::min(*headerLeft, n);
            *headerLeft -= header;
            streamedBytes += n - header;
            more();
        });
        more();
    }

    QTcpServer server;
    Mode mode = Answer;
    qint64 streamSize = 0;
    bool announce = true;
    int statusCode = 200;
    QByteArray answerBody;
    QByteArray encodedBody;
    QByteArray encoding;
    bool encodeOnlyWhenAccepted = false;
    bool holdAfterHead = false;
};
