/*
 * Downloads a program file, checks it and hands over to it in one blocking call. Run refuses by
 * announced length, limit and free space before it creates the file, then writes chunk by chunk
 * while counting bytes. The finished file must carry a newer version and a valid signature before
 * CSelfUpdater launches it or puts it in place of the own program. A failed step returns at once
 * with its own result, and the folder object's destructor then clears up.
 */
#include "update/UpdateDownload.h"

#include "update/CSelfUpdater.h"
#include "update/CWebRequest.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdateCancel.h"
#include "update/UpdateSignature.h"
#include "update/VersionRecord.h"

#include <QDateTime>
#include <QFile>

#include <sys/statvfs.h>

namespace {

using Result = DownloadOutcome::Result;

QString SignatureText(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Valid:
        return {};
    case SignatureCheck::NoPublicKey:
        return QStringLiteral("no publisher key is set");
    case SignatureCheck::Unreadable:
        return QStringLiteral("the downloaded file cannot be read");
    case SignatureCheck::TooShort:
        return QStringLiteral("the file is too short to carry a signature");
    // Leaves the switch so that the final return also covers a value not listed here.
    case SignatureCheck::Invalid:
        break;
    }
    return QStringLiteral("the file is not signed with the publisher's key");
}

// Bytes that can still be written in the folder; -1 when unknown.
qint64 FreeBytes(const QString& folder)
{
    struct statvfs state {};
    if (::statvfs(QFile::encodeName(folder).constData(), &state) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize bytes.
    return qint64(state.f_bavail) * qint64(state.f_frsize);
}

} // namespace

UpdateDownload::UpdateDownload(UpdateConfig config, UpdateHandOver handOver, QString ownPath)
    : Config(std::move(config))
    , HandOver(handOver)
    , OwnPath(std::move(ownPath))
{
}

DownloadOutcome UpdateDownload::Run(const QString& downloadAddress, quint32 ownVersion, const Progress& progress, UpdateCancel* cancel)
{
    // An aborted request looks like an ordinary failure to open or read; this reports it as
    // Cancelled when the token was raised.
    auto stopped = [cancel](Result otherwise) { return cancel && cancel->IsCancelled() ? Result::Cancelled : otherwise; };
    // Declared before the file and the response, so it is destroyed after them and removes the
    // folder last.
    PrivateTempFolder folder;
    if (!folder.Create())
        return {Result::NoFolder, 0, folder.ErrorText()};
    const QString filePath = folder.Path() + QStringLiteral("/UpFile%1.EXE").arg(QDateTime::currentSecsSinceEpoch() % 10);

    CWebRequest request;
    request.Prepare();
    request.SetTimeout(Config.TimeoutMs);
    request.SetCancel(cancel);
    std::unique_ptr<CWebResponse> response = request.OpenForRead(downloadAddress);
    if (!response)
        return {stopped(Result::NotOpened), 0, request.ErrorText()};
    const qint64 announced = response->ContentLength();
    if (progress)
        progress(0, announced);
    // Without an announced length nothing tells a whole file from a part of
    // one, so nothing is read: no answer can fill the disk unannounced.
    if (announced <= 0)
        return {Result::Incomplete, 0, QStringLiteral("no length announced")};
    if (announced > Config.MaxDownloadBytes)
        return {Result::TooLarge, 0, QStringLiteral("%1 bytes announced, at most %2 taken").arg(announced).arg(Config.MaxDownloadBytes)};
    // An unknown amount of free space (-1) does not stop the download; a full disk then shows up
    // as a failed write.
    if (const qint64 room = FreeBytes(folder.Path()); room >= 0 && announced > room)
        return {Result::NoSpace, 0, QStringLiteral("%1 bytes announced, %2 free in %3").arg(announced).arg(room).arg(folder.Path())};

    QFile file(filePath);
    // NewOnly fails if the name already exists, and the owner's execute right is what lets the
    // file be launched later.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {Result::WriteFailed, 0, file.errorString()};
    qint64 received = 0;
    char buffer[ChunkSize];
    for (;;) {
        const qint64 count = response->Read(buffer, ChunkSize);
        if (count < 0)
            return {stopped(Result::ReadFailed), 0, response->ErrorText()};
        if (count == 0)
            break;
        received += count;
        // Tested before the write, so the file never grows past the length that was checked
        // against the limit and the free space.
        if (received > announced)
            return {Result::Incomplete, 0, QStringLiteral("more than the %1 bytes announced").arg(announced)};
        if (progress)
            progress(received, announced);
        if (file.write(buffer, count) != count)
            return {Result::WriteFailed, 0, file.errorString()};
    }
    // Closing flushes what QFile still buffers, so a write error may show only now.
    file.close();
    if (file.error() != QFileDevice::NoError)
        return {Result::WriteFailed, 0, file.errorString()};
    response.reset();
    // A connection that ends early can look like a normal end of data; only the count tells the
    // two apart.
    if (received != announced)
        return {Result::Incomplete, 0, QStringLiteral("%1 of %2 bytes").arg(received).arg(announced)};

    const quint32 fileVersion = ReadVersionRecord(filePath);
    // A file without a version record reads as 0 and so is never newer. An equal version is
    // refused too.
    if (fileVersion <= ownVersion)
        return {Result::NotNewer, fileVersion, {}};
    const SignatureCheck check = VerifyUpdateFile(filePath, Config.PublicKey);
    if (check != SignatureCheck::Valid)
        return {Result::NotVerified, fileVersion, SignatureText(check)};

    CSelfUpdater updater(OwnPath);
    if (HandOver == UpdateHandOver::ReplaceOwnProgram) {
        // The folder is not kept on this path, so the downloaded file goes when Run returns.
        const ReplaceOutcome replaced = updater.ReplaceOwnProgram(filePath);
        return {replaced.Replaced() ? Result::RestartToUpdate : Result::ReplaceFailed, fileVersion, replaced.Reason};
    }
    if (!updater.Launch(filePath))
        return {Result::LaunchFailed, fileVersion, updater.LastError()};
    // The new program runs from the folder and removes nothing of it.
    folder.Keep();
    return {Result::Launched, fileVersion, {}};
}
