#pragma once
// The end of the process when its display goes away. GDK's X backend ends the process from its X
// I/O error handler when the connection to the X server breaks (the server ended or was killed),
// with status 1 and without atexit handlers or static destructors; so what the process must not
// leave behind is removed first, by a handler of ours that then hands over to GDK's.

namespace veltrin {

// Runs `before_end` when the default display's X connection is lost, then lets GDK end the process
// as it would have (status 1). `before_end` runs once, on whichever thread met the loss, and a
// second thread that meets it meanwhile waits for it. Call once, on the main thread, after
// gtk_init. A display that is not an X display is left as it is.
void run_before_display_loss_ends_the_process(void (*before_end)());

}  // namespace veltrin
