#include "core/utils/json_fields.h"

#include <gtest/gtest.h>

// A number past the 64-bit range has no integer value: the record is unreadable instead of
// holding whatever the conversion happens to give.
TEST(JsonFields, IntegerBeyondSixtyFourBitsIsAFormatError) {
    EXPECT_EQ(jsonf::integer(QJsonValue(-12.9), "id"), -12);
    EXPECT_EQ(jsonf::integer(QJsonValue(9.0e18), "id"), qint64(9.0e18));
    for (const double far : {1.88889e37, -9.3e18, 9.2e18})
        EXPECT_THROW(jsonf::integer(QJsonValue(far), "id"), JsonFormatError) << far;
}
