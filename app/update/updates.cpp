#include "app/update/updates.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>

namespace {

int slotOf(int tag) { return std::clamp(tag, 0, 4); }

// Set on a reply that the downloader aborts itself: the UpdateOutcome::Kind to report.
const char *const stopReason = "ombrelixStopReason";

UpdateOutcome outcomeOf(QNetworkReply *reply)
{
    UpdateOutcome outcome;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        if (reply->bytesAvailable() > OMBR_updates::maxBodyBytes)
            outcome.kind = UpdateOutcome::TooLarge;
        return outcome;
    }
    outcome.reason = reply->errorString();
    const QVariant stopped = reply->property(stopReason);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (stopped.isValid()) {
        outcome.kind = UpdateOutcome::Kind(stopped.toInt());
    } else if (status >= 400) {
        outcome.kind = UpdateOutcome::HttpError;
        outcome.httpStatus = status;
    } else {
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            outcome.kind = UpdateOutcome::NotReached;
            break;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            outcome.kind = UpdateOutcome::TimedOut;
            break;
        case QNetworkReply::OperationCanceledError:
            outcome.kind = UpdateOutcome::Cancelled;
            break;
        default:
            outcome.kind = UpdateOutcome::Failed;
            break;
        }
    }
    return outcome;
}

} // namespace

OMBR_updates::OMBR_updates(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<UpdateOutcome>("UpdateOutcome");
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
    // The reply holds at most one byte past the limit; a body that reaches it is refused.
    reply->setReadBufferSize(maxBodyBytes + 1);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { checkSize(reply); });
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { checkSize(reply); });
    QTimer::singleShot(timeoutMs, reply, [reply] { stop(reply, UpdateOutcome::TimedOut); });
}

void OMBR_updates::stop(QNetworkReply *reply, UpdateOutcome::Kind why)
{
    if (reply->isFinished())
        return;
    reply->setProperty(stopReason, int(why));
    reply->abort();
}

void OMBR_updates::checkSize(QNetworkReply *reply)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (reply->bytesAvailable() > maxBodyBytes || (announced.isValid() && announced.toLongLong() > maxBodyBytes))
        stop(reply, UpdateOutcome::TooLarge);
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
    const UpdateOutcome outcome = outcomeOf(reply);
    if (outcome.ok()) {
        emit ev_downloaded(reply->readAll(), tag, outcome);
    } else {
        qWarning().noquote() << "Update request" << tag << "failed:" << updateFailureMessage(outcome)
                             << outcome.reason;
        emit ev_downloaded(QByteArray(), tag, outcome);
    }
    if (tag >= 0)
        replies[tag] = nullptr;
    reply->deleteLater();
}
