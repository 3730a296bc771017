#include "ui/ProtocolBox.h"

#include "ui/TlsModeBox.h"

ProtocolBox::ProtocolBox(TlsModeBox* tls, QWidget* parent)
    : QComboBox(parent)
    , TlsBox(tls)
{
    setAccessibleName(QStringLiteral("协议"));
    addItem(QStringLiteral("FTP"), int(Ftp));
    addItem(QStringLiteral("FTPS"), int(Ftps));
    addItem(QStringLiteral("SFTP"), int(Sftp));
    setToolTip(QStringLiteral("FTPS 是加了 TLS 的 FTP；SFTP 通过 SSH 传输（通常是端口 22）"));
    connect(this, &QComboBox::currentIndexChanged, this, &ProtocolBox::FollowProtocol);
    connect(TlsBox, &QComboBox::currentIndexChanged, this, &ProtocolBox::FollowTls);
    SetChoice({});
}

ProtocolChoice ProtocolBox::Choice() const
{
    if (currentData().toInt() == Sftp)
        return {JobProtocol::Sftp, TlsMode::Off};
    return {JobProtocol::Ftp, TlsBox->Mode()};
}

void ProtocolBox::SetChoice(ProtocolChoice choice)
{
    Following = true;
    const Item item = choice.Protocol == JobProtocol::Sftp ? Sftp : choice.Tls == TlsMode::Off ? Ftp : Ftps;
    setCurrentIndex(findData(int(item)));
    TlsBox->SetMode(item == Sftp ? TlsMode::Off : choice.Tls);
    TlsBox->setEnabled(item != Sftp);
    Following = false;
    Last = Choice();
}

void ProtocolBox::FollowProtocol()
{
    if (Following)
        return;
    const ProtocolChoice before = Last;
    Following = true;
    const int item = currentData().toInt();
    if (item == Ftps && TlsBox->Mode() == TlsMode::Off)
        TlsBox->SetMode(TlsMode::Explicit);
    else if (item != Ftps)
        TlsBox->SetMode(TlsMode::Off);
    TlsBox->setEnabled(item != Sftp);
    Following = false;
    Settle(before);
}

void ProtocolBox::FollowTls()
{
    if (Following)
        return;
    const ProtocolChoice before = Last;
    Following = true;
    setCurrentIndex(findData(int(TlsBox->Mode() == TlsMode::Off ? Ftp : Ftps)));
    Following = false;
    Settle(before);
}

void ProtocolBox::Settle(ProtocolChoice before)
{
    Last = Choice();
    if (Last.Protocol != before.Protocol || Last.Tls != before.Tls)
        emit ChoiceChanged(before, Last);
}
