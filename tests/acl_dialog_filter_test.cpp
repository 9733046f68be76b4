/*
 * Checks the dialog file filter that make_file_filter builds from a name and a list of extensions.
 * Extensions match the final suffix of a name without regard to case. An extension of "*" lets
 * every name through, while brackets in an extension match only themselves.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/dialogs.hpp"

namespace {

using shell::make_file_filter;

// Fills both the full path under /music/ and the display name so the filter sees what a file
// chooser would give it.
bool shows(GtkFileFilter* filter, const std::string& name) {
  std::string path = "/music/" + name;
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
  info.filename = path.c_str();
  info.display_name = name.c_str();
  return gtk_file_filter_filter(filter, &info);
}

TEST(DialogFilter, ExtensionsMatchWithoutRegardToCase) {
  // g_object_ref_sink takes the floating reference, so the unref at the end of the block frees the
  // filter.
  GtkFileFilter* filter = static_cast<GtkFileFilter*>(g_object_ref_sink(make_file_filter(
      {"Audio", {"mp3", "wav", "flac", "ogg", "aac", "m4a", "aiff", "wma", "alac"}})));
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Audio");
  // Only the last suffix counts: "mp3" has no dot and "a.mp3.txt" ends in txt, and "a.wavx" fails
  // because the suffix must equal an extension exactly.
  const std::vector<std::pair<std::string, bool>> cases{
      {"take.mp3", true}, {"TAKE.MP3", true},    {"Take.Flac", true}, {"a.M4A", true},
      {"a.aiff", true},   {"a.mp4", false},      {"mp3", false},      {"a.mp3.txt", false},
      {"a.wavx", false},  {".hidden.ogg", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(shows(filter, name), expected) << name;
  g_object_unref(filter);

  GtkFileFilter* odd =
      static_cast<GtkFileFilter*>(g_object_ref_sink(make_file_filter({"Odd", {"t[1]", "*"}})));
  EXPECT_TRUE(shows(odd, "anything.bin"));
  g_object_unref(odd);
  GtkFileFilter* bracket =
      static_cast<GtkFileFilter*>(g_object_ref_sink(make_file_filter({"Bracket", {"T[1]"}})));
  EXPECT_TRUE(shows(bracket, "a.t[1]"));
  EXPECT_FALSE(shows(bracket, "a.t1"));
  g_object_unref(bracket);
}

}  // namespace
