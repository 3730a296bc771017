/*
 * Sends one fuzzed answer through UpdateAnswerReader twice, once whole and once in pieces, and
 * requires the same text from both passes. UpdateAnswer then parses that text and its values are
 * checked against it. A check that fails ends the process in FuzzCheck.
 */
#include "FuzzTargets.h"

#include "update/UpdateAnswer.h"
#include "update/UpdateAnswerReader.h"

namespace {

QString ReadAll(QByteArrayView answer, qsizetype pieceSize)
{
    UpdateAnswerReader reader;
    for (qsizetype at = 0; at < answer.size(); at += pieceSize) {
        // qMin shortens the last piece, so 10 bytes in pieces of 4 arrive as 4, 4 and 2.
        if (!reader.Feed(answer.sliced(at, qMin(pieceSize, answer.size() - at)))) {
            FuzzCheck(reader.IsFull(), "the reader refuses bytes only once it is full");
            FuzzCheck(!reader.Feed("more"), "a full reader takes nothing more");
            break;
        }
    }
    return reader.Text();
}

void CheckValue(const QString& text, const QString& value, const QString& tag)
{
    // An empty value claims nothing about the text, so there is nothing to compare.
    if (value.isEmpty())
        return;
    FuzzCheck(text.contains(u'<' + tag + u'>' + value + QStringLiteral("</") + tag + u'>'), "a value stands between its tags");
    FuzzCheck(!value.contains(QStringLiteral("</") + tag + u'>'), "a value ends at the first closing tag");
}

} // namespace

int FuzzUpdateAnswer(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the size of the pieces the rest arrives in.
    const qsizetype pieceSize = qsizetype(data[0]) * 97 + 1;
    const QByteArrayView answer(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // A piece size one above the length delivers everything in a single Feed.
    const QString text = ReadAll(answer, answer.size() + 1);
    FuzzCheck(text.size() <= UpdateAnswerReader::MaxTextLength, "the text is at most 10240 characters");
    FuzzCheck(!text.startsWith(QStringLiteral("\r\n")) && !text.contains(QStringLiteral("\n\r\n")), "no line is empty");
    // A first byte of 0 gives pieces of 1 byte, 255 gives pieces of 24736.
    FuzzCheck(text == ReadAll(answer, pieceSize), "the text does not depend on how the bytes arrive");

    const UpdateAnswer values = UpdateAnswer::FromText(text);
    if (!text.startsWith(QStringLiteral("<?"))) {
        FuzzCheck(values.OfferedVersion == 0 && values.PageAddress.isEmpty() && values.DownloadAddress.isEmpty(),
            "an answer without \"<?\" offers nothing");
        return 0;
    }
    CheckValue(text, values.PageAddress, QStringLiteral("update"));
    CheckValue(text, values.DownloadAddress, QStringLiteral("UpdateFile"));
    return 0;
}
