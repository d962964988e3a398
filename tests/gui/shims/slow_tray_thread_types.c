// Loaded into the launcher with LD_PRELOAD: widens the window in which the tray preparation thread
// and gtk_init could both register object types. Any type the thread registers takes two seconds
// longer, and gtk_init starts 200 ms late, so a thread that registers a type gtk_init also needs
// is sure to be caught in the middle.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

static int on_tray_thread(void) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return strcmp(name, "veltrin-tray") == 0;
}

static void pause_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

void g_type_add_interface_static(GType instance_type, GType interface_type,
                                 const GInterfaceInfo* info) {
    void (*real)(GType, GType, const GInterfaceInfo*) = (void (*)(
        GType, GType, const GInterfaceInfo*))dlsym(RTLD_NEXT, "g_type_add_interface_static");
    if (on_tray_thread())
        pause_ms(2000);
    real(instance_type, interface_type, info);
}

GType g_type_register_static(GType parent, const gchar* name, const GTypeInfo* info,
                             GTypeFlags flags) {
    GType (*real)(GType, const gchar*, const GTypeInfo*, GTypeFlags) =
        (GType(*)(GType, const gchar*, const GTypeInfo*, GTypeFlags))dlsym(
            RTLD_NEXT, "g_type_register_static");
    if (on_tray_thread())
        pause_ms(2000);
    return real(parent, name, info, flags);
}

gboolean gtk_init_check(int* argc, char*** argv) {
    gboolean (*real)(int*, char***) =
        (gboolean(*)(int*, char***))dlsym(RTLD_NEXT, "gtk_init_check");
    pause_ms(200);
    return real(argc, argv);
}
