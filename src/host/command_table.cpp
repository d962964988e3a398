/*
 * Holds the named commands the page can call and runs them. CommandContext gives a body typed
 * access to its JSON argument object and turns bad or missing values into ArgumentError texts.
 * dispatch looks up a name, then either runs the body on the calling thread and replies at once,
 * or hands it to a worker pool whose task replies when done. Exceptions from a body become failure
 * replies. A false return means the name is unknown and the reply was not called.
 */
#include "host/command_table.h"

#include "host/worker_pool.h"

namespace veltrin {

const json::Value* CommandContext::find(std::string_view key) const {
    // Arguments that are not a JSON object have no keys, so every lookup finds nothing.
    const json::Object* members = args_.object();
    if (members == nullptr)
        return nullptr;
    const json::Value* found = nullptr;
    // A repeated key keeps its later value, as for a map.
    for (const auto& [name, value] : *members) {
        if (name == key)
            found = &value;
    }
    return found;
}

// Example: key "path" on command "open" with text T gives: invalid args `path` for command `open`:
// T.
ArgumentError CommandContext::argument_error(std::string_view key, std::string_view text) const {
    return ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ +
                         "`: " + std::string(text));
}

const json::Value& CommandContext::required(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr) {
        throw argument_error(key,
                             "command " + command_ + " missing required key " + std::string(key));
    }
    return *value;
}

std::optional<uint64_t> CommandContext::optional_count(std::string_view key) const {
    const json::Value* value = find(key);
    // An explicit null counts as absent, the same as a missing key.
    if (value == nullptr || value->is_null())
        return std::nullopt;
    try {
        // Accepts only unsigned values up to SIZE_MAX; any decoding error is rethrown as an
        // ArgumentError for this key.
        return json::read_unsigned(*value, SIZE_MAX, "usize");
    } catch (const std::exception& e) {
        throw argument_error(key, e.what());
    }
}

std::optional<std::string> CommandContext::optional_text(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    try {
        return json::Decode<std::string>::read(*value);
    } catch (const std::exception& e) {
        throw argument_error(key, e.what());
    }
}

std::string CommandContext::required_text(std::string_view key) const {
    const json::Value& value = required(key);
    try {
        return json::Decode<std::string>::read(value);
    } catch (const std::exception& e) {
        throw argument_error(key, e.what());
    }
}

void CommandTable::add_sync(std::string name, CommandBody body) {
    // Registering a name again replaces the earlier entry; a sync entry never reads its wait
    // value.
    entries_.insert_or_assign(std::move(name),
                              Entry{false, AsyncWait::short_wait, std::move(body), {}});
}

void CommandTable::add_async(std::string name, CommandBody body, AsyncWait wait) {
    entries_.insert_or_assign(std::move(name), Entry{true, wait, std::move(body), {}});
}

// The body returns ready-made JSON text, which is answered through success_text instead of
// success.
void CommandTable::add_sync_json_text(std::string name, JsonTextCommandBody body) {
    entries_.insert_or_assign(std::move(name),
                              Entry{false, AsyncWait::short_wait, {}, std::move(body)});
}

std::string CommandTable::not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string CommandTable::busy_text(std::string_view name) {
    return "Command " + std::string(name) + " failed: too many commands are already waiting";
}

namespace {

// Turns a CommandError or an unexpected exception of `run` into a rejection.
template <typename Run>
CommandReply run_guarded(Run&& run, CommandContext& context) {
    try {
        return run();
    } catch (const CommandError& e) {
        // A CommandError's text reaches the page unchanged; any other exception gets the command
        // name as a prefix.
        return CommandReply::failure(e.what());
    } catch (const std::exception& e) {
        // A body that throws is a fault of ours; the page still gets one sentence.
        return CommandReply::failure(std::string("Command ") + context.command() +
                                     " failed: " + e.what());
    }
}

}  // namespace

// Shared by the synchronous path and the pool tasks, so both report failures in the same way.
CommandReply run_command_body(const CommandBody& body, CommandContext& context) {
    return run_guarded([&] { return CommandReply::success(body(context)); }, context);
}

bool CommandTable::dispatch(Application& app, std::shared_ptr<Window> window,
                            const std::string& name, json::Value args, ReplyFn reply) const {
    const auto found = entries_.find(name);
    if (found == entries_.end())
        return false;
    const Entry& entry = found->second;
    // JSON-text bodies are checked first and always run on the calling thread, whatever the
    // entry's async flag.
    if (entry.json_text_body) {
        CommandContext context(app, std::move(window), name, std::move(args));
        reply(run_guarded([&] { return CommandReply::success_text(entry.json_text_body(context)); },
                          context));
        return true;
    }
    if (!entry.async) {
        CommandContext context(app, std::move(window), name, std::move(args));
        reply(run_command_body(entry.body, context));
        return true;
    }
    WorkerPool& pool =
        entry.wait == AsyncWait::long_wait ? WorkerPool::long_waits() : WorkerPool::shared();
    // The reply is shared so that a refused task leaves it here to answer with.
    auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
    // The task owns the window, name, args and a copy of the body, so it can run after this call
    // returns; app is captured by reference and must outlive every queued task.
    const bool taken = pool.submit([&app, window = std::move(window), name, args = std::move(args),
                                    reply = shared_reply, body = entry.body]() mutable {
        CommandContext context(app, std::move(window), name, std::move(args));
        (*reply)(run_command_body(body, context));
    });
    // A refused task never ran, so the busy text is answered here; either way the command counts
    // as found.
    if (!taken)
        (*shared_reply)(CommandReply::failure(busy_text(name)));
    return true;
}

}  // namespace veltrin
