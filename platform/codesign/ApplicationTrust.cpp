// The anchor key this build trusts. Kept in its own file: only it sees the VELTRANE_ANCHOR_PUBLIC_KEY
// definition, so changing the anchor rebuilds one file.
#include "platform/codesign/BundleSeal.hpp"

#include "platform/bundle/Bundle.hpp"

namespace veltrane {

std::optional<PublicKey> builtInAnchor() {
#ifdef VELTRANE_ANCHOR_PUBLIC_KEY
    return publicKeyFromHex(VELTRANE_ANCHOR_PUBLIC_KEY);
#else
    return std::nullopt;
#endif
}

SigningTrust SigningTrust::ofThisApplication() {
    static const SigningTrust trust = [] {
        SigningTrust made{builtInAnchor(), std::nullopt};
        if (const auto main = Bundle::main())
            made.application = main->path();
        return made;
    }();
    return trust;
}

} // namespace veltrane
