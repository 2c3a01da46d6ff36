/*
 * Turns outside text into a bounded log fragment. Each character or byte becomes one piece, either
 * itself or an escape. CutText gathers pieces until the output passes LIMIT, then backs up to the
 * last piece boundary that leaves room for the mark. The QStringView path walks UTF-16 units and
 * joins surrogate pairs into one code point; the byte path walks single bytes.
 */
#include "LogText.h"

#include <QString>

namespace {

const QByteArray CUT_MARK = QByteArrayLiteral("...");

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

QByteArray escaped(char32_t c) {
    switch (c) {
    case '\\':
        return QByteArrayLiteral("\\\\");
    case '\n':
        return QByteArrayLiteral("\\n");
    case '\r':
        return QByteArrayLiteral("\\r");
    case '\t':
        return QByteArrayLiteral("\\t");
    default:
        return (c <= 0xff ? QByteArrayLiteral("\\x") : QByteArrayLiteral("\\u")) +
               QByteArray::number(uint(c), 16).rightJustified(c <= 0xff ? 2 : 4, '0');
    }
}

// Takes pieces (a character or an escape each) until the text passes the limit, remembering
// where to cut so that the mark still fits. The input may be megabytes long: callers stop
// feeding once it is full.
class CutText {
public:
    bool full() const { return out.size() > LogText::LIMIT; }

    void append(QByteArrayView piece) {
        out += piece;
        // With LIMIT 256, cut stays at the last piece end at or below 253, so 253 bytes plus "..."
        // fit exactly; text of exactly 256 bytes is never cut.
        if (out.size() <= LogText::LIMIT - CUT_MARK.size())
            cut = out.size();
    }

    QByteArray take() {
        if (full()) {
            out.truncate(cut);
            out += CUT_MARK;
        }
        return std::move(out);
    }

private:
    QByteArray out;
    qsizetype cut = 0;
};

} // namespace

QByteArray LogText::of(QStringView text) {
    CutText out;
    for (qsizetype i = 0; i < text.size() && !out.full();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        out.append(c == '\\' || isControl(c) ? escaped(c)
                                             : text.mid(i, pair ? 2 : 1).toString().toLocal8Bit());
        i += pair ? 2 : 1;
    }
    return out.take();
}

QByteArray LogText::of(QByteArrayView bytes) {
    CutText out;
    for (qsizetype i = 0; i < bytes.size() && !out.full(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Every byte from 0x7f up is escaped as well, for instance 0xe9 as \xe9.
        out.append(byte == '\\' || byte < 0x20 || byte >= 0x7f ? escaped(byte)
                                                               : bytes.sliced(i, 1));
    }
    return out.take();
}

QByteArray LogText::ofError(const char* what) {
    return what ? of(QString::fromLocal8Bit(what)) : QByteArrayLiteral("unknown exception");
}
