#include "Trindle.h"

#include <QJsonDocument>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <tuple>

namespace {

QString nested(int depth) {
    return QString("<e>").repeated(depth) + "x" + QString("</e>").repeated(depth);
}

// Name, document, and its tree as JSON, whose objects, arrays and strings are the tree's.
const std::tuple<const char*, QString, QByteArray> CASES[] = {
    {"EmptyElementIsEmptyText", "<a><b/><c></c></a>", R"({"a":{"b":"","c":""}})"},
    {"RepeatedChildIsListInOrder", "<a><b>1</b><c>x</c><b>2</b><b>3</b></a>",
     R"({"a":{"b":["1","2","3"],"c":"x"}})"},
    {"RepeatedChildrenWithAttributes", R"(<a><b k="1"/><b k="2">t</b></a>)",
     R"({"a":{"b":[{"@k":"1"},{"@k":"2","#text":"t"}]}})"},
    {"RepeatsCountPerParent", "<a><p><b>1</b></p><p><b>2</b><b>3</b></p></a>",
     R"({"a":{"p":[{"b":"1"},{"b":["2","3"]}]}})"},
    {"EntitiesDecoded", R"(<a t="&lt;&amp;&quot;">x &amp; y &#65;&#x42; &apos;&gt;</a>)",
     R"({"a":{"@t":"<&\"","#text":"x & y AB '>"}})"},
    {"CdataDecoded", "<a>x<![CDATA[<b>&amp;</b>]]>y</a>", R"({"a":"x<b>&amp;</b>y"})"},
    {"CommentsAndInstructionsSkipped",
     "<?xml version=\"1.0\"?><!-- c --><a><!-- x --><?pi data?><b>1<!-- y -->2</b>"
     "</a><!-- after -->",
     R"({"a":{"b":"12"}})"},
    {"IndentationIsNoText", "<a>\n  <b>1</b>\n\t<c k=\"v\">\n    <d/>\n  </c>\n</a>\n",
     R"({"a":{"b":"1","c":{"@k":"v","d":""}}})"},
    {"TextOnlyElementKeepsItsBlanks", "<a><b>  x  </b><c> </c><d>\n</d></a>",
     R"({"a":{"b":"  x  ","c":" ","d":"\n"}})"},
    {"TextBesideChildrenKeptAsWritten", "<a>\n hello <b/>\n</a>",
     R"({"a":{"b":"","#text":"\n hello "}})"},
    {"NamesAsWritten", R"(<p:a xmlns:p="urn:x" p:k="1"><p:b>2</p:b></p:a>)",
     R"({"p:a":{"@xmlns:p":"urn:x","@p:k":"1","p:b":"2"}})"},
    {"NestedAsDeepAsAllowed", nested(256),
     QByteArray(R"({"e":)").repeated(256) + R"("x")" + QByteArray("}").repeated(256)},
};

TEST(TrindleTest, BuildsTheTree) {
    for (const auto& [name, xml, json] : CASES) {
        const QVariant tree = Trindle().parse(xml);
        EXPECT_EQ(tree, QJsonDocument::fromJson(json).toVariant())
            << name << ": "
            << QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact).constData();
    }
}

TEST(TrindleTest, WhatIsNotOneDocumentOrNestsTooDeepGivesNoTree) {
    for (const char* xml : {"", "   \n", "<a>", "<a><b></a></b>", "<a/><b/>", "<a/>trailing",
                            "<a>&undeclared;</a>", "<!-- only a comment -->"})
        EXPECT_FALSE(Trindle().parse(xml).isValid()) << xml;
    EXPECT_FALSE(Trindle().parse(nested(257)).isValid());
    EXPECT_FALSE(Trindle().parse(nested(100000)).isValid());
}

TEST(TrindleTest, TransContentAsList) {
    const QVariantMap single{{"@k", "1"}};
    EXPECT_TRUE(Trindle::transContentAsList(QVariant()).isEmpty());
    EXPECT_EQ(Trindle::transContentAsList(QVariant("x")), QList<QVariant>{"x"});
    EXPECT_EQ(Trindle::transContentAsList(single), QList<QVariant>{single});
    EXPECT_EQ(Trindle::transContentAsList(QVariantList{"1", single}),
              (QList<QVariant>{"1", single}));
}

} // namespace
