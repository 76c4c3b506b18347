#pragma once

#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QVector>

class QNetworkProxy;
class QNetworkReply;
class QUrl;

// Sends update requests under a tag (0 background, 1 manual; others clamp to 0..4), at most one
// pending request per tag, and reports each finished request once with its body and tag.
class OMBR_updates : public QObject
{
    Q_OBJECT
public:
    explicit OMBR_updates(QObject *parent = nullptr);
    ~OMBR_updates() override;

    // Sends a GET of url unless a request of the tag is still pending.
    void download(const QUrl &url, int tag);

    // The pending reply of a tag, or null; abort it to stop the request.
    QNetworkReply *pendingReply(int tag) const;

    // A request that has not finished after this many milliseconds is aborted (default 30 s).
    void setTimeout(int milliseconds);
    // Overrides the system proxy configuration for this downloader's requests.
    void setProxy(const QNetworkProxy &proxy);

signals:
    // body is empty and ok false when the request failed (no answer, an HTTP error, an abort).
    void ev_downloaded(QByteArray body, int tag, bool ok);

private slots:
    void downloadFinished(QNetworkReply *reply);

private:
    QNetworkAccessManager manager;
    QVector<QNetworkReply *> replies;
    QMutex mutex;
    bool proxyConfigured = false;
    int timeoutMs = 30000;
};
