/*
 * Builds the message shown for a failed FTP call. A fixed Chinese phrase is chosen by the error
 * code, and the server's own line, made printable, is joined to it after a full-width colon.
 * Nothing is kept between calls.
 */
#include "ftp/FtpError.h"

#include "platform/PrintableText.h"

namespace {

QString Cause(FtpError error)
{
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added without a text.
    switch (error) {
    case FtpError::None:
        return {};
    case FtpError::InvalidArgument:
        return QStringLiteral("名称含有无法发送给服务器的字符");
    case FtpError::NameNotResolved:
        return QStringLiteral("无法解析服务器名称");
    case FtpError::ConnectionRefused:
        return QStringLiteral("服务器拒绝连接");
    case FtpError::TimedOut:
        return QStringLiteral("等待服务器响应超时");
    case FtpError::LoginRefused:
        return QStringLiteral("服务器拒绝登录");
    case FtpError::ConnectionLost:
        return QStringLiteral("与服务器的连接已断开");
    case FtpError::BadReply:
        return QStringLiteral("服务器的回复无效");
    case FtpError::NoPassiveConnection:
        return QStringLiteral("无法建立被动模式数据连接");
    case FtpError::NoActiveConnection:
        return QStringLiteral("无法建立主动模式数据连接");
    case FtpError::TransferBroken:
        return QStringLiteral("数据传输中断");
    case FtpError::CommandRefused:
        return QStringLiteral("服务器拒绝了请求");
    case FtpError::NotConnected:
        return QStringLiteral("尚未连接到服务器");
    case FtpError::Cancelled:
        return QStringLiteral("操作已取消");
    case FtpError::NetworkError:
        return QStringLiteral("网络错误");
    case FtpError::TlsRefused:
        return QStringLiteral("服务器不接受 TLS 加密");
    case FtpError::TlsFailed:
        return QStringLiteral("TLS 加密连接失败");
    case FtpError::CertificateRejected:
        return QStringLiteral("服务器证书未通过验证");
    case FtpError::PlainConnectionRefused:
        return QStringLiteral("设置要求加密连接 (RequireTLS)，未加密的连接已拒绝");
    }
    return {};
}

} // namespace

QString FtpErrorText(FtpError error, const QString& serverLine)
{
    const QString cause = Cause(error);
    // Escaping can lengthen the line, so the cut comes last and the limit holds for the text as
    // shown.
    const QString line = EscapeControls(QStringView(serverLine).trimmed()).left(MaxServerTextLength);
    // FtpError::None has an empty cause, so the server's line is dropped with it. CommandRefused
    // with "550 Not found" gives "服务器拒绝了请求：550 Not found".
    if (line.isEmpty() || cause.isEmpty())
        return cause;
    return cause + QStringLiteral("：") + line;
}
