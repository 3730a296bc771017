#pragma once

#include <QString>

// How one request of a remote listing ended.
struct ListingResult {
    enum class Kind { Done, Failed, Cancelled };

    Kind Outcome = Kind::Done;
    // The server's or the connection's words on a failure.
    QString ErrorText;

    bool Succeeded() const { return Outcome == Kind::Done; }
};
