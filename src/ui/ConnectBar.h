#pragma once

#include "core/ListingServer.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class ProtocolBox;
class QPushButton;
class TlsModeBox;

// The row above the remote browser: host, user, password, port, "协议",
// "TLS", the "连接" button, "PASV" and the help link.
class ConnectBar : public QWidget {
    Q_OBJECT

public:
    ConnectBar(const QString& helpPage, QWidget* parent = nullptr);

    // Reads the controls into the values; false, with the values unchanged,
    // when the port is not a whole number from 1 to 65535.
    bool ReadControls();
    // The values as last read, or as last filled in.
    const ListingServer& Values() const;
    // Puts a server into the values and the controls.
    void Fill(const ListingServer& server);
    // The SFTP host key the user trusted for the server of the values; jobs made from the browser take it.
    void PinHostKey(const QString& fingerprint);

    QPushButton* ConnectButton() const;
    // While a connect is under way the button cancels it and says so.
    void ShowConnecting(bool connecting);

    static QString PortMessage();

signals:
    // The button, or Enter in one of the fields; Enter connects anew even while a connect is under way.
    void ConnectPressed();
    // The button while a connect is under way.
    void CancelPressed();
    // The help link; the window opens the page.
    void HelpPressed();

private:
    QLineEdit* AddEdit(class QHBoxLayout* row, const QString& label);

    ListingServer Read;
    bool Connecting = false;
    QLineEdit* HostEdit = nullptr;
    QLineEdit* UserEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QPushButton* Button = nullptr;
    QCheckBox* PassiveBox = nullptr;
    TlsModeBox* TlsBox = nullptr;
    ProtocolBox* ProtocolChoiceBox = nullptr;
};
