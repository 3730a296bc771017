/*
 * The kind picks the text first, and a note on cut loops may follow it. Kinds that ended the run
 * early return from the switch, so their texts leave out any failures. Only the first failure and
 * the first cut folder are named, which keeps the result short.
 */
#include "sync/RunOutcome.h"

namespace {

QString OutcomeText(const RunOutcome& outcome)
{
    switch (outcome.Kind) {
    case RunOutcomeKind::PasswordUnreadable:
        return QStringLiteral("Err:已保存的密码无法在本机读取（任务文件可能复制自另一台计算机），请重新输入密码");
    case RunOutcomeKind::LoginFailed:
        return QStringLiteral("Err:") + outcome.Detail;
    case RunOutcomeKind::NetworkError:
        return QStringLiteral("同步过程中,出现网络错误");
    case RunOutcomeKind::Stopped:
        return QStringLiteral("同步已中止,本次同步了(%1)个文件").arg(outcome.SyncedCount);
    case RunOutcomeKind::ServerFull:
        return QStringLiteral("服务器空间不足,本次同步了(%1)个文件").arg(outcome.SyncedCount);
    case RunOutcomeKind::LocalDiskFull:
        return QStringLiteral("本地磁盘空间不足,本次同步了(%1)个文件").arg(outcome.SyncedCount);
    case RunOutcomeKind::NothingToDo:
    case RunOutcomeKind::Synced:
        break;
    }
    if (outcome.HasFailures()) {
        const FailedTransfer& first = outcome.Failures.constFirst();
        // All four values go in with one call, so a "%1" inside a path or reason stays as it is;
        // chained calls would replace it.
        return QStringLiteral("本次同步了(%1)个文件,失败(%2)个:%3 %4")
            .arg(QString::number(outcome.SyncedCount), QString::number(outcome.Failures.size()), first.Path, first.Reason);
    }
    // Reached only without failures: NothingToDo with one failure has already given the text with
    // counts 0 and 1.
    if (outcome.Kind == RunOutcomeKind::NothingToDo)
        return QStringLiteral("无差异文件需要同步。");
    return QStringLiteral("本次同步了(%1)个文件").arg(outcome.SyncedCount);
}

} // namespace

QString RunOutcomeText(const RunOutcome& outcome)
{
    const QString text = OutcomeText(outcome);
    if (outcome.CutLoops.isEmpty() || outcome.Kind == RunOutcomeKind::LoginFailed
        || outcome.Kind == RunOutcomeKind::PasswordUnreadable)
        return text;
    return text + QStringLiteral("(目录循环已截断:%1)").arg(outcome.CutLoops.constFirst());
}
