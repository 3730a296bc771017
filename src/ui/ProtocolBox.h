#pragma once

#include "jobs/JobProtocol.h"

#include <QComboBox>

class TlsModeBox;

// The "协议" choice of the connect bar and the job dialog: FTP, FTPS or
// SFTP. FTPS is FTP with the TLS box's explicit or implicit TLS, so the two
// follow each other: choosing FTPS turns "不加密" into "显式 TLS", a TLS mode
// turns FTP into FTPS and "不加密" FTPS into FTP; SFTP has no TLS to choose.
class ProtocolBox : public QComboBox {
    Q_OBJECT

public:
    ProtocolBox(TlsModeBox* tls, QWidget* parent = nullptr);

    ProtocolChoice Choice() const;
    void SetChoice(ProtocolChoice choice);

signals:
    // Either box changed the choice; before: what it was.
    void ChoiceChanged(ProtocolChoice before, ProtocolChoice after);

private:
    enum Item { Ftp, Ftps, Sftp };
    void FollowProtocol();
    void FollowTls();
    void Settle(ProtocolChoice before);

    TlsModeBox* TlsBox;
    ProtocolChoice Last;
    bool Following = false;
};
