#pragma once
// The table of page commands: lookup by exact name, argument decoding, and the thread each
// command runs on (synchronous ones in place on the main thread, asynchronous ones on the
// worker pool).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_format.h"
#include "common/json_record.h"
#include "host/application.h"
#include "host/command_error.h"

namespace veltrin {

// A command's answer as the dispatcher hands it on: its JSON result or one error text, never both.
struct CommandReply {
    bool ok = true;
    ordered_json value;
    std::string error;
    // Set instead of `value` by a command that keeps its answer serialized: the value's JSON text.
    std::shared_ptr<const std::string> value_text;

    static CommandReply success(ordered_json value) { return {true, std::move(value), {}, {}}; }
    static CommandReply success_text(std::shared_ptr<const std::string> text) {
        return {true, nullptr, {}, std::move(text)};
    }
    static CommandReply failure(std::string error) {
        return {false, nullptr, std::move(error), {}};
    }

    // The value as JSON text.
    std::string value_json() const { return value_text ? *value_text : dump(value); }
};

using ReplyFn = std::function<void(CommandReply)>;

// One call as a command body sees it: host inputs and the decoders for the page's arguments.
class CommandContext {
  public:
    CommandContext(Application& app, std::shared_ptr<Window> window, std::string command,
                   json::Value args)
        : app_(app),
          window_(std::move(window)),
          command_(std::move(command)),
          args_(std::move(args)) {}

    Application& app() { return app_; }
    AppState& state() { return app_.state(); }
    // The window whose page sent the call (the headless stand-in in the test tool).
    Window* window() { return window_.get(); }
    const std::string& command() const { return command_; }

    // Missing or null means not given.
    std::optional<uint64_t> optional_count(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::string required_text(std::string_view key) const;

    template <typename T>
    T record(std::string_view key) const {
        const json::Value& value = required(key);
        try {
            return json::read_value<T>(value);
        } catch (const std::exception& e) {
            throw argument_error(key, e.what());
        }
    }

  private:
    const json::Value* find(std::string_view key) const;
    const json::Value& required(std::string_view key) const;
    ArgumentError argument_error(std::string_view key, std::string_view text) const;

    Application& app_;
    std::shared_ptr<Window> window_;
    std::string command_;
    json::Value args_;
};

// A command body returns its value, or throws CommandError (ArgumentError while decoding the page's
// arguments) whose text becomes the rejection.
using CommandBody = std::function<ordered_json(CommandContext&)>;
// A body whose answer is already JSON text, for an answer that is asked for often and changes
// seldom (the log list).
using JsonTextCommandBody = std::function<std::shared_ptr<const std::string>(CommandContext&)>;

// Where an asynchronous command runs (see worker_pool.h): with the short tasks, or apart with
// the tasks that may wait minutes for a browser or a download.
enum class AsyncWait { short_wait, long_wait };

class CommandTable {
  public:
    void add_sync(std::string name, CommandBody body);
    void add_async(std::string name, CommandBody body, AsyncWait wait = AsyncWait::short_wait);
    // A synchronous command that answers with JSON text.
    void add_sync_json_text(std::string name, JsonTextCommandBody body);

    // Routes one call. False, with `reply` untouched, when no command has that exact name.
    // A synchronous command has replied when this returns; an asynchronous one replies later
    // from a worker thread, or at once with `busy_text` when its pool has no room left.
    bool dispatch(Application& app, std::shared_ptr<Window> window, const std::string& name,
                  json::Value args, ReplyFn reply) const;

    // The host's rejection of an unknown name.
    static std::string not_found_text(std::string_view name);
    // The rejection of an asynchronous call that its pool has no room for.
    static std::string busy_text(std::string_view name);

  private:
    struct Entry {
        bool async = false;
        AsyncWait wait = AsyncWait::short_wait;
        CommandBody body;
        JsonTextCommandBody json_text_body;  // instead of `body`
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// Runs a body and turns a CommandError or an unexpected exception into a rejection.
CommandReply run_command_body(const CommandBody& body, CommandContext& context);

}  // namespace veltrin
