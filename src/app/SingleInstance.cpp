#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

QString RuntimeFolder(const QString& given)
{
    if (!given.isEmpty())
        return given;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

constexpr char Handled = '\x01';

} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& folder)
    : Folder(RuntimeFolder(folder))
    , Name(name)
    , Lock(QDir(Folder).filePath(name + QStringLiteral(".lock")))
{
    // Only a lock whose process has gone is stale, however old it is.
    Lock.setStaleLockTime(0);
    connect(&Server, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

QByteArray SingleInstance::ActivationBlock()
{
    return QByteArray("NOP", 4); // with its terminating zero byte
}

QString SingleInstance::ServerPath() const
{
    return QDir(Folder).filePath(Name);
}

bool SingleInstance::CheckSingleInstance()
{
    if (!Lock.tryLock(0)) {
        if (Lock.error() == QLockFile::LockFailedError) {
            ActivateFirstInstance();
            return false;
        }
        // A lock that cannot be made at all does not keep the program from running.
        return true;
    }
    // Holding the lock, any socket left there belongs to an instance that has ended.
    QLocalServer::removeServer(ServerPath());
    Server.setSocketOptions(QLocalServer::UserAccessOption);
    Server.listen(ServerPath());
    return true;
}

bool SingleInstance::ActivateFirstInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(ServerPath());
    if (!socket.waitForConnected(ActivationTimeoutMilliseconds))
        return false;
    socket.write(ActivationBlock());
    if (!socket.waitForBytesWritten(ActivationTimeoutMilliseconds))
        return false;
    // The first instance answers once it has shown its window.
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(ActivationTimeoutMilliseconds))
            return false;
    }
    return socket.read(1) == QByteArray(1, Handled);
}

void SingleInstance::OnConnection()
{
    while (QLocalSocket* socket = Server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The block's content is not read: any data asks for the window.
            if (socket->readAll().isEmpty())
                return;
            emit ShowRequested();
            socket->write(QByteArray(1, Handled));
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}
