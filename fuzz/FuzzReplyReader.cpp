/*
 * Checks that the FTP reply reader gives the same replies and the same final status however the
 * stream is cut up. One pass hands over the stream in a single piece, the other in small pieces
 * whose size comes from the first input byte. Replies from the first pass are also checked for
 * form and limits, then compared with those from the second.
 */
#include "FuzzTargets.h"

#include "ftp/FtpReplyReader.h"

namespace {

struct Outcome {
    QList<FtpReply> Replies;
    FtpReplyReader::Status Last = FtpReplyReader::Status::NeedMore;
};

// Everything the reader gives for the stream, fed in pieces of pieceSize.
Outcome ReadAll(QByteArrayView stream, qsizetype pieceSize)
{
    Outcome outcome;
    FtpReplyReader reader;
    // An invalid stream ends the feeding at once. The last piece may be shorter: 10 bytes in
    // pieces of 4 arrive as 4, 4 and 2.
    for (qsizetype at = 0; at < stream.size() && outcome.Last != FtpReplyReader::Status::Invalid; at += pieceSize) {
        reader.Append(stream.sliced(at, qMin(pieceSize, stream.size() - at)));
        FtpReply reply;
        // One piece can complete several replies, so the reader is drained before the next is
        // added. The status that ends this loop stays in Last.
        while ((outcome.Last = reader.Next(&reply)) == FtpReplyReader::Status::Complete)
            outcome.Replies.append(reply);
    }
    return outcome;
}

bool StartsWithCode(const QByteArray& line, int code)
{
    // The length is tested first because first(3) needs three bytes to be there.
    return line.size() >= 3 && line.first(3) == QByteArray::number(code);
}

void CheckSound(const FtpReply& reply)
{
    FuzzCheck(reply.Code >= 100 && reply.Code <= 599, "a reply's code lies in 100..599");
    FuzzCheck(!reply.Lines.isEmpty() && StartsWithCode(reply.Lines.first(), reply.Code), "a reply starts with its code");
    FuzzCheck(reply.Lines.size() <= FtpReplyReader::MaxReplyLines, "a reply has a bounded number of lines");
    qsizetype length = 0;
    for (const QByteArray& line : reply.Lines) {
        FuzzCheck(!line.contains('\n'), "no line holds a line feed");
        FuzzCheck(line.size() <= FtpReplyReader::MaxLineLength, "a line has a bounded length");
        // One more per line for its line end: lines of 10 and 5 bytes count as 17.
        length += line.size() + 1;
    }
    FuzzCheck(length <= FtpReplyReader::MaxReplyLength, "a reply has a bounded size");
    if (reply.Lines.size() > 1)
        FuzzCheck(StartsWithCode(reply.Lines.last(), reply.Code), "a multi-line reply ends with its code");
}

} // namespace

int FuzzReplyReader(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the size of the pieces the rest arrives in.
    const qsizetype pieceSize = data[0] % 16 + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const Outcome whole = ReadAll(stream, qMax<qsizetype>(1, stream.size()));
    const Outcome pieces = ReadAll(stream, pieceSize);
    FuzzCheck(whole.Last == pieces.Last, "the outcome does not depend on the pieces");
    FuzzCheck(whole.Replies.size() == pieces.Replies.size(), "the replies do not depend on the pieces");
    for (qsizetype i = 0; i < whole.Replies.size(); ++i) {
        CheckSound(whole.Replies[i]);
        FuzzCheck(whole.Replies[i].Code == pieces.Replies[i].Code && whole.Replies[i].Lines == pieces.Replies[i].Lines,
                  "each reply does not depend on the pieces");
    }
    return 0;
}
