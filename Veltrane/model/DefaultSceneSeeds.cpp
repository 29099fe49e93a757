/*
 * Keeps one shared, read-only table of seeds by scene id and hands it out by reference.
 */
#include "Veltrane/model/DefaultSceneSeeds.hpp"

namespace veltrane {

const std::map<std::string, std::uint32_t> &defaultSceneSeeds() {
    static const std::map<std::string, std::uint32_t> seeds{
        {"beach", 139712},
        {"forest", 480372},
        {"kingdom", 863140},
        {"zenGarden", 721319},
    };
    return seeds;
}

} // namespace veltrane
