// libFuzzer target for the scene-state reader: any input is refused with an exception or read into a state
// that writes and reads back to an equal state.
#include "SceneSDK/SceneState.hpp"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    try {
        const veltrane::SceneState state = veltrane::decodeSceneState(bytes);
        if (!(veltrane::decodeSceneState(veltrane::encodeSceneState(state)) == state))
            std::abort();
    } catch (const std::exception &) {
    }
    return 0;
}
