/*
 * Turns the outcome of an SFTP call into text for the user and decides whether the session is
 * over. SftpOutcomeText starts from the fixed sentence that Cause picks for the kind, then appends
 * the detail and the fingerprint where present. EndsSession looks at the kind alone. Neither
 * changes the outcome or keeps state between calls.
 */
#include "sftp/SftpOutcome.h"

#include "ftp/FtpError.h"
#include "platform/PrintableText.h"

namespace {

QString Cause(SftpOutcomeKind kind)
{
    // Without a default label, a compiler that warns about unhandled enumerators points at a new
    // kind that has no sentence yet.
    switch (kind) {
    case SftpOutcomeKind::Ok:
        return {};
    case SftpOutcomeKind::NotConnected:
        return QStringLiteral("尚未连接到服务器");
    case SftpOutcomeKind::InvalidArgument:
        return QStringLiteral("名称含有无法发送给服务器的字符");
    case SftpOutcomeKind::NameNotResolved:
        return QStringLiteral("无法解析服务器名称");
    case SftpOutcomeKind::ConnectionRefused:
        return QStringLiteral("服务器拒绝连接");
    case SftpOutcomeKind::Network:
        return QStringLiteral("与服务器的 SSH 连接失败");
    case SftpOutcomeKind::TimedOut:
        return QStringLiteral("等待服务器响应超时");
    case SftpOutcomeKind::Cancelled:
        return QStringLiteral("操作已取消");
    case SftpOutcomeKind::HostKeyUnknown:
        return QStringLiteral("服务器的主机密钥未知，已拒绝连接");
    case SftpOutcomeKind::HostKeyChanged:
        return QStringLiteral("警告：服务器的主机密钥已改变，可能有人冒充服务器，已拒绝连接");
    case SftpOutcomeKind::AuthRefused:
        return QStringLiteral("服务器拒绝登录");
    case SftpOutcomeKind::NotFound:
        return QStringLiteral("文件或文件夹不存在");
    case SftpOutcomeKind::PermissionDenied:
        return QStringLiteral("没有权限");
    case SftpOutcomeKind::NoRoom:
        return QStringLiteral("服务器空间不足");
    case SftpOutcomeKind::Refused:
        return QStringLiteral("服务器拒绝了请求");
    case SftpOutcomeKind::LocalFailed:
        return QStringLiteral("无法读写本地文件");
    }
    return {};
}

} // namespace

bool SftpOutcome::EndsSession() const
{
    // A kind added later falls to the default and leaves the session usable, so one that ends the
    // session must be listed here.
    switch (Kind) {
    case SftpOutcomeKind::Network:
    case SftpOutcomeKind::TimedOut:
    case SftpOutcomeKind::Cancelled:
    case SftpOutcomeKind::NotConnected:
        return true;
    default:
        return false;
    }
}

QString SftpOutcomeText(const SftpOutcome& outcome)
{
    QString text = Cause(outcome.Kind);
    // The cut follows the escaping, so the limit counts the characters shown, including those an
    // escape adds.
    const QString detail = EscapeControls(QStringView(outcome.Detail).trimmed()).left(MaxServerTextLength);
    // An Ok outcome has no cause, so its detail is dropped and no separator stands alone.
    if (!detail.isEmpty() && !text.isEmpty())
        text += QStringLiteral("：") + detail;
    if (!outcome.Fingerprint.isEmpty())
        text += QStringLiteral(" (") + outcome.Fingerprint + QStringLiteral(")");
    return text;
}
