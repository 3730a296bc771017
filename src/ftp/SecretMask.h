#pragma once

#include <QByteArray>
#include <QString>

// Hides a secret (the password) in texts that came from a server, which may
// repeat it whole, cut or in another letter case: every piece of it of
// MinPieceLength or more characters becomes "****", in any letter case. A
// shorter secret is hidden where it stands whole and not run together with
// letters or digits, so that it does not blot out those letters everywhere.
class SecretMask {
public:
    static constexpr qsizetype MinPieceLength = 8;

    SecretMask() = default;
    ~SecretMask();
    SecretMask(const SecretMask&) = delete;
    SecretMask& operator=(const SecretMask&) = delete;

    void Set(const QString& secret);
    // Overwrites the secret's characters before they go back to the allocator.
    void Clear();
    QString Apply(const QString& text) const;
    // Overwrites a secret's bytes (a login command, say) before they go back to the allocator.
    static void Wipe(QByteArray& bytes);

private:
    QString ApplyWhole(const QString& text) const;
    QString ApplyPieces(const QString& text) const;

    QString Secret;
};
