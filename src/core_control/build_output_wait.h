#pragma once

#include <chrono>

namespace veltrin {

// How long a build waits, once the tool itself has ended, for the tool's own output to be read and
// filed: what was still unread in its pipes then (at most a pipe's buffer, 1 MiB, each) and what
// the readers held. Something the tool started may hold the pipes open and print for good; what it
// prints later is still filed, but the build does not wait for it.
struct BuildOutputWait {
    // The wait ends sooner when the pipes have been quiet this long,
    std::chrono::milliseconds quiet = std::chrono::milliseconds(500);
    // and never lasts longer than this. Reading and filing two pipes' worth takes a fraction of a
    // second even on a slow machine, so only readers that are given no processor time for this
    // long reach it; the build closes then rather than stay open for them.
    std::chrono::milliseconds ceiling = std::chrono::seconds(10);
};

}  // namespace veltrin
