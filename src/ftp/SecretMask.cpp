/*
 * Keeps one secret and replaces its traces in server texts with "****", choosing the search by the
 * secret's length. Set and the destructor go through Clear, so at most one secret is held at a
 * time.
 */
#include "ftp/SecretMask.h"

#include <openssl/crypto.h>

#include <vector>

SecretMask::~SecretMask()
{
    Clear();
}

void SecretMask::Set(const QString& secret)
{
    Clear();
    Secret = secret;
}

void SecretMask::Clear()
{
    if (!Secret.isEmpty())
        OPENSSL_cleanse(Secret.data(), size_t(Secret.size()) * sizeof(QChar));
    Secret.clear();
}

void SecretMask::Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QString SecretMask::Apply(const QString& text) const
{
    // An empty secret would be found at every position, so the text goes back as it is.
    if (Secret.isEmpty())
        return text;
    return Secret.size() < MinPieceLength ? ApplyWhole(text) : ApplyPieces(text);
}

QString SecretMask::ApplyWhole(const QString& text) const
{
    const auto isWordPart = [&text](qsizetype at) { return at >= 0 && at < text.size() && text[at].isLetterOrNumber(); };
    QString masked;
    qsizetype copied = 0;
    // The search moves on by one character, so a hit rejected for its neighbours cannot hide one
    // that overlaps it. With the secret "abc", "abc abcd" becomes "**** abcd".
    for (qsizetype at = text.indexOf(Secret, 0, Qt::CaseInsensitive); at >= 0; at = text.indexOf(Secret, at + 1, Qt::CaseInsensitive)) {
        if (at < copied || isWordPart(at - 1) || isWordPart(at + Secret.size()))
            continue;
        masked += QStringView(text).sliced(copied, at - copied) + QLatin1String("****");
        copied = at + Secret.size();
    }
    return masked + QStringView(text).sliced(copied);
}

QString SecretMask::ApplyPieces(const QString& text) const
{
    // Any piece of MinPieceLength or more characters is covered by the
    // windows of exactly that length it holds.
    std::vector<bool> hidden(size_t(text.size()), false);
    // With the secret "0123456789", "x23456789y" has one matching window, at 1; it hides positions
    // 1 to 8 and leaves "x****y".
    for (qsizetype at = 0; at + MinPieceLength <= text.size(); ++at) {
        if (Secret.indexOf(QStringView(text).sliced(at, MinPieceLength), 0, Qt::CaseInsensitive) >= 0)
            std::fill(hidden.begin() + at, hidden.begin() + at + MinPieceLength, true);
    }
    QString masked;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!hidden[size_t(at)])
            masked += text[at];
        else if (at == 0 || !hidden[size_t(at - 1)])
            masked += QLatin1String("****");
    }
    return masked;
}
