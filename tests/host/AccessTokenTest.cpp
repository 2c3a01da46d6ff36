#include "AccessToken.h"

#include <gtest/gtest.h>

namespace {

TEST(AccessTokenTest, RefusesShortTokensAndCharactersAHeaderCannotCarry) {
    const struct {
        QByteArray token;
        bool acceptable;
    } rows[] = {
        {"0123456789abcdef", true},
        {"0123456789abcde", false},
        {"", false},
        {"abc-._~+/0123456789==", true},
        {"================", false},
        {"0123456789 abcdef", false},
        {"0123456789abcdef\r\nX: y", false},
        {"0123456789abcdef\"", false},
        {"0123456789=abcdef", false},
        {"0123456789abcd\xc3\xa9", false},
    };
    for (const auto& row : rows) {
        QString error;
        EXPECT_EQ(AccessToken::acceptable(row.token, &error), row.acceptable)
            << row.token.constData();
        EXPECT_EQ(error.isEmpty(), row.acceptable) << qPrintable(error);
    }
}

} // namespace
