// Writes what the X display shows (its root window) as a PNG file: the real-window
// tests' screenshot when WebDriver has none to give.
//   screen_capture <file.png>     (the display is $DISPLAY)
#include <cstdio>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace {

int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_capture <file.png>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_capture: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screen_capture: the display gave no image\n");
        return 1;
    }
    const int red_shift = shift_of(image->red_mask);
    const int green_shift = shift_of(image->green_mask);
    const int blue_shift = shift_of(image->blue_mask);

    // libpng's simplified writer keeps setjmp out of this file.
    const int width = attributes.width;
    const int height = attributes.height;
    std::vector<png_byte> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            png_byte* out = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = static_cast<png_byte>((pixel & image->red_mask) >> red_shift);
            out[1] = static_cast<png_byte>((pixel & image->green_mask) >> green_shift);
            out[2] = static_cast<png_byte>((pixel & image->blue_mask) >> blue_shift);
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, argv[1], 0, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "screen_capture: writing the PNG failed: %s\n", png.message);
        png_image_free(&png);
        XDestroyImage(image);
        XCloseDisplay(display);
        return 1;
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
