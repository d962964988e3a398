/* The reference the launcher is measured against: a bare GTK 3 window whose whole surface is a
 * WebKitGTK 4.1 view showing one local page, nothing else, under the launcher's own window
 * conditions (size, decoration, the engine's hardware acceleration policy), which the benches read
 * from the launcher's sources and pass in. Its page may ask its host for something over the
 * message channel "host", as the launcher's page polls its own host; the answer is "[]", or the
 * contents of ANSWER_FILE made into a new script string for each message, as the simplest host
 * would, and each message is printed as a line on standard output (how a bench learns where the
 * page laid something out).
 *
 *   bare_window PAGE.html WIDTH HEIGHT never|always|on-demand decorated|undecorated [ANSWER_FILE]
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean answer_host_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    (void)manager;
    const char* answer_text = data;
    gchar* text = jsc_value_to_string(message);
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), answer_text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static int policy_named(const char* name, WebKitHardwareAccelerationPolicy* policy) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (strcmp(name, "never") == 0)
        *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    else if (strcmp(name, "always") == 0)
        *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    else if (strcmp(name, "on-demand") == 0)
        *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    else
        return 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return 1;
}

int main(int argc, char** argv) {
    WebKitHardwareAccelerationPolicy policy;
    if ((argc != 6 && argc != 7) || !policy_named(argv[4], &policy) ||
        (strcmp(argv[5], "decorated") != 0 && strcmp(argv[5], "undecorated") != 0)) {
        g_printerr(
            "usage: bare_window PAGE.html WIDTH HEIGHT never|always|on-demand "
            "decorated|undecorated [ANSWER_FILE]\n");
        return 2;
    }
    gchar* answer_text = g_strdup("[]");
    if (argc == 7) {
        g_free(answer_text);
        if (!g_file_get_contents(argv[6], &answer_text, NULL, NULL)) {
            g_printerr("bare_window: cannot read %s\n", argv[6]);
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), strcmp(argv[5], "decorated") == 0);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", NULL);
    g_signal_connect(content, "script-message-with-reply-received::host",
                     G_CALLBACK(answer_host_message), answer_text);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), policy);
    gtk_container_add(GTK_CONTAINER(window), view);

    gchar* uri = g_filename_to_uri(argv[1], NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    g_free(answer_text);
    return 0;
}
