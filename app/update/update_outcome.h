#pragma once

#include <QMetaType>
#include <QString>

// How an update request ended.
struct UpdateOutcome
{
    enum Kind {
        Answered,    // the body is the server's answer
        HttpError,   // the server answered with an error status (httpStatus)
        NotReached,  // no connection: refused, host not found, no network
        TimedOut,    // no complete answer within the downloader's time-out
        TooLarge,    // the body grew past the downloader's limit
        Cancelled,   // aborted by its caller
        Failed,      // any other transfer error (connection closed, protocol error)
    };
    Kind kind = Answered;
    int httpStatus = 0;
    // The network layer's error text, for the debug log.
    QString reason;

    bool ok() const { return kind == Answered; }
};
Q_DECLARE_METATYPE(UpdateOutcome)

// The manual check's message for a request that did not end with an answer.
QString updateFailureMessage(const UpdateOutcome &outcome);
