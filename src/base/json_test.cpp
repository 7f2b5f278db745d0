#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(Json, ReplyIsCompactWithLineFeedAndEscapesMarkup) {
    Value v;
    v["b"] = "<a & b>";
    v["a"] = 1;
    EXPECT_EQ(Reply(v), "{\"b\":\"\\u003ca \\u0026 b\\u003e\",\"a\":1}\n");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
    Value v = std::string("a\xff" "b");
    EXPECT_EQ(Compact(v), "\"a\xEF\xBF\xBD" "b\"");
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
    EXPECT_FALSE(TextField(*v, "other", other));
}

}  // namespace
}  // namespace base::json
