/*
 * Works a ConnectBar through its child widgets and checks both what the widgets then show and what
 * Values gives back. Controls are found by accessible name, so those names are part of what the
 * tests rely on. The flow is to set or Fill the controls, let the bar adjust its other fields,
 * then call ReadControls before looking at Values. Each test builds its own bar, so no state
 * passes between them.
 */
#include "ui/ConnectBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Searches the whole widget tree below the bar and returns the first control of that type with the
// name, or nullptr. Most callers dereference the result at once, so renaming a control's
// accessible name crashes the test instead of failing a comparison.
template <typename Control>
Control* Find(const QWidget& bar, const QString& name)
{
    for (Control* control : bar.findChildren<Control*>()) {
        if (control->accessibleName() == name)
            return control;
    }
    return nullptr;
}

// A text the box does not hold gives index -1, which clears the selection; the mistake then shows
// up in a later comparison.
void Choose(QComboBox* box, const QString& text)
{
    box->setCurrentIndex(box->findText(text));
}

} // namespace

// The connect bar's protocol: FTP, FTPS or SFTP, with the TLS box and the
// port following the choice.
class ConnectBarTest : public QObject {
    Q_OBJECT

private slots:
    void protocolChoiceMovesTheDefaultPortAndTheTlsBox_data();
    void protocolChoiceMovesTheDefaultPortAndTheTlsBox();
    void aTlsModeMakesFtpFtpsAndNoTlsMakesFtpsFtp();
    void anSftpJobFillsTheBarAndItsKeysStayUnseen();
};

void ConnectBarTest::protocolChoiceMovesTheDefaultPortAndTheTlsBox_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<QString>("tlsAfter");
    QTest::addColumn<bool>("passiveEnabled");
    // 21 is FTP's default, so it gives way to SFTP's 22; the 2222 of the next row is nobody's
    // default and is kept.
    QTest::newRow("FTP's port to SFTP's") << "21" << "SFTP" << "22" << "不加密" << false;
    QTest::newRow("a port of one's own stays") << "2222" << "SFTP" << "2222" << "不加密" << false;
    QTest::newRow("FTPS asks for explicit TLS") << "21" << "FTPS" << "21" << "显式 TLS" << true;
    QTest::newRow("FTP stays") << "21" << "FTP" << "21" << "不加密" << true;
}

void ConnectBarTest::protocolChoiceMovesTheDefaultPortAndTheTlsBox()
{
    QFETCH(QString, port);
    QFETCH(QString, protocol);
    QFETCH(QString, portAfter);
    QFETCH(QString, tlsAfter);
    QFETCH(bool, passiveEnabled);
    ConnectBar bar({});
    QComboBox* protocols = Find<QComboBox>(bar, QStringLiteral("协议"));
    QVERIFY(protocols);
    QCOMPARE(protocols->currentText(), QStringLiteral("FTP"));
    // The port has to be in place before the choice, because its value decides whether the choice
    // replaces it.
    Find<QLineEdit>(bar, QStringLiteral("PORT"))->setText(port);
    Choose(protocols, protocol);
    QCOMPARE(Find<QLineEdit>(bar, QStringLiteral("PORT"))->text(), portAfter);
    QComboBox* tls = Find<QComboBox>(bar, QStringLiteral("TLS"));
    QCOMPARE(tls->currentText(), tlsAfter);
    QCOMPARE(tls->isEnabled(), protocol != QLatin1String("SFTP"));
    QCOMPARE(Find<QCheckBox>(bar, QStringLiteral("PASV"))->isEnabled(), passiveEnabled);

    QVERIFY(bar.ReadControls());
    QCOMPARE(bar.Values().Protocol, protocol == QLatin1String("SFTP") ? JobProtocol::Sftp : JobProtocol::Ftp);
    // FTPS has no JobProtocol of its own in Values: it is Ftp together with TlsMode::Explicit.
    QCOMPARE(bar.Values().Tls, protocol == QLatin1String("FTPS") ? TlsMode::Explicit : TlsMode::Off);
    QCOMPARE(bar.Values().Port, portAfter.toUInt());
}

void ConnectBarTest::aTlsModeMakesFtpFtpsAndNoTlsMakesFtpsFtp()
{
    ConnectBar bar({});
    QComboBox* protocols = Find<QComboBox>(bar, QStringLiteral("协议"));
    QComboBox* tls = Find<QComboBox>(bar, QStringLiteral("TLS"));
    Find<QLineEdit>(bar, QStringLiteral("PORT"))->setText(QStringLiteral("21"));
    Choose(tls, QStringLiteral("隐式 TLS"));
    QCOMPARE(protocols->currentText(), QStringLiteral("FTPS"));
    // Implicit TLS listens on 990 unless told otherwise.
    QCOMPARE(Find<QLineEdit>(bar, QStringLiteral("PORT"))->text(), QStringLiteral("990"));
    // Continues from the 990 set by the step before: that port counts as a default too, so
    // dropping TLS moves it back to 21.
    Choose(tls, QStringLiteral("不加密"));
    QCOMPARE(protocols->currentText(), QStringLiteral("FTP"));
    QCOMPARE(Find<QLineEdit>(bar, QStringLiteral("PORT"))->text(), QStringLiteral("21"));
}

void ConnectBarTest::anSftpJobFillsTheBarAndItsKeysStayUnseen()
{
    ConnectBar bar({});
    ListingServer server;
    server.Host = QStringLiteral("sftp.example");
    server.User = QStringLiteral("u");
    server.Port = 22;
    server.Protocol = JobProtocol::Sftp;
    server.SshHostKey = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    server.SshKeyFile = QStringLiteral("/home/u/.ssh/id_ed25519");
    bar.Fill(server);
    QCOMPARE(Find<QComboBox>(bar, QStringLiteral("协议"))->currentText(), QStringLiteral("SFTP"));
    QVERIFY(!Find<QComboBox>(bar, QStringLiteral("TLS"))->isEnabled());
    QVERIFY(bar.ReadControls());
    QCOMPARE(bar.Values().SshHostKey, server.SshHostKey);
    QCOMPARE(bar.Values().SshKeyFile, server.SshKeyFile);

    // A pinned key belongs to the server it was pinned for.
    Find<QLineEdit>(bar, QStringLiteral("HOST"))->setText(QStringLiteral("other.example"));
    // The host key is bound to the host text, so reading the controls after the host changed
    // yields an empty key.
    QVERIFY(bar.ReadControls());
    QCOMPARE(bar.Values().SshHostKey, QString());
}

QTEST_MAIN(ConnectBarTest)
#include "tst_ConnectBar.moc"
