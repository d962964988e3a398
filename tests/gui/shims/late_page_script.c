// Loaded into the launcher with LD_PRELOAD: the page's script (app.js) reaches the engine 2.5 s
// after the launcher answered for it, as it can when a loaded machine is slow to hand it over
// (VELTRIN_LATE_PAGE_SCRIPT_MS names another delay, for a machine slower still).
// The engine draws the page's markup meanwhile, so whatever the page shows before its script runs
// stays on screen long enough to be clicked.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <string.h>

enum { kHeldMs = 2500 };

// The engine's own types are opaque here: the shim links nothing of it.
typedef void (*FinishWithResponse)(gpointer request, gpointer response);
typedef const gchar* (*RequestPath)(gpointer request);

struct HeldAnswer {
    gpointer request;
    gpointer response;
};

static FinishWithResponse real_finish(void) {
    return (FinishWithResponse)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
}

static guint held_ms(void) {
    const char* named = getenv("VELTRIN_LATE_PAGE_SCRIPT_MS");
    return named != NULL && *named != '\0' ? (guint)strtoul(named, NULL, 10) : kHeldMs;
}

static gboolean release(gpointer data) {
    struct HeldAnswer* held = data;
    real_finish()(held->request, held->response);
    g_object_unref(held->response);
    g_object_unref(held->request);
    g_free(held);
    return G_SOURCE_REMOVE;
}

void webkit_uri_scheme_request_finish_with_response(gpointer request, gpointer response) {
    const RequestPath path = (RequestPath)dlsym(RTLD_DEFAULT, "webkit_uri_scheme_request_get_path");
    const gchar* requested = path != NULL ? path(request) : NULL;
    if (requested == NULL || strcmp(requested, "/app.js") != 0) {
        real_finish()(request, response);
        return;
    }
    struct HeldAnswer* held = g_new0(struct HeldAnswer, 1);
    held->request = g_object_ref(request);
    held->response = g_object_ref(response);
    g_timeout_add(held_ms(), release, held);
}
