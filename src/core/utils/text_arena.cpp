#include "core/utils/text_arena.h"

#include "core/utils/huge_pages.h"

#include <algorithm>
#include <new>

namespace {
bool isAscii(QByteArrayView utf8) {
    unsigned char any = 0;
    for (const char c : utf8) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}
}  // namespace

void TextArena::startBlock(qsizetype units) {
    auto [header, data] = QTypedArrayData<char16_t>::allocate(units);
    if (!header) throw std::bad_alloc();
    m_block = QStringPrivate(header, data, 0);  // lets go of the previous block
    m_next = data;
    m_end = data + header->allocatedCapacity();
    hugepages::prefer(data, size_t(header->allocatedCapacity()) * sizeof(char16_t));
}

QString TextArena::fromUtf8(QByteArrayView utf8) {
    if (utf8.isEmpty()) return QString::fromUtf8(utf8);
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so `size` units always suffice; one
    // more for the terminating zero QString keeps after its characters.
    const qsizetype room = utf8.size() + 1;
    const qsizetype maxUnits = kMaxBlockBytes / qsizetype(sizeof(char16_t));
    if (room > maxUnits / 16) return QString::fromUtf8(utf8);
    if (m_end - m_next < room) {
        startBlock(m_nextBlockUnits);
        m_nextBlockUnits = std::min(m_nextBlockUnits * 2, maxUnits);
    }
    char16_t *const start = m_next;
    char16_t *end = nullptr;
    if (isAscii(utf8)) {
        // Most stored texts are plain ASCII, where each byte is its own UTF-16 unit: widening them
        // straight costs less than a decoder call on every short text.
        const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
        for (qsizetype i = 0; i < utf8.size(); ++i) start[i] = char16_t(bytes[i]);
        end = start + utf8.size();
    } else {
        end = reinterpret_cast<char16_t *>(m_decoder.appendToBuffer(reinterpret_cast<QChar *>(start), utf8));
    }
    *end = u'\0';
    m_next = end + 1;
    m_block.d_ptr()->ref();
    return QString(QStringPrivate(m_block.d_ptr(), start, end - start));
}
