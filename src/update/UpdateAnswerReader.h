#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Turns the bytes of the update check's answer, as they arrive, into its
// text: the non-empty lines, each ended by CR LF, at most MaxTextLength
// characters. It is full once the text has that many characters or
// MaxBytes bytes have come; nothing beyond is wanted, so the rest of the
// answer need not be read at all.
class UpdateAnswerReader {
public:
    static constexpr qsizetype MaxTextLength = 10240;
    // Room for CR and empty lines beside a full text.
    static constexpr qsizetype MaxBytes = 2 * MaxTextLength;

    // False once full: the bytes beyond are dropped.
    bool Feed(QByteArrayView bytes);
    bool IsFull() const;
    // Every line so far, a last one without its line end included.
    QString Text() const;

private:
    void TakeLine(QByteArrayView line);

    QString Lines;
    QByteArray Pending; // the line under way
    qsizetype Received = 0;
};
