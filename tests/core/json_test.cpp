/*
 * Tests json_dump's output rules: keys in insertion order, an empty json_optional as null, floats
 * in shortest form, non-finite numbers as null and invalid UTF-8 replaced.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace veltora;

TEST(Json, KeepsInsertionOrderAndWritesNothingAsNull) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = json_optional(std::optional<int>());
    record["mid"] = json_optional(std::optional<std::string>("x"));
    EXPECT_EQ(json_dump(record), R"({"zeta":1,"alpha":null,"mid":"x"})");
}

TEST(Json, WritesFloatsShortestAndNonFiniteAsNull) {
    // json_f32 prints the shortest text that reads back as the same float, so 0.1f is written as
    // 0.1, and whole values keep '.0'.
    Json record = Json::array({json_f32(0.1f), json_f32(37.5f), json_f32(100.0f), json_f32(1e-7f),
                               json_f32(std::numeric_limits<float>::quiet_NaN()),
                               json_f32(std::numeric_limits<float>::infinity()),
                               json_f64(-std::numeric_limits<double>::infinity())});
    EXPECT_EQ(json_dump(record), "[0.1,37.5,100.0,1e-07,null,null,null]");
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    EXPECT_EQ(json_dump(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}
