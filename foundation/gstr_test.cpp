#include "foundation/gstr.h"

#include <gtest/gtest.h>

TEST(gstrStorage, NullAndEmptyDiffer) {
    gstr s;
    EXPECT_TRUE(s.isNull());
    s.setLength(-1);
    EXPECT_TRUE(s.isNull());
    s.setLength(0);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    const char* before = s.data();
    s.setLength(0);
    EXPECT_EQ(s.data(), before);
}
