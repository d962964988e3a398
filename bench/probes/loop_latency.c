/* Preloaded into the launcher by the flood benchmark: a 10 ms timer on the default main context
 * records how late each of its ticks ran, which is how long the main loop was busy elsewhere
 * (input and drawing wait just as long). The lateness of every tick, in microseconds, is appended
 * as text to the file named by VELTRIN_BENCH_LATENCY_FILE, a buffer at a time.
 */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* out;
static gint64 due;
static gint64 pending[512];
static int count;

static void flush_pending(void) {
    for (int i = 0; i < count; ++i)
        fprintf(out, "%lld\n", (long long)pending[i]);
    fflush(out);
    count = 0;
}

static gboolean tick(gpointer unused) {
    (void)unused;
    const gint64 now = g_get_monotonic_time();
    pending[count++] = now > due ? now - due : 0;
    if (count == (int)(sizeof pending / sizeof pending[0]))
        flush_pending();
    else if (count % 50 == 0)
        flush_pending(); /* about twice a second, so a killed launcher loses little */
    due = now + 10000;
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start_probe(void) {
    const char* path = getenv("VELTRIN_BENCH_LATENCY_FILE");
    if (path == NULL || (out = fopen(path, "w")) == NULL)
        return;
    unsetenv("LD_PRELOAD"); /* the agent core and the web process are not measured */
    due = g_get_monotonic_time() + 10000;
    GSource* source = g_timeout_source_new(10);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, tick, NULL, NULL);
    g_source_attach(source, NULL);
    g_source_unref(source);
}
