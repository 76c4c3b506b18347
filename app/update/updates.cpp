#include "app/update/updates.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>

namespace {

int slotOf(int tag) { return std::clamp(tag, 0, 4); }

// Set on a reply that the downloader aborts itself: the UpdateOutcome::Kind to report, and the
// reason when it is the downloader's own.
const char *const stopKind = "ombrelixStopKind";
const char *const stopReason = "ombrelixStopReason";

// The content coding of a reply that did not come as it is, or an empty text.
QByteArray contentCoding(const QNetworkReply *reply)
{
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return coding == "identity" ? QByteArray() : coding;
}

UpdateOutcome outcomeOf(QNetworkReply *reply)
{
    UpdateOutcome outcome;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        if (reply->bytesAvailable() > OMBR_updates::maxBodyBytes)
            outcome.kind = UpdateOutcome::TooLarge;
        else if (!contentCoding(reply).isEmpty())
            outcome = {UpdateOutcome::Failed, 0, QStringLiteral("the answer came compressed")};
        return outcome;
    }
    const QVariant stopped = reply->property(stopKind);
    outcome.reason = stopped.isValid() && reply->property(stopReason).isValid() ? reply->property(stopReason).toString()
                                                                               : reply->errorString();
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
    QNetworkRequest request(url);
    // Left to itself, the network layer asks for a compressed answer and inflates it before the
    // size limit sees it: a small body could fill the memory. The answer is asked for as it is.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager.get(request);
    replies[slot] = reply;
    // The reply holds at most one byte past the limit; a body that reaches it is refused.
    reply->setReadBufferSize(maxBodyBytes + 1);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { checkHead(reply); });
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { checkSize(reply); });
    QTimer::singleShot(timeoutMs, reply, [reply] { stop(reply, UpdateOutcome::TimedOut); });
}

void OMBR_updates::stop(QNetworkReply *reply, UpdateOutcome::Kind why, const QString &reason)
{
    if (reply->isFinished())
        return;
    reply->setProperty(stopKind, int(why));
    if (!reason.isEmpty())
        reply->setProperty(stopReason, reason);
    reply->abort();
}

void OMBR_updates::checkHead(QNetworkReply *reply)
{
    // A compressed answer, sent although none was asked for, cannot be read as the reply's text.
    const QByteArray coding = contentCoding(reply);
    if (!coding.isEmpty()) {
        stop(reply, UpdateOutcome::Failed,
             QStringLiteral("the answer came compressed (%1), which was not asked for").arg(QString::fromLatin1(coding)));
        return;
    }
    checkSize(reply);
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
