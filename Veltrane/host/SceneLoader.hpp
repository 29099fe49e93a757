#pragma once
// The loader: brings a verified scene bundle's code into the process, at most once per store, and makes
// scene objects from its class. The code is never unloaded. Main thread only.

#include "Veltrane/host/SceneClass.hpp"
#include "Veltrane/store/ScenePlugins.hpp"

#include <map>
#include <memory>

namespace veltrane {

class SceneLoader {
public:
    explicit SceneLoader(ScenePlugins &store) : store_(store) {}
    SceneLoader(const SceneLoader &) = delete;
    SceneLoader &operator=(const SceneLoader &) = delete;

    // The loader of this process, over ScenePlugins::shared().
    static SceneLoader &shared();

    ScenePlugins &store() const { return store_; }

    // A new scene object from the plug-in's class, loading the bundle's code on first use. Throws
    // BeachFailure: another build loaded, the bundle changed after verification, or the code refused (the
    // reason is logged).
    std::unique_ptr<SceneObject> makeRenderer(const ScenePlugin &plugin);

private:
    ScenePlugins &store_;
    std::map<Theme, SceneClass> classes_;
};

} // namespace veltrane
