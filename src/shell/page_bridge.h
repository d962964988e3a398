#pragma once
// The page side of the transport: what one message from the injected host script says, and the
// envelope that carries the answer back (so that a rejection arrives as the plain error text).

#include <string>
#include <string_view>
#include <variant>

#include "common/json_value.h"
#include "host/command_table.h"

namespace veltrin {

struct PageMessage {
    enum class Kind { Invoke, HostOperation };
    Kind kind = Kind::Invoke;
    std::string name;  // a command name, or a host operation such as "window.start_dragging"
    json::Value args;  // the page's argument object, repeated keys kept
};

// Reads one message; an error text for anything the host script would never send.
std::variant<PageMessage, std::string> read_page_message(std::string_view text);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}
std::string reply_envelope(const CommandReply& reply);

}  // namespace veltrin
