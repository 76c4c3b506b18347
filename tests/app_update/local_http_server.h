#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A one-file HTTP server on 127.0.0.1 and an ephemeral port, run by the test's own event loop.
// Each request's target is recorded; the answer depends on the mode.
class LocalHttpServer : public QObject
{
public:
    enum Mode { Answer, CloseWithoutAnswer, Hold };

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
    }
    void setMode(Mode m) { mode = m; }

    bool listening() const { return server.isListening(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QUrl url(const QString &path = QStringLiteral("/check")) const { return QUrl(base() + path); }

    // Targets of the requests received so far ("/path?query").
    QList<QByteArray> targets;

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
                const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                targets.append(requestLine.size() > 1 ? requestLine.at(1) : QByteArray());
                buffer->clear();
                respond(socket);
            });
        }
    }

    void respond(QTcpSocket *socket)
    {
        if (mode == Hold)
            return;
        if (mode == CloseWithoutAnswer) {
            socket->abort();
            return;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(statusCode) + " Status\r\n"
                              "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(answerBody.size()) + "\r\n\r\n" + answerBody;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    Mode mode = Answer;
    int statusCode = 200;
    QByteArray answerBody;
};
