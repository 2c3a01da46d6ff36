#include "LogText.h"

#include <QString>

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Name, text, and what is logged of it. Qt takes the local 8-bit encoding of Linux to be UTF-8.
const std::tuple<const char*, QString, QByteArray> ROWS[] = {
    {"Plain", "no such preset", "no such preset"},
    {"LineBreaksCannotStartALine", "bad\r\n2026-01-01 [Quenvar] L2 forged\n\tx",
     "bad\\r\\n2026-01-01 [Quenvar] L2 forged\\n\\tx"},
    {"OtherControlsAndBackslash", QString::fromUtf16(u"a\0b\x1b[31m\x7f\\n\x85\u2028", 13),
     "a\\x00b\\x1b[31m\\x7f\\\\n\\x85\\u2028"},
    {"NonAsciiKept", QString::fromUtf16(u"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80"},
    {"ExactlyTheLimit", QString(256, 'a'), QByteArray(256, 'a')},
    {"OneByteOver", QString(257, 'a'), QByteArray(253, 'a') + "..."},
    // Megabytes of answer: the cut never splits a character or an escape.
    {"LongTextOfEscapes", QString(4 << 20, '\n'), QByteArray("\\n").repeated(126) + "..."},
    {"LongTextOfWideCharacters", QString::fromUtf16(u"\u00e9").repeated(300),
     QByteArray("\xc3\xa9").repeated(126) + "..."},
    {"Empty", "", ""},
};

TEST(LogTextTest, EscapesControlCharactersAndCutsTo256Bytes) {
    for (const auto& [name, text, logged] : ROWS)
        EXPECT_EQ(LogText::of(text), logged) << name;
    // Raw bytes from a server, of no known encoding: nothing beyond ASCII goes through as it is.
    EXPECT_EQ(LogText::of(QByteArrayView("ok\\\r\n\x80\xff~", 8)), "ok\\\\\\r\\n\\x80\\xff~");
    EXPECT_EQ(LogText::of(QByteArray(300, '\xe9')), QByteArray("\\xe9").repeated(63) + "...");
}

} // namespace
