/* The reference the launcher is measured against: a bare GTK 3 window whose whole surface is a
 * WebKitGTK 4.1 view showing one local page, nothing else.
 *
 *   bare_window PAGE.html [WIDTH HEIGHT]
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        g_printerr("usage: bare_window PAGE.html [WIDTH HEIGHT]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), argc == 4 ? atoi(argv[2]) : 1100,
                                argc == 4 ? atoi(argv[3]) : 750);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gchar* uri = g_filename_to_uri(argv[1], NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
