#include "ftp/FtpNameDecoder.h"

#include <QList>
#include <QVarLengthArray>

namespace {

// Each name is decoded on its own, and a byte-order mark at its start is part
// of the name, not a header to drop.
constexpr QStringDecoder::Flags DecoderFlags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
constexpr QStringEncoder::Flags EncoderFlags = QStringEncoder::Flag::Stateless;
// No character of a code page Qt offers takes more bytes than this.
constexpr qsizetype MaxCharacterBytes = 4;

QString Hex(uchar byte)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    const QChar escape[] = {u'%', Digits[byte >> 4], Digits[byte & 0xF]};
    return QString(escape, 3);
}

// ICU answers bytes a code page leaves unassigned (GBK's 0xFF) with a
// private-use character, which no font shows and no other program reads back.
bool HasPrivateUse(const QString& text)
{
    for (const uint character : text.toUcs4()) {
        if (QChar::category(character) == QChar::Other_PrivateUse)
            return true;
    }
    return false;
}

} // namespace

FtpNameDecoder::FtpNameDecoder(const QByteArray& codePage)
    : Decoder(codePage.constData(), DecoderFlags)
    , Encoder(codePage.constData(), EncoderFlags)
    , UsesIcu(Decoder.isValid() && !QStringConverter::encodingForName(codePage.constData()))
{
    if (!Decoder.isValid() || !Encoder.isValid()) {
        Decoder = QStringDecoder(QStringDecoder::Utf8, DecoderFlags);
        Encoder = QStringEncoder(QStringEncoder::Utf8, EncoderFlags);
        UsesIcu = false;
    }
}

QString FtpNameDecoder::Decode(QByteArrayView bytes, bool* escaped)
{
    QString text = DecodeAsText(bytes);
    const bool exact = IsTrueCharacters(text) && EncodesBackTo(text, bytes);
    if (escaped != nullptr)
        *escaped = !exact;
    // A replacement character would make different names one, and a command
    // built from the text would ask for a name the server does not have.
    return exact ? text : Escape(bytes);
}

QString FtpNameDecoder::DecodeAsText(QByteArrayView bytes)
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

bool FtpNameDecoder::IsTrueCharacters(const QString& text) const
{
    return !UsesIcu || !HasPrivateUse(text);
}

bool FtpNameDecoder::EncodesBackTo(const QString& text, QByteArrayView bytes)
{
    // What the encoder cannot write comes out as other bytes; its error flag
    // is no help, as ICU's converters keep it set across resets.
    Encoder.resetState();
    const QByteArray back = Encoder.encode(text);
    return QByteArrayView(back) == bytes;
}

qsizetype FtpNameDecoder::CharacterAt(QByteArrayView bytes, qsizetype at, QString* character)
{
    // The shortest piece that decodes and encodes back to itself is one character.
    for (qsizetype length = 1; length <= MaxCharacterBytes && at + length <= bytes.size(); ++length) {
        const QByteArrayView piece = bytes.sliced(at, length);
        *character = DecodeAsText(piece);
        if (!character->isEmpty() && IsTrueCharacters(*character) && EncodesBackTo(*character, piece))
            return length;
    }
    return 0;
}

QString FtpNameDecoder::Escape(QByteArrayView bytes)
{
    QString spelling;
    qsizetype at = 0;
    while (at < bytes.size()) {
        QString character;
        if (const qsizetype length = CharacterAt(bytes, at, &character); length > 0) {
            spelling += character.replace(u'%', QLatin1String("%25"));
            at += length;
        } else {
            // A byte that starts no character; the next one may.
            spelling += Hex(uchar(bytes[at]));
            ++at;
        }
    }
    return spelling;
}
