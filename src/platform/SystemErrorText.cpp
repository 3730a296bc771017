/*
 * Turns an errno value into one line of text: a phrase picked by the number, then the C library's
 * wording in full-width brackets.
 */
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace {

QString Cause(int error)
{
    // Two names for one number, such as EAGAIN and EWOULDBLOCK on Linux, cannot both have a case
    // here.
    switch (error) {
    case ENOENT:
        return QStringLiteral("没有那个文件或目录");
    case EACCES:
        return QStringLiteral("权限不够");
    case EPERM:
        return QStringLiteral("不允许的操作");
    case EEXIST:
        return QStringLiteral("文件已存在");
    case ENOTDIR:
        return QStringLiteral("不是目录");
    case EISDIR:
        return QStringLiteral("是一个目录");
    case ENOSPC:
        return QStringLiteral("磁盘空间不足");
    case EDQUOT:
        return QStringLiteral("超出磁盘配额");
    case EROFS:
        return QStringLiteral("只读文件系统");
    case ENAMETOOLONG:
        return QStringLiteral("文件名过长");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件过多");
    case EIO:
        return QStringLiteral("输入/输出错误");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件或设备正忙");
    case EXDEV:
        return QStringLiteral("不能跨文件系统移动");
    case ENOMEM:
    case ENOBUFS:
        return QStringLiteral("内存不足");
    case ECONNREFUSED:
        return QStringLiteral("连接被拒绝");
    case ECONNRESET:
        return QStringLiteral("连接被对方重置");
    case ECONNABORTED:
        return QStringLiteral("连接已中止");
    case EPIPE:
        return QStringLiteral("连接已断开");
    case ETIMEDOUT:
        return QStringLiteral("连接超时");
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return QStringLiteral("无法到达主机");
    case ENETUNREACH:
    case ENETDOWN:
        return QStringLiteral("网络不可达");
    case EADDRINUSE:
        return QStringLiteral("地址已被占用");
    case EADDRNOTAVAIL:
        return QStringLiteral("无法使用该地址");
    default:
        // Keeps the number visible when no phrase fits: EINVAL, 22 on Linux, gives "系统错误 22".
        return QStringLiteral("系统错误 %1").arg(error);
    }
}

} // namespace

QString SystemErrorText(int error)
{
    // One arg call fills both places in a single pass, so a "%2" inside the first text would not
    // be replaced. The strerror text is copied at once, as a later call may overwrite its buffer.
    return QStringLiteral("%1（%2）").arg(Cause(error), QString::fromLocal8Bit(std::strerror(error)));
}
