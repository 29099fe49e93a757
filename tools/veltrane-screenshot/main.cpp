// veltrane-screenshot FILE.png: saves the whole screen of $DISPLAY as a PNG file (used by scripts/run on a
// virtual display, and by hand).

#include "platform/x11/DesktopWindow.hpp"

#include <QImage>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-screenshot FILE.png\n");
        return 2;
    }
    const veltrane::x11::ScreenImage screen = veltrane::x11::captureScreen(std::string());
    if (screen.bgrx.empty()) {
        std::fprintf(stderr, "veltrane-screenshot: cannot read the screen of the display\n");
        return 1;
    }
    const QImage image(screen.bgrx.data(), int(screen.width), int(screen.height), int(screen.width) * 4,
                       QImage::Format_RGB32);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "veltrane-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
