/*
 * Assembles text lines from chunks that may be cut anywhere. Feed passes finished lines to
 * TakeLine and keeps the unfinished tail in Pending for the next chunk; Text adds that tail
 * without consuming it.
 */
#include "update/UpdateAnswerReader.h"

namespace {

QString LineText(QByteArrayView line)
{
    while (line.endsWith('\r'))
        line.chop(1);
    // Decoding waits for the line's end, so a UTF-8 character split between two chunks stays
    // whole.
    return line.isEmpty() ? QString() : QString::fromUtf8(line) + QStringLiteral("\r\n");
}

} // namespace

bool UpdateAnswerReader::Feed(QByteArrayView bytes)
{
    if (IsFull())
        return false;
    // With 20000 bytes already received, a chunk of 1000 is cut to 480, and Feed then returns
    // false.
    const QByteArrayView taken = bytes.first(qMin(bytes.size(), MaxBytes - Received));
    Received += taken.size();
    qsizetype begin = 0;
    for (qsizetype end = taken.indexOf('\n'); end >= 0; end = taken.indexOf('\n', begin)) {
        Pending += taken.sliced(begin, end - begin);
        TakeLine(Pending);
        Pending.clear();
        begin = end + 1;
    }
    Pending += taken.sliced(begin);
    return !IsFull() && taken.size() == bytes.size();
}

void UpdateAnswerReader::TakeLine(QByteArrayView line)
{
    Lines += LineText(line);
    Lines.truncate(MaxTextLength);
}

bool UpdateAnswerReader::IsFull() const
{
    return Lines.size() >= MaxTextLength || Received >= MaxBytes;
}

QString UpdateAnswerReader::Text() const
{
    const QString text = Lines + LineText(Pending);
    return text.left(MaxTextLength);
}
