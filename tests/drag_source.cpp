// A drag source for the drop tests: a window titled "drag source" at (x, y) whose whole area
// drags what the command line names.
// Usage: drag_source X Y PATH...        the files, as text/uri-list
//        drag_source X Y --link URL     a link as _NETSCAPE_URL and text
//        drag_source X Y --uri URL      the URL as text/uri-list alone
//        drag_source X Y --text TEXT    text alone

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { kFiles, kLink, kUri, kText };

Kind kind = Kind::kFiles;
std::vector<std::string> uris;
std::string text;

constexpr guint kUriList = 0, kNetscapeUrl = 1, kText = 2;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                      gpointer) {
  if (info == kUriList) {
    std::vector<gchar*> list;
    for (auto& uri : uris) list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else if (info == kNetscapeUrl) {
    std::string value = uris.front() + "\n" + uris.front();
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(value.data()),
                           static_cast<gint>(value.size()));
  } else {
    gtk_selection_data_set_text(data, text.c_str(), -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  std::string option = argv[3];
  if (option == "--link" || option == "--uri" || option == "--text") {
    if (argc != 5) return 2;
    kind = option == "--link" ? Kind::kLink : option == "--uri" ? Kind::kUri : Kind::kText;
    uris.emplace_back(argv[4]);
    text = argv[4];
  } else {
    for (int i = 3; i < argc; ++i) {
      gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      uris.emplace_back(uri);
      g_free(uri);
    }
  }
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (kind == Kind::kLink) {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0, kNetscapeUrl);
  }
  if (kind == Kind::kFiles || kind == Kind::kUri) {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
  }
  if (kind == Kind::kLink || kind == Kind::kText) gtk_target_list_add_text_targets(targets, kText);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
