/*
 * Decodes a PNG held in memory by letting cairo pull its stream from a cursor over the bytes.
 */
#include "SceneSDK/ScenePNG.hpp"

#include <cstring>

namespace veltrane {
namespace {

struct Reader {
    std::string_view bytes;
    std::size_t offset = 0;
};

cairo_status_t readBytes(void *closure, unsigned char *data, unsigned int length) {
    auto &reader = *static_cast<Reader *>(closure);
    // The offset never passes the end, so this subtraction cannot wrap; a short remainder fails
    // without a partial copy.
    if (reader.bytes.size() - reader.offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader.bytes.data() + reader.offset, length);
    reader.offset += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

cairo_surface_t *decodePNG(std::string_view bytes) {
    Reader reader{bytes};
    return cairo_image_surface_create_from_png_stream(readBytes, &reader);
}

} // namespace veltrane
