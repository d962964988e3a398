/*
 * Parses one page message into a kind, a name and arguments, and answers a readable error for
 * anything the host script would not send. It also turns command replies into the JSON envelope
 * that the script unwraps.
 */
#include "shell/page_bridge.h"

namespace veltrin {

namespace {

// Answers null both when the key is absent and when it repeats, so {"kind":"invoke","kind":"host"}
// counts as having no kind.
const json::Value* member(const json::Object& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const auto& [name, value] : object) {
        if (name == key) {
            if (found != nullptr)
                return nullptr;
            found = &value;
        }
    }
    return found;
}

}  // namespace

std::variant<PageMessage, std::string> read_page_message(std::string_view text) {
    json::Value message;
    try {
        message = json::parse_arguments(text);
    } catch (const std::exception& e) {
        return std::string("The page sent a message that is not JSON: ") + e.what();
    }
    const json::Object* object = message.object();
    const json::Value* kind = object ? member(*object, "kind") : nullptr;
    const json::Value* name = object ? member(*object, "name") : nullptr;
    if (kind == nullptr || kind->string() == nullptr || name == nullptr ||
        name->string() == nullptr) {
        return std::string("The page sent a message without a kind and a name.");
    }
    PageMessage result;
    if (*kind->string() == "invoke") {
        result.kind = PageMessage::Kind::Invoke;
    } else if (*kind->string() == "host") {
        result.kind = PageMessage::Kind::HostOperation;
    } else {
        return "The page sent a message of the unknown kind " + json::debug_quote(*kind->string()) +
               ".";
    }
    result.name = *name->string();
    // Missing args become an empty object, the same as the script sends for undefined args; a
    // repeated "args" key also ends up here.
    if (const json::Value* args = member(*object, "args")) {
        result.args = *args;
    } else {
        result.args = json::Value(json::Object{});
    }
    return result;
}

std::string reply_envelope(const CommandReply& reply) {
    // A value that is already JSON text is spliced in verbatim, without serialising it again;
    // otherwise the envelope is built from the value or the error text.
    if (reply.ok && reply.value_text)
        return "{\"ok\":true,\"value\":" + *reply.value_text + "}";
    ordered_json envelope = ordered_json::object();
    envelope["ok"] = reply.ok;
    if (reply.ok) {
        envelope["value"] = reply.value;
    } else {
        envelope["error"] = json_text(reply.error);
    }
    return dump(envelope);
}

}  // namespace veltrin
