/*
 * read_page_message turns the page's JSON text into either a PageMessage, of kind invoke or host
 * operation, or an error string. reply_envelope wraps a command reply as the JSON object sent back
 * to the page.
 */
#include <gtest/gtest.h>

#include "shell/page_bridge.h"

namespace veltrin {
namespace {

TEST(PageBridge, ReadsCommandsAndHostOperationsKeepingRepeatedArgumentKeys) {
    auto message = read_page_message(
        R"({"kind":"invoke","name":"get_log_file_tail","args":{"limit":1,"limit":2}})");
    ASSERT_TRUE(std::holds_alternative<PageMessage>(message));
    const auto& call = std::get<PageMessage>(message);
    EXPECT_EQ(call.kind, PageMessage::Kind::Invoke);
    EXPECT_EQ(call.name, "get_log_file_tail");
    ASSERT_TRUE(call.args.object());
    // A size of 2 shows that duplicate keys stay as separate members rather than the last one
    // overwriting the first.
    EXPECT_EQ(call.args.object()->size(), 2u);

    auto host = read_page_message(R"({"kind":"host","name":"window.hide"})");
    ASSERT_TRUE(std::holds_alternative<PageMessage>(host));
    EXPECT_EQ(std::get<PageMessage>(host).kind, PageMessage::Kind::HostOperation);
    ASSERT_TRUE(std::get<PageMessage>(host).args.object());
    // A host message with no args still gets an empty object rather than none.
    EXPECT_TRUE(std::get<PageMessage>(host).args.object()->empty());
}

TEST(PageBridge, RefusesMessagesTheHostScriptNeverSends) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "The page sent a message that is not JSON: "},
        {"[1]", "The page sent a message without a kind and a name."},
        {R"({"kind":"invoke"})", "The page sent a message without a kind and a name."},
        {R"({"kind":"invoke","name":1})", "The page sent a message without a kind and a name."},
        {R"({"kind":"eval","name":"x"})", "The page sent a message of the unknown kind \"eval\"."},
    };
    for (const auto& c : cases) {
        const auto message = read_page_message(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(message)) << c.text;
        // Compared by prefix, since the not-JSON text continues past its colon.
        EXPECT_TRUE(std::get<std::string>(message).starts_with(c.error))
            << std::get<std::string>(message);
    }
}

TEST(PageBridge, EnvelopesCarryTheResultOrThePlainErrorText) {
    EXPECT_EQ(reply_envelope(CommandReply::success({{"running", false}, {"pid", nullptr}})),
              R"({"ok":true,"value":{"running":false,"pid":null}})");
    EXPECT_EQ(reply_envelope(CommandReply::success(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(CommandReply::failure("Command nope not found")),
              R"({"ok":false,"error":"Command nope not found"})");
    // Invalid UTF-8 in an error is replaced by U+FFFD (bytes EF BF BD), so the envelope stays
    // valid JSON.
    EXPECT_EQ(reply_envelope(CommandReply::failure("bad \xff byte")),
              "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace veltrin
