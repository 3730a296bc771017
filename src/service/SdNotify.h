#pragma once

#include <QString>

class ServiceJournal;

// Reports to the service manager through sd_notify; does nothing when the
// process was not started with a notification socket.
class SdNotify {
public:
    // journal: where a failed report is recorded; may be null.
    explicit SdNotify(ServiceJournal* journal = nullptr);

    bool Ready();
    // A reload begins; Ready ends it.
    bool Reloading();
    bool Status(const QString& text);
    bool Stopping();

private:
    bool Send(const QByteArray& state);

    ServiceJournal* Journal;
};
