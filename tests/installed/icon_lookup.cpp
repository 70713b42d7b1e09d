// Looks theme icons up as the desktop's programs do (the toolkit's icon theme, searching the
// folders of XDG_DATA_DIRS): prints each name's file at each size asked, and fails when a name
// does not resolve or resolves to a file outside the folder given.
//
//   vorda-icon-lookup FOLDER SIZE[,SIZE...] NAME...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE[,SIZE...] NAME...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<int> sizes;
    std::istringstream list(argv[2]);
    for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::atoi(size.c_str()));
    GtkIconTheme* theme = gtk_icon_theme_new();
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        for (const int size : sizes) {
            GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, argv[i], size, GTK_ICON_LOOKUP_NO_SVG);
            const char* file = info ? gtk_icon_info_get_filename(info) : nullptr;
            if (!file) {
                std::printf("%s %d: not found\n", argv[i], size);
                status = 1;
            } else {
                const std::string path = file;
                // The file of the size asked, in the installed tree.
                const std::string expected = folder + "/" + std::to_string(size) + "x" + std::to_string(size) + "/";
                const bool right = path.rfind(expected, 0) == 0;
                std::printf("%s %d: %s%s\n", argv[i], size, file, right ? "" : " (not the installed file of this size)");
                if (!right) status = 1;
            }
            if (info) g_object_unref(info);
        }
    }
    g_object_unref(theme);
    return status;
}
