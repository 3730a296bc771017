#pragma once

#include "ftp/FtpFindRecord.h"
#include "core/ListingResult.h"

#include <QEvent>
#include <QList>
#include <QString>

// The answer of the browser's thread to one request, posted to the window.
class BrowserReplyEvent : public QEvent {
public:
    enum class Kind { Connected, Listed };

    BrowserReplyEvent(Kind kind, quint64 session, quint64 rowId, bool succeeded, QList<FtpFindRecord> entries,
        QString errorText, ListingResult::KeyRefusal hostKey = ListingResult::KeyRefusal::None, QString fingerprint = {})
        : QEvent(EventType())
        , RequestKind(kind)
        , Session(session)
        , RowId(rowId)
        , Succeeded(succeeded)
        , Entries(std::move(entries))
        , ErrorText(std::move(errorText))
        , HostKey(hostKey)
        , Fingerprint(std::move(fingerprint))
    {
    }
    static QEvent::Type EventType();

    const Kind RequestKind;
    // The connection the request belonged to; a later connect makes it stale.
    const quint64 Session;
    // The row listed (Listed only).
    const quint64 RowId;
    const bool Succeeded;
    const QList<FtpFindRecord> Entries;
    // The connection's text of the failure.
    const QString ErrorText;
    // An SFTP connect refused for the server's key, and the key's fingerprint.
    const ListingResult::KeyRefusal HostKey;
    const QString Fingerprint;
};
