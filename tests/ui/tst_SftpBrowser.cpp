#include "ModalAnswerer.h"

#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "ui/CMainDlg.h"
#include "ui/ConnectBar.h"
#include "ui/RemoteBrowser.h"

#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int AnswerMilliseconds = 15'000;

template <typename Control>
Control* Find(QWidget& parent, const QString& name)
{
    for (Control* control : parent.findChildren<Control*>()) {
        if (control->accessibleName() == name)
            return control;
    }
    return nullptr;
}

QStringList ChildNames(const QModelIndex& row)
{
    QStringList names;
    for (int child = 0; child < row.model()->rowCount(row); ++child)
        names.append(row.model()->index(child, RemoteBrowser::NameColumn, row).data().toString());
    names.sort();
    return names;
}

} // namespace

// The remote browser on a real sshd: it lists the account's folder, and a
// host key in no known_hosts file is trusted only when the user says so.
class SftpBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void anUnknownKeyTrustedIsPinnedAndTheFolderListed();
    void anUnknownKeyNotTrustedLeavesTheBrowserEmpty();
    void aChangedKeyIsRefusedWithoutAQuestion();

private:
    void ConnectOverSftp();
    QModelIndex Top() { return Window->Browser().TopRow(); }

    QTemporaryDir Settings;
    QTemporaryDir Home;
    std::unique_ptr<SshTestServer> Server;
    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<CMainDlg> Window;
};

void SftpBrowserTest::initTestCase()
{
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Settings.path());
    // ~/.ssh/known_hosts is what each test writes; no agent of the developer's.
    qputenv("HOME", Home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
    Server = std::make_unique<SshTestServer>();
    QVERIFY2(Server->Start(), qPrintable(Server->ErrorText()));
    QVERIFY(Server->Serve(u"served.txt"_s, "served"));
    QVERIFY(Server->Serve(u"docs/inner.txt"_s, "inner"));
}

void SftpBrowserTest::init()
{
    QFile::remove(Home.filePath(u".ssh/known_hosts"_s));
    Folder = std::make_unique<QTemporaryDir>();
    Window = std::make_unique<CMainDlg>(Folder->filePath(u"tarnwell.INI"_s));
    QVERIFY(Window->OpenWindow());
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

void SftpBrowserTest::cleanup()
{
    Window.reset();
    Folder.reset();
}

void SftpBrowserTest::ConnectOverSftp()
{
    ConnectBar& bar = Window->Bar();
    QComboBox* protocol = Find<QComboBox>(bar, u"协议"_s);
    protocol->setCurrentIndex(protocol->findText(u"SFTP"_s));
    Find<QLineEdit>(bar, u"HOST"_s)->setText(Server->Host());
    Find<QLineEdit>(bar, u"USER"_s)->setText(Server->User());
    Find<QLineEdit>(bar, u"PASS"_s)->setText(Server->Password());
    Find<QLineEdit>(bar, u"PORT"_s)->setText(QString::number(Server->Port()));
    QTest::mouseClick(bar.ConnectButton(), Qt::LeftButton);
}

void SftpBrowserTest::anUnknownKeyTrustedIsPinnedAndTheFolderListed()
{
    ModalAnswerer answerer(QMessageBox::Yes);
    ConnectOverSftp();
    QTRY_VERIFY_WITH_TIMEOUT(Top().isValid() && Window->Browser().Model().rowCount(Top()) > 0, AnswerMilliseconds);
    QCOMPARE(answerer.Texts(), QStringList {RemoteBrowser::TrustHostKeyQuestion(Server->Host(), Server->HostKeyFingerprint())});
    QCOMPARE(ChildNames(Top()), (QStringList {u"docs"_s, u"served.txt"_s}));
    // Jobs made from these rows take the trusted key with them.
    QCOMPARE(Window->Bar().Values().SshHostKey, Server->HostKeyFingerprint());
    QCOMPARE(Window->Bar().Values().Protocol, JobProtocol::Sftp);
    // Nothing was written to known_hosts.
    QVERIFY(!QFile::exists(Home.filePath(u".ssh/known_hosts"_s)));
}

void SftpBrowserTest::anUnknownKeyNotTrustedLeavesTheBrowserEmpty()
{
    ModalAnswerer answerer(QMessageBox::No);
    const qsizetype logged = Server->Log().size();
    ConnectOverSftp();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 1, AnswerMilliseconds);
    QTRY_VERIFY(!Window->Browser().IsBusy());
    QVERIFY(!Top().isValid());
    QCOMPARE(Window->Bar().Values().SshHostKey, QString());
    QVERIFY(!Server->Log().mid(logged).contains(u"userauth-request"_s));
}

void SftpBrowserTest::aChangedKeyIsRefusedWithoutAQuestion()
{
    QVERIFY(TestFiles::Write(Home.filePath(u".ssh/known_hosts"_s), Server->OtherKnownHostsLine()));
    ModalAnswerer answerer(QMessageBox::Yes);
    ConnectOverSftp();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Boxes().size(), 1, AnswerMilliseconds);
    const ModalAnswerer::Box box = answerer.Boxes().first();
    QCOMPARE(box.Icon, QMessageBox::Warning);
    QVERIFY2(box.Text.contains(u"主机密钥已改变"_s) && box.Text.contains(Server->HostKeyFingerprint()), qPrintable(box.Text));
    QTest::qWait(200);
    QCOMPARE(answerer.Boxes().size(), 1);
    QVERIFY(!Top().isValid());
    QCOMPARE(Window->Bar().Values().SshHostKey, QString());
    QCOMPARE(TestFiles::Read(Home.filePath(u".ssh/known_hosts"_s)), Server->OtherKnownHostsLine());
}

QTEST_MAIN(SftpBrowserTest)
#include "tst_SftpBrowser.moc"
