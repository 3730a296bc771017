/*
 * Waits in a nested event loop that each sign of progress from the reply, or a cancel, wakes to
 * test the conditions again.
 */
#include "update/ReplyWait.h"

#include "update/UpdateCancel.h"

#include <QEventLoop>
#include <QNetworkReply>

bool WaitForReply(QNetworkReply& reply, UpdateCancel* cancel, const std::function<bool()>& ready)
{
    QEventLoop loop;
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    // Queued, so the quit of a cancel raised between the check and exec() waits in this thread's
    // event queue and still ends the loop.
    if (cancel)
        QObject::connect(cancel, &UpdateCancel::Cancelled, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Each pass checks again, so a wake-up that came before the loop ran is not lost.
    for (;;) {
        // Tested first, so a cancel wins even over a finished reply.
        if (cancel && cancel->IsCancelled()) {
            reply.abort();
            return false;
        }
        if (ready() || reply.isFinished())
            return true;
        loop.exec();
    }
}
