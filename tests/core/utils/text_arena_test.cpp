#include "core/utils/text_arena.h"

#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each text as QString::fromUtf8 reads it, several of them in one block.
TEST(TextArena, ReadsEveryTextAsQStringDoes) {
    const QByteArray cases[] = {
        "a",
        "Producto 000123",
        "Caf\xc3\xa9 con \xc3\xb1",
        "\xf0\x9f\x98\x80 fuera del plano b\xc3\xa1sico",
        "\xef\xbb\xbf" "con marca de orden",         // dropped, as QString drops it
        "\xff\x41\xc3",                              // not UTF-8: replaced as QString replaces it
        QByteArray("con\0cero", 8),                  // an embedded zero is a character like any other
        "\xe2\x82",                                  // a sequence cut short at the end
        "\x01\x7f" "ASCII hasta el final",            // the last ASCII byte is still one unit
        "casi ASCII\x80",                            // the first byte past it is not
    };
    TextArena arena;
    QList<QString> made;
    for (const QByteArray &utf8 : cases) made << arena.fromUtf8(utf8);
    for (qsizetype i = 0; i < made.size(); ++i) {
        const QString expected = QString::fromUtf8(cases[i]);
        EXPECT_EQ(made[i], expected) << i;
        EXPECT_FALSE(made[i].isNull()) << i;
        // Qt reads a string's characters up to a terminating zero in places (utf16()).
        EXPECT_EQ(made[i].utf16()[made[i].size()], u'\0') << i;
        EXPECT_EQ(static_cast<const void *>(made[i].constData()), static_cast<const void *>(made[i].utf16()))
            << "no copy was needed for the zero";
    }
    EXPECT_EQ(arena.fromUtf8(QByteArrayView()).isNull(), QString::fromUtf8(QByteArrayView()).isNull());
    EXPECT_EQ(arena.fromUtf8(QByteArrayView("", 0)).isNull(), QString::fromUtf8(QByteArrayView("", 0)).isNull());
}

// Strings of one block stay independent: changing one never shows in another, they outlive the
// arena, and the last one left may grow in place without harm.
TEST(TextArena, StringsOfOneBlockStayIndependentAndOutliveIt) {
    QString first, second, third;
    {
        TextArena arena;
        first = arena.fromUtf8("uno");
        second = arena.fromUtf8("dos");
        third = arena.fromUtf8("tres");
    }
    first.append(QStringLiteral(" y más texto que el hueco que hay tras él"));
    EXPECT_EQ(first, "uno y más texto que el hueco que hay tras él");
    EXPECT_EQ(second, "dos");
    EXPECT_EQ(third, "tres");
    second[0] = QLatin1Char('D');
    EXPECT_EQ(second, "Dos");
    EXPECT_EQ(third, "tres");
    first.clear();
    second.clear();
    // The only string left in its block: it may now use the block's room behind it.
    third.append(QStringLiteral(" y cuatro"));
    EXPECT_EQ(third, "tres y cuatro");
    third.squeeze();
    EXPECT_EQ(third, "tres y cuatro");
    third.prepend(QStringLiteral("> "));
    EXPECT_EQ(third, "> tres y cuatro");
}

// Many texts fill several growing blocks; a text too long for a block gets its own allocation;
// strings made here may be dropped on another thread.
TEST(TextArena, ManyTextsAcrossBlocksAndALongOne) {
    auto arena = std::make_unique<TextArena>();
    QList<QString> made;
    for (int i = 0; i < 200000; ++i) made << arena->fromUtf8(QStringLiteral("Producto %1 · ñ").arg(i).toUtf8());
    const QByteArray longText(TextArena::kMaxBlockBytes, 'x');
    const QString big = arena->fromUtf8(longText);
    arena.reset();
    EXPECT_EQ(big.size(), longText.size());
    for (int i = 0; i < made.size(); i += 997) EXPECT_EQ(made[i], QStringLiteral("Producto %1 · ñ").arg(i));
    EXPECT_EQ(made.last(), QStringLiteral("Producto 199999 · ñ"));
    std::unique_ptr<QThread> dropper(QThread::create([list = std::move(made)]() mutable { list.clear(); }));
    dropper->start();
    EXPECT_TRUE(dropper->wait(std::chrono::minutes(2)));
}

}  // namespace
