/*
 * Turns the way an update request ended into a sentence for the user. Only the HTTP error text
 * carries a detail, the status number.
 */
#include "app/update/update_outcome.h"

QString updateFailureMessage(const UpdateOutcome &outcome)
{
    switch (outcome.kind) {
    case UpdateOutcome::HttpError:
        return QStringLiteral("The update server answered with an error (HTTP status %1).").arg(outcome.httpStatus);
    case UpdateOutcome::NotReached:
        return QStringLiteral("The update server could not be reached.");
    case UpdateOutcome::TimedOut:
        return QStringLiteral("The update server did not answer in time.");
    case UpdateOutcome::TooLarge:
        return QStringLiteral("The update server's answer was too large.");
    case UpdateOutcome::Cancelled:
        return QStringLiteral("The update check was cancelled.");
    // Answered is not a failure, but it shares the general text below so that every kind returns a
    // message.
    case UpdateOutcome::Failed:
    case UpdateOutcome::Answered:
        break;
    }
    return QStringLiteral("The connection to the update server failed.");
}
