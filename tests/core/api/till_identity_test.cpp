// The till's own id: made once per installation, kept across runs, and never a text the back
// office would take for no id at all.
#include "core/api/till_identity.h"

#include "support/temp_env.h"

#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

TEST(TillIdentity, IsMadeOnceKeptAndReplacedWhenUnusable) {
    QByteArray first;
    {
        testsupport::TempEnv installation;
        QSettings settings;
        first = storedTillIdentity(settings);
        const QRegularExpression headerValue(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
        EXPECT_TRUE(headerValue.match(QString::fromLatin1(first)).hasMatch()) << first.toStdString();
        EXPECT_EQ(storedTillIdentity(settings), first) << "kept, not made again";
        EXPECT_EQ(QSettings().value(QStringLiteral("till_id")).toByteArray(), first) << "stored for the next run";

        // A stored value no header could carry is replaced once, then kept.
        settings.setValue(QStringLiteral("till_id"), QStringLiteral("caja uno\n"));
        const QByteArray replaced = storedTillIdentity(settings);
        EXPECT_NE(replaced, QByteArray("caja uno\n"));
        EXPECT_NE(replaced, first);
        EXPECT_EQ(storedTillIdentity(settings), replaced);
    }
    testsupport::TempEnv another;
    QSettings settings;
    EXPECT_NE(storedTillIdentity(settings), first) << "another installation is another till";
    // One run keeps one id, whatever its settings do meanwhile.
    EXPECT_EQ(tillIdentity(), tillIdentity());
}
