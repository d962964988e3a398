/*
 * Holds the injected page script as a raw string and hands it out unchanged. The script wraps the
 * "veltrin" message handler. Each call posts a JSON message {kind, name, args} and resolves or
 * rejects from the reply envelope. Listeners are kept per event name inside the page and fed
 * through the delivery functions that the native side calls. A document-wide mousedown hook turns
 * presses on drag regions into host operations. The script does nothing when the handler is
 * absent.
 */
#include "shell/host_script.h"

namespace veltrin {

namespace {

// Inside the script, listen adds a handler only after the host accepts the name, so a refused name
// leaves none behind. Dispatch walks a copy of the listener entries, so unsubscribing during a
// dispatch is harmless, and a listener that throws is logged while the rest still run. With two
// listeners on one event, the first gets the payload already parsed and the second a fresh
// JSON.parse, so neither sees the other's changes. The globals are set with defineProperty
// defaults, which makes them read-only and non-configurable. A second click (detail 2) on a drag
// region toggles maximise instead of dragging.
constexpr std::string_view kHostScript = R"JS((function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.veltrin;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  // Every reply is an envelope, so that a rejection reaches the page as the plain error text.
  function call(kind, name, args) {
    const message = JSON.stringify({ kind, name, args: args === undefined ? {} : args });
    return post(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function invoke(command, args) {
    return call('invoke', String(command), args);
  }

  const listeners = new Map();
  let nextListenerId = 1;

  function listen(event, handler) {
    const name = String(event);
    return call('host', 'event.listen', { event: name }).then(() => {
      const id = nextListenerId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return () => {
        const forEvent = listeners.get(name);
        if (forEvent) forEvent.delete(id);
      };
    });
  }

  // Each listener gets a payload of its own; the first one takes the object already parsed.
  function dispatch(event, payload, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let first = true;
    for (const [id, listener] of Array.from(forEvent.entries())) {
      try {
        const own = first ? payload : JSON.parse(payloadText());
        first = false;
        listener({ event, id, payload: own });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function deliver(event, payloadText) {
    if (!listeners.has(event)) return;
    dispatch(event, JSON.parse(payloadText), () => payloadText);
  }

  function deliverAll(eventsText) {
    for (const [event, payload] of JSON.parse(eventsText)) {
      if (!listeners.has(event)) continue;
      dispatch(event, payload, () => JSON.stringify(payload));
    }
  }

  function operation(name) {
    return (args) => call('host', name, args);
  }

  const currentWindow = Object.freeze({
    label: 'main',
    startDragging: operation('window.start_dragging'),
    toggleMaximize: operation('window.toggle_maximize'),
    scaleFactor: operation('window.scale_factor'),
    innerPosition: operation('window.inner_position'),
    outerPosition: operation('window.outer_position'),
    innerSize: operation('window.inner_size'),
    outerSize: operation('window.outer_size'),
    title: operation('window.title'),
    isMaximized: operation('window.is_maximized'),
    isMinimized: operation('window.is_minimized'),
    isVisible: operation('window.is_visible'),
    isFocused: operation('window.is_focused'),
    isDecorated: operation('window.is_decorated'),
    isResizable: operation('window.is_resizable'),
    isFullscreen: operation('window.is_fullscreen'),
    show: operation('window.show'),
    hide: operation('window.hide'),
    close: operation('window.close'),
    minimize: operation('window.minimize'),
    unminimize: operation('window.unminimize'),
    maximize: operation('window.maximize'),
    unmaximize: operation('window.unmaximize'),
    setFocus: operation('window.set_focus'),
    setSize: operation('window.set_size'),
    setPosition: operation('window.set_position'),
  });

  const host = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    invoke,
    listen,
  });
  Object.defineProperty(window, '__VELTRIN__', { value: host });
  Object.defineProperty(window, '__VELTRIN_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__VELTRIN_DELIVER_ALL__', { value: deliverAll });

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-veltrin-drag-region')) return;
    event.preventDefault();
    const action = event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging';
    call('host', action).catch(() => {});
  });
})();
)JS";

}  // namespace

// The view refers to a constexpr literal, so it stays valid for the whole program.
std::string_view host_script() {
    return kHostScript;
}

}  // namespace veltrin
