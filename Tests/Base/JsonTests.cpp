/*
 * Checks what parseJson refuses and which types its values get. Refusals must arrive as JsonError,
 * or as nullopt through tryParseJson.
 */
#include "Base/Json.h"

#include <gtest/gtest.h>
#include <string>

using namespace vantrel;

namespace {
// nested(2) gives "[[]]": as many arrays inside each other as the depth says.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}
} // namespace

TEST(Json, DepthAndSizeLimitsRefuseOutsideInput) {
    // The default limit is inclusive: 32 levels pass and 33 do not.
    EXPECT_NO_THROW(parseJson(nested(32)));
    EXPECT_THROW(parseJson(nested(33)), JsonError);
    EXPECT_THROW(parseJson(nested(100'000)), JsonError);
    EXPECT_NO_THROW(parseJson(nested(3), {.maxDepth = 3, .maxBytes = 100}));
    EXPECT_THROW(parseJson(nested(4), {.maxDepth = 3, .maxBytes = 100}), JsonError);
    // With its quotes the text is 202 bytes long: too much for 100, accepted when maxBytes is
    // exactly 202.
    std::string big = "\"" + std::string(200, 'x') + "\"";
    EXPECT_THROW(parseJson(big, {.maxDepth = 3, .maxBytes = 100}), JsonError);
    EXPECT_NO_THROW(parseJson(big, {.maxDepth = 3, .maxBytes = big.size()}));
}

TEST(Json, MalformedTextIsAJsonError) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "tru", "\"\xff\"", "{\"a\":1} x", "NaN"}) {
        EXPECT_THROW(parseJson(text), JsonError) << text;
        EXPECT_EQ(tryParseJson(text), std::nullopt) << text;
    }
}

TEST(Json, BooleansStayApartFromNumbers) {
    auto json = parseJson(R"({"flag":true,"one":1,"zero":0,"off":false,"big":18446744073709551615,"f":0.5})");
    EXPECT_TRUE(json["flag"].is_boolean());
    EXPECT_FALSE(json["flag"].is_number());
    EXPECT_TRUE(json["one"].is_number_integer());
    EXPECT_FALSE(json["one"].is_boolean());
    EXPECT_TRUE(json["off"].is_boolean());
    // 18446744073709551615 is 2^64 - 1, which does not fit a signed 64-bit integer, so it must be
    // kept as unsigned.
    EXPECT_TRUE(json["big"].is_number_unsigned());
    EXPECT_TRUE(json["f"].is_number_float());
    // Duplicate keys keep the later value.
    EXPECT_EQ(parseJson(R"({"a":1,"a":2})")["a"], 2);
}
