/*
 * Tests how ArgReader decodes command arguments, through a sync command named probe that reads one
 * argument of each kind and returns the decoded values as JSON. Each call builds a fresh registry,
 * pool and Dispatcher and waits for the reply.
 */
#include "bridge/registry.hpp"

#include <gtest/gtest.h>

using namespace veltora;
using namespace veltora::bridge;

namespace {

// A command reading one argument of each kind and echoing what it decoded.
Reply call_probe(const char* args_json) {
    CommandRegistry registry;
    registry.add("probe", RunOn::sync, [](ArgReader& a) -> Operation {
        Json seen = Json::object();
        seen["name"] = a.string("name");
        // A null optional argument decodes as empty and is echoed as null.
        seen["note"] = json_optional(a.optional_string("note"));
        seen["force"] = json_optional(a.optional_boolean("force"));
        seen["seq"] = a.u32("sequenceNumber");
        seen["limit"] = json_optional(a.optional_u64("limit"));
        seen["items"] = a.optional_object_array("items").value_or(nullptr);
        return [seen] { return Result<Json>(seen); };
    });
    WorkerPool pool;
    return Dispatcher(registry, pool).dispatch_and_wait("probe", Json::parse(args_json));
}

}  // namespace

// The numbers are exactly the largest u32 and u64, and the unknown key extra is neither read nor
// reported.
TEST(ArgReader, DecodesEachTypeAndIgnoresUnknownKeys) {
    auto reply = call_probe(
        R"({"name":"a","note":null,"force":false,"sequenceNumber":4294967295,"limit":18446744073709551615,
            "items":[{"id":1}],"extra":[1,2]})");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(json_dump(reply.value),
              R"({"name":"a","note":null,"force":false,"seq":4294967295,"limit":18446744073709551615,"items":[{"id":1}]})");
}

// Arguments are read in the handler's order name, note, force, sequenceNumber, limit, items, so {}
// reports name rather than sequenceNumber. A null required argument counts as missing. 2.0 fails
// the u32 check although it is whole, because only JSON numbers written as integers pass.
TEST(ArgReader, RejectsTheFirstMissingOrMistypedKeyNamingCommandAndKey) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({})", "Command probe: missing required argument name."},
        {R"({"name":null,"sequenceNumber":1})", "Command probe: missing required argument name."},
        {R"({"name":1,"sequenceNumber":1})", "Command probe: argument name must be a string."},
        {R"({"name":"a","note":5,"sequenceNumber":1})", "Command probe: argument note must be a string."},
        {R"({"name":"a","force":"yes","sequenceNumber":1})", "Command probe: argument force must be a boolean."},
        {R"({"name":"a"})", "Command probe: missing required argument sequenceNumber."},
        {R"({"name":"a","sequenceNumber":-1})",
         "Command probe: argument sequenceNumber must be an unsigned 32-bit integer."},
        {R"({"name":"a","sequenceNumber":1.5})",
         "Command probe: argument sequenceNumber must be an unsigned 32-bit integer."},
        {R"({"name":"a","sequenceNumber":2.0})",
         "Command probe: argument sequenceNumber must be an unsigned 32-bit integer."},
        {R"({"name":"a","sequenceNumber":4294967296})",
         "Command probe: argument sequenceNumber must be an unsigned 32-bit integer."},
        {R"({"name":"a","sequenceNumber":"7"})",
         "Command probe: argument sequenceNumber must be an unsigned 32-bit integer."},
        {R"({"name":"a","sequenceNumber":1,"limit":18446744073709551616})",
         "Command probe: argument limit must be an unsigned 64-bit integer."},
        {R"({"name":"a","sequenceNumber":1,"items":{"id":1}})",
         "Command probe: argument items must be an array of objects."},
        {R"({"name":"a","sequenceNumber":1,"items":[{"id":1},3]})",
         "Command probe: argument items must be an array of objects."},
        {R"([1])", "Command probe: arguments must be a JSON object."},
    };
    for (const auto& c : cases) {
        auto reply = call_probe(c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.error, c.error) << c.args;
    }
}

// A null top-level value is read as {}, so it fails on the first required key rather than with the
// 'must be a JSON object' error that [1] gets.
TEST(ArgReader, NullArgumentsCountAsAnEmptyObject) {
    auto reply = call_probe("null");
    EXPECT_EQ(reply.error, "Command probe: missing required argument name.");
}
