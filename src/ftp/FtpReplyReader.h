#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// One reply of an FTP server: its code and its lines without line ends.
struct FtpReply {
    int Code = 0;
    QList<QByteArray> Lines;

    int Class() const { return Code / 100; }
    bool IsPreliminary() const { return Class() == 1; }
    bool IsPositive() const { return Class() == 2; }
    bool IsIntermediate() const { return Class() == 3; }
    QByteArray LastLine() const { return Lines.isEmpty() ? QByteArray() : Lines.last(); }
};

// Cuts the bytes of a control connection into replies, single- and
// multi-line, and refuses what is no reply: a line without a code, or lines
// and replies longer than any server sends.
class FtpReplyReader {
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024;
    // Every byte counts, line ends included, so that empty lines cannot pile up.
    static constexpr qsizetype MaxReplyLength = 1024 * 1024;
    static constexpr qsizetype MaxReplyLines = 4096;

    enum class Status { Complete, NeedMore, Invalid };

    void Append(QByteArrayView bytes);
    // The next complete reply; NeedMore until one has arrived; Invalid for good.
    Status Next(FtpReply* reply);
    void Clear();
    // Bytes received beyond the replies taken so far.
    bool HasPending() const;

private:
    Status TakeLine(QByteArray* line, qsizetype* consumed);

    QByteArray Buffer;
    qsizetype Start = 0;   // bytes of Buffer already taken as lines
    qsizetype Scanned = 0; // offset up to which Buffer holds no line end after Start
    FtpReply Pending;
    qsizetype PendingLength = 0;
    bool Broken = false;
};
