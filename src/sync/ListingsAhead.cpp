/*
 * Keeps a walk's upcoming folders in a map by state, with a stack beside it for the starting
 * order. Offer adds a folder, Start hands it out, Finish stores its listing, and Take or Drop lets
 * it go. The map decides: stack entries may be stale, and Start skips those no longer waiting.
 * Ahead counts the places used in the window.
 */
#include "sync/ListingsAhead.h"

ListingsAhead::ListingsAhead(std::size_t window)
    : Window(window)
{
}

void ListingsAhead::Offer(const QByteArray& folder)
{
    // A folder already held in any state is not queued again, even a dropped one whose listing is
    // still running.
    if (!Folders.try_emplace(folder).second)
        return;
    Order.push_back(folder);
    ++WaitingCount;
}

std::size_t ListingsAhead::Waiting() const
{
    return WaitingCount;
}

std::optional<QByteArray> ListingsAhead::Start()
{
    while (Ahead < Window && !Order.empty()) {
        QByteArray folder = std::move(Order.back());
        Order.pop_back();
        const auto found = Folders.find(folder);
        if (found == Folders.end() || found->second.Now != State::Waiting)
            continue;
        found->second.Now = State::UnderWay;
        --WaitingCount;
        ++Ahead;
        return folder;
    }
    return std::nullopt;
}

void ListingsAhead::Finish(const QByteArray& folder, bool listed, QList<FtpFindRecord> records)
{
    const auto found = Folders.find(folder);
    if (found == Folders.end())
        return;
    // A dropped listing keeps its place in the window until it ends here; its records are
    // discarded.
    if (found->second.Now == State::Dropped) {
        Folders.erase(found);
        --Ahead;
        return;
    }
    found->second.Now = listed ? State::Listed : State::Failed;
    found->second.Records = std::move(records);
}

ListingsAhead::Held ListingsAhead::Take(const QByteArray& folder, bool* listed, QList<FtpFindRecord>* records)
{
    const auto found = Folders.find(folder);
    if (found == Folders.end())
        return Held::Nothing;
    switch (found->second.Now) {
    case State::UnderWay:
        return Held::UnderWay;
    case State::Dropped:
        return Held::Nothing;
    case State::Waiting:
        Folders.erase(found);
        --WaitingCount;
        return Held::Nothing;
    case State::Listed:
    case State::Failed:
        break;
    }
    *listed = found->second.Now == State::Listed;
    *records = std::move(found->second.Records);
    Folders.erase(found);
    // The place is freed here, not in Finish: with a window of 2, two finished listings not yet
    // taken keep Start from giving a third.
    --Ahead;
    return Held::Done;
}

void ListingsAhead::Drop(const QByteArray& folder)
{
    const auto found = Folders.find(folder);
    if (found == Folders.end())
        return;
    switch (found->second.Now) {
    case State::UnderWay:
        found->second.Now = State::Dropped;
        return;
    case State::Dropped:
        return;
    case State::Waiting:
        --WaitingCount;
        break;
    case State::Listed:
    case State::Failed:
        --Ahead;
        break;
    }
    Folders.erase(found);
}

void ListingsAhead::Clear()
{
    // Finished listings stay for Take or Drop and go on using their places.
    for (auto at = Folders.begin(); at != Folders.end();) {
        if (at->second.Now == State::UnderWay)
            (at++)->second.Now = State::Dropped;
        else if (at->second.Now == State::Waiting)
            at = Folders.erase(at);
        else
            ++at;
    }
    Order.clear();
    WaitingCount = 0;
}
