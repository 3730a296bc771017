#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

// Decodes names from a server's listing, one name at a time, in the server's
// code page; a code page Qt does not know decodes as UTF-8.
class FtpNameDecoder {
public:
    explicit FtpNameDecoder(const QByteArray& codePage);

    // The name as text when the code page gives back exactly these bytes.
    // Otherwise a spelling that names these bytes alone: the parts that do
    // decode, each other byte as "%XX", and "%" itself as "%25"; escaped
    // then tells so.
    QString Decode(QByteArrayView bytes, bool* escaped = nullptr);

private:
    QString DecodeAsText(QByteArrayView bytes);
    bool EncodesBackTo(const QString& text, QByteArrayView bytes);
    // False for a decoder's stand-in for a byte it has no character for.
    bool IsTrueCharacters(const QString& text) const;
    // The bytes of the character at at, 0 when none starts there.
    qsizetype CharacterAt(QByteArrayView bytes, qsizetype at, QString* character);
    QString Escape(QByteArrayView bytes);

    QStringDecoder Decoder;
    QStringEncoder Encoder;
    // Qt's own decoders (UTF-8, Latin-1) decode each name on its own; the ones
    // it takes from ICU need help at the end of a name.
    bool UsesIcu = false;
};
