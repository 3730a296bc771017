#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// Decodes names from a server's listing, one name at a time, in the server's
// code page; a code page Qt does not know decodes as UTF-8.
class FtpNameDecoder {
public:
    explicit FtpNameDecoder(const QByteArray& codePage);

    QString Decode(QByteArrayView bytes);

private:
    QStringDecoder Decoder;
    // Qt's own decoders (UTF-8, Latin-1) decode each name on its own; the ones
    // it takes from ICU need help at the end of a name.
    bool UsesIcu = false;
};
