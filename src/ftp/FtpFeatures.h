#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// What a server says it offers in its reply to FEAT.
struct FtpFeatures {
    bool Mlst = false;
    // The facts MLST and MLSD can give, in lower case, and those they give now
    // (marked "*" in the reply).
    QByteArrayList MlstFacts;
    QByteArrayList MlstFactsEnabled;
    bool Mdtm = false;
    bool Mfmt = false;
    bool Utf8 = false;
    bool Size = false;
    bool RestStream = false;

    // lines: the reply's lines, the first and the last ("211-..." and "211 End") included.
    static FtpFeatures FromReply(const QList<QByteArray>& lines);
};
