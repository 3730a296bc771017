#include "ftp/FtpReplyReader.h"

#include <utility>

namespace {

bool StartsWithCode(const QByteArray& line)
{
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9'
        && line[2] >= '0' && line[2] <= '9';
}

int CodeOf(const QByteArray& line)
{
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

void FtpReplyReader::Append(QByteArrayView bytes)
{
    Buffer.append(bytes.data(), bytes.size());
}

void FtpReplyReader::Clear()
{
    Buffer.clear();
    Scanned = 0;
    Pending = {};
    PendingLength = 0;
    Broken = false;
}

FtpReplyReader::Status FtpReplyReader::TakeLine(QByteArray* line)
{
    const qsizetype end = Buffer.indexOf('\n', Scanned);
    if (end < 0) {
        Scanned = Buffer.size();
        return Buffer.size() > MaxLineLength ? Status::Invalid : Status::NeedMore;
    }
    if (end > MaxLineLength)
        return Status::Invalid;
    qsizetype length = end;
    if (length > 0 && Buffer[length - 1] == '\r')
        --length;
    *line = Buffer.left(length);
    Buffer.remove(0, end + 1);
    Scanned = 0;
    return Status::Complete;
}

FtpReplyReader::Status FtpReplyReader::Next(FtpReply* reply)
{
    while (!Broken) {
        QByteArray line;
        const Status status = TakeLine(&line);
        if (status == Status::NeedMore)
            return status;
        if (status == Status::Invalid)
            break;
        PendingLength += line.size();
        if (PendingLength > MaxReplyLength)
            break;
        if (Pending.Lines.isEmpty()) {
            if (!StartsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                break;
            Pending.Code = CodeOf(line);
            Pending.Lines.append(line);
            if (line.size() > 3 && line[3] == '-')
                continue;
        } else {
            Pending.Lines.append(line);
            // A multi-line reply ends at its code followed by a space.
            const bool last = StartsWithCode(line) && CodeOf(line) == Pending.Code && (line.size() == 3 || line[3] == ' ');
            if (!last)
                continue;
        }
        *reply = std::exchange(Pending, {});
        PendingLength = 0;
        return Status::Complete;
    }
    Broken = true;
    return Status::Invalid;
}
