/* Preloaded into the launcher by the heap benchmark: every 100 ms, a timer on the default main
 * context writes the heap in use (mallinfo2's uordblks: bytes in chunks handed out by malloc, in
 * every arena) into the file named by VELTRIN_BENCH_HEAP_FILE, as one fixed-width decimal line
 * written over the last. The tick allocates nothing, so the probe does not move what it reads.
 */
#include <fcntl.h>
#include <glib.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int out = -1;

static gboolean tick(gpointer unused) {
    (void)unused;
    const struct mallinfo2 info = mallinfo2();
    char line[32];
    const int length = snprintf(line, sizeof line, "%20zu\n", info.uordblks);
    if (length > 0 && pwrite(out, line, (size_t)length, 0) < 0)
        return G_SOURCE_REMOVE;
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start_probe(void) {
    const char* path = getenv("VELTRIN_BENCH_HEAP_FILE");
    if (path == NULL || (out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0)
        return;
    unsetenv("LD_PRELOAD"); /* the agent core and the web process are not measured */
    GSource* source = g_timeout_source_new(100);
    g_source_set_callback(source, tick, NULL, NULL);
    g_source_attach(source, NULL);
    g_source_unref(source);
}
