#include "ftp/FtpNameDecoder.h"

#include <QVarLengthArray>

namespace {

// Each name is decoded on its own, and a byte-order mark at its start is part
// of the name, not a header to drop.
constexpr QStringDecoder::Flags DecoderFlags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

} // namespace

FtpNameDecoder::FtpNameDecoder(const QByteArray& codePage)
    : Decoder(codePage.constData(), DecoderFlags)
    , UsesIcu(Decoder.isValid() && !QStringConverter::encodingForName(codePage.constData()))
{
    if (!Decoder.isValid())
        Decoder = QStringDecoder(QStringDecoder::Utf8, DecoderFlags);
}

QString FtpNameDecoder::Decode(QByteArrayView bytes)
{
    if (!UsesIcu)
        return Decoder.decode(bytes);
    // ICU's decoders hold back an unfinished multi-byte sequence at the end of
    // their input and lose it; a space behind the name makes them replace it.
    QVarLengthArray<char, 256> padded(bytes.begin(), bytes.end());
    padded.append(' ');
    Decoder.resetState();
    QString text = Decoder.decode(QByteArrayView(padded.constData(), padded.size()));
    if (text.endsWith(u' '))
        text.chop(1);
    return text;
}
