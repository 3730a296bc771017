/*
 * Bytes gather in a buffer through Append, and Next pulls lines from it with TakeLine until a
 * whole reply stands in Pending. A half-received reply stays there between calls, so the caller
 * appends more bytes and calls Next again after NeedMore. Once Next has returned Invalid it keeps
 * doing so until Clear resets the state.
 */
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
    // Taken lines are dropped here, once per arrival, not once per line.
    if (Start > 0) {
        Buffer.remove(0, Start);
        // Scanned is an offset into Buffer like Start, so both shift by the bytes removed.
        Scanned -= Start;
        Start = 0;
    }
    Buffer.append(bytes.data(), bytes.size());
}

void FtpReplyReader::Clear()
{
    Buffer.clear();
    Start = 0;
    Scanned = 0;
    Pending = {};
    PendingLength = 0;
    Broken = false;
}

bool FtpReplyReader::HasPending() const
{
    return Buffer.size() > Start || !Pending.Lines.isEmpty();
}

FtpReplyReader::Status FtpReplyReader::TakeLine(QByteArray* line, qsizetype* consumed)
{
    // The search resumes where the last one stopped, so a line arriving in many pieces is not
    // scanned from its start each time.
    const qsizetype end = Buffer.indexOf('\n', qMax(Scanned, Start));
    if (end < 0) {
        Scanned = Buffer.size();
        // An unfinished line is refused as soon as it is too long, without waiting for its line
        // end.
        return Buffer.size() - Start > MaxLineLength ? Status::Invalid : Status::NeedMore;
    }
    if (end - Start > MaxLineLength)
        return Status::Invalid;
    qsizetype length = end - Start;
    if (length > 0 && Buffer[end - 1] == '\r')
        --length;
    *line = Buffer.mid(Start, length);
    *consumed = end + 1 - Start;
    Start = end + 1;
    Scanned = Start;
    return Status::Complete;
}

FtpReplyReader::Status FtpReplyReader::Next(FtpReply* reply)
{
    while (!Broken) {
        QByteArray line;
        qsizetype consumed = 0;
        const Status status = TakeLine(&line, &consumed);
        if (status == Status::NeedMore)
            return status;
        if (status == Status::Invalid)
            break;
        PendingLength += consumed;
        if (PendingLength > MaxReplyLength || Pending.Lines.size() >= MaxReplyLines)
            break;
        if (Pending.Lines.isEmpty()) {
            if (!StartsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                break;
            Pending.Code = CodeOf(line);
            Pending.Lines.append(line);
            if (line.size() > 3 && line[3] == '-')
                continue;
        } else {
            // Inside a multi-line reply any line is accepted as text: after "220-Hello", a line
            // "226 x" is kept and only "220 x" or a bare "220" ends it.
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
