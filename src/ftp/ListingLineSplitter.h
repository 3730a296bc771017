#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts a listing that arrives piece by piece into its lines (ended by LF)
// without scanning a byte twice, and refuses a line that grows beyond any
// name: a reply that never ends its line must not cost quadratic time or
// unbounded memory.
class ListingLineSplitter {
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024;

    // Hands each whole line (without its LF) to take. False, now and for
    // good, once a line grows beyond MaxLineLength.
    template <typename Take>
    bool Feed(QByteArrayView piece, Take&& take)
    {
        for (qsizetype begin = 0; !Overlong;) {
            const qsizetype lineFeed = piece.sliced(begin).indexOf('\n');
            const qsizetype end = lineFeed < 0 ? piece.size() : begin + lineFeed;
            const QByteArrayView part = piece.sliced(begin, end - begin);
            // The CR of a CR LF ending is no part of the line.
            const bool crLast = part.endsWith('\r') || (part.isEmpty() && Partial.endsWith('\r'));
            Overlong = Partial.size() + part.size() - (crLast ? 1 : 0) > MaxLineLength;
            if (Overlong)
                break;
            if (lineFeed < 0) {
                Partial.append(part);
                break;
            }
            if (Partial.isEmpty()) {
                take(part);
            } else {
                Partial.append(part);
                take(QByteArrayView(Partial));
                Partial.clear();
            }
            begin = end + 1;
        }
        return !Overlong;
    }

    // The last line, when the reply did not end it.
    template <typename Take>
    void Finish(Take&& take)
    {
        if (!Overlong && !Partial.isEmpty())
            take(QByteArrayView(Partial));
        Partial.clear();
    }

private:
    QByteArray Partial;
    bool Overlong = false;
};
