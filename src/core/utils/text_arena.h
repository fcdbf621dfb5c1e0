#pragma once
// Many short texts read at once (a whole catalogue's names, codes and addresses) as QStrings that
// share a few large blocks instead of taking one small allocation each. A quarter of a million
// products hold well over a million such texts: one allocation each costs a header and rounding on
// every text, and fresh memory is paid page by page as it is first touched.
//
// Every string holds its block as an ordinary QString holds its data, so it stays valid, copyable
// and modifiable on its own, on any thread, after the arena is gone: Qt copies a shared block's
// string before changing it. A block lives while any string made in it does, so one kept string
// keeps its whole block (at most kMaxBlockBytes).
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

class TextArena {
public:
    // Blocks start small, so a short list costs little, and grow to kMaxBlockBytes.
    static constexpr qsizetype kFirstBlockBytes = qsizetype(64) << 10;
    static constexpr qsizetype kMaxBlockBytes = qsizetype(8) << 20;

    TextArena() = default;
    TextArena(const TextArena &) = delete;
    TextArena &operator=(const TextArena &) = delete;

    // The same string QString::fromUtf8 gives (a leading byte order mark dropped, bad sequences
    // replaced), made in the current block. Empty input gives what QString::fromUtf8 gives for it;
    // a text too long for a block gets its own allocation.
    QString fromUtf8(QByteArrayView utf8);

private:
    void startBlock(qsizetype units);

    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringConverter::Flag::Stateless};
    QStringPrivate m_block;  // the arena's own hold on the current block
    char16_t *m_next = nullptr;
    char16_t *m_end = nullptr;
    qsizetype m_nextBlockUnits = kFirstBlockBytes / qsizetype(sizeof(char16_t));
};
