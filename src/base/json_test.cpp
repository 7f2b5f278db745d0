#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(Json, ReplyIsCompactWithLineFeedAndEscapesMarkup) {
    Value v;
    v["b"] = "<a & b>";
    v["a"] = 1;
    // ordered_json keeps "b" before "a", in insertion order.
    EXPECT_EQ(Reply(v), "{\"b\":\"\\u003ca \\u0026 b\\u003e\",\"a\":1}\n");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
    Value v = std::string("a\xff" "b");
    // The bytes EF BF BD are the UTF-8 form of U+FFFD.
    EXPECT_EQ(Compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, AppendStringEscapesAsTheEncodersAndKeepsBytesApart) {
    // Valid text comes out as the encoders write it.
    for (std::string text : {std::string(""), std::string("plain"), std::string("q\"b\\s/"),
                             std::string("\b\f\n\r\t\x01\x1f\x7f", 9), std::string("<a & b>"),
                             std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")}) {
        SCOPED_TRACE(text);
        std::string out;
        AppendString(out, text);
        // Valid text is compared with the encoder's own output instead of a literal, so the two
        // escapers must agree byte for byte.
        EXPECT_EQ(out, Compact(Value(text)));
    }
    struct Row {
        std::string text, want;
    } rows[] = {
        {"caf\xE9", "\"caf\\udce9\""},                  // Latin-1
        {"caf\xE8", "\"caf\\udce8\""},                  // stays apart from the one above
        {"cut \xE2\x82", "\"cut \\udce2\\udc82\""},     // one escape per byte
        {"\xC0\xAF", "\"\\udcc0\\udcaf\""},             // an overlong "/"
        {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},  // a surrogate's bytes
    };
    for (const Row& row : rows) {
        std::string out;
        AppendString(out, row.text);
        EXPECT_EQ(out, row.want);
    }
}

TEST(Json, DocumentIsIndentedByTwoWithoutTrailingLineFeed) {
    Value v;
    v["shares"] = Value::object();
    v["pin"] = "";
    EXPECT_EQ(Document(v), "{\n  \"shares\": {},\n  \"pin\": \"\"\n}");
}

TEST(Json, DecodeFirstIgnoresTrailingText) {
    auto v = DecodeFirst("{\"path\":\"x\"} trailing garbage {");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["path"], "x");
    // Empty input and input that is not JSON both fail, since neither has a first value.
    EXPECT_FALSE(DecodeFirst(""));
    EXPECT_FALSE(DecodeFirst("not json"));
}

TEST(Json, FieldMatchesKeysWithoutRegardToCase) {
    auto v = DecodeFirst(R"({"PATH":"a","Other":1})");
    ASSERT_TRUE(v);
    std::string path;
    EXPECT_TRUE(TextField(*v, "path", path));
    EXPECT_EQ(path, "a");
    EXPECT_EQ(Field(*v, "missing"), nullptr);
    std::string other;
    // "Other" holds a number, so TextField reports a type error.
    EXPECT_FALSE(TextField(*v, "other", other));
}

}  // namespace
}  // namespace base::json
