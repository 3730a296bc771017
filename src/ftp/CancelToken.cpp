/*
 * Passes one cancel on to the attached signals, which it does not own. Detach takes the same mutex
 * as Cancel, so once it returns no Cancel still touches that signal.
 */
#include "ftp/CancelToken.h"

#include "ftp/CancelSignal.h"

#include <algorithm>

std::shared_ptr<CancelToken> CancelToken::Create()
{
    return std::make_shared<CancelToken>();
}

void CancelToken::Cancel()
{
    std::lock_guard<std::mutex> locker(Lock);
    Cancelled = true;
    for (CancelSignal* signal : Signals)
        signal->Raise();
}

bool CancelToken::IsCancelled() const
{
    std::lock_guard<std::mutex> locker(Lock);
    return Cancelled;
}

void CancelToken::Attach(CancelSignal* signal)
{
    std::lock_guard<std::mutex> locker(Lock);
    Signals.push_back(signal);
    // Covers a Cancel that ran before this signal was in the list.
    if (Cancelled)
        signal->Raise();
}

void CancelToken::Detach(CancelSignal* signal)
{
    std::lock_guard<std::mutex> locker(Lock);
    Signals.erase(std::remove(Signals.begin(), Signals.end(), signal), Signals.end());
}
