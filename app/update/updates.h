#pragma once

#include "app/update/update_outcome.h"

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

    // A body longer than this aborts its request: the reply format needs a few hundred bytes.
    static constexpr qint64 maxBodyBytes = 64 * 1024;

    // A request that has not finished after this many milliseconds is aborted (default 30 s).
    void setTimeout(int milliseconds);
    // Overrides the system proxy configuration for this downloader's requests.
    void setProxy(const QNetworkProxy &proxy);

signals:
    // body is empty when the request failed; outcome tells how it ended.
    void ev_downloaded(QByteArray body, int tag, UpdateOutcome outcome);

private slots:
    void downloadFinished(QNetworkReply *reply);

private:
    // Aborts a pending reply, to be reported with the given failure and, when given, reason.
    static void stop(QNetworkReply *reply, UpdateOutcome::Kind why, const QString &reason = QString());
    // Refuses an answer sent compressed, then checks its size.
    static void checkHead(QNetworkReply *reply);
    static void checkSize(QNetworkReply *reply);

    QNetworkAccessManager manager;
    QVector<QNetworkReply *> replies;
    QMutex mutex;
    bool proxyConfigured = false;
    int timeoutMs = 30000;
};
