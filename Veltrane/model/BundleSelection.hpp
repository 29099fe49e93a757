#pragma once
// Which bundle the scene browser shows: a catalog bundle by id, or the built-in scenes (the free bundle).

#include <string>
#include <utility>

namespace veltrane {

struct BundleSelection {
    enum class Kind { catalog, free };
    Kind kind = Kind::free;
    std::string id; // the catalog bundle id; empty for `free`

    static BundleSelection builtIn() { return {Kind::free, {}}; }
    static BundleSelection catalogBundle(std::string id) { return {Kind::catalog, std::move(id)}; }
    bool free() const { return kind == Kind::free; }
    friend bool operator==(const BundleSelection &a, const BundleSelection &b) {
        return a.kind == b.kind && (a.free() || a.id == b.id);
    }
};

} // namespace veltrane
