#pragma once

// PNG icons read by file name (QIcon::addFile, a .ui iconset, the style's own
// images: the menu bar's and the toolbar's extension arrows) are read by an
// icon engine of the program's, registered for the "png" suffix.
//
// Qt's default engine reads such a file through QImageReader with format
// detection, which first asks every image format plugin whether it can read
// the file: the first icon of a run loaded all of them (GIF, ICO, JPEG with
// libjpeg), about 2 ms before the first window, although every image the
// windows show is a PNG. This engine reads the file as PNG with Qt's own
// reader and keeps the images in a pixmap icon, which does the rest (sizes,
// modes, scaling) as for any icon made from pixmaps.
//
// Registered for the whole process by registerPngIconEngine() (once; before
// the first window).
void registerPngIconEngine();
