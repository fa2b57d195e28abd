/*
 * Keeps the overlay in an unlinked temporary file that lasts as long as its stream, and picks that
 * file or the image for each block.
 */
#include "snapshot.h"

#include <unistd.h>

#include <string>

#include "files.h"

bool snapshot_open(snapshot_overlay *overlay) {
    // Drops an earlier overlay, so its stream is closed and the block set starts empty.
    snapshot_close(overlay);
    std::string path;
    int fd = files_create_unique(files_temp_folder() + "/veltrin-snapshot-", &path);
    if (fd < 0) return false;
    // Unlinked at once: nothing is left behind, however the run ends.
    unlink(path.c_str());
    overlay->file = fdopen(fd, "w+b");
    if (!overlay->file) {
        close(fd);
        return false;
    }
    setvbuf(overlay->file, nullptr, _IONBF, 0);
    return true;
}

void snapshot_close(snapshot_overlay *overlay) {
    if (overlay->file) fclose(overlay->file);
    *overlay = snapshot_overlay{};
}

FILE *snapshot_source(const snapshot_overlay &overlay, uint32_t block, FILE *image) {
    return overlay.file && overlay.blocks.count(block) ? overlay.file : image;
}
