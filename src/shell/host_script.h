#pragma once
// The script that the host injects at document start into the launcher's own page. It defines
// the page's one way to the native side, window.__VELTRIN__:
//   core.invoke(command, args) / invoke(...)   promise of the result, rejected with the error text
//   event.listen(event, handler) / listen(...)  promise of a function that ends the subscription;
//                                               the handler receives { event, id, payload }
//   window.getCurrentWindow()                   the window facility (drag, maximise, state reads;
//                                               the rest is refused by the permission set)
// Elements carrying the attribute data-veltrin-drag-region drag the window on a primary-button
// press and toggle maximise on a double click.

#include <string_view>

namespace veltrin {

// The name under which the page's messages reach the native side.
inline constexpr std::string_view kScriptMessageChannel = "veltrin";

// The function body that hands one event to the page; it receives `event` (the name) and
// `payload` (the JSON text) as arguments, so event data never becomes script source.
inline constexpr std::string_view kDeliverEventFunction =
    "window.__VELTRIN_DELIVER__(event, payload);";

// The function body that hands a batch of events to the page in one call; `events` is the JSON
// text [[name, payload], ...]. Listeners still receive one call per event, in order.
inline constexpr std::string_view kDeliverEventsFunction =
    "window.__VELTRIN_DELIVER_ALL__(events);";

std::string_view host_script();

}  // namespace veltrin
