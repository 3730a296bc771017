/*
 * Runs one job from connect to closing status. RunJob resets the shared counters and the current
 * job, connects, and hands over to SyncUp or SyncDown, which report back through NetworkError and
 * TransferCount.
 */
#include "sync/FtpSyncEngine.h"

#include "sync/StatusSink.h"

void FtpSyncEngine::RunJob(JobTable& table, const JobTable::TakenJob& job)
{
    NetworkError = false;
    TransferCount = 0;
    // Set before the first PostStatus, which drops its text without a table.
    CurrentTable = &table;
    CurrentJob = job;
    const SyncJob& settings = CurrentJob.Job;

    PostStatus(QStringLiteral("Connect To Server"));
    if (!settings.UnreadablePass.isEmpty()) {
        StoreStatus(QStringLiteral("Err:已保存的密码无法在本机读取（任务文件可能复制自另一台计算机），请重新输入密码"));
        return;
    }
    if (!Connect(settings.Host, settings.User, settings.Pass, settings.Port, settings.PASV)) {
        StoreStatus(QStringLiteral("Err:") + GetErrorText());
        return;
    }
    PostStatus(QStringLiteral("Scanning.Directory"));
    if (settings.Action)
        SyncUp(settings.RemoteDir, settings.LocalDir);
    else
        SyncDown(settings.RemoteDir, settings.LocalDir);

    // An error outranks the count: a run that moved 5 files and then lost the server reports the
    // error.
    if (NetworkError)
        StoreStatus(QStringLiteral("同步过程中,出现网络错误"));
    else if (TransferCount == 0)
        StoreStatus(QStringLiteral("无差异文件需要同步。"));
    else
        StoreStatus(QStringLiteral("本次同步了(%1)个文件").arg(TransferCount));
}

// Unlike PostStatus, stores the text without telling the sink.
void FtpSyncEngine::StoreStatus(const QString& text)
{
    if (CurrentTable != nullptr)
        CurrentTable->StoreStatusText(CurrentJob.Index, CurrentJob.Generation, text);
}

void FtpSyncEngine::PostStatus(const QString& text)
{
    if (CurrentTable == nullptr)
        return;
    // A job replaced or deleted meanwhile keeps its own texts.
    if (CurrentTable->StoreStatusText(CurrentJob.Index, CurrentJob.Generation, text) && Sink != nullptr)
        Sink->StatusPosted(CurrentJob.Index, text);
}
