/*
 * Holds how many seconds the server's clock reads ahead of UTC, taken from the first usable upload
 * measurement, with a remembered value standing in until then.
 */
#include "sync/UploadClockOffset.h"

#include "sync/ServerOffsetRange.h"

UploadClockOffset::UploadClockOffset(std::optional<qint64> remembered)
    : Remembered(remembered)
{
}

void UploadClockOffset::Measure(const QDateTime& reported, const QDateTime& sentAt)
{
    if (!reported.isValid() || !sentAt.isValid())
        return;
    // The time the transfer took and a clock a few minutes off are no offset.
    const std::optional<qint64> rounded = ServerOffsetRange::Round(reported.toSecsSinceEpoch() - sentAt.toSecsSinceEpoch());
    if (!rounded)
        return;
    const std::lock_guard<std::mutex> locker(Lock);
    // Each connection may measure once, on its own thread; the first result stays, so the offset
    // cannot shift again.
    if (!MeasuredSeconds)
        MeasuredSeconds = *rounded;
}

qint64 UploadClockOffset::Seconds() const
{
    const std::lock_guard<std::mutex> locker(Lock);
    // A measured 0 still wins over a remembered 3600; with neither, the offset is 0.
    return MeasuredSeconds.value_or(Remembered.value_or(0));
}

std::optional<qint64> UploadClockOffset::Measured() const
{
    const std::lock_guard<std::mutex> locker(Lock);
    return MeasuredSeconds;
}
