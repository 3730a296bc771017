#pragma once

#include "ftp/FtpFindRecord.h"

#include <QByteArray>
#include <QList>

#include <map>
#include <optional>
#include <vector>

// The folders a walk will list, listed ahead of it by a run's further
// connections: which wait, which are under way, which are done. The folder
// offered last is started first, so a folder's children, offered last to
// first, come before its later siblings, as the walk wants them. Holds no
// more than `window` listings under way or done at once. Its owner's lock
// guards it.
class ListingsAhead {
public:
    enum class Held { Nothing, UnderWay, Done };

    explicit ListingsAhead(std::size_t window);

    void Offer(const QByteArray& folder);
    // Folders offered and not yet started.
    std::size_t Waiting() const;
    // A waiting folder for a connection to list, while the window has room.
    std::optional<QByteArray> Start();
    // The end of a listing Start gave; kept until the walk takes it, unless it was dropped.
    void Finish(const QByteArray& folder, bool listed, QList<FtpFindRecord> records);
    // The walk's: Done moves the listing out (*listed: whether it succeeded)
    // and forgets the folder; Nothing, for a folder not started, forgets it too.
    Held Take(const QByteArray& folder, bool* listed, QList<FtpFindRecord>* records);
    // The walk will not list the folder after all.
    void Drop(const QByteArray& folder);
    // Forgets every waiting folder; those under way are dropped as they end.
    void Clear();

private:
    enum class State { Waiting, UnderWay, Dropped, Listed, Failed };
    struct Listing {
        State Now = State::Waiting;
        QList<FtpFindRecord> Records;
    };

    const std::size_t Window;
    std::map<QByteArray, Listing> Folders;
    // Offered folders, the next to start last; some may have been taken or dropped meanwhile.
    std::vector<QByteArray> Order;
    std::size_t WaitingCount = 0;
    // Under way or done, not yet taken.
    std::size_t Ahead = 0;
};
