/*
 * Checks how a stream of FTP control bytes is cut into replies. Bytes go in through Append, and
 * Next is then called until it stops returning Complete: NeedMore asks for further bytes, Invalid
 * refuses the stream. The tables cover well-formed replies in different piece sizes and streams
 * that break the syntax or the size limits; the last test covers the state kept after a refusal.
 */
#include "ftp/FtpReplyReader.h"

#include <QTest>

class FtpReplyReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsRepliesWhateverPiecesTheyArriveIn_data();
    void readsRepliesWhateverPiecesTheyArriveIn();
    void refusesWhatIsNoReply_data();
    void refusesWhatIsNoReply();
    void staysBrokenAfterARefusal();
};

void FtpReplyReaderTest::readsRepliesWhateverPiecesTheyArriveIn_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("codes");
    // The last line and the line count describe the final reply of the stream, not all replies
    // together.
    QTest::addColumn<QByteArray>("lastLine");
    QTest::addColumn<int>("lineCount");

    QTest::newRow("single") << QByteArray("220 Welcome\r\n") << QList<int> {220} << QByteArray("220 Welcome") << 1;
    QTest::newRow("bare LF") << QByteArray("230 OK\n") << QList<int> {230} << QByteArray("230 OK") << 1;
    QTest::newRow("code alone") << QByteArray("200\r\n") << QList<int> {200} << QByteArray("200") << 1;
    QTest::newRow("multi-line") << QByteArray("211-Features:\r\n UTF8\r\n EPSV\r\n211 End\r\n") << QList<int> {211}
                                << QByteArray("211 End") << 4;
    // Neither 220- nor another code followed by a space ends the reply; that takes the opening
    // code and a space, here on the fourth line.
    QTest::newRow("multi-line with inner codes") << QByteArray("220-first\r\n220-second\r\n123 not the end\r\n220 done\r\n")
                                                 << QList<int> {220} << QByteArray("220 done") << 4;
    // The CR LF and the bare LF after the first line each count as an empty line, which makes
    // five.
    QTest::newRow("blank lines inside a multi-line reply") << QByteArray("214-Help:\r\n\r\n\n USER\r\n214 End\r\n")
                                                           << QList<int> {214} << QByteArray("214 End") << 5;
    QTest::newRow("two in one piece") << QByteArray("150 Opening\r\n226 Done\r\n") << QList<int> {150, 226}
                                      << QByteArray("226 Done") << 1;
}

void FtpReplyReaderTest::readsRepliesWhateverPiecesTheyArriveIn()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, codes);
    QFETCH(QByteArray, lastLine);
    QFETCH(int, lineCount);

    // Whole, then byte by byte: the result must not depend on how TCP cuts it.
    for (const int pieceSize : {int(stream.size()), 1}) {
        FtpReplyReader reader;
        QList<FtpReply> replies;
        for (qsizetype at = 0; at < stream.size(); at += pieceSize) {
            reader.Append(QByteArrayView(stream).sliced(at, qMin<qsizetype>(pieceSize, stream.size() - at)));
            FtpReply reply;
            FtpReplyReader::Status status;
            // One piece may complete several replies, so Next is drained before more is appended.
            // The same reply object is passed again, so Next has to replace its lines: 226 Done
            // must report one line, not two.
            while ((status = reader.Next(&reply)) == FtpReplyReader::Status::Complete)
                replies.append(reply);
            QCOMPARE(status, FtpReplyReader::Status::NeedMore);
        }
        // A failed QCOMPARE returns from the test, so a short list never reaches the indexing or
        // last() below.
        QCOMPARE(replies.size(), codes.size());
        for (qsizetype i = 0; i < codes.size(); ++i)
            QCOMPARE(replies[i].Code, codes[i]);
        QCOMPARE(replies.last().LastLine(), lastLine);
        QCOMPARE(replies.last().Lines.size(), lineCount);
    }
}

void FtpReplyReaderTest::refusesWhatIsNoReply_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("garbage line") << QByteArray("HELLO THERE\r\n");
    // The explicit length is needed because the data contains a NUL, where a plain C string would
    // end.
    QTest::newRow("binary junk") << QByteArray("\x01\xff\xfe\x00junk\n", 10);
    QTest::newRow("code without separator") << QByteArray("2201 x\r\n");
    QTest::newRow("code out of range") << QByteArray("650 x\r\n");
    // No line end ever comes, so the length alone must cause the refusal; waiting for one would
    // let the buffer grow without bound.
    QTest::newRow("endless line") << QByteArray(FtpReplyReader::MaxLineLength + 10, 'A');
    QTest::newRow("endless reply line") << QByteArray("220 ") + QByteArray(FtpReplyReader::MaxLineLength + 10, 'B');
    QByteArray neverEnding("220-start\r\n");
    while (neverEnding.size() <= 2 * FtpReplyReader::MaxReplyLength)
        neverEnding += "220-more of the same and more of the same and more of the same\r\n";
    QTest::newRow("multi-line reply that never ends") << neverEnding;
    // Line ends count as bytes of the reply, and lines count on their own.
    QTest::newRow("endless empty lines") << QByteArray("220-start\r\n") + QByteArray(FtpReplyReader::MaxReplyLength, '\n');
    QTest::newRow("endless empty CR LF lines")
        << QByteArray("220-start\r\n") + QByteArray("\r\n").repeated(FtpReplyReader::MaxReplyLength / 2);
    // With the opening line this makes MaxReplyLines + 1 lines, one above the limit.
    QTest::newRow("too many short lines") << QByteArray("220-start\r\n") + QByteArray("x\n").repeated(FtpReplyReader::MaxReplyLines);
}

void FtpReplyReaderTest::refusesWhatIsNoReply()
{
    QFETCH(QByteArray, stream);
    FtpReplyReader reader;
    reader.Append(stream);
    FtpReply reply;
    // A single Next call has to reach the refusal, even when many acceptable lines come first.
    QCOMPARE(reader.Next(&reply), FtpReplyReader::Status::Invalid);
}

void FtpReplyReaderTest::staysBrokenAfterARefusal()
{
    FtpReplyReader reader;
    reader.Append("garbage\r\n220 fine\r\n");
    FtpReply reply;
    QCOMPARE(reader.Next(&reply), FtpReplyReader::Status::Invalid);
    // The valid 220 line is still waiting behind the garbage, yet Next must not skip ahead to it.
    // Reading resumes only after Clear.
    QCOMPARE(reader.Next(&reply), FtpReplyReader::Status::Invalid);
    reader.Clear();
    reader.Append("220 fine\r\n");
    QCOMPARE(reader.Next(&reply), FtpReplyReader::Status::Complete);
    QCOMPARE(reply.Code, 220);
}

QTEST_GUILESS_MAIN(FtpReplyReaderTest)
#include "tst_FtpReplyReader.moc"
