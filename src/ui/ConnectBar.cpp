/*
 * Holds one server twice: as editable controls and as the record Read that the rest of the program
 * gets. Fill copies a server into both, while typing changes only the controls until ReadControls
 * validates them and copies them back. Callers therefore run ReadControls, check its result and
 * then take Values. The bar opens no connection itself; it emits signals, and ShowConnecting tells
 * it which of its two meanings the button has.
 */
#include "ui/ConnectBar.h"

#include "ui/ProtocolBox.h"
#include "ui/TlsModeBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

ConnectBar::ConnectBar(const QString& helpPage, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("连接栏"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    HostEdit = AddEdit(row, QStringLiteral("HOST:"));
    UserEdit = AddEdit(row, QStringLiteral("USER:"));
    PasswordEdit = AddEdit(row, QStringLiteral("PASS:"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PortEdit = AddEdit(row, QStringLiteral("PORT:"));
    // The pattern limits typing to digits but not the range, which ReadControls checks. It also
    // matches an empty field, so Enter still emits returnPressed there; a validator that rejected
    // the text would suppress that signal.
    PortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), PortEdit));
    // Room for six digits plus 12 pixels, one digit more than the largest port, 65535, needs.
    PortEdit->setMaximumWidth(PortEdit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    row->setStretchFactor(HostEdit, 3);
    row->setStretchFactor(UserEdit, 2);
    row->setStretchFactor(PasswordEdit, 2);

    TlsBox = new TlsModeBox(this);
    ProtocolChoiceBox = new ProtocolBox(TlsBox, this);
    auto* protocolCaption = new QLabel(QStringLiteral("协议:"), this);
    protocolCaption->setBuddy(ProtocolChoiceBox);
    row->addWidget(protocolCaption);
    row->addWidget(ProtocolChoiceBox);
    auto* tlsCaption = new QLabel(QStringLiteral("TLS:"), this);
    tlsCaption->setBuddy(TlsBox);
    row->addWidget(tlsCaption);
    row->addWidget(TlsBox);

    Button = new QPushButton(QStringLiteral("连接"), this);
    Button->setAccessibleName(Button->text());
    // Enter in the bar connects; elsewhere in the window Enter is the lists' own.
    Button->setAutoDefault(false);
    for (QLineEdit* edit : {HostEdit, UserEdit, PasswordEdit, PortEdit})
        connect(edit, &QLineEdit::returnPressed, this, &ConnectBar::ConnectPressed);
    row->addWidget(Button);
    // The flag is read at the moment of the click, so one connection serves both meanings and
    // nothing has to be reconnected when ShowConnecting changes the state.
    connect(Button, &QPushButton::clicked, this, [this] {
        if (Connecting)
            emit CancelPressed();
        else
            emit ConnectPressed();
    });

    PassiveBox = new QCheckBox(QStringLiteral("PASV"), this);
    PassiveBox->setAccessibleName(PassiveBox->text());
    row->addWidget(PassiveBox);
    // Connected after PassiveBox exists, because the handler uses it. It changes the controls
    // only; Read keeps the old port and protocol until ReadControls runs. An empty port field does
    // not parse as a number and is left empty.
    connect(ProtocolChoiceBox, &ProtocolBox::ChoiceChanged, this, [this](ProtocolChoice before, ProtocolChoice after) {
        bool whole = false;
        const uint port = PortEdit->text().trimmed().toUInt(&whole);
        if (whole)
            PortEdit->setText(QString::number(PortAfterChange(port, before, after)));
        // SSH has no passive mode to choose.
        PassiveBox->setEnabled(after.Protocol == JobProtocol::Ftp);
    });
    row->addStretch();

    auto* help = new QLabel(QStringLiteral("<a href=\"%1\">使用帮助</a>").arg(helpPage.toHtmlEscaped()), this);
    help->setAccessibleName(QStringLiteral("使用帮助"));
    connect(help, &QLabel::linkActivated, this, &ConnectBar::HelpPressed);
    help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    row->addWidget(help);

    // Must come last, since Fill writes to nearly every control made above. It starts the controls
    // and Read from the same default server.
    Fill(ListingServer());
}

QLineEdit* ConnectBar::AddEdit(QHBoxLayout* row, const QString& label)
{
    auto* caption = new QLabel(label, this);
    auto* edit = new QLineEdit(this);
    caption->setBuddy(edit);
    // Drops the trailing colon for screen readers: "HOST:" is announced as "HOST".
    edit->setAccessibleName(label.chopped(1));
    row->addWidget(caption);
    row->addWidget(edit);
    return edit;
}

QString ConnectBar::PortMessage()
{
    return QStringLiteral("PORT: 端口必须是 1 到 65535 之间的整数。");
}

bool ConnectBar::ReadControls()
{
    bool whole = false;
    const uint port = PortEdit->text().trimmed().toUInt(&whole);
    // Tested before the first write to Read, so a refusal leaves the earlier values whole. An
    // empty field fails through whole, "0" and "70000" through the range; what passes fits the
    // quint16 cast below.
    if (!whole || port == 0 || port > 65'535)
        return false;
    const QString host = HostEdit->text().trimmed();
    // A pinned certificate or host key belongs to the server it was pinned for.
    if (host.compare(Read.Host, Qt::CaseInsensitive) != 0) {
        Read.TlsFingerprint.clear();
        Read.SshHostKey.clear();
    }
    Read.Host = host;
    Read.User = UserEdit->text();
    Read.Password = PasswordEdit->text();
    Read.Port = quint16(port);
    Read.Passive = PassiveBox->isChecked();
    const ProtocolChoice protocol = ProtocolChoiceBox->Choice();
    Read.Protocol = protocol.Protocol;
    Read.Tls = protocol.Tls;
    return true;
}

const ListingServer& ConnectBar::Values() const
{
    return Read;
}

void ConnectBar::Fill(const ListingServer& server)
{
    // Takes over the whole record, including the pins that have no control here; ReadControls
    // later updates the same record, so they survive while the host stays the same.
    Read = server;
    HostEdit->setText(server.Host);
    UserEdit->setText(server.User);
    PasswordEdit->setText(server.Password);
    PortEdit->setText(QString::number(server.Port));
    PassiveBox->setChecked(server.Passive);
    ProtocolChoiceBox->SetChoice({server.Protocol, server.Tls});
    PassiveBox->setEnabled(server.Protocol == JobProtocol::Ftp);
}

void ConnectBar::PinHostKey(const QString& fingerprint)
{
    // Changes the record only. The pin lasts until the next Fill replaces it or ReadControls finds
    // another host.
    Read.SshHostKey = fingerprint;
}

QPushButton* ConnectBar::ConnectButton() const
{
    return Button;
}

void ConnectBar::ShowConnecting(bool connecting)
{
    Connecting = connecting;
    Button->setText(connecting ? QStringLiteral("取消") : QStringLiteral("连接"));
    Button->setAccessibleName(Button->text());
}
