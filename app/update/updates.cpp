#include "app/update/updates.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>

namespace {
int slotOf(int tag) { return std::clamp(tag, 0, 4); }
} // namespace

OMBR_updates::OMBR_updates(QObject *parent) : QObject(parent)
{
    connect(&manager, &QNetworkAccessManager::finished, this, &OMBR_updates::downloadFinished);
    replies.fill(nullptr, 5);
}

OMBR_updates::~OMBR_updates() = default;

void OMBR_updates::download(const QUrl &url, int tag)
{
    const int slot = slotOf(tag);
    if (replies.at(slot))
        return;
    if (!proxyConfigured && mutex.tryLock(0)) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        proxyConfigured = true;
        mutex.unlock();
    }
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    replies[slot] = reply;
    QTimer::singleShot(timeoutMs, reply, [reply] { reply->abort(); });
}

QNetworkReply *OMBR_updates::pendingReply(int tag) const
{
    return replies.at(slotOf(tag));
}

void OMBR_updates::setTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
}

void OMBR_updates::setProxy(const QNetworkProxy &proxy)
{
    manager.setProxy(proxy);
}

void OMBR_updates::downloadFinished(QNetworkReply *reply)
{
    const int tag = replies.indexOf(reply);
    if (reply->error() != QNetworkReply::NoError)
        emit ev_downloaded(QByteArray(), tag, false);
    else
        emit ev_downloaded(reply->readAll(), tag, true);
    if (tag >= 0)
        replies[tag] = nullptr;
    reply->deleteLater();
}
